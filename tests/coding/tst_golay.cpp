/*
 * Runs the Golay encoders and decoders over whole sets of data words and error patterns instead of
 * samples. patterns lists the errors of a given weight; the tests XOR them onto encoded words and
 * expect the data back for up to three errors, and a rejection by the 24-bit decoder for four. The
 * (20,8) code works on three bytes, so codeword2087 and store2087 convert between those bytes and
 * one number that can be XORed. Loops count failures and check the count once at the end, except
 * where a single comparison per step is cheap enough.
 */
#include "Golay24128.h"
#include "cgolay2087.h"

#include <QtTest>

#include <map>
#include <vector>

namespace {

// Every error pattern of exactly `weight` bits among the low `width` bits.
std::vector<uint32_t> patterns(unsigned width, unsigned weight)
{
    // The scan covers all 2^width values, so width must stay below 32; 24 bits already take about
    // 16.8 million steps. Weight 0 yields the single pattern 0, which lets the rows without errors
    // use the same loops.
    std::vector<uint32_t> out;
    for (uint32_t e = 0U; e < (1U << width); e++) {
        if (unsigned(__builtin_popcount(e)) == weight)
            out.push_back(e);
    }
    return out;
}

// Serves both encoders: the zero that encode23127 leaves in the lowest bit adds nothing to the
// weight.
std::map<int, int> weightDistribution(uint32_t (*encode)(uint32_t))
{
    std::map<int, int> dist;
    for (uint32_t d = 0U; d < 4096U; d++)
        dist[__builtin_popcount(encode(d))]++;
    return dist;
}

} // namespace

class TestGolay : public QObject {
    Q_OBJECT

private slots:
    void encodings_data();
    void encodings();
    void weightDistributions();
    void decode23127Exhaustive_data();
    void decode23127Exhaustive();
    void decode24128Exhaustive_data();
    void decode24128Exhaustive();
    void fourErrorsFlagged();
    void byteForms();
    void golay2087Encode_data();
    void golay2087Encode();
    void golay2087MinimumDistance();
    void golay2087Corrects_data();
    void golay2087Corrects();
    void golay2087NearestCodeword();
};

void TestGolay::encodings_data()
{
    QTest::addColumn<uint>("data");
    QTest::addColumn<uint>("c23");
    QTest::addColumn<uint>("c24");
    QTest::newRow("zero") << 0U << 0U << 0U;
    // encode23127 returns its 23 bits shifted up by one, with the lowest bit zero. encode24128
    // puts even parity there: 18EA has seven ones, so it becomes 18EB.
    QTest::newRow("one") << 1U << 0x18EAU << 0x18EBU;
    QTest::newRow("abc") << 0xABCU << (0xABC23CU & ~1U) << 0xABC23CU;
    QTest::newRow("all ones") << 0xFFFU << 0xFFFFFEU << 0xFFFFFFU;
}

void TestGolay::encodings()
{
    QFETCH(uint, data);
    QFETCH(uint, c23);
    QFETCH(uint, c24);
    QCOMPARE(uint(CGolay24128::encode23127(data)), c23);
    QCOMPARE(uint(CGolay24128::encode24128(data)), c24);
    QCOMPARE(uint(CGolay24128::countBits(0xABC23CU)), 12U);
}

// The published weight enumerators of the binary Golay codes.
void TestGolay::weightDistributions()
{
    // In a linear code the smallest nonzero weight is the minimum distance, here 7 and 8, and
    // either is enough to correct three errors. Comparing whole maps also rejects a weight that is
    // not listed.
    const std::map<int, int> g23 = {{0, 1}, {7, 253}, {8, 506}, {11, 1288}, {12, 1288}, {15, 506}, {16, 253}, {23, 1}};
    const std::map<int, int> g24 = {{0, 1}, {8, 759}, {12, 2576}, {16, 759}, {24, 1}};
    QCOMPARE(weightDistribution(CGolay24128::encode23127), g23);
    QCOMPARE(weightDistribution(CGolay24128::encode24128), g24);
}

void TestGolay::decode23127Exhaustive_data()
{
    QTest::addColumn<uint>("errors");
    for (uint w = 0U; w <= 3U; w++)
        QTest::addRow("%u errors", w) << w;
}

void TestGolay::decode23127Exhaustive()
{
    QFETCH(uint, errors);
    const std::vector<uint32_t> es = patterns(23U, errors);
    long failures = 0;
    uint32_t firstData = 0U, firstError = 0U;
    for (uint32_t d = 0U; d < 4096U; d++) {
        // The decoder takes the 23 bits right-aligned, so the empty lowest bit is shifted out
        // first.
        const uint32_t cw = CGolay24128::encode23127(d) >> 1;
        for (uint32_t e : es) {
            // failures++ runs only after a wrong result, and its old value 0 marks the first one
            // for the report. The row with three errors makes 4096 * 1771 = 7,254,016 decodes.
            if (CGolay24128::decode23127(cw ^ e) != d && failures++ == 0) {
                firstData = d;
                firstError = e;
            }
        }
    }
    QVERIFY2(failures == 0, qPrintable(QStringLiteral("%1 failures, first data %2 error %3")
                                           .arg(failures).arg(firstData, 0, 16).arg(firstError, 0, 16)));
}

void TestGolay::decode24128Exhaustive_data()
{
    decode23127Exhaustive_data();
}

// Up to three errors anywhere, parity bit included: correct data and valid.
void TestGolay::decode24128Exhaustive()
{
    QFETCH(uint, errors);
    const std::vector<uint32_t> es = patterns(24U, errors);
    long failures = 0;
    uint32_t firstData = 0U, firstError = 0U;
    for (uint32_t d = 0U; d < 4096U; d++) {
        const uint32_t cw = CGolay24128::encode24128(d);
        for (uint32_t e : es) {
            // No 12-bit result equals this value, so an output the decoder leaves unwritten counts
            // as a failure.
            uint32_t out = 0xFFFFFFFFU;
            const bool valid = CGolay24128::decode24128(cw ^ e, out);
            const bool ok = valid && out == d && CGolay24128::decode24128(cw ^ e) == d;
            if (!ok && failures++ == 0) {
                firstData = d;
                firstError = e;
            }
        }
    }
    QVERIFY2(failures == 0, qPrintable(QStringLiteral("%1 failures, first data %2 error %3")
                                           .arg(failures).arg(firstData, 0, 16).arg(firstError, 0, 16)));
}

// Validity depends only on the error pattern (the code is linear), so every
// four-bit pattern on a few codewords covers all of them.
void TestGolay::fourErrorsFlagged()
{
    uint32_t out = 0U;
    QVERIFY(!CGolay24128::decode24128(0xABC23CU ^ (0xFU << 3), out));

    const std::vector<uint32_t> es = patterns(24U, 4U);
    QCOMPARE(int(es.size()), 10626);
    for (uint32_t d : {0x000U, 0xABCU, 0x5A5U, 0xFFFU}) {
        const uint32_t cw = CGolay24128::encode24128(d);
        int accepted = 0;
        for (uint32_t e : es) {
            if (CGolay24128::decode24128(cw ^ e, out))
                accepted++;
        }
        QCOMPARE(accepted, 0);
    }
}

void TestGolay::byteForms()
{
    const uint8_t bytes[3] = {0xABU, 0xC2U, 0x3CU};
    QCOMPARE(uint(CGolay24128::decode24128(bytes)), 0xABCU);
    uint32_t out = 0U;
    QVERIFY(CGolay24128::decode24128(bytes, out));
    QCOMPARE(uint(out), 0xABCU);
    // Three errors at once: the top bit, bit 8 and the parity bit, together 0x800101.
    const uint8_t damaged[3] = {0xABU ^ 0x80U, 0xC2U ^ 0x01U, 0x3CU ^ 0x01U};
    QVERIFY(CGolay24128::decode24128(damaged, out));
    QCOMPARE(uint(out), 0xABCU);
    QCOMPARE(uint(CGolay24128::decode24128(damaged)), 0xABCU);
}

void TestGolay::golay2087Encode_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("b1");
    QTest::addColumn<int>("b2");
    QTest::newRow("zero") << 0x00 << 0x00 << 0x00;
    QTest::newRow("one") << 0x01 << 0x8E << 0xB0;
}

void TestGolay::golay2087Encode()
{
    QFETCH(int, data);
    QFETCH(int, b1);
    QFETCH(int, b2);
    // The filler shows that encode overwrites both check bytes, including the low nibble of the
    // last one, which must come out zero.
    uint8_t bytes[3] = {uint8_t(data), 0x5AU, 0xA5U};
    CGolay2087::encode(bytes);
    QCOMPARE(int(bytes[0]), data);
    QCOMPARE(int(bytes[1]), b1);
    QCOMPARE(int(bytes[2]), b2);
    QCOMPARE(int(CGolay2087::decode(bytes)), data);
}

namespace {

// Packs 8 data bits and 12 check bits into the low 20 bits: 01 8E B0 becomes 0x018EB, the same
// number that encode24128 gives for 1.
uint32_t codeword2087(uint8_t d)
{
    uint8_t bytes[3] = {d, 0U, 0U};
    CGolay2087::encode(bytes);
    return (uint32_t(bytes[0]) << 12) | (uint32_t(bytes[1]) << 4) | (uint32_t(bytes[2]) >> 4);
}

void store2087(uint32_t word20, uint8_t* bytes)
{
    bytes[0] = uint8_t(word20 >> 12);
    bytes[1] = uint8_t(word20 >> 4);
    bytes[2] = uint8_t(word20 << 4);
}

} // namespace

// (20,8) shortened extended Golay: minimum distance 8, every codeword even.
void TestGolay::golay2087MinimumDistance()
{
    int minimum = 99;
    // Zero is skipped because its codeword has weight 0. By linearity the lowest weight among the
    // others is the distance between codewords.
    for (int d = 1; d < 256; d++) {
        const int w = __builtin_popcount(codeword2087(uint8_t(d)));
        QVERIFY(w % 2 == 0);
        minimum = qMin(minimum, w);
    }
    QCOMPARE(minimum, 8);
}

void TestGolay::golay2087Corrects_data()
{
    decode23127Exhaustive_data();
}

// Any three errors among the 20 bits leave the data intact.
void TestGolay::golay2087Corrects()
{
    QFETCH(uint, errors);
    const std::vector<uint32_t> es = patterns(20U, errors);
    int failures = 0;
    for (int d = 0; d < 256; d++) {
        const uint32_t cw = codeword2087(uint8_t(d));
        for (uint32_t e : es) {
            uint8_t bytes[3];
            store2087(cw ^ e, bytes);
            if (CGolay2087::decode(bytes) != d)
                failures++;
        }
    }
    QCOMPARE(failures, 0);
}

// Beyond the correction radius the decoder still picks a codeword nearest to
// the received 19 bits.
void TestGolay::golay2087NearestCodeword()
{
    uint32_t words19[256];
    for (int d = 0; d < 256; d++)
        words19[d] = codeword2087(uint8_t(d)) >> 1;
    for (unsigned weight = 4U; weight <= 5U; weight++) {
        // The pattern itself is the received word, as if the zero codeword had been sent. Another
        // codeword can be closer: four of the seven ones of words19[1] make a word 4 away from
        // zero but only 3 away from words19[1].
        for (uint32_t e : patterns(19U, weight)) {
            int nearest = 99;
            for (int d = 0; d < 256; d++)
                nearest = qMin(nearest, __builtin_popcount(words19[d] ^ e));
            uint8_t bytes[3];
            // The shift leaves the twentieth bit 0; it takes no part in the distances.
            store2087(e << 1, bytes);
            const uint8_t decoded = CGolay2087::decode(bytes);
            // Several codewords can be equally near, so the distance is compared and not the data
            // byte.
            QCOMPARE(__builtin_popcount(words19[decoded] ^ e), nearest);
        }
    }
}

QTEST_APPLESS_MAIN(TestGolay)
#include "tst_golay.moc"
