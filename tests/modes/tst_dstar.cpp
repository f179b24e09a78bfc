// SPDX-License-Identifier: GPL-3.0-or-later
// What the D-STAR clients share: callsign fields, the radio header and its
// checksum, the slow data sent and the message read back from it, the modem
// frames, the cleaning of peer texts, and the software vocoder behind the
// ticks.
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "ambevoice.h"
#include "dstar.h"
#include "vocoder_plugin.h"
#include "x25.h"

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// The 21 slow-data groups of one superframe for `text`.
QList<QByteArray> superframe(const QString &text)
{
    QList<QByteArray> out;
    for (int seq = 0; seq <= 20; ++seq) {
        out.append(DStar::slow_data(seq, DStar::user_text_bytes(text)));
    }
    return out;
}

// Feeds the groups of `seqs` (numbers into the superframe) to the decoder,
// with byte 0 of group `spoilt` changed; the messages it completed.
QStringList feed(DStar::MessageRx &st, QList<QByteArray> sf, const QList<int> &seqs, int spoilt)
{
    if (spoilt >= 0) {
        sf[spoilt][0] = char(sf[spoilt][0] ^ 0x01);
    }
    QStringList done;
    for (int seq : seqs) {
        QString text;
        const auto *b = reinterpret_cast<const uint8_t *>(sf.at(seq).constData());
        if (DStar::decode_message(st, uint8_t(seq), b, &text)) {
            done.append(text);
        }
    }
    return done;
}

QString padded(const char *s)
{
    return QString::fromLatin1(s).leftJustified(20, QLatin1Char(' '));
}

QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i <= to; ++i) {
        r.append(i);
    }
    return r;
}

} // namespace

class TestDStar : public QObject
{
    Q_OBJECT
private slots:
    void format_callsign_data();
    void format_callsign();
    void fixed_fields_data();
    void fixed_fields();
    void header_checksum_data();
    void header_checksum();
    void header_fields_layout();
    void slow_data_superframe_data();
    void slow_data_superframe();
    void message_decoder_data();
    void message_decoder();
    void modem_frames();
    void peer_text_data();
    void peer_text();
    void ambe_voice_is_the_plugin();
};

void TestDStar::format_callsign_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("two words stay") << "REF001 C" << "REF001 C";
    QTest::newRow("one word padded") << "N0CALL" << "N0CALL  ";
    QTest::newRow("blanks around and between") << "  N0CALL   B  " << "N0CALL B";
    QTest::newRow("short first word") << "K1 B" << "K1     B";
    QTest::newRow("third word dropped") << "N0CALL B X" << "N0CALL B";
    QTest::newRow("empty") << "" << "        ";
    // One word: the text as it was, blanks after it.
    QTest::newRow("one word with a leading blank") << " W1AW" << " W1AW   ";
    QTest::newRow("over-long word kept") << "ABCDEFGHIJ" << "ABCDEFGHIJ";
}

void TestDStar::format_callsign()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    DStar::format_callsign(in);
    QCOMPARE(in, out);
}

void TestDStar::fixed_fields_data()
{
    QTest::addColumn<bool>("callsign"); // callsign_field, else user_text_bytes
    QTest::addColumn<QString>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("callsign padded") << true << "N0CALL" << QByteArray("N0CALL  ");
    QTest::newRow("callsign cut") << true << "ABCDEFGHIJ" << QByteArray("ABCDEFGH");
    QTest::newRow("callsign empty") << true << "" << QByteArray(8, ' ');
    QTest::newRow("text padded") << false << "HELLO" << QByteArray("HELLO               ");
    QTest::newRow("text cut at 20") << false << "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                    << QByteArray("ABCDEFGHIJKLMNOPQRST");
    // Two bytes each in UTF-8: the one that would straddle byte 20 goes.
    QTest::newRow("text not cut inside a character")
        << false << QString(19, 'A') + QString::fromUtf8("\xc3\xa9") << QByteArray(19, 'A') + ' ';
    QTest::newRow("text of multibyte characters")
        << false << QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c")
        << QByteArray("\xc3\x84\xc3\x96\xc3\x9c") + QByteArray(14, ' ');
}

void TestDStar::fixed_fields()
{
    QFETCH(bool, callsign);
    QFETCH(QString, in);
    QFETCH(QByteArray, out);
    QCOMPARE(callsign ? DStar::callsign_field(in) : DStar::user_text_bytes(in), out);
}

void TestDStar::header_checksum_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QByteArray>("fields");
    const QByteArray f = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL");
    QTest::newRow("sent") << hex("000000") << f;
    QTest::newRow("modem") << hex("400000") << f;
    QTest::newRow("zero fields") << hex("000000") << QByteArray(36, '\0');
    QTest::newRow("high bytes") << hex("ffffff") << QByteArray(36, '\xff');
}

// The checksum is CRC-16/X-25 over bytes 0 to 38, low byte first.
void TestDStar::header_checksum()
{
    QCOMPARE(x25("123456789"), quint16(0x906E));
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, fields);
    const QByteArray h = DStar::radio_header(flags, fields);
    QCOMPARE(h.size(), DStar::HEADER_SIZE);
    QCOMPARE(h.left(3), flags);
    QCOMPARE(h.mid(3, 36), fields);
    const quint16 crc = x25(h.left(39));
    QCOMPARE(quint8(h.at(39)), quint8(crc & 0xff));
    QCOMPARE(quint8(h.at(40)), quint8(crc >> 8));
}

void TestDStar::header_fields_layout()
{
    const QByteArray f = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL");
    QCOMPARE(f, QByteArray("REF001 GREF001 CCQCQCQ  N0CALL  AMBE"));
    QCOMPARE(DStar::header_fields("A", "B", "C", "D", "RADIO"), QByteArray("A       B       C       D       RADI"));
    QCOMPARE(DStar::header_fields("A", "B", "C", "D", "X"), QByteArray("A       B       C       D       X   "));
}

void TestDStar::slow_data_superframe_data()
{
    QTest::addColumn<int>("seq");
    QTest::addColumn<QByteArray>("bytes");
    // HELLO and 15 blanks: the header bytes 0x40-0x43 and the text, XOR 70 4F 93.
    const char *rows[] = {"552d16", "3007d6", "3c03dc", "316fb3", "506fb3", "326fb3", "506fb3",
                          "336fb3", "506fb3"};
    for (int seq = 0; seq <= 20; ++seq) {
        QTest::addRow("%d", seq) << seq << hex(seq <= 8 ? rows[seq] : "1629f5");
    }
}

void TestDStar::slow_data_superframe()
{
    QFETCH(int, seq);
    QFETCH(QByteArray, bytes);
    QCOMPARE(DStar::slow_data(seq, DStar::user_text_bytes("HELLO")).toHex(), bytes.toHex());
}

void TestDStar::message_decoder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("seqs");
    QTest::addColumn<int>("spoilt"); // group whose byte 0 is changed, -1 none
    QTest::addColumn<QStringList>("done");
    QTest::newRow("one superframe") << "HELLO" << range(0, 20) << -1 << QStringList{padded("HELLO")};
    QTest::newRow("twenty characters") << "ABCDEFGHIJKLMNOPQRST" << range(0, 8) << -1
                                       << QStringList{"ABCDEFGHIJKLMNOPQRST"};
    QTest::newRow("no sync") << "HELLO" << range(1, 20) << -1 << QStringList{};
    QTest::newRow("spoilt sync") << "HELLO" << range(0, 20) << 0 << QStringList{};
    QTest::newRow("spoilt block header") << "HELLO" << range(0, 20) << 5 << QStringList{};
    // Byte 0 of a block's second frame is text, read as it comes.
    QTest::newRow("text byte changed") << "HELLO" << range(0, 20) << 2
                                       << QStringList{padded("HEMLO")};
    QList<int> gap = range(0, 20);
    gap.removeAll(5);
    QTest::newRow("a block missing") << "HELLO" << gap << -1 << QStringList{};
    QTest::newRow("a broken superframe, then a whole one")
        << "HELLO" << gap + range(0, 20) << -1 << QStringList{padded("HELLO")};
    QTest::newRow("two superframes, two messages")
        << "HI" << range(0, 20) + range(0, 20) << -1 << QStringList(2, padded("HI"));
    QTest::newRow("control characters dropped")
        << QString("AB\x07" "CD\x7f") << range(0, 8) << -1
        << QStringList{QString("ABCD") + QString(14, ' ')};
}

void TestDStar::message_decoder()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, seqs);
    QFETCH(int, spoilt);
    QFETCH(QStringList, done);
    DStar::MessageRx st;
    QCOMPARE(feed(st, superframe(text), seqs, spoilt), done);
}

void TestDStar::modem_frames()
{
    const QByteArray fields = DStar::header_fields("REF001 G", "REF001 C", "CQCQCQ", "N0CALL", "TEST");
    const QByteArray h = DStar::modem_header(fields);
    QCOMPARE(h.size(), 44);
    QCOMPARE(h.left(6).toHex(' '), QByteArray("e0 2c 10 40 00 00"));
    QCOMPARE(h.mid(3), DStar::radio_header(hex("400000"), fields));
    const QByteArray voice = hex("0102030405060708090a0b0c");
    QCOMPARE(DStar::modem_voice(voice.constData()).toHex(), (hex("e00f11") + voice).toHex());
    QCOMPARE(DStar::modem_eot().toHex(), QByteArray("e00313"));
}

void TestDStar::peer_text_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("out");
    QTest::newRow("up to the zero byte") << QByteArray("N0CALL\0XY", 9) << 8 << "N0CALL";
    QTest::newRow("at most max bytes") << QByteArray("REF001 CQ") << 8 << "REF001 C";
    QTest::newRow("control characters") << QByteArray("A\x01\x1b[2JB\r\n") << 12 << "A[2JB";
    QTest::newRow("DEL and C1 controls") << QByteArray("A\x7f\x80\x9b\x9f" "B") << 8 << "AB";
    QTest::newRow("Latin-1 letters") << QByteArray("\xc4\xe9\xa0x") << 8
                                     << QString::fromUtf8("\xc3\x84\xc3\xa9\xc2\xa0x");
    QTest::newRow("empty") << QByteArray("\0", 1) << 8 << "";
}

void TestDStar::peer_text()
{
    QFETCH(QByteArray, in);
    QFETCH(int, max);
    QFETCH(QString, out);
    QCOMPARE(DStar::peer_text(in.constData(), max), out);
}

// Decodes `frames` with a fresh vocoder on a fresh thread (the decoder's
// noise generator is per thread), directly or through the adapter.
QList<std::array<int16_t, 160>> decode_all(const QList<QByteArray> &frames, bool adapter)
{
    QList<std::array<int16_t, 160>> out;
    std::thread t([&] {
        VocoderPlugin plugin;
        AmbeVoice voice(plugin);
        for (const QByteArray &f : frames) {
            std::array<int16_t, 160> pcm{};
            const auto *p = reinterpret_cast<const uint8_t *>(f.constData());
            adapter ? voice.decode(p, pcm.data()) : plugin.decode_2400x1200(pcm.data(), p);
            out.append(pcm);
        }
    });
    t.join();
    return out;
}

// Through the adapter the vocoder decodes and encodes as it does directly;
// the encoder's frame needs no clearing by the caller.
void TestDStar::ambe_voice_is_the_plugin()
{
    VocoderPlugin direct;
    VocoderPlugin behind;
    AmbeVoice voice(behind);
    QCOMPARE(voice.frame_bytes(), 9);
    QCOMPARE(voice.frame_samples(), 160);
    QList<QByteArray> frames;
    for (int k = 0; k < 6; ++k) {
        std::array<int16_t, 160> pcm{};
        for (int i = 0; i < 160; ++i) {
            pcm[size_t(i)] = int16_t(6000 * std::sin(0.2 * (160 * k + i)));
        }
        uint8_t want[9] = {};
        direct.encode_2400x1200(pcm.data(), want);
        uint8_t got[9];
        std::memset(got, 0xff, sizeof got);
        voice.encode(pcm.data(), got);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(got), 9).toHex(),
                 QByteArray(reinterpret_cast<char *>(want), 9).toHex());
        frames.append(QByteArray(reinterpret_cast<char *>(want), 9));
    }
    const auto a = decode_all(frames, false);
    const auto b = decode_all(frames, true);
    QCOMPARE(b, a);
    QVERIFY(std::any_of(a.back().begin(), a.back().end(), [](int16_t v) { return v != 0; }));
}

QTEST_GUILESS_MAIN(TestDStar)
#include "tst_dstar.moc"
