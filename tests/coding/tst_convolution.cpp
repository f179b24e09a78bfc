/*
 * Checks two convolutional coders by comparing their output with an independent model and by
 * decoding deliberately damaged frames. Random bytes are encoded, the coded bits are compared with
 * the polynomial model or have chosen bits inverted, and the decoded bytes must equal the input.
 * The M17 tests also compare the decoder's return value with the number of inverted bits, while
 * the YSF tests feed the decoder one bit pair at a time and look only at the recovered bytes.
 * Generators are seeded with constants, so a failing round number or bit position can be
 * reproduced.
 */
#include "M17Convolution.h"
#include "YSFConvolution.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

using Bits = std::vector<int>;

// Unpacks n bits, most significant bit of each byte first, so 0xD6 becomes 1,1,0,1,0,1,1,0. The
// buffer must hold at least n bits.
Bits toBits(const uint8_t* p, int n)
{
    Bits b(n);
    for (int i = 0; i < n; i++)
        b[i] = (p[i / 8] >> (7 - i % 8)) & 1;
    return b;
}

// Rate 1/2 code as polynomial products: G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4.
Bits referenceEncode(const Bits& in)
{
    const int g1[] = {1, 0, 0, 1, 1};
    const int g2[] = {1, 1, 1, 0, 1};
    Bits out;
    for (size_t k = 0; k < in.size(); k++) {
        int a = 0, b = 0;
        for (int t = 0; t < 5; t++) {
            // Bits before the start of the input count as zero, which means the model starts from
            // an all-zero register. A lone 1 followed by zeros therefore gives the pairs 11 01 01
            // 10 11, one per tap position.
            const int x = k >= size_t(t) ? in[k - t] : 0;
            a ^= g1[t] & x;
            b ^= g2[t] & x;
        }
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

Bits punctured(const Bits& coded, bool linkSetup)
{
    Bits out;
    for (size_t p = 0; p < coded.size(); p++) {
        const int m61 = int(p % 61);
        // Link setup drops 15 positions (2, 6, ... 58) in each block of 61: 244 input bits give
        // 488 coded bits, or 8 blocks, so 120 go and 368 stay. Stream drops the last of each 12:
        // 148 input bits give 296 coded bits, 24 go and 272 stay.
        const bool removed = linkSetup ? (m61 >= 2 && m61 <= 58 && (m61 - 2) % 4 == 0) : (p % 12 == 11);
        if (!removed)
            out.push_back(coded[p]);
    }
    return out;
}

void randomBytes(QRandomGenerator& rng, uint8_t* p, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = uint8_t(rng.bounded(256));
}

// Uses the same most-significant-first numbering as toBits, so position p here is element p there.
void flipBit(uint8_t* p, int i)
{
    p[i / 8] ^= uint8_t(0x80U >> (i % 8));
}

// count positions below n, one in each of count equal segments, at least gap apart.
std::vector<int> spacedPositions(QRandomGenerator& rng, int n, int count, int gap)
{
    std::vector<int> pos;
    // The "clean" row of the YSF test asks for zero errors, which would otherwise divide by zero
    // below.
    if (count == 0)
        return pos;
    const int segment = n / count;
    // The random offset is drawn from segment - gap values, so that range must not be empty. With
    // n = 272, count = 6 and gap = 36 the segment is 45 and offsets run 0 to 8, leaving neighbours
    // at least 37 apart.
    Q_ASSERT(segment > gap);
    for (int k = 0; k < count; k++)
        pos.push_back(k * segment + int(rng.bounded(segment - gap)));
    return pos;
}

} // namespace

// Qt Test runs a slot ending in _data before the slot it is named after, to supply its rows. Each
// test builds its own coder and generator, so none depends on another having run.
class TestConvolution : public QObject {
    Q_OBJECT

private slots:
    void impulseResponse();
    void zeroData();
    void encoderMatchesPolynomials_data();
    void encoderMatchesPolynomials();
    void m17Clean_data();
    void m17Clean();
    void m17ScatteredErrors_data();
    void m17ScatteredErrors();
    void m17EverySingleError_data();
    void m17EverySingleError();
    void ysfEveryDoubleError();
    void ysfHardDecisions_data();
    void ysfHardDecisions();
};

void TestConvolution::impulseResponse()
{
    const uint8_t in[2] = {0x80U, 0x00U};
    uint8_t out[4];
    // Filling with ones first proves that the encoder also clears bits, not just sets them.
    std::memset(out, 0xFF, sizeof(out));
    CYSFConvolution ysf;
    ysf.encode(in, out, 16U);
    // 11 01 01 10 11 00 ...
    QCOMPARE(int(out[0]), 0xD6);
    QCOMPARE(int(out[1]), 0xC0);
    QCOMPARE(int(out[2]), 0x00);
    CM17Convolution m17;
    std::memset(out, 0xFF, sizeof(out));
    m17.encode(in, out, 16U);
    QCOMPARE(int(out[0]), 0xD6);
    QCOMPARE(int(out[1]), 0xC0);
}

void TestConvolution::zeroData()
{
    const uint8_t in[18] = {};
    uint8_t out[34];
    std::memset(out, 0xFF, sizeof(out));
    CM17Convolution m17;
    m17.encodeData(in, out);
    for (uint8_t b : out)
        QCOMPARE(int(b), 0);
}

void TestConvolution::encoderMatchesPolynomials_data()
{
    QTest::addColumn<bool>("linkSetup");
    QTest::newRow("stream") << false;
    QTest::newRow("link setup") << true;
}

// Punctured coder output against the polynomials and the puncture rule.
void TestConvolution::encoderMatchesPolynomials()
{
    QFETCH(bool, linkSetup);
    const int nBytes = linkSetup ? 30 : 18;
    const int outBits = linkSetup ? 368 : 272;
    QRandomGenerator rng(42);
    CM17Convolution m17;
    for (int round = 0; round < 20; round++) {
        uint8_t in[30];
        randomBytes(rng, in, nBytes);
        uint8_t out[46];
        if (linkSetup)
            m17.encodeLinkSetup(in, out);
        else
            m17.encodeData(in, out);
        Bits data = toBits(in, 8 * nBytes);
        // Four zero bits, one per delay element of the code, bring the register back to zero. The
        // encoder is given only the data bytes, so its output has to include this tail to match.
        data.insert(data.end(), 4, 0);
        const Bits expected = punctured(referenceEncode(data), linkSetup);
        // Checks the model's own length first, so a wrong puncture rule shows up as a size
        // mismatch rather than as differing bits.
        QCOMPARE(int(expected.size()), outBits);
        QCOMPARE(toBits(out, outBits), expected);
    }
}

void TestConvolution::m17Clean_data()
{
    encoderMatchesPolynomials_data();
}

void TestConvolution::m17Clean()
{
    QFETCH(bool, linkSetup);
    const int nBytes = linkSetup ? 30 : 18;
    QRandomGenerator rng(7);
    CM17Convolution m17;
    for (int round = 0; round < 20; round++) {
        uint8_t in[30], coded[46], out[30];
        randomBytes(rng, in, nBytes);
        // A non-zero fill keeps leftover buffer contents from passing as decoded data.
        std::memset(out, 0xA5, sizeof(out));
        // The comma operator finishes encoding before decoding starts and yields the decoder's
        // result. Zero is expected although bits were punctured, so the dropped positions must not
        // count as errors.
        const uint32_t ber = linkSetup ? (m17.encodeLinkSetup(in, coded), m17.decodeLinkSetup(coded, out))
                                       : (m17.encodeData(in, coded), m17.decodeData(coded, out));
        QCOMPARE(ber, 0U);
        QVERIFY(std::memcmp(in, out, size_t(nBytes)) == 0);
    }
}

void TestConvolution::m17ScatteredErrors_data()
{
    QTest::addColumn<bool>("linkSetup");
    QTest::addColumn<int>("errors");
    // With the spacing of 36 used by the test, a stream row can hold at most 7 errors (272 / 7 =
    // 38) and a link setup row at most 9 (368 / 9 = 40); more would break the assertion in
    // spacedPositions.
    QTest::newRow("stream, 1") << false << 1;
    QTest::newRow("stream, 3") << false << 3;
    QTest::newRow("stream, 6") << false << 6;
    QTest::newRow("link setup, 3") << true << 3;
    QTest::newRow("link setup, 8") << true << 8;
}

// Errors far enough apart are all corrected and counted.
void TestConvolution::m17ScatteredErrors()
{
    QFETCH(bool, linkSetup);
    QFETCH(int, errors);
    const int nBytes = linkSetup ? 30 : 18;
    const int nCoded = linkSetup ? 368 : 272;
    QRandomGenerator rng(uint32_t(1000 + errors));
    CM17Convolution m17;
    for (int round = 0; round < 200; round++) {
        uint8_t in[30], coded[46], out[30];
        randomBytes(rng, in, nBytes);
        if (linkSetup)
            m17.encodeLinkSetup(in, coded);
        else
            m17.encodeData(in, coded);
        for (int p : spacedPositions(rng, nCoded, errors, 36))
            flipBit(coded, p);
        const uint32_t ber = linkSetup ? m17.decodeLinkSetup(coded, out) : m17.decodeData(coded, out);
        QVERIFY2(std::memcmp(in, out, size_t(nBytes)) == 0, qPrintable(QString::number(round)));
        QCOMPARE(ber, uint32_t(errors));
    }
}

void TestConvolution::m17EverySingleError_data()
{
    encoderMatchesPolynomials_data();
}

// One wrong bit anywhere, the first bits of the frame included.
void TestConvolution::m17EverySingleError()
{
    QFETCH(bool, linkSetup);
    const int nBytes = linkSetup ? 30 : 18;
    const int nCoded = linkSetup ? 368 : 272;
    QRandomGenerator rng(3);
    CM17Convolution m17;
    uint8_t in[30], coded[46];
    randomBytes(rng, in, nBytes);
    if (linkSetup)
        m17.encodeLinkSetup(in, coded);
    else
        m17.encodeData(in, coded);
    for (int p = 0; p < nCoded; p++) {
        uint8_t bad[46], out[30];
        // Damage goes into a fresh copy, so errors do not add up from one position to the next.
        std::memcpy(bad, coded, sizeof(bad));
        flipBit(bad, p);
        const uint32_t ber = linkSetup ? m17.decodeLinkSetup(bad, out) : m17.decodeData(bad, out);
        QVERIFY2(std::memcmp(in, out, size_t(nBytes)) == 0, qPrintable(QString::number(p)));
        QCOMPARE(ber, 1U);
    }
}

namespace {

// Runs one full decode: start, 100 bit pairs in order, then chainback. The same decoder object is
// reused for many frames, so start must come before each one. Step i takes coded bits 2i and 2i +
// 1; step 4, for example, reads the top two bits of byte 1. The output needs room for 96 bits, 12
// bytes.
void ysfDecode(CYSFConvolution& ysf, const uint8_t* coded, uint8_t* out)
{
    ysf.start();
    for (int i = 0; i < 100; i++) {
        const uint8_t s0 = uint8_t((coded[(2 * i) / 8] >> (7 - (2 * i) % 8)) & 1U);
        const uint8_t s1 = uint8_t((coded[(2 * i + 1) / 8] >> (7 - (2 * i + 1) % 8)) & 1U);
        ysf.decode(s0, s1);
    }
    ysf.chainback(out, 96U);
}

} // namespace

// Unpunctured, free distance 7: every one or two wrong bits among the 200.
void TestConvolution::ysfEveryDoubleError()
{
    QRandomGenerator rng(11);
    // The thirteenth byte stays zero because only 12 are randomised. Encoding 100 bits takes its
    // top four bits as the tail.
    uint8_t in[13] = {};
    randomBytes(rng, in, 12);
    uint8_t coded[25];
    CYSFConvolution ysf;
    ysf.encode(in, coded, 100U);
    int failures = 0;
    for (int a = 0; a < 200; a++) {
        // Starting at b = a covers the single errors too, since the second flip is skipped there.
        // That makes 200 * 201 / 2 = 20100 decodes, within reach of the code because distance 7
        // allows up to 3 wrong bits.
        for (int b = a; b < 200; b++) {
            uint8_t bad[25], out[12];
            std::memcpy(bad, coded, sizeof(bad));
            flipBit(bad, a);
            if (b != a)
                flipBit(bad, b);
            ysfDecode(ysf, bad, out);
            if (std::memcmp(in, out, 12) != 0)
                failures++;
        }
    }
    QCOMPARE(failures, 0);
}

void TestConvolution::ysfHardDecisions_data()
{
    QTest::addColumn<int>("errors");
    QTest::newRow("clean") << 0;
    QTest::newRow("2 errors") << 2;
    QTest::newRow("5 errors") << 5;
}

// 96 data bits and a 4-bit zero tail, 100 steps, chainback of 96.
void TestConvolution::ysfHardDecisions()
{
    QFETCH(int, errors);
    QRandomGenerator rng(uint32_t(99 + errors));
    for (int round = 0; round < 200; round++) {
        uint8_t in[13] = {};
        randomBytes(rng, in, 12);
        uint8_t coded[25];
        CYSFConvolution ysf;
        ysf.encode(in, coded, 100U);
        // Five errors give segments of 40 bits and offsets of 0 to 9, so neighbouring errors are
        // at least 31 bits apart.
        for (int p : spacedPositions(rng, 200, errors, 30))
            flipBit(coded, p);
        uint8_t out[12];
        ysfDecode(ysf, coded, out);
        QVERIFY2(std::memcmp(in, out, 12) == 0, qPrintable(QString::number(round)));
    }
}

QTEST_APPLESS_MAIN(TestConvolution)
#include "tst_convolution.moc"
