#include "cbptc19696.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>

namespace {

// Burst bit of raw BPTC bit r (0..195): bits 0..97 first, 98 and 99 the low
// two bits of byte 20, then bytes 21..32.
int burstBit(int r)
{
    if (r < 98)
        return r;
    if (r < 100)
        return 8 * 20 + 6 + (r - 98);
    return 8 * 21 + (r - 100);
}

void flip(uint8_t* burst, int r)
{
    const int b = burstBit(r);
    burst[b / 8] ^= uint8_t(0x80U >> (b % 8));
}

const char* const LCS[] = {"000000000000000000000000", "FFFFFFFFFFFFFFFFFFFFFFFF", "00100012345600ABCDEF1C2F",
                           "A5C3960F1E2D3C4B5A697887"};

} // namespace

class TestBptc : public QObject {
    Q_OBJECT

private slots:
    void zeroAndSurroundingBits();
    void dataBitPlacement();
    void lcs_data();
    void singleErrors_data() { lcs_data(); }
    void singleErrors();
    void doubleErrors_data() { lcs_data(); }
    void doubleErrors();
    void uncorrectableReported();
};

void TestBptc::lcs_data()
{
    QTest::addColumn<QByteArray>("lc");
    for (const char* hex : LCS)
        QTest::newRow(hex) << QByteArray::fromHex(hex);
}

// Zero data gives zero BPTC bits; bits of other burst fields are kept.
void TestBptc::zeroAndSurroundingBits()
{
    uint8_t burst[33];
    std::memset(burst, 0xFF, sizeof(burst));
    const uint8_t lc[12] = {};
    CBPTC19696 bptc;
    bptc.encode(lc, burst);
    for (int i = 0; i < 12; i++)
        QCOMPARE(int(burst[i]), 0);
    QCOMPARE(int(burst[12]), 0x3F);
    for (int i = 13; i < 20; i++)
        QCOMPARE(int(burst[i]), 0xFF);
    QCOMPARE(int(burst[20]), 0xFC);
    for (int i = 21; i < 33; i++)
        QCOMPARE(int(burst[i]), 0);
}

// The first data bit sits at matrix index 4, which the interleaver sends to raw
// bit 181 * 4 mod 196 = 136, that is burst byte 25, mask 0x08.
void TestBptc::dataBitPlacement()
{
    uint8_t lc[12] = {0x80U};
    uint8_t burst[33] = {};
    CBPTC19696 bptc;
    bptc.encode(lc, burst);
    QVERIFY(burst[25] & 0x08U);
    uint8_t out[12];
    QVERIFY(bptc.decode(burst, out));
    QVERIFY(std::memcmp(out, lc, 12) == 0);
    flip(burst, 136);
    QVERIFY(!(burst[25] & 0x08U));
}

void TestBptc::singleErrors()
{
    QFETCH(QByteArray, lc);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(lc.constData());
    uint8_t burst[33] = {};
    CBPTC19696 bptc;
    bptc.encode(in, burst);
    for (int r = 0; r < 196; r++) {
        uint8_t bad[33];
        std::memcpy(bad, burst, sizeof(bad));
        flip(bad, r);
        uint8_t out[12];
        const bool clean = bptc.decode(bad, out);
        QVERIFY2(std::memcmp(out, in, 12) == 0, qPrintable(QString::number(r)));
        QVERIFY2(clean, qPrintable(QString::number(r)));
    }
}

// Every pair of inverted bits among the 196 is repaired.
void TestBptc::doubleErrors()
{
    QFETCH(QByteArray, lc);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(lc.constData());
    uint8_t burst[33] = {};
    CBPTC19696 bptc;
    bptc.encode(in, burst);
    int failures = 0;
    QString first;
    for (int a = 0; a < 196; a++) {
        for (int b = a + 1; b < 196; b++) {
            uint8_t bad[33];
            std::memcpy(bad, burst, sizeof(bad));
            flip(bad, a);
            flip(bad, b);
            uint8_t out[12];
            const bool clean = bptc.decode(bad, out);
            if ((!clean || std::memcmp(out, in, 12) != 0) && failures++ == 0)
                first = QStringLiteral("%1,%2").arg(a).arg(b);
        }
    }
    QVERIFY2(failures == 0, qPrintable(QStringLiteral("%1 failures, first %2").arg(failures).arg(first)));
}

// Four errors on the corners of a rectangle (rows 0 and 7, columns 0 and 1)
// are beyond both codes: the column syndromes match no position and the rows
// stay wrong, which the result reports.
void TestBptc::uncorrectableReported()
{
    const QByteArray lc = QByteArray::fromHex(LCS[2]);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(lc.constData());
    uint8_t burst[33] = {};
    CBPTC19696 bptc;
    bptc.encode(in, burst);
    // Matrix index 1 + 15 r + c; raw bit = 181 * index mod 196.
    for (int index : {1 + 15 * 0 + 0, 1 + 15 * 0 + 1, 1 + 15 * 7 + 0, 1 + 15 * 7 + 1})
        flip(burst, (181 * index) % 196);
    uint8_t out[12];
    const bool clean = bptc.decode(burst, out);
    QVERIFY(!clean);
    QVERIFY(std::memcmp(out, in, 12) != 0);
}

QTEST_APPLESS_MAIN(TestBptc)
#include "tst_bptc.moc"
