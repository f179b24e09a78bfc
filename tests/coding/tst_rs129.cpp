/*
 * Checks the three check bytes that CRS129 derives from nine message bytes. codeword puts the
 * message first and the encoder's output after it in reverse order; the tests compare that word
 * with worked values, evaluate it as a polynomial, and damage it one byte at a time. The
 * evaluation uses the field arithmetic defined here, so the encoder is not measured by its own
 * multiplication. The three row-driven tests share the messages of workedValues_data.
 */
#include "crs129.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>

namespace {

// GF(256) with x^8 + x^4 + x^3 + x^2 + 1, by shift and add.
uint8_t mul(uint8_t a, uint8_t b)
{
    unsigned r = 0U, x = a;
    for (; b != 0U; b >>= 1) {
        if (b & 1U)
            r ^= x;
        // Doubling 0x80 gives 0x100, which the XOR with 0x11D turns into 0x1D, so x is back within
        // a byte before the next round.
        x <<= 1;
        if (x & 0x100U)
            x ^= 0x11DU;
    }
    return uint8_t(r);
}

// c(x) at point, with byte 0 the highest power.
uint8_t evaluate(const uint8_t* c, int n, uint8_t point)
{
    uint8_t acc = 0U;
    // Horner's rule: the sum so far is multiplied by point and the next byte added, addition in
    // this field being XOR.
    for (int i = 0; i < n; i++)
        acc = uint8_t(mul(acc, point) ^ c[i]);
    return acc;
}

void codeword(const QByteArray& message, uint8_t* word)
{
    std::memcpy(word, message.constData(), 9);
    uint8_t parity[3];
    CRS129::encode(word, 9U, parity);
    // parity[2] belongs to the highest of the three remaining powers, so it follows the message
    // directly.
    word[9] = parity[2];
    word[10] = parity[1];
    word[11] = parity[0];
}

} // namespace

class TestRs129 : public QObject {
    Q_OBJECT

private slots:
    void workedValues_data();
    void workedValues();
    void rootsOfGenerator_data() { workedValues_data(); }
    void rootsOfGenerator();
    void everySingleByteChangeDetected_data() { workedValues_data(); }
    void everySingleByteChangeDetected();
    void writesOnlyThreeBytes();
};

void TestRs129::workedValues_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("check");
    QTest::newRow("zero") << QByteArray(9, '\0') << QByteArray::fromHex("000000");
    QTest::newRow("leading one") << QByteArray::fromHex("010000000000000000") << QByteArray::fromHex("1CBCFD");
    QTest::newRow("01 to 09") << QByteArray::fromHex("010203040506070809") << QByteArray::fromHex("BC701F");
}

void TestRs129::workedValues()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, check);
    uint8_t word[12];
    codeword(message, word);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(word + 9), 3).toHex(), check.toHex());
    QVERIFY(CRS129::check(word));
}

// A codeword is a multiple of (x + a)(x + a^2)(x + a^3), so it vanishes there.
void TestRs129::rootsOfGenerator()
{
    QFETCH(QByteArray, message);
    uint8_t word[12];
    codeword(message, word);
    // With a = 2, the three roots a, a^2 and a^3 are 2, 4 and 8.
    QCOMPARE(int(evaluate(word, 12, 2U)), 0);
    QCOMPARE(int(evaluate(word, 12, 4U)), 0);
    QCOMPARE(int(evaluate(word, 12, 8U)), 0);
}

void TestRs129::everySingleByteChangeDetected()
{
    QFETCH(QByteArray, message);
    uint8_t word[12];
    codeword(message, word);
    int accepted = 0;
    for (int i = 0; i < 12; i++) {
        // A delta of 0 would leave the word valid. The others give 12 * 255 = 3,060 damaged words.
        for (int delta = 1; delta < 256; delta++) {
            uint8_t bad[12];
            std::memcpy(bad, word, sizeof(bad));
            bad[i] = uint8_t(bad[i] ^ delta);
            if (CRS129::check(bad))
                accepted++;
        }
    }
    QCOMPARE(accepted, 0);
}

void TestRs129::writesOnlyThreeBytes()
{
    const uint8_t message[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The EE filler would expose a check byte left unwritten, and 77 guards the element after the
    // third.
    uint8_t parity[4] = {0xEEU, 0xEEU, 0xEEU, 0x77U};
    CRS129::encode(message, 9U, parity);
    QCOMPARE(int(parity[2]), 0xBC);
    QCOMPARE(int(parity[1]), 0x70);
    QCOMPARE(int(parity[0]), 0x1F);
    QCOMPARE(int(parity[3]), 0x77);
}

QTEST_APPLESS_MAIN(TestRs129)
#include "tst_rs129.moc"
