/*
 * Checks CSHA256 three ways: against fixed digests, against Qt's SHA-256, and against itself when
 * the same message is fed in pieces. The digest helper hashes in one call through buffer on a
 * fresh object, while the piecewise test calls processBytes repeatedly and then finish. A last
 * test calls buffer twice on one object, to show that the first message leaves nothing behind.
 */
#include "SHA256.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray digest(const QByteArray& message)
{
    uint8_t out[32];
    CSHA256 sha;
    sha.buffer(reinterpret_cast<const uint8_t*>(message.constData()), uint32_t(message.size()), out);
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

} // namespace

class TestSha256 : public QObject {
    Q_OBJECT

private slots:
    void fipsExamples_data();
    void fipsExamples();
    void againstQt();
    void pieces_data();
    void pieces();
    void reuseAfterInit();
};

void TestSha256::fipsExamples_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes of message, the 0x80 byte and the 8-byte length make 65, one more than a block, so
    // the padding spills into a second block.
    QTest::newRow("56 bytes") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                              << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 is 15625 whole blocks of 64, so the padding gets a block to itself.
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestSha256::fipsExamples()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(digest(message).toHex(), expected);
}

// Every length 0..200 crosses the one- and two-block padding boundaries (55/56, 119/120).
void TestSha256::againstQt()
{
    QRandomGenerator rng(1234);
    for (int len = 0; len <= 200; len++) {
        QByteArray message(len, '\0');
        for (char& c : message)
            c = char(rng.bounded(256));
        QCOMPARE(digest(message).toHex(), QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex());
    }
}

void TestSha256::pieces_data()
{
    QTest::addColumn<int>("piece");
    for (int p : {1, 63, 64, 65, 7})
        QTest::addRow("%d", p) << p;
}

void TestSha256::pieces()
{
    QFETCH(int, piece);
    QByteArray message(1000, '\0');
    // The step of 7 is odd, so the pattern repeats after 256 bytes and four neighbouring blocks
    // differ; swapping two of them would change the digest.
    for (int i = 0; i < message.size(); i++)
        message[i] = char(i * 7 + 3);
    CSHA256 sha;
    for (int at = 0; at < message.size(); at += piece) {
        // The last piece may be short: with 64, fifteen pieces cover 960 bytes and 40 remain.
        const int n = qMin(piece, int(message.size()) - at);
        sha.processBytes(reinterpret_cast<const uint8_t*>(message.constData() + at), uint32_t(n));
    }
    uint8_t out[32];
    sha.finish(out);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 32).toHex(), digest(message).toHex());
}

void TestSha256::reuseAfterInit()
{
    CSHA256 sha;
    uint8_t out[32];
    sha.buffer(reinterpret_cast<const uint8_t*>("xyz"), 3U, out);
    sha.buffer(reinterpret_cast<const uint8_t*>("abc"), 3U, out);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 4).toHex(), QByteArray("ba7816bf"));
}

QTEST_APPLESS_MAIN(TestSha256)
#include "tst_sha256.moc"
