/*
 * Checks six short block codes through one table, CODES, which holds the sizes, the functions and
 * the result decode reports for an undamaged word. Words are arrays of 17 bool, the length of the
 * longest code, with data bits first, check bits after them and false in the rest. makeWord builds
 * a valid word, a test inverts chosen bits, and decode must either repair the word in place or
 * leave it alone. Rows carry a code by name, and codeNamed finds its entry again.
 */
#include "chamming.h"

#include <QtTest>

#include <cstring>

namespace {

struct Code {
    const char* name;
    int k;
    int n;
    void (*encode)(bool*);
    bool (*decode)(bool*);
    // What decode returns for an intact word. 1393 and 1063 return false both for that and for a
    // word they cannot repair; 16114 returns true for it, so its false means damage that was not
    // repaired.
    bool cleanResult;
};

const Code CODES[] = {
    {"15113_1", 11, 15, CHamming::encode15113_1, CHamming::decode15113_1, false},
    {"15113_2", 11, 15, CHamming::encode15113_2, CHamming::decode15113_2, false},
    {"1393", 9, 13, CHamming::encode1393, CHamming::decode1393, false},
    {"1063", 6, 10, CHamming::encode1063, CHamming::decode1063, false},
    {"16114", 11, 16, CHamming::encode16114, CHamming::decode16114, true},
    {"17123", 12, 17, CHamming::encode17123, CHamming::decode17123, true},
};

void makeWord(const Code& code, uint32_t data, bool* d)
{
    // All 17 elements are cleared, not just n, so that whole arrays can be compared for the
    // shorter codes too.
    std::memset(d, 0, 17);
    // Bit i of data goes to d[i]: 0x2D sets d[0], d[2], d[3] and d[5].
    for (int i = 0; i < code.k; i++)
        d[i] = (data >> i) & 1U;
    code.encode(d);
}

const Code& codeNamed(const QString& name)
{
    for (const Code& c : CODES) {
        if (name == QLatin1String(c.name))
            return c;
    }
    // qFatal ends the program, so no return value is needed on this path.
    qFatal("unknown code");
}

} // namespace

class TestHamming : public QObject {
    Q_OBJECT

private slots:
    void allCodes_data();
    void cleanWords();
    void cleanWords_data() { allCodes_data(); }
    void singleErrorsCorrected();
    void singleErrorsCorrected_data() { allCodes_data(); }
    void checkBitsOfOneDataBit_data();
    void checkBitsOfOneDataBit();
    void unmatchedSyndromes_data();
    void unmatchedSyndromes();
    void doubleErrorsDetected16114();
};

void TestHamming::allCodes_data()
{
    QTest::addColumn<QString>("code");
    for (const Code& c : CODES)
        QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

// Every codeword: decode reports the code's clean result and changes nothing.
void TestHamming::cleanWords()
{
    QFETCH(QString, code);
    const Code& c = codeNamed(code);
    for (uint32_t data = 0U; data < (1U << c.k); data++) {
        bool word[17], copy[17];
        makeWord(c, data, word);
        std::memcpy(copy, word, sizeof(word));
        QCOMPARE(c.decode(word), c.cleanResult);
        QVERIFY(std::memcmp(word, copy, sizeof(word)) == 0);
    }
}

// Every codeword with every single bit inverted is restored.
void TestHamming::singleErrorsCorrected()
{
    QFETCH(QString, code);
    const Code& c = codeNamed(code);
    int failures = 0;
    for (uint32_t data = 0U; data < (1U << c.k); data++) {
        bool word[17];
        makeWord(c, data, word);
        // Check bits are inverted as well as data bits; 17123 alone gives 4096 * 17 = 69,632
        // damaged words.
        for (int pos = 0; pos < c.n; pos++) {
            bool bad[17];
            std::memcpy(bad, word, sizeof(word));
            bad[pos] = !bad[pos];
            if (!c.decode(bad) || std::memcmp(bad, word, sizeof(word)) != 0)
                failures++;
        }
    }
    QCOMPARE(failures, 0);
}

// The check bits of a word with a single data bit set are that bit's syndrome.
void TestHamming::checkBitsOfOneDataBit_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("syndrome");
    // Bit j of each number stands for check bit j: the 5 of d3 means that word[9] and word[11] are
    // set while word[10] and word[12] are clear.
    const int s1393[] = {15, 7, 14, 5, 10, 13, 3, 6, 12};
    for (int i = 0; i < 9; i++)
        QTest::addRow("1393 d%d", i) << QStringLiteral("1393") << i << s1393[i];
    QTest::newRow("1063 d3") << QStringLiteral("1063") << 3 << 14;
    QTest::newRow("15113_2 d4") << QStringLiteral("15113_2") << 4 << (2 | 4 | 8);
    QTest::newRow("15113_1 d0") << QStringLiteral("15113_1") << 0 << 15;
    QTest::newRow("16114 d2") << QStringLiteral("16114") << 2 << 31;
    QTest::newRow("17123 d11") << QStringLiteral("17123") << 11 << (4 | 16);
}

void TestHamming::checkBitsOfOneDataBit()
{
    QFETCH(QString, code);
    QFETCH(int, bit);
    QFETCH(int, syndrome);
    const Code& c = codeNamed(code);
    bool word[17];
    makeWord(c, 1U << bit, word);
    int checks = 0;
    for (int j = 0; j < c.n - c.k; j++)
        checks |= word[c.k + j] ? (1 << j) : 0;
    QCOMPARE(checks, syndrome);

    // Inverting that data bit produces this syndrome, which decode repairs.
    word[bit] = !word[bit];
    QVERIFY(c.decode(word));
    QVERIFY(word[bit]);
}

// Syndromes that match no position: false and nothing changed.
void TestHamming::unmatchedSyndromes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("syndrome");
    // Four check bits allow 15 nonzero syndromes. The 13 positions of 1393 use all but 9 and 11,
    // and the ten positions of 1063 leave the five listed below.
    for (int s : {9, 11})
        QTest::addRow("1393 s%d", s) << QStringLiteral("1393") << s;
    for (int s : {5, 6, 9, 10, 15})
        QTest::addRow("1063 s%d", s) << QStringLiteral("1063") << s;
}

void TestHamming::unmatchedSyndromes()
{
    QFETCH(QString, code);
    QFETCH(int, syndrome);
    const Code& c = codeNamed(code);
    bool word[17];
    // 0x2D fits in the six data bits of 1063, so one value serves both codes.
    makeWord(c, 0x2DU, word);
    for (int j = 0; j < c.n - c.k; j++) {
        // The data bits stay as they are, so inverting check bits alone makes the syndrome equal
        // the chosen number: 9 inverts word[9] and word[12] in 1393.
        if (syndrome & (1 << j))
            word[c.k + j] = !word[c.k + j];
    }
    bool copy[17];
    std::memcpy(copy, word, sizeof(word));
    QVERIFY(!c.decode(word));
    QVERIFY(std::memcmp(word, copy, sizeof(word)) == 0);
}

// Distance 4: every double error is reported and left alone.
void TestHamming::doubleErrorsDetected16114()
{
    const Code& c = codeNamed(QStringLiteral("16114"));
    int failures = 0;
    for (uint32_t data : {0x000U, 0x7FFU, 0x4A5U}) {
        bool word[17];
        makeWord(c, data, word);
        for (int a = 0; a < c.n; a++) {
            for (int b = a + 1; b < c.n; b++) {
                bool bad[17], copy[17];
                std::memcpy(bad, word, sizeof(word));
                bad[a] = !bad[a];
                bad[b] = !bad[b];
                // The copy is taken after the two inversions, because decode must hand back the
                // damaged word unchanged.
                std::memcpy(copy, bad, sizeof(bad));
                if (c.decode(bad) || std::memcmp(bad, copy, sizeof(bad)) != 0)
                    failures++;
            }
        }
    }
    QCOMPARE(failures, 0);
}

QTEST_APPLESS_MAIN(TestHamming)
#include "tst_hamming.moc"
