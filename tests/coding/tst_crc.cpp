/*
 * Checks the CCRC routines against known values and damaged input. Rows of input and expected
 * output come from the _data slots, and QtTest runs the slot of the matching name once per row.
 * The two 16-bit codes work in place: the add call fills the last two bytes of a buffer whose
 * length already counts them, and the matching check call takes that same layout. The 8-bit,
 * five-bit and byte-sum routines give their result apart from the message.
 */
#include "CRCenc.h"

#include <QByteArray>
#include <QtTest>

namespace {

// The length handed to the 16-bit calls includes these two bytes: "A" becomes a three-byte buffer
// with its CRC at indexes 1 and 2.
QByteArray withSpare(const QByteArray& message)
{
    return message + QByteArray(2, '\0');
}

// data() detaches a shared array, so writes through the pointer leave other copies alone. The
// pointer holds until the array is resized or reassigned.
uint8_t* bytes(QByteArray& a)
{
    return reinterpret_cast<uint8_t*>(a.data());
}

} // namespace

class TestCrc : public QObject {
    Q_OBJECT

private slots:
    void ccitt161_data();
    void ccitt161();
    void ccitt162_data();
    void ccitt162();
    void checkRejectsEitherByte_data();
    void checkRejectsEitherByte();
    void crc8_data();
    void crc8();
    void fiveBit_data();
    void fiveBit();
    void byteSum();
};

// CRC-16/X-25 catalogue values, stored low byte first.
void TestCrc::ccitt161_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << QByteArray::fromHex("6E90");
    QTest::newRow("one byte, length 3") << QByteArray("A") << QByteArray::fromHex("F5A3");
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << QByteArray::fromHex("78F0");
}

void TestCrc::ccitt161()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, crc);
    QByteArray buf = withSpare(message);
    CCRC::addCCITT161(bytes(buf), unsigned(buf.size()));
    QCOMPARE(buf.right(2).toHex(), crc.toHex());
    QCOMPARE(buf.left(message.size()), message);
    QVERIFY(CCRC::checkCCITT161(bytes(buf), unsigned(buf.size())));
}

// CRC-16/GSM catalogue values, stored high byte first.
void TestCrc::ccitt162_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << QByteArray::fromHex("CE3C");
    QTest::newRow("one byte, length 3") << QByteArray("A") << QByteArray::fromHex("A71A");
    // A zero message leaves the register at its zero start, so FFFF here is purely the final
    // complement.
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << QByteArray::fromHex("FFFF");
}

void TestCrc::ccitt162()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, crc);
    QByteArray buf = withSpare(message);
    CCRC::addCCITT162(bytes(buf), unsigned(buf.size()));
    QCOMPARE(buf.right(2).toHex(), crc.toHex());
    QVERIFY(CCRC::checkCCITT162(bytes(buf), unsigned(buf.size())));
}

void TestCrc::checkRejectsEitherByte_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("index");
    // Nine message bytes occupy indexes 0 to 8, which puts the CRC at 9 and 10. Which of the two
    // is the low byte depends on the variant.
    QTest::newRow("X-25 low byte") << 1 << 9;
    QTest::newRow("X-25 high byte") << 1 << 10;
    QTest::newRow("X-25 message byte") << 1 << 0;
    QTest::newRow("GSM high byte") << 2 << 9;
    QTest::newRow("GSM low byte") << 2 << 10;
    QTest::newRow("GSM message byte") << 2 << 4;
}

void TestCrc::checkRejectsEitherByte()
{
    QFETCH(int, variant);
    QFETCH(int, index);
    QByteArray buf = withSpare("123456789");
    if (variant == 1)
        CCRC::addCCITT161(bytes(buf), unsigned(buf.size()));
    else
        CCRC::addCCITT162(bytes(buf), unsigned(buf.size()));
    for (int bit = 0; bit < 8; bit++) {
        QByteArray bad = buf;
        // The write detaches bad from buf, so each pass starts from the intact word and differs
        // from it in one bit.
        bad[index] = char(bad[index] ^ (1 << bit));
        const bool ok = variant == 1 ? CCRC::checkCCITT161(bytes(bad), unsigned(bad.size()))
                                     : CCRC::checkCCITT162(bytes(bad), unsigned(bad.size()));
        QVERIFY2(!ok, qPrintable(QStringLiteral("bit %1").arg(bit)));
    }
}

// CRC-8 (polynomial 0x07, init 0, no complement) catalogue values.
void TestCrc::crc8_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << 0xF4;
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("one") << QByteArray(1, '\x01') << 0x07;
    QTest::newRow("ff") << QByteArray(1, '\xFF') << 0xF3;
}

void TestCrc::crc8()
{
    QFETCH(QByteArray, message);
    QFETCH(int, crc);
    QByteArray buf = message;
    buf.append('\0'); // a valid pointer for the empty message
    QCOMPARE(int(CCRC::crc8(bytes(buf), unsigned(message.size()))), crc);
}

void TestCrc::fiveBit_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("checksum");
    // The expected value is the sum of the nine bytes modulo 31: 1 + ... + 9 = 45 gives 14, and 9
    // * 255 = 2295 gives 1.
    QTest::newRow("01 to 09") << QByteArray::fromHex("010203040506070809") << 14U;
    QTest::newRow("all ff") << QByteArray(9, '\xFF') << 1U;
    QTest::newRow("all zero") << QByteArray(9, '\0') << 0U;
    QTest::newRow("sum 31") << QByteArray::fromHex("1F0000000000000000") << 0U;
    // A single set bool, first in the array, counts as 128 and leaves 4. Read lowest bit first it
    // would count as 1.
    QTest::newRow("msb first") << QByteArray::fromHex("800000000000000000") << uint(128 % 31);
}

void TestCrc::fiveBit()
{
    QFETCH(QByteArray, data);
    QFETCH(uint, checksum);
    bool bits[72];
    for (int i = 0; i < 72; i++)
        bits[i] = (uint8_t(data[i / 8]) >> (7 - i % 8)) & 1U;
    // 99 lies outside the remainders 0 to 30, so an output left unwritten cannot match a row.
    uint32_t tcs = 99U;
    CCRC::encodeFiveBit(bits, tcs);
    QCOMPARE(uint(tcs), checksum);
}

void TestCrc::byteSum()
{
    QByteArray buf = QByteArray::fromHex("FF0203");
    // 0xFF + 2 + 3 = 0x104, and the carry above eight bits is dropped.
    QCOMPARE(int(CCRC::addCRC(bytes(buf), 3U)), 0x04);
}

QTEST_APPLESS_MAIN(TestCrc)
#include "tst_crc.moc"
