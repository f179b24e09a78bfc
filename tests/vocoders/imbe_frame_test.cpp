// The IMBE frame and its tables: the data tables' stated properties, the
// quantities derived from b0, the bit allocation and prioritised bit string,
// the frame vector u0..u7 and the 11-byte packing.
#include "imbe_frame.h"
#include "imbe_quant.h"
#include "imbe_tables.h"
#include "imbe_vocoder.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>

using namespace imbe;

namespace {

// Builds the zeroed record that a given pitch index implies. The order matters: the band count and
// the bit allocation are both derived from num_harms, which must be set first.
IMBE_PARAM record_for_b0(int b0)
{
    IMBE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.b_vec[0] = static_cast<Word16>(b0);
    p.num_harms = num_harms_from_b0(p.b_vec[0]);
    p.num_bands = num_bands_from_harms(p.num_harms);
    fill_bit_alloc(&p);
    return p;
}

// A record with random parameters that fit their bit counts.
IMBE_PARAM random_record(int b0, std::mt19937 &rng)
{
    IMBE_PARAM p = record_for_b0(b0);
    // Each mask keeps exactly the bits the frame has room for: one per band here, six for b2 and
    // bit_alloc[i] for each coefficient. A wider value would lose bits in the frame and break the
    // round trip comparison.
    p.b_vec[1] = static_cast<Word16>(rng() & ((1u << p.num_bands) - 1));
    p.b_vec[2] = static_cast<Word16>(rng() & 63);
    for (int i = 0; i < p.num_harms - 1; i++)
        p.b_vec[i + 3] = static_cast<Word16>(rng() & ((1u << p.bit_alloc[i]) - 1));
    return p;
}

// Returns the L - 1 allocations for L harmonics, entry i belonging to b_vec[i + 3]. Setting
// num_harms directly reaches a row without searching for a b0 that yields it.
QVector<int> alloc_row(int L)
{
    IMBE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.num_harms = static_cast<Word16>(L);
    fill_bit_alloc(&p);
    QVector<int> row;
    for (int i = 0; i < L - 1; i++)
        row << p.bit_alloc[i];
    return row;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. The class has no fields, so no test depends on what another left behind.
class TestImbeFrame : public QObject {
    Q_OBJECT

private slots:
    void bitAllocationRows_data();
    void bitAllocationRows();
    void bitAllocationTable();
    void spectralTables();
    void windows();
    void formulaTables();
    void derivedFromB0();
    void fundFreqEveryB0();
    void prioritisedString_data();
    void prioritisedString();
    void frameVectorLayout();
    void frameVectorRoundTripEveryB0();
    void packing();
    void repeatFrameKeepsModel();
};

// The prefix may be shorter than the row: L=9 and L=11 list all their entries, while L=56 gives
// only the first 9 of 55 and relies on the sum for the rest.
void TestImbeFrame::bitAllocationRows_data()
{
    QTest::addColumn<int>("L");
    QTest::addColumn<QVector<int>>("prefix");
    QTest::addColumn<int>("sum");
    QTest::newRow("L=9") << 9 << QVector<int>{10, 9, 9, 9, 9, 9, 8, 7} << 70;
    QTest::newRow("L=11") << 11 << QVector<int>{8, 8, 8, 7, 7, 9, 7, 6, 5, 4} << 69;
    QTest::newRow("L=56") << 56 << QVector<int>{3, 3, 2, 2, 2, 3, 2, 2, 1} << 61;
}

void TestImbeFrame::bitAllocationRows()
{
    QFETCH(int, L);
    QFETCH(QVector<int>, prefix);
    QFETCH(int, sum);
    const QVector<int> row = alloc_row(L);
    QCOMPARE(row.mid(0, prefix.size()), prefix);
    QCOMPARE(std::accumulate(row.begin(), row.end(), 0), sum);
}

// Every row sums to 73 - K, the padding nibbles are zero, the row offsets
// follow the offset formula, and every row but L = 11 starts with its largest
// allocation (the bit-plane scan depends on that).
void TestImbeFrame::bitAllocationTable()
{
    int word = 0;
    for (int L = 9; L <= 56; L++) {
        // Four allocations share a 16-bit word, the first in the top nibble, so L - 1 of them need
        // (L - 1) / 4 words rounded up: 2 for L = 9, 3 for L = 10.
        const int words = (L - 1 + 3) / 4;
        if (L > 9) {
            // From L = 10 on, rows come in groups of four with equal word counts, so one stored
            // offset per group is enough. For L = 12, q is 0 and the row starts two rows of 3
            // words after the group's offset, at 2 + 6 = 8.
            const int q = (L - 10) >> 2;
            QCOMPARE(bit_allocation_offset_tbl[q] + (q + 3) * ((L - 10) & 3), word);
        }
        // For L = 10 the 9 allocations leave nibbles 9 to 11 of its three words as padding.
        for (int nib = L - 1; nib < words * 4; nib++)
            QCOMPARE((bit_allocation_tbl[word + nib / 4] >> (12 - 4 * (nib % 4))) & 0xf, 0);
        const QVector<int> row = alloc_row(L);
        // The frame has 88 bits; 8 for b0, 6 for b2, K for b1 and the spare bit leave 73 - K for
        // the coefficients.
        QCOMPARE(std::accumulate(row.begin(), row.end(), 0), 73 - num_bands_from_harms(static_cast<Word16>(L)));
        const int top = *std::max_element(row.begin(), row.end());
        if (L == 11)
            QCOMPARE(top, 9);
        else
            QCOMPARE(row[0], top);
        word += words;
    }
    // The running count ends at the table's total length: 2 words for L = 9, 352 for L = 10 to 53
    // and 42 for the last three rows.
    QCOMPARE(word, 396);
}

void TestImbeFrame::spectralTables()
{
    // The six blocks must cover all L harmonics exactly once, so their lengths have to add up to L
    // with none empty.
    for (int L = 9; L <= 56; L++) {
        Word16 J[6];
        block_lengths(static_cast<Word16>(L), J);
        int sum = 0;
        for (Word16 j : J) {
            QVERIFY(j >= 1 && j <= 10);
            sum += j;
        }
        QCOMPARE(sum, L);
        QCOMPARE(lmprbl_tbl[L - 9] & 0xffu, 0u);
    }
    Word16 J[6];
    block_lengths(9, J);
    QCOMPARE(QVector<int>(J, J + 6), (QVector<int>{1, 1, 1, 2, 2, 2}));
    block_lengths(56, J);
    QCOMPARE(QVector<int>(J, J + 6), (QVector<int>{9, 9, 9, 9, 10, 10}));

    QCOMPARE(int(gain_qnt_tbl[0]), -5821);
    QCOMPARE(int(gain_qnt_tbl[63]), 17809);
    for (int i = 1; i < 64; i++)
        QVERIFY(gain_qnt_tbl[i] > gain_qnt_tbl[i - 1]);
    for (uint16_t v : gain_step_size_tbl)
        QVERIFY(v > 0 && v <= 13206);
    const int stds[9] = {20120, 15794, 13566, 12452, 11731, 11338, 10813, 11141, 11141};
    const int steps[10] = {39322, 27853, 21299, 13107, 9175, 4915, 2621, 1311, 655, 328};
    for (int i = 0; i < 9; i++)
        QCOMPARE(int(hi_ord_std_tbl[i]), stds[i]);
    for (int i = 0; i < 10; i++)
        QCOMPARE(int(hi_ord_step_size_tbl[i]), steps[i]);
    // The spreads are Q16: the first is 0.307.
    QVERIFY(std::fabs(hi_ord_std_tbl[0] / 65536.0 - 0.307) < 0.001);
}

void TestImbeFrame::windows()
{
    QCOMPARE(int(wi[0]), 15);
    QCOMPARE(int(wi[300]), 15);
    QCOMPARE(int(wi[150]), 17779);
    // Checking half the window is enough: the mirror test carries the rise towards the middle at
    // 150 over to the other side.
    for (int i = 0; i < 150; i++) {
        QCOMPARE(wi[i], wi[300 - i]);
        QVERIFY(wi[i] <= wi[i + 1]);
    }
    // The pitch window is normalised: sum of wi (as fractions) is 64.
    double s = 0;
    for (int16_t v : wi)
        s += v / 32768.0;
    QVERIFY(std::fabs(s / 64.0 - 1.0) < 1e-3);

    // Only one side of this window is stored, rising towards a centre sample that is not in the
    // table.
    QCOMPARE(int(wr[0]), 487);
    QCOMPARE(int(wr[109]), 32760);
    for (int i = 1; i < 110; i++)
        QVERIFY(wr[i] > wr[i - 1]);

    QCOMPARE(int(wr_sp[160]), 28165);
    for (int k = 0; k < 160; k++) {
        QCOMPARE(wr_sp[k], wr_sp[320 - k]);
        QVERIFY(wr_sp[k] <= wr_sp[k + 1]);
    }
    // wr_sp is the window's spectrum: at zero offset the window sum / 128.
    double sum = 32768;
    for (int16_t v : wr)
        sum += 2.0 * v;
    QVERIFY(std::fabs(sum / 128.0 - wr_sp[160]) < 2.0);
}

void TestImbeFrame::formulaTables()
{
    const int lpf[21] = {-94, -92, 185, 543, 288, -883, -1834, -495, 3891, 9141, 11512,
                         9141, 3891, -495, -1834, -883, 288, 543, 185, -92, -94};
    for (int i = 0; i < 21; i++)
        QCOMPARE(int(lpf_coef[i]), lpf[i]);
    for (int i = 0; i < 49; i++)
        QCOMPARE(int(ws[i]), int(std::floor(32768.0 * (i + 1) / 50.0)));
    QCOMPARE(int(ws[0]), 655);
    QCOMPARE(int(ws[48]), 32112);
    // Entry i stands for the value i + 42 and packs the index limits of 0.8 to 1.2 times that
    // value, low limit in the high byte. For i = 58 the value is 100, so the limits are 80 - 42 =
    // 38 and 120 - 42 = 78; for i = 0 the low limit of -8 is clamped to 0.
    for (int i = 0; i < 203; i++) {
        // The 1e-9 keeps a product that should be whole from being rounded to the next integer by
        // floating-point error.
        const int lo = std::max(0, int(std::ceil(0.8 * (i + 42) - 42 - 1e-9)));
        const int hi = std::min(202, int(std::floor(1.2 * (i + 42) - 42 + 1e-9)));
        QCOMPARE(min_max_tbl[i] >> 8, lo);
        QCOMPARE(min_max_tbl[i] & 0xff, hi);
    }
}

void TestImbeFrame::derivedFromB0()
{
    for (int b0 = 0; b0 < B0_REPEAT; b0++) {
        const int L = num_harms_from_b0(static_cast<Word16>(b0));
        // For b0 = 0 the inner floor gives 10 and 0.9254 * 10 = 9.254 gives L = 9; for b0 = 207 it
        // gives 61, and 56.449 gives L = 56.
        QCOMPARE(L, int(std::floor(0.9254 * std::floor((2 * b0 + 81) / 8.0))));
        QVERIFY(L >= 9 && L <= 56);
        const int K = num_bands_from_harms(static_cast<Word16>(L));
        // One band covers three harmonics, rounded up, until the count reaches 12 at L = 34;
        // beyond 36 harmonics it stays at 12.
        QCOMPARE(K, L <= 36 ? (L + 2) / 3 : 12);
    }
    QCOMPARE(int(num_harms_from_b0(0)), 9);
    QCOMPARE(int(num_bands_from_harms(9)), 3);
    QCOMPARE(int(num_harms_from_b0(207)), 56);
    QCOMPARE(int(num_bands_from_harms(56)), 12);
}

void TestImbeFrame::fundFreqEveryB0()
{
    QCOMPARE(fund_freq_from_b0(0), 0x0cf6474a);
    for (int b0 = 0; b0 < 256; b0++) {
        // The integer division truncates, and the result may be at most one unit below that, never
        // above. Indices from B0_REPEAT up are covered as well.
        const int64_t exact = (int64_t(1) << 34) / (2 * b0 + 79);
        const int64_t got = fund_freq_from_b0(static_cast<Word16>(b0));
        QVERIFY2(got <= exact && exact - got <= 1, qPrintable(QString::number(b0)));
    }
}

void TestImbeFrame::prioritisedString_data()
{
    QTest::addColumn<int>("b0");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("plane");
    QTest::newRow("b0=0") << 0 << 70 << 10;
    QTest::newRow("b0=207") << 207 << 61 << 3;
    // L = 11 scans from plane 9 although its first allocation is 8.
    for (int b0 = 0; b0 < 208; b0++)
        if (num_harms_from_b0(static_cast<Word16>(b0)) == 11) {
            // The search stops at b0 = 8, where floor(97 / 8) = 12 and 0.9254 * 12 = 11.1; one
            // such index is enough.
            QTest::newRow("L=11") << b0 << 69 << 9;
            break;
        }
}

void TestImbeFrame::prioritisedString()
{
    QFETCH(int, b0);
    QFETCH(int, bits);
    QFETCH(int, plane);
    IMBE_PARAM p = record_for_b0(b0);
    QCOMPARE(int(bit_alloc_start_plane(&p)), plane);
    // One coefficient with all bits set at a time: its bits appear once per
    // plane from its allocation down, every other bit is 0.
    for (int i = 0; i < p.num_harms - 1; i++) {
        for (int k = 3; k < NUM_B_VEC; k++)
            p.b_vec[k] = 0;
        // An allocation of 10 gives 1023, so the count of ones in the string must equal the
        // allocation if no bit is lost or sent twice.
        p.b_vec[i + 3] = static_cast<Word16>((1 << p.bit_alloc[i]) - 1);
        Word16 s[73];
        QCOMPARE(int(prioritise_bits(&p, s)), bits);
        QCOMPARE(int(std::count(s, s + bits, 1)), int(p.bit_alloc[i]));
    }
    // The string starts with the top bit of b3 (the largest allocation, except
    // for L = 11 where b8 has 9 bits).
    for (int k = 3; k < NUM_B_VEC; k++)
        p.b_vec[k] = 0;
    const int first = p.num_harms == 11 ? 5 : 0;
    // Only the top bit of the widest coefficient is set, so a single one at s[0] shows that the
    // scan starts at the right plane.
    p.b_vec[first + 3] = static_cast<Word16>(1 << (p.bit_alloc[first] - 1));
    Word16 s[73];
    prioritise_bits(&p, s);
    QCOMPARE(int(s[0]), 1);
    QCOMPARE(int(std::count(s, s + bits, 1)), 1);
}

// Worked example of the frame vector layout.
void TestImbeFrame::frameVectorLayout()
{
    IMBE_PARAM p = record_for_b0(0x37); // 0011 0111, L = 21, K = 7
    p.b_vec[2] = 0x2d;                  // 10 1101
    // Setting the first and last band bits, 1000001 for K = 7, makes a shift by one position show
    // at either end.
    p.b_vec[1] = static_cast<Word16>((1 << (p.num_bands - 1)) | 1);
    p.b_vec[p.num_harms + 2] = 1;       // the spare bit is still sent as 0
    Word16 u[8];
    encode_frame_vector(&p, u);
    QCOMPARE(u[0] >> 6, 0x0d);          // b0 bits 7..2 = 001101
    QCOMPARE((u[0] >> 3) & 7, 5);       // b2 bits 5..3 = 101
    QCOMPARE(u[0] & 7, 0);              // p0..p2: all coefficients are 0
    // u4 holds the K band bits, then two bits of b2, then string bits, so both shifts depend on K:
    // 4 and 2 for K = 7.
    QCOMPARE(u[4] >> (11 - p.num_bands), int(p.b_vec[1]));
    QCOMPARE((u[4] >> (9 - p.num_bands)) & 3, 2); // b2 bits 2, 1 = 10
    QCOMPARE((u[7] >> 3) & 1, 1);       // b2 bit 0
    QCOMPARE((u[7] >> 1) & 3, 3);       // b0 bits 1..0
    QCOMPARE(u[7] & 1, 0);
    const int widths[8] = {12, 12, 12, 12, 11, 11, 11, 7};
    for (int w = 0; w < 8; w++)
        QVERIFY(u[w] >= 0 && u[w] < (1 << widths[w]));
}

void TestImbeFrame::frameVectorRoundTripEveryB0()
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(5);
    for (int b0 = 0; b0 < B0_REPEAT; b0++) {
        for (int rep = 0; rep < 20; rep++) {
            const IMBE_PARAM p = random_record(b0, rng);
            Word16 u[8];
            encode_frame_vector(&p, u);
            IMBE_PARAM q;
            // The nonzero fill exposes any compared field that the decoder leaves unwritten,
            // including the allocations past the end of the row.
            std::memset(&q, 0x55, sizeof(q));
            QVERIFY(decode_frame_vector(&q, u));
            QCOMPARE(int(q.num_harms), int(p.num_harms));
            QCOMPARE(int(q.num_bands), int(p.num_bands));
            QCOMPARE(q.fund_freq, fund_freq_from_b0(static_cast<Word16>(b0)));
            // The coefficients end at b_vec[L + 1]; the next entry is the spare one and must come
            // back as 0.
            for (int i = 0; i <= p.num_harms + 1; i++)
                QCOMPARE(int(q.b_vec[i]), int(p.b_vec[i]));
            QCOMPARE(int(q.b_vec[p.num_harms + 2]), 0);
            for (int i = 0; i < NUM_B_VEC; i++)
                QCOMPARE(int(q.bit_alloc[i]), int(p.bit_alloc[i]));
        }
    }
}

void TestImbeFrame::packing()
{
    std::mt19937 rng(9);
    const int widths[8] = {12, 12, 12, 12, 11, 11, 11, 7};
    for (int rep = 0; rep < 1000; rep++) {
        Word16 u[8], v[8];
        for (int w = 0; w < 8; w++)
            u[w] = static_cast<Word16>(rng() & ((1u << widths[w]) - 1));
        uint8_t bytes[11];
        pack_frame(u, bytes);
        // Frame bit n is bit 7 - n mod 8 of byte n div 8, words in order.
        int n = 0;
        // The widths add up to 88 bits, exactly 11 bytes. The top bit of u1 is bit 12 of the
        // frame, so it belongs in byte 1 at bit 3.
        for (int w = 0; w < 8; w++)
            for (int b = widths[w] - 1; b >= 0; b--, n++)
                QCOMPARE((bytes[n >> 3] >> (7 - (n & 7))) & 1, (u[w] >> b) & 1);
        // Packing carries the spare bit as it is given; it is encode_frame_vector that sends it as
        // 0.
        QCOMPARE(bytes[10] & 1, u[7] & 1);
        unpack_frame(bytes, v);
        QVERIFY(std::memcmp(u, v, sizeof(u)) == 0);
    }
    // With every word full, a gap between words or at the end would leave a zero bit in some byte.
    const Word16 ones[8] = {0xfff, 0xfff, 0xfff, 0xfff, 0x7ff, 0x7ff, 0x7ff, 0x7f};
    uint8_t bytes[11];
    pack_frame(ones, bytes);
    for (uint8_t b : bytes)
        QCOMPARE(int(b), 0xff);
}

// A pitch index of 208..255 repeats the previous model.
void TestImbeFrame::repeatFrameKeepsModel()
{
    std::mt19937 rng(1);
    for (int b0 = B0_REPEAT; b0 < 256; b0++) {
        IMBE_PARAM p = random_record(100, rng);
        Word16 u[8];
        encode_frame_vector(&p, u);
        IMBE_PARAM q;
        std::memset(&q, 0, sizeof(q));
        // A valid frame has to be decoded first so that there is a model to keep; index 100 gives
        // L = 32.
        QVERIFY(decode_frame_vector(&q, u));
        IMBE_PARAM before = q;
        // Replaces just the pitch index: its upper six bits sit in bits 11 to 6 of u0 and its
        // lower two in bits 2 and 1 of u7. For 208 that puts 0xd00 into u0 and zeros into u7.
        u[0] = static_cast<Word16>((u[0] & 0x03f) | ((b0 & 0xfc) << 4));
        u[7] = static_cast<Word16>((u[7] & ~6) | ((b0 & 3) << 1));
        QVERIFY(!decode_frame_vector(&q, u));
        QCOMPARE(int(q.b_vec[0]), b0);
        // The index itself is stored even though the call returns false, so it is the one field
        // allowed to differ before the whole records are compared.
        before.b_vec[0] = static_cast<Word16>(b0);
        QVERIFY(std::memcmp(&before, &q, sizeof(q)) == 0);
    }
}

// No application object is created, as the tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestImbeFrame)
#include "imbe_frame_test.moc"
