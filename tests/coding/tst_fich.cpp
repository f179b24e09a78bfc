/*
 * Checks that CYSFFICH stores, packs, encodes and recovers its header fields. One set of values
 * runs through the tests: setAll writes it, compareAll expects it, and the bytes 9D AE 66 D5 hold
 * it in packed form, so a change to one must be made in all three. Encoding is compared with a
 * chain rebuilt from the separate codes, and decoding is tried on frames with inverted bits. Both
 * find their bits through frameBit, which turns a position in the coded stream into one in the
 * frame.
 */
#include "CRCenc.h"
#include "Golay24128.h"
#include "YSFConvolution.h"
#include "YSFFICH.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

namespace {

void flipBit(uint8_t* p, int i)
{
    p[i / 8] ^= uint8_t(0x80U >> (i % 8));
}

// Frame bit (from byte 0) of coded FICH bit k: pair k / 2 goes to
// 40 (i mod 5) + 2 (i / 5) bits after byte 5.
int frameBit(int k)
{
    // Successive pairs land five bytes apart: k = 0, 2, 4 give bits 40, 80, 120, and k = 10 comes
    // back to 42. The last, k = 199, gives 40 + 160 + 38 + 1 = 239, the final bit of byte 29.
    const int i = k / 2;
    return 40 + 40 * (i % 5) + 2 * (i / 5) + (k % 2);
}

void setAll(CYSFFICH& f)
{
    f.setFI(2U);
    f.setCS(1U);
    f.setCM(3U);
    f.setBN(1U);
    f.setBT(2U);
    f.setFN(5U);
    f.setFT(6U);
    f.setDev(true);
    f.setMR(4U);
    f.setVoIP(true);
    f.setDT(2U);
    f.setSQL(true);
    f.setSQ(0x55U);
}

void compareAll(const CYSFFICH& f)
{
    QCOMPARE(int(f.getFI()), 2);
    QCOMPARE(int(f.getCS()), 1);
    QCOMPARE(int(f.getCM()), 3);
    QCOMPARE(int(f.getBN()), 1);
    QCOMPARE(int(f.getBT()), 2);
    QCOMPARE(int(f.getFN()), 5);
    QCOMPARE(int(f.getFT()), 6);
    QCOMPARE(f.getDev(), true);
    QCOMPARE(int(f.getMR()), 4);
    QCOMPARE(f.getVoIP(), true);
    QCOMPARE(int(f.getDT()), 2);
    QCOMPARE(f.getSQL(), true);
    QCOMPARE(int(f.getSQ()), 0x55);
}

} // namespace

class TestFich : public QObject {
    Q_OBJECT

private slots:
    void freshObject();
    void settersMaskAndKeep();
    void fieldLayout();
    void encodeTouchesOnlyItsBits();
    void channelCodingChain();
    void roundTrip_data();
    void roundTrip();
    void corruptedCodewordFails();
};

void TestFich::freshObject()
{
    CYSFFICH f;
    // No field is negative, so a zero sum means each of them is zero.
    QCOMPARE(int(f.getFI()) + f.getCS() + f.getCM() + f.getBN() + f.getBT() + f.getFN() + f.getFT() + f.getDT() +
                 f.getMR() + f.getSQ(),
             0);
    QVERIFY(!f.getDev() && !f.getVoIP() && !f.getSQL());
}

void TestFich::settersMaskAndKeep()
{
    CYSFFICH f;
    f.setFT(7U);
    f.setBT(3U);
    // 9 does not fit in three bits: the low bits, 1, are kept, and the neighbours set before must
    // stay as they were.
    f.setFN(9U);
    QCOMPARE(int(f.getFN()), 1);
    QCOMPARE(int(f.getFT()), 7);
    QCOMPARE(int(f.getBT()), 3);
    f.setFI(2U);
    QCOMPARE(int(f.getFI()), 2);
    f.setSQ(0xFFU);
    QCOMPARE(int(f.getSQ()), 0x7F);
    QCOMPARE(f.getSQL(), false);
}

// Field bytes as load() takes them map onto the getters bit for bit.
void TestFich::fieldLayout()
{
    // 9D is 10 01 11 01 in binary, giving FI 2, CS 1, CM 3, BN 1. AE is 10 101 110, giving BT 2,
    // FN 5, FT 6.
    const uint8_t bytes[4] = {0x9DU, 0xAEU, 0x66U, 0xD5U};
    CYSFFICH f;
    f.load(bytes);
    compareAll(f);
}

void TestFich::encodeTouchesOnlyItsBits()
{
    // With one fill alone, a stray write that stores the same value would go unnoticed.
    for (uint8_t fill : {uint8_t(0x00U), uint8_t(0xFFU)}) {
        uint8_t frame[40];
        std::memset(frame, fill, sizeof(frame));
        CYSFFICH f;
        setAll(f);
        f.encode(frame);
        for (int i = 0; i < 5; i++)
            QCOMPARE(int(frame[i]), int(fill));
        for (int i = 30; i < 40; i++)
            QCOMPARE(int(frame[i]), int(fill));
    }
}

// The coded bits follow CRC -> Golay (24,12) -> convolutional code -> interleave,
// rebuilt here from the individual codes.
void TestFich::channelCodingChain()
{
    uint8_t fields[6] = {0x9DU, 0xAEU, 0x66U, 0xD5U, 0U, 0U};
    CCRC::addCCITT162(fields, 6U);
    // The 48 bits of fields and CRC are cut into 12-bit words, the first two being 9DA and E66.
    const uint32_t w[4] = {uint32_t(fields[0] << 4 | fields[1] >> 4), uint32_t((fields[1] & 0xF) << 8 | fields[2]),
                           uint32_t(fields[3] << 4 | fields[4] >> 4), uint32_t((fields[4] & 0xF) << 8 | fields[5])};
    // Four codewords fill 12 bytes. The zero thirteenth byte supplies the last 4 of the 100 bits
    // encoded below, which become 200 coded bits.
    uint8_t golay[13] = {};
    for (int i = 0; i < 4; i++) {
        const uint32_t cw = CGolay24128::encode24128(w[i]);
        golay[3 * i] = uint8_t(cw >> 16);
        golay[3 * i + 1] = uint8_t(cw >> 8);
        golay[3 * i + 2] = uint8_t(cw);
    }
    uint8_t coded[25];
    CYSFConvolution conv;
    conv.encode(golay, coded, 100U);

    CYSFFICH f;
    f.load(fields);
    uint8_t frame[30] = {};
    f.encode(frame);
    for (int k = 0; k < 200; k++) {
        const int want = (coded[k / 8] >> (7 - k % 8)) & 1;
        const int fb = frameBit(k);
        QCOMPARE((frame[fb / 8] >> (7 - fb % 8)) & 1, want);
    }
}

void TestFich::roundTrip_data()
{
    QTest::addColumn<int>("errors");
    QTest::newRow("clean") << 0;
    QTest::newRow("3 scattered errors") << 3;
    QTest::newRow("6 scattered errors") << 6;
}

void TestFich::roundTrip()
{
    QFETCH(int, errors);
    // The seed is fixed for each row, so a failure repeats from run to run.
    QRandomGenerator rng(uint32_t(5 + errors));
    for (int round = 0; round < 100; round++) {
        uint8_t frame[30];
        for (uint8_t& b : frame)
            b = uint8_t(rng.bounded(256));
        CYSFFICH tx;
        setAll(tx);
        tx.encode(frame);
        // Errors at least 30 coded bits apart in the convolutional stream.
        int at = int(rng.bounded(8));
        for (int e = 0; e < errors; e++) {
            flipBit(frame, frameBit(at));
            // The highest position reached is 7 + 5 * 32 = 167, within the 200 coded bits.
            at += 30 + int(rng.bounded(3));
        }
        CYSFFICH rx;
        QVERIFY(rx.decode(frame));
        compareAll(rx);
    }
}

// A whole Golay codeword replaced: the CRC fails.
void TestFich::corruptedCodewordFails()
{
    CYSFFICH tx;
    setAll(tx);
    uint8_t frame[30] = {};
    tx.encode(frame);
    CYSFFICH rx;
    // The intact frame has to decode first, so that the later failure can be put down to the
    // inverted bits.
    QVERIFY(rx.decode(frame));
    // Invert coded bits 48..95 (the second codeword's stretch of the stream).
    for (int k = 48; k < 96; k++)
        flipBit(frame, frameBit(k));
    QVERIFY(!rx.decode(frame));
}

QTEST_APPLESS_MAIN(TestFich)
#include "tst_fich.moc"
