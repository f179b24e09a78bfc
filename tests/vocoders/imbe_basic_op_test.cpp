// Fixed-point operators and mathematical functions of the IMBE vocoder,
// against the ITU-T operator semantics and against exact arithmetic.
#include "basic_op.h"
#include "imbe_math.h"

#include <QtTest>

#include <cmath>
#include <cstdio>
#include <random>

using namespace imbe;

namespace {

// Checks the fixed-point operators and the table-driven functions in two ways: rows of hand-picked
// edge cases that give the expected value and, for the operators, the Overflow flag, and sweeps
// over random or exhaustive operands held against 64-bit integer or double arithmetic. The
// exact_sat helpers clamp a result first formed at full width, so the reference itself cannot
// wrap. Two globals carry state between calls: Overflow is cleared before each test run, while
// div_s_errors keeps counting, so tests look at its change and not its value.
int64_t exact_sat32(int64_t v) { return v > MAX_32 ? MAX_32 : (v < MIN_32 ? MIN_32 : v); }
// Takes 64 bits so that shifted or multiplied operands arrive whole; the narrowing cast is reached
// just for values already inside the 16-bit range.
int32_t exact_sat16(int64_t v) { return v > MAX_16 ? MAX_16 : (v < MIN_16 ? MIN_16 : static_cast<int32_t>(v)); }
// Floor division by a power of two, exact for negatives.
int64_t floor_shift(int64_t v, int n) { return v >= 0 ? v >> n : -((-v + (int64_t(1) << n) - 1) >> n); }

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row. Renaming one of a pair without
// the other breaks the link.
class TestImbeBasicOp : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and before each data row, so a flag raised by
    // one saturating row cannot make the next row's comparison fail.
    void init() { Overflow = 0; }

    void op16_data();
    void op16();
    void op32_data();
    void op32();
    void norm_data();
    void norm();
    void divS_data();
    void divS();
    void divSInvalidOperands_data();
    void divSInvalidOperands();
    void randomAgainstExact();
    void tablesAgainstFormulas();
    void cosSinAccuracy();
    void cosSinEdges_data();
    void cosSinEdges();
    void sqrtLExp();
    void log2Pow2_data();
    void log2Pow2();
    void log2Pow2Accuracy();
    void lMpyLs();
    void vectorOps();
};

// 16-bit operators: name, a, b, result, overflow flag.
void TestImbeBasicOp::op16_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("overflow");
    struct R { const char *op; int a, b, r; bool ov; };
    // The rows sit on the edges of saturation. shl(1,15) would be 32768 and saturates, yet
    // shl(-1,15) is exactly -32768 and raises no flag. A negative count shifts the other way:
    // shl(300,-2) is 75. shr_r adds half before shifting, so 3 by 1 gives 2 and -3 by 1 gives -1.
    // negate and abs_s clamp -32768 to 32767 but leave Overflow alone.
    const R rows[] = {
        {"add", 32767, 1, 32767, true},       {"add", -32768, -1, -32768, true},
        {"add", 100, -300, -200, false},      {"sub", -32768, 1, -32768, true},
        {"sub", 32767, -1, 32767, true},      {"sub", 5, 7, -2, false},
        {"shl", 1, 14, 16384, false},         {"shl", 1, 15, 32767, true},
        {"shl", -1, 15, -32768, false},       {"shl", -2, 15, -32768, true},
        {"shl", 0, 20, 0, false},             {"shl", 300, -2, 75, false},
        {"shl", -300, -40, -1, false},        {"shr", 300, 2, 75, false},
        {"shr", -1, 1, -1, false},            {"shr", -32768, 15, -1, false},
        {"shr", 32767, 15, 0, false},         {"shr", 3, -2, 12, false},
        {"shr", 1, -20, 32767, true},         {"shr_r", 3, 1, 2, false},
        {"shr_r", -3, 1, -1, false},          {"shr_r", 5, 2, 1, false},
        {"shr_r", 6, 2, 2, false},            {"shr_r", 32767, 16, 0, false},
        {"shr_r", 32767, 15, 1, false},       {"mult", 16384, 16384, 8192, false},
        {"mult", -32768, -32768, 32767, true}, {"mult", -1, 1, -1, false},
        {"mult", 32767, -32768, -32767, false}, {"mult_r", 1, 16384, 1, false},
        {"mult_r", -1, 16384, 0, false},      {"mult_r", -32768, -32768, 32767, true},
        {"negate", -32768, 0, 32767, false},  {"negate", 5, 0, -5, false},
        {"abs_s", -32768, 0, 32767, false},   {"abs_s", -5, 0, 5, false},
    };
    for (const R &r : rows)
        QTest::addRow("%s(%d,%d)", r.op, r.a, r.b) << QString(r.op) << r.a << r.b << r.r << r.ov;
}

void TestImbeBasicOp::op16()
{
    QFETCH(QString, op);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, result);
    QFETCH(bool, overflow);
    // Both operands are narrowed for every row; the one-operand operators ignore y, and their rows
    // carry 0 there.
    const Word16 x = static_cast<Word16>(a), y = static_cast<Word16>(b);
    Word16 r = 0;
    if (op == "add") r = add(x, y);
    else if (op == "sub") r = sub(x, y);
    else if (op == "shl") r = shl(x, y);
    else if (op == "shr") r = shr(x, y);
    else if (op == "shr_r") r = shr_r(x, y);
    else if (op == "mult") r = mult(x, y);
    else if (op == "mult_r") r = mult_r(x, y);
    else if (op == "negate") r = negate(x);
    else if (op == "abs_s") r = abs_s(x);
    else QFAIL("unknown operator");
    QCOMPARE(int(r), result);
    QCOMPARE(Overflow != 0, overflow);
}

// 32-bit operators: name, a (32-bit), b, result, overflow flag.
void TestImbeBasicOp::op32_data()
{
    QTest::addColumn<QString>("op");
    // The columns are qint64 because one table serves 32-bit and 16-bit operands. The type
    // streamed into a row and the type named in QFETCH must match the column's type exactly.
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<bool>("overflow");
    struct R { const char *op; qint64 a, b, r; bool ov; };
    // L_mult doubles the product: 16384 * 16384 * 2 is 0x20000000, and -32768 squared and doubled
    // is 2^31, one too many, so it saturates. round adds 0x8000 and keeps the upper half: 0x18000
    // becomes 0x20000 and gives 2, while 0x17fff becomes 0x1ffff and gives 1. extract_l reads
    // 0x8765 as signed: 34661 - 65536 = -30875.
    const R rows[] = {
        {"L_add", MAX_32, 1, MAX_32, true},          {"L_add", MIN_32, -1, MIN_32, true},
        {"L_add", 7, -9, -2, false},                 {"L_sub", MIN_32, 1, MIN_32, true},
        {"L_sub", MAX_32, -1, MAX_32, true},         {"L_mult", -32768, -32768, MAX_32, true},
        {"L_mult", 16384, 16384, 0x20000000, false}, {"L_mult", -32768, 32767, -2147418112LL, false},
        {"L_shl", 0x3fffffff, 1, 0x7ffffffe, false}, {"L_shl", 0x40000000, 1, MAX_32, true},
        {"L_shl", -0x40000000, 1, MIN_32, false},    {"L_shl", -0x40000001, 1, MIN_32, true},
        {"L_shl", 256, -4, 16, false},               {"L_shl", -1, -40, -1, false},
        {"L_shr", MIN_32, 31, -1, false},            {"L_shr", MAX_32, 31, 0, false},
        {"L_shr", -256, 4, -16, false},              {"L_shr", 1, -30, 0x40000000, false},
        {"L_shr", 1, -40, MAX_32, true},             {"L_shr_r", 3, 1, 2, false},
        {"L_shr_r", -3, 1, -1, false},               {"L_shr_r", MAX_32, 32, 0, false},
        {"L_shr_r", MAX_32, 31, 1, false},           {"round", 0x00018000, 0, 2, false},
        {"round", 0x00017fff, 0, 1, false},          {"round", MAX_32, 0, 32767, true},
        {"round", -0x00018000, 0, -1, false},        {"L_abs", MIN_32, 0, MAX_32, false},
        {"L_negate", MIN_32, 0, MAX_32, false},      {"extract_h", -0x00010000, 0, -1, false},
        {"extract_l", 0x12348765, 0, -30875, false}, {"L_deposit_h", -1, 0, -65536, false},
    };
    for (const R &r : rows)
        QTest::addRow("%s(%lld,%lld)", r.op, r.a, r.b) << QString(r.op) << r.a << r.b << r.r << r.ov;
}

void TestImbeBasicOp::op32()
{
    QFETCH(QString, op);
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, result);
    QFETCH(bool, overflow);
    const Word32 x = static_cast<Word32>(a);
    // Shift counts and the second factor of L_mult are 16-bit, whereas L_add and L_sub take b at
    // 32 bits; using s for those two would cut off large operands.
    const Word16 s = static_cast<Word16>(b);
    qint64 r = 0;
    if (op == "L_add") r = L_add(x, static_cast<Word32>(b));
    else if (op == "L_sub") r = L_sub(x, static_cast<Word32>(b));
    else if (op == "L_mult") r = L_mult(static_cast<Word16>(a), s);
    else if (op == "L_shl") r = L_shl(x, s);
    else if (op == "L_shr") r = L_shr(x, s);
    else if (op == "L_shr_r") r = L_shr_r(x, s);
    else if (op == "round") r = imbe::round(x);
    else if (op == "L_abs") r = L_abs(x);
    else if (op == "L_negate") r = L_negate(x);
    else if (op == "extract_h") r = extract_h(x);
    else if (op == "extract_l") r = extract_l(x);
    else if (op == "L_deposit_h") r = L_deposit_h(static_cast<Word16>(a));
    else QFAIL("unknown operator");
    QCOMPARE(r, result);
    QCOMPARE(Overflow != 0, overflow);
}

void TestImbeBasicOp::norm_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("norm16");
    QTest::addColumn<int>("norm32");
    QTest::newRow("0") << qint64(0) << 0 << 0;
    // The norm is the number of left shifts that bring the value up against the sign bit without
    // changing its sign. For -1 that is 15 or 31, since -1 << 15 is still a valid -32768.
    QTest::newRow("-1") << qint64(-1) << 15 << 31;
    QTest::newRow("1") << qint64(1) << 14 << 30;
    QTest::newRow("0x4000") << qint64(0x4000) << 0 << 16;
    QTest::newRow("0x3fff") << qint64(0x3fff) << 1 << 17;
    QTest::newRow("-0x8000") << qint64(-0x8000) << 0 << 16;
    QTest::newRow("-0x4001") << qint64(-0x4001) << 0 << 16;
    // The negative edge lies one value further than the positive one: -0x4000 doubled is -0x8000
    // and still fits, but -0x4001 doubled does not, hence 1 here and 0 in the row above.
    QTest::newRow("-0x4000") << qint64(-0x4000) << 1 << 17;
    // A norm16 of -1 marks a value too wide for 16 bits; the test then skips norm_s and checks
    // norm_l alone.
    QTest::newRow("max32") << qint64(MAX_32) << -1 << 0;
    QTest::newRow("min32") << qint64(MIN_32) << -1 << 0;
}

void TestImbeBasicOp::norm()
{
    QFETCH(qint64, value);
    QFETCH(int, norm16);
    QFETCH(int, norm32);
    if (norm16 >= 0)
        QCOMPARE(int(norm_s(static_cast<Word16>(value))), norm16);
    QCOMPARE(int(norm_l(static_cast<Word32>(value))), norm32);
}

void TestImbeBasicOp::divS_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("q");
    // The quotient is a * 32768 / b, truncated: 1/3 is 10922.67 and gives 10922. Equal operands
    // would give 32768, which is held at 32767 and still counts as a valid division, with no flag
    // and no error.
    QTest::newRow("1/2") << 1 << 2 << 16384;
    QTest::newRow("5/5") << 5 << 5 << 32767;
    QTest::newRow("0/7") << 0 << 7 << 0;
    QTest::newRow("1/3") << 1 << 3 << 10922;
    QTest::newRow("16384/32767") << 16384 << 32767 << 16384;
    QTest::newRow("32766/32767") << 32766 << 32767 << 32766;
    QTest::newRow("1/32767") << 1 << 32767 << 1;
}

void TestImbeBasicOp::divS()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, q);
    // The counter is not reset between tests, so the value before the call is the reference.
    const unsigned long errors = div_s_errors;
    QCOMPARE(int(div_s(static_cast<Word16>(a), static_cast<Word16>(b))), q);
    QCOMPARE(div_s_errors, errors);
    QCOMPARE(Overflow, 0);
}

// Invalid operands print the diagnostic, set Overflow, count the error and
// return the saturated quotient; the process goes on.
void TestImbeBasicOp::divSInvalidOperands_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("q");
    QTest::newRow("a>b") << 9 << 4 << 32767;
    // The quotient keeps the true sign and value where it fits: -1/4 is -32768/4 = -8192. Anything
    // of magnitude one or more saturates, as -5/-1 does, and 0/0 gives 0.
    QTest::newRow("negative a") << -1 << 4 << -8192;
    QTest::newRow("negative b") << 1 << -4 << -8192;
    QTest::newRow("both negative") << -5 << -1 << 32767;
    QTest::newRow("b=0") << 3 << 0 << 32767;
    QTest::newRow("0/0") << 0 << 0 << 0;
}

void TestImbeBasicOp::divSInvalidOperands()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, q);
    std::fflush(stdout);
    const unsigned long errors = div_s_errors;
    QCOMPARE(int(div_s(static_cast<Word16>(a), static_cast<Word16>(b))), q);
    QCOMPARE(div_s_errors, errors + 1);
    QCOMPARE(Overflow, 1);
}

// Random operands against exact integer arithmetic with saturation.
void TestImbeBasicOp::randomAgainstExact()
{
    // A fixed seed repeats the same operands on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d16(-32768, 32767);
    std::uniform_int_distribution<int64_t> d32(MIN_32, MAX_32);
    // Counts reach 20, beyond the 16-bit word, so that shifting everything out is covered too.
    std::uniform_int_distribution<int> dsh(0, 20);
    for (int i = 0; i < 200000; i++) {
        const int a = d16(rng), b = d16(rng), n = dsh(rng);
        const int64_t A = d32(rng), B = d32(rng);
        const Word16 x = static_cast<Word16>(a), y = static_cast<Word16>(b);
        const Word32 X = static_cast<Word32>(A), Y = static_cast<Word32>(B);
        QCOMPARE(int(add(x, y)), exact_sat16(a + b));
        // floor_shift rounds towards minus infinity as the operator does: a product of -1 gives
        // -((1 + 32767) >> 15) = -1, where plain division would give 0.
        QCOMPARE(int(mult(x, y)), exact_sat16(floor_shift(int64_t(a) * b, 15)));
        QCOMPARE(int(mult_r(x, y)), exact_sat16(floor_shift(int64_t(a) * b + 0x4000, 15)));
        QCOMPARE(int64_t(L_mult(x, y)), exact_sat32(2 * int64_t(a) * b));
        QCOMPARE(int64_t(L_add(X, Y)), exact_sat32(A + B));
        QCOMPARE(int64_t(L_sub(X, Y)), exact_sat32(A - B));
        // L_mac saturates twice, first the doubled product and then the sum. With X = -1 and both
        // factors -32768 the product is held at 2147483647 and the result is 2147483646; clamping
        // just once at the end would give 2147483647.
        QCOMPARE(int64_t(L_mac(X, x, y)), exact_sat32(A + exact_sat32(2 * int64_t(a) * b)));
        // The reference multiplies by a power of two because a left shift of a negative value is
        // not defined in every C++ standard. The 64-bit product has ample room.
        QCOMPARE(int(shl(x, static_cast<Word16>(n))), exact_sat16(int64_t(a) * (int64_t(1) << n)));
        // After 15 places just 0 or -1 is left, so larger counts give the same result.
        QCOMPARE(int(shr(x, static_cast<Word16>(n))), int(floor_shift(a, n > 15 ? 15 : n)));
        QCOMPARE(int64_t(L_shl(X, static_cast<Word16>(n))), exact_sat32(A * (int64_t(1) << n)));
        // A count of 0 is handled apart here and for L_shr_r: there is no half to add, and 1 << (n
        // - 1) would shift by a negative count.
        if (n <= 15)
            QCOMPARE(int(shr_r(x, static_cast<Word16>(n))), int(n == 0 ? a : floor_shift(a + (1 << (n - 1)), n)));
        QCOMPARE(int64_t(L_shr_r(X, static_cast<Word16>(n))), n == 0 ? A : floor_shift(A + (int64_t(1) << (n - 1)), n));
        if (a >= 0 && b > 0 && a < b)
            QCOMPARE(int(div_s(x, y)), int((int64_t(a) << 15) / b));
        // A normalised positive value has bit 14 set and bit 15 clear. The shift is done in int,
        // so one place too many shows up as a value above 0x7fff instead of vanishing.
        if (a > 0) {
            const int ns = norm_s(x);
            QVERIFY((a << ns) >= 0x4000 && (a << ns) <= 0x7fff);
        }
        // As above for bit 30; A is 64 bits wide, so an excessive shift stays visible.
        if (A > 0) {
            const int nl = norm_l(X);
            QVERIFY((A << nl) >= 0x40000000LL && (A << nl) <= MAX_32);
        }
    }
}

void TestImbeBasicOp::tablesAgainstFormulas()
{
    for (int i = 0; i < 32; i++)
        QCOMPARE(int(pow2_table[i]), int(std::lround(16384.0 * std::pow(2.0, i / 32.0))));
    // The last entry would be 32768, which a signed 16-bit word cannot hold, so it is stored as
    // 32767. The same holds for the last entries of sqrt_table and log_table and the first of
    // cos_table.
    QCOMPARE(int(pow2_table[32]), 32767);
    // The table spans the square roots of 0.25 to 1 in steps of 1/64: entry 0 is 32768 * 0.5 =
    // 16384.
    for (int i = 0; i < 48; i++)
        QCOMPARE(int(sqrt_table[i]), int(std::lround(32768.0 * std::sqrt((16.0 + i) / 64.0))));
    QCOMPARE(int(sqrt_table[48]), 32767);
    QCOMPARE(int(cos_table[0]), 32767);
    for (int i = 1; i <= 128; i++)
        QCOMPARE(int(cos_table[i]), int(std::lround(32768.0 * std::cos(i * M_PI / 256.0))));
    // log_table: the G.729 values. All within 1.5 units of log2(1 + i/32); the
    // eight known entries lie 1 to 1.4 units below the exact value.
    QCOMPARE(int(log_table[0]), 0);
    QCOMPARE(int(log_table[32]), 32767);
    // Counting the deviating entries pins the table down: replacing it with freshly rounded
    // logarithms would pass the 1.5 limit but leave this at 0.
    int beyond_one = 0;
    for (int i = 0; i < 32; i++) {
        const double exact = 32768.0 * std::log2(1.0 + i / 32.0);
        QVERIFY2(std::fabs(log_table[i] - exact) < 1.5, qPrintable(QString::number(i)));
        if (std::fabs(log_table[i] - exact) > 1.0) {
            beyond_one++;
            QVERIFY(log_table[i] < exact);
        }
        // Strictly rising entries; the last pass reads entry 32, the end point checked above.
        QVERIFY(log_table[i + 1] > log_table[i]);
    }
    QCOMPARE(beyond_one, 8);
}

void TestImbeBasicOp::cosSinAccuracy()
{
    double worst_c = 0, worst_s = 0;
    // Covers the whole circle, as 32768 units make pi. The loop variable is an int because a
    // 16-bit one could never exceed 32767 and end the loop.
    for (int a = -32768; a <= 32767; a++) {
        const double ang = a * M_PI / 32768.0;
        worst_c = std::max(worst_c, std::fabs(cos_fxp(static_cast<Word16>(a)) - 32768.0 * std::cos(ang)));
        worst_s = std::max(worst_s, std::fabs(sin_fxp(static_cast<Word16>(a)) - 32768.0 * std::sin(ang)));
    }
    QVERIFY2(worst_c < 4.0, qPrintable(QString::number(worst_c)));
    QVERIFY2(worst_s < 4.0, qPrintable(QString::number(worst_s)));
}

void TestImbeBasicOp::cosSinEdges_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<int>("cosine");
    QTest::addColumn<int>("sine");
    QTest::newRow("0") << 0 << 32767 << 0;
    QTest::newRow("pi/2") << 16384 << 0 << 32767;
    QTest::newRow("-pi/2") << -16384 << 0 << -32767;
    // Plus pi would be 32768 and does not fit, so the nearest angle stands for it. Its true sine
    // is about 3 units rather than 0, which is why the sine is compared with a tolerance and the
    // cosine exactly.
    QTest::newRow("pi") << 32767 << -32767 << 0;
    QTest::newRow("-pi") << -32768 << -32767 << 0;
}

void TestImbeBasicOp::cosSinEdges()
{
    QFETCH(int, angle);
    QFETCH(int, cosine);
    QFETCH(int, sine);
    QCOMPARE(int(cos_fxp(static_cast<Word16>(angle))), cosine);
    QVERIFY(std::abs(sin_fxp(static_cast<Word16>(angle)) - sine) <= 4); // sin(pi - pi/32768) is 3 units
}

void TestImbeBasicOp::sqrtLExp()
{
    // The value 99 is a marker: it proves that the exponent is written as 0 even when the operand
    // is zero or negative.
    Word16 e = 99;
    QCOMPARE(sqrt_l_exp(0, &e), 0);
    QCOMPARE(int(e), 0);
    e = 99;
    QCOMPARE(sqrt_l_exp(-5, &e), 0);
    QCOMPARE(int(e), 0);
    // sqrt(x) = r 2^-e as Q31 fractions, to about 16 bits.
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; i++) {
        // The random right shift of 0 to 30 places spreads the operands over all magnitudes;
        // without it nearly all would be large. It can yield 0, which is skipped, having been
        // checked above.
        const Word32 x = static_cast<Word32>(rng() & 0x7fffffff) >> (rng() % 31);
        if (x <= 0)
            continue;
        const double r = sqrt_l_exp(x, &e) / 2147483648.0 * std::pow(2.0, -e);
        const double exact = std::sqrt(x / 2147483648.0);
        QVERIFY2(std::fabs(r - exact) <= exact * 2e-4, qPrintable(QString::number(x)));
    }
}

void TestImbeBasicOp::log2Pow2_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<qint64>("log");
    QTest::newRow("4") << 4 << qint64(0);
    // The result is log2(x) - 2 with 22 fraction bits, so 4 maps to 0 and 16384 = 2^14 maps to 12
    // << 22. Zero and negative operands also return 0, so a result of 0 does not by itself mean 4.
    QTest::newRow("1") << 1 << qint64(-2) * (1 << 22);
    QTest::newRow("16384") << 16384 << qint64(12 << 22);
    QTest::newRow("0") << 0 << qint64(0);
    QTest::newRow("-7") << -7 << qint64(0);
}

void TestImbeBasicOp::log2Pow2()
{
    QFETCH(int, x);
    QFETCH(qint64, log);
    QCOMPARE(qint64(Log2(static_cast<Word16>(x))), log);
    // Pow2 truncates: an exact power of two may come out one unit low.
    if (x > 0)
        QVERIFY(x - Pow2(static_cast<Word32>(log)) <= 1 && Pow2(static_cast<Word32>(log)) <= x);
    // Pow2 undoes the offset of Log2: an argument of 0 means 2^(0+2) = 4.
    QCOMPARE(int(Pow2(0)), 4);
}

void TestImbeBasicOp::log2Pow2Accuracy()
{
    for (int x = 1; x <= 32767; x++) {
        const double l = Log2(static_cast<Word16>(x)) / 4194304.0;
        QVERIFY2(std::fabs(l - (std::log2(x) - 2.0)) < 3e-4, qPrintable(QString::number(x)));
    }
    // Pow2 truncates 2^(y+2) to an integer; the relative error stays small.
    for (int32_t y = -2 * (1 << 22); y < (13 << 22); y += 9973) {
        // The arguments run from -2 to just under 13, so the exact results go from 1 to just under
        // 32768 and no saturation interferes.
        const double exact = std::pow(2.0, y / 4194304.0 + 2.0);
        const int got = Pow2(y);
        QVERIFY2(got <= exact * (1 + 1e-4) + 1e-9 && got >= exact * (1 - 2e-4) - 1.0, qPrintable(QString::number(y)));
    }
    // Outside that range the result is held at the ends: 2^22 gives 32767 and 2^-28 gives 0.
    QCOMPARE(int(Pow2(20 << 22)), 32767);
    QCOMPARE(int(Pow2(-30 * (1 << 22))), 0);
}

void TestImbeBasicOp::lMpyLs()
{
    std::mt19937 rng(11);
    for (int i = 0; i < 100000; i++) {
        const Word32 L = static_cast<Word32>(rng());
        const Word16 s = static_cast<Word16>(rng());
        // The product needs at most 48 bits, so a double holds it exactly.
        const double exact = double(L) * s / 32768.0;
        // The second condition exempts the one product that does not fit: MIN_32 times -32768
        // gives 2147483648.
        QVERIFY(std::fabs(L_mpy_ls(L, s) - exact) <= 2.0 || std::fabs(exact) > 2147483647.0);
    }
}

void TestImbeBasicOp::vectorOps()
{
    Word16 a[5] = {1, -2, 3, -32768, 32767};
    Word16 b[5];
    v_equ(b, a, 5);
    QCOMPARE(int(b[3]), -32768);
    v_equ_shr(b, a, 1, 5);
    QCOMPARE(int(b[1]), -1);
    QCOMPARE(int(b[4]), 16383);
    // A negative count doubles instead: 3 becomes 6. The length of 3 stops before the two extreme
    // elements.
    v_equ_shr(b, a, -1, 3);
    QCOMPARE(int(b[2]), 6);
    // The sum of squares is doubled, as with L_mult: 2 * 14 = 28. Over all five elements, -32768
    // alone contributes 2^31, so the next check expects saturation.
    QCOMPARE(L_v_magsq(a, 3), 2 * (1 + 4 + 9));
    QCOMPARE(L_v_magsq(a, 5), MAX_32);
    v_zap(b, 5);
    QCOMPARE(int(b[0]) | int(b[4]), 0);
}

// Runs without an application object, which these tests do not need. The moc file has to be
// included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_APPLESS_MAIN(TestImbeBasicOp)
#include "imbe_basic_op_test.moc"
