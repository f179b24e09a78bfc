// SPDX-License-Identifier: GPL-3.0-or-later
// DMR master client: the burst coding read back by the test's own reader and
// checked against the codes of the coding library, the login and keepalive
// datagrams byte by byte, then the real client on its worker thread against
// a fake master on the loopback: login, refusals, keepalive, received
// streams, local overs and teardown.
#include <QtTest>

#include <QMutex>

#include <bitset>
#include <memory>

#include "CRCenc.h"
#include "audio.h"
#include "chamming.h"
#include "dmrtest.h"
#include "testenv.h"

using namespace dmrtest;

namespace {

// A client off any thread, for the burst routines.
struct Coder {
    Coder(uint8_t flco = 0, quint32 dst = 91, uint8_t cc = 1)
    {
        d.init("N0CALL", OWN_ID, 0, 'A', "BM", "127.0.0.1", 62031, false, "", "", "", "", false);
        d.dmr_tgid_changed(int(dst));
        d.dmrpc_state_changed(flco == 3);
        d.cc_changed(cc);
    }
    QByteArray burst() { return QByteArray(reinterpret_cast<const char *>(d.tx_burst()), 33); }
    DMR d;
};

// Debug lines of every thread, while one is installed.
struct DebugLines {
    DebugLines() { previous = qInstallMessageHandler(&DebugLines::handler); }
    ~DebugLines() { qInstallMessageHandler(previous); }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &m)
    {
        QMutexLocker lock(&mutex);
        lines.append(m);
    }
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    static inline QMutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous = nullptr;
};

int weight(uint32_t v)
{
    return int(std::bitset<32>(v).count());
}

// The draws behind the stream ids: every value of rand() is this one.
int fixed_random()
{
    return 0x1234;
}
constexpr quint32 FIXED_SID = (0x1234u << 16) ^ 0x1234u;

// Presses transmit and releases it on the mode thread right after the n-th
// burst of the over (its header included) has been sent, so the next
// transmit tick sends the terminator whatever the test thread's delay. The
// record of a received datagram (a pong moves the ping count) is no burst's.
void over(Link &l, int n)
{
    l.release_after(n);
}

} // namespace

class TestDMR : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Mode::MODEINFO>(); }
    void cleanupTestCase() { QTest::qWait(testenv::have_pulse() ? 500 : 0); }

    void sync_patterns_data();
    void sync_patterns();
    void qr1676_table();
    void emb_words_data();
    void emb_words();
    void embedded_lc_data();
    void embedded_lc();
    void sixth_burst_clears_embedded();
    void header_and_terminator_data();
    void header_and_terminator();
    void flco_changes_checks();
    void ambe_placement();
    void modem_type_bits_data();
    void modem_type_bits();

    void login_datagrams();
    void repeater_id_data();
    void repeater_id();
    void config_text_data();
    void config_text();
    void keywords_never_read_past_data();
    void keywords_never_read_past();

    void login_keepalive_teardown_data();
    void login_keepalive_teardown();
    void refusals_data();
    void refusals();
    void short_rptack_ignored();
    void debug_dump_hides_digest();

    void received_stream();
    void late_entry_and_data_end();
    void lost_stream_times_out();
    void pong_while_draining();
    void local_over_data();
    void local_over();
    void over_released_at_once();
};

// ---- burst coding ----

void TestDMR::sync_patterns_data()
{
    QTest::addColumn<bool>("voice");
    QTest::addColumn<quint64>("pattern");
    // The standard's mobile-station patterns.
    QTest::newRow("voice") << true << quint64(0x7F7D5DD57DFDull);
    QTest::newRow("data") << false << quint64(0xD5D7F77FD757ull);
}

// The sync takes all 48 middle bits and nothing else.
void TestDMR::sync_patterns()
{
    QFETCH(bool, voice);
    QFETCH(quint64, pattern);
    for (const char fill : {'\xff', '\x00', '\x5a'}) {
        Coder c;
        QByteArray b(33, fill);
        uint8_t *p = reinterpret_cast<uint8_t *>(b.data());
        voice ? c.d.addDMRAudioSync(p, false) : c.d.addDMRDataSync(p, false);
        QCOMPARE(middle(b), pattern);
        const QByteArray before(33, fill);
        QCOMPARE(bits(b, 0, 64), bits(before, 0, 64));
        QCOMPARE(bits(b, 64, 44), bits(before, 64, 44));
        QCOMPARE(bits(b, 156, 64), bits(before, 156, 64));
        QCOMPARE(bits(b, 220, 44), bits(before, 220, 44));
    }
}

void TestDMR::qr1676_table()
{
    const auto &t = DMR::ENCODING_TABLE_1676;
    int min_weight = 16;
    for (uint32_t i = 0; i < 128; ++i) {
        QCOMPARE(t[i] >> 9, i);
        QVERIFY(t[i] < 0x10000);
        for (uint32_t j = 0; j < 128; ++j) {
            QCOMPARE(t[i ^ j], t[i] ^ t[j]);
        }
        if (i != 0) {
            min_weight = std::min(min_weight, weight(t[i]));
        }
    }
    // Linear: the minimum distance is the least weight of a non-zero word.
    QCOMPARE(min_weight, 6);
}

void TestDMR::emb_words_data()
{
    QTest::addColumn<int>("lcss");
    QTest::addColumn<int>("word");
    QTest::newRow("single") << 0 << 0x11E2;
    QTest::newRow("first") << 1 << 0x1391;
    QTest::newRow("last") << 2 << 0x1507;
    QTest::newRow("continuation") << 3 << 0x1774;
}

// Colour code 1: the EMB words land on both sides of the embedded field,
// which keeps its bits.
void TestDMR::emb_words()
{
    QFETCH(int, lcss);
    QFETCH(int, word);
    Coder c;
    QByteArray b(33, '\xa5');
    c.d.get_emb_data(reinterpret_cast<uint8_t *>(b.data()), uint8_t(lcss));
    QCOMPARE(int(emb(b)), word);
    QCOMPARE(embedded(b), uint32_t(bits(QByteArray(33, '\xa5'), 116, 32)));
    uint8_t e[2] = {uint8_t(0x10 | (lcss << 1)), 0};
    DMR::encode_qr1676(e);
    QCOMPARE((e[0] << 8) | e[1], word);
}

void TestDMR::embedded_lc_data()
{
    QTest::addColumn<int>("flco");
    QTest::addColumn<quint32>("dst");
    QTest::newRow("group 91") << 0 << quint32(91);
    QTest::newRow("private 3120002") << 3 << quint32(3120002);
    QTest::newRow("group 16777215") << 0 << quint32(0xFFFFFF);
}

// The four fragments of the embedded LC, re-assembled into the 8 x 16
// matrix: Hamming rows, column parity, five-bit checksum and the LC bits.
void TestDMR::embedded_lc()
{
    QFETCH(int, flco);
    QFETCH(quint32, dst);
    Coder c(uint8_t(flco), dst);
    c.d.encode_embedded_data();
    static const int lcss[4] = {1, 3, 3, 2};
    uint32_t frag[4];
    for (int n = 1; n <= 4; ++n) {
        QByteArray b(33, '\xff');
        QCOMPARE(int(c.d.get_embedded_data(reinterpret_cast<uint8_t *>(b.data()), uint8_t(n))),
                 lcss[n - 1]);
        frag[n - 1] = embedded(b);
        // Only the embedded field changed.
        QCOMPARE(bits(b, 108, 8), quint64(0xff));
        QCOMPARE(bits(b, 148, 8), quint64(0xff));
    }
    std::vector<bool> m = matrix_of(frag);
    for (int row = 0; row < 7; ++row) {
        bool r[16];
        for (int j = 0; j < 16; ++j) {
            r[j] = m[size_t(16 * row + j)];
        }
        bool copy[16];
        std::copy(r, r + 16, copy);
        QVERIFY(CHamming::decode16114(r));
        QVERIFY2(std::equal(r, r + 16, copy), "a Hamming row needed correcting");
    }
    for (int j = 0; j < 16; ++j) {
        bool p = false;
        for (int row = 0; row < 7; ++row) {
            p ^= m[size_t(16 * row + j)];
        }
        QCOMPARE(bool(m[size_t(112 + j)]), p);
    }
    // The LC bits in their columns, then the checksum (byte sum mod 31).
    const QByteArray lc = lc_from_matrix(m);
    QCOMPARE(lc.toHex(), lc_of(uint8_t(flco), dst, OWN_ID).toHex());
    int sum = 0;
    for (char ch : lc) {
        sum += uint8_t(ch);
    }
    const int crc = (m[42] << 4) | (m[58] << 3) | (m[74] << 2) | (m[90] << 1) | int(m[106]);
    QCOMPARE(crc, sum % 31);
}

void TestDMR::sixth_burst_clears_embedded()
{
    Coder c;
    c.d.encode_embedded_data();
    QByteArray b(33, '\xff');
    auto *p = reinterpret_cast<uint8_t *>(b.data());
    QCOMPARE(int(c.d.get_embedded_data(p, 5)), 0);
    QCOMPARE(embedded(b), 0u);
    c.d.get_emb_data(p, 0);
    QCOMPARE(int(emb(b)), 0x11E2);
    QCOMPARE(bits(b, 0, 64), bits(QByteArray(33, '\xff'), 0, 64));
}

void TestDMR::header_and_terminator_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("flco");
    QTest::addColumn<int>("cc");
    QTest::newRow("header group cc1") << 1 << 0 << 1;
    QTest::newRow("header private cc3") << 1 << 3 << 3;
    QTest::newRow("terminator group cc15") << 2 << 0 << 15;
    QTest::newRow("terminator private cc1") << 2 << 3 << 1;
}

// Data sync, slot type through the Golay decoder, full LC through the BPTC
// decoder and the Reed-Solomon check after unmasking.
void TestDMR::header_and_terminator()
{
    QFETCH(int, type);
    QFETCH(int, flco);
    QFETCH(int, cc);
    Coder c(uint8_t(flco), 2345, uint8_t(cc));
    if (type == 1) {
        c.d.encode_header(DMR::DT_VOICE_LC_HEADER);
    } else {
        c.d.get_eot();
    }
    QCOMPARE(int(c.d.burst_type()), type);
    const QByteArray b = c.burst();
    QCOMPARE(middle(b), quint64(0xD5D7F77FD757ull));
    QCOMPARE(int(slot_type(b)), (cc << 4) | type);
    bool ok = false;
    const QByteArray lc = full_lc(b, type == 1 ? 0x96 : 0x99, &ok);
    QVERIFY(ok);
    QCOMPARE(lc.left(9).toHex(), lc_of(uint8_t(flco), 2345, OWN_ID).toHex());
    // The other burst type's mask does not check.
    bool other = true;
    full_lc(b, type == 1 ? 0x99 : 0x96, &other);
    QVERIFY(!other);
}

// The same ids with FLCO 3 give other parity and another checksum.
void TestDMR::flco_changes_checks()
{
    Coder group(0, 1234), priv(3, 1234);
    group.d.encode_header(DMR::DT_VOICE_LC_HEADER);
    priv.d.encode_header(DMR::DT_VOICE_LC_HEADER);
    QVERIFY(full_lc(group.burst(), 0x96).mid(9) != full_lc(priv.burst(), 0x96).mid(9));
    bool g[72], p[72];
    group.d.lc_get_data(g);
    priv.d.lc_get_data(p);
    uint32_t cg = 0, cp = 0;
    CCRC::encodeFiveBit(g, cg);
    CCRC::encodeFiveBit(p, cp);
    QVERIFY(cg != cp);
}

// Three frames into the voice bits of a burst and back; the middle field
// is not touched.
void TestDMR::ambe_placement()
{
    QByteArray ambe(27, '\0');
    for (int i = 0; i < 27; ++i) {
        ambe[i] = char(0x11 * (i + 3) + i * i);
    }
    QByteArray b(33, '\0');
    DMR::ambe_to_burst(reinterpret_cast<const uint8_t *>(ambe.constData()),
                       reinterpret_cast<uint8_t *>(b.data()));
    QCOMPARE(ambe_of(b).toHex(), ambe.toHex());
    QCOMPARE(middle(b), quint64(0));
    const QByteArray burst = voice_burst(ambe, 0x123456789abcull);
    QByteArray back(27, '\0');
    DMR::burst_to_ambe(reinterpret_cast<const uint8_t *>(burst.constData()),
                       reinterpret_cast<uint8_t *>(back.data()));
    QCOMPARE(back.toHex(), ambe.toHex());
}

void TestDMR::modem_type_bits_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("type");
    QTest::newRow("header") << 0xA1 << 0x41;
    QTest::newRow("terminator") << 0xA2 << 0x42;
    QTest::newRow("data type 3 ends") << 0x23 << 0x42;
    QTest::newRow("data type 5 starts") << 0x25 << 0x41;
    QTest::newRow("data type 10 ends") << 0x2A << 0x42;
    QTest::newRow("data type 4") << 0x24 << 0x00;
    QTest::newRow("voice sync") << 0x90 << 0x20;
    QTest::newRow("voice 3") << 0x83 << 0x03;
}

void TestDMR::modem_type_bits()
{
    QFETCH(int, flags);
    QFETCH(int, type);
    QCOMPARE(int(DMR::modem_type(uint8_t(flags))), type);
    const QByteArray burst(33, '\x42');
    const QByteArray f = DMR::modem_frame(uint8_t(type), reinterpret_cast<const uint8_t *>(burst.constData()));
    QCOMPARE(f.toHex(), (QByteArray::fromHex("e0251a") + char(type) + burst).toHex());
}

// ---- datagrams ----

void TestDMR::login_datagrams()
{
    QCOMPARE(DMR::rptl(OWN_ID).toHex(), ("RPTL" + be32(OWN_ID)).toHex());
    QCOMPARE(DMR::rptping(OWN_ID).toHex(), ("RPTPING" + be32(OWN_ID)).toHex());
    QCOMPARE(DMR::rptcl(OWN_ID).toHex(), ("RPTCL" + be32(OWN_ID)).toHex());
    QCOMPARE(DMR::rpto(OWN_ID, QString::fromUtf8("TS2=91;\xc3\xa9")).toHex(),
             ("RPTO" + be32(OWN_ID) + QByteArray("TS2=91;\xc3\xa9")).toHex());
    const QByteArray digest =
        QCryptographicHash::hash(SALT + PASSWORD.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(DMR::rptk(OWN_ID, SALT, PASSWORD).toHex(), ("RPTK" + be32(OWN_ID) + digest).toHex());
}

void TestDMR::repeater_id_data()
{
    QTest::addColumn<int>("essid");
    QTest::addColumn<quint32>("id");
    QTest::newRow("none") << 0 << OWN_ID;
    QTest::newRow("ESSID 0") << 1 << OWN_ID * 100;
    QTest::newRow("ESSID 7") << 8 << OWN_ID * 100 + 7;
    QTest::newRow("ESSID 99") << 100 << OWN_ID * 100 + 99;
}

void TestDMR::repeater_id()
{
    QFETCH(int, essid);
    QFETCH(quint32, id);
    QCOMPARE(DMR::repeater_id_for(OWN_ID, uint8_t(essid)), id);
}

void TestDMR::config_text_data()
{
    QTest::addColumn<QString>("lat");
    QTest::addColumn<QString>("lon");
    QTest::addColumn<QString>("freq");
    QTest::addColumn<QByteArray>("lat_field");
    QTest::addColumn<QByteArray>("lon_field");
    QTest::addColumn<QByteArray>("freq_field");
    QTest::newRow("London") << "51.5" << "-0.25" << "438800000" << QByteArray("51.50000")
                            << QByteArray("-0.250000") << QByteArray("438800000");
    QTest::newRow("not numbers") << "north" << "" << "70cm" << QByteArray("0.000000")
                                 << QByteArray("00.000000") << QByteArray("000000000");
    QTest::newRow("short frequency") << "-33.875" << "151.25" << "1440" << QByteArray("-33.8750")
                                     << QByteArray("151.25000") << QByteArray("000001440");
    QTest::newRow("10-digit frequency") << "0" << "0" << "1296000000" << QByteArray("0.000000")
                                        << QByteArray("00.000000")
                                        << QByteArray("1296000000");
}

// The configuration field by field at its offsets; always 302 bytes sent.
void TestDMR::config_text()
{
    QFETCH(QString, lat);
    QFETCH(QString, lon);
    QFETCH(QString, freq);
    QFETCH(QByteArray, lat_field);
    QFETCH(QByteArray, lon_field);
    QFETCH(QByteArray, freq_field);
    DMR::Config c;
    c.callsign = "N0CALL";
    c.latitude = lat;
    c.longitude = lon;
    c.frequency = freq;
    c.location = "A place with a long name";
    c.description = "Hotspot";
    c.url = "www.example.org";
    c.swid = "20181107_Pi-Star";
    c.pkgid = "MMDVM_MMDVM_HS_Hat";
    const QByteArray d = DMR::rptc(OWN_ID, c);
    QCOMPARE(d.size(), 302);
    QCOMPARE(d.left(8), "RPTC" + be32(OWN_ID));
    const QByteArray t = d.mid(8);
    const int w = int(freq_field.size()); // a long frequency widens both fields
    const int x = 2 * (w - 9);
    QCOMPARE(t.mid(0, 8), QByteArray("N0CALL  "));
    QCOMPARE(t.mid(8, w), freq_field);
    QCOMPARE(t.mid(8 + w, w), freq_field);
    QCOMPARE(t.mid(26 + x, 4), QByteArray("0101"));
    QCOMPARE(t.mid(30 + x, 8), lat_field);
    QCOMPARE(t.mid(38 + x, 9), lon_field);
    QCOMPARE(t.mid(47 + x, 3), QByteArray("000"));
    QCOMPARE(t.mid(50 + x, 20), QByteArray("A place with a long "));
    QCOMPARE(t.mid(70 + x, 19), QByteArray("Hotspot").leftJustified(19, ' '));
    QCOMPARE(t.mid(89 + x, 1), QByteArray("4"));
    QCOMPARE(t.mid(90 + x, 124), QByteArray("www.example.org").leftJustified(124, ' '));
    QCOMPARE(t.mid(214 + x, 40), QByteArray("20181107_Pi-Star").leftJustified(40, ' '));
    QCOMPARE(t.mid(254 + x), QByteArray("MMDVM_MMDVM_HS_Hat").leftJustified(40 - x, ' '));
    QCOMPARE(DMR::config_text(c).size(), 294 + x);
}

void TestDMR::keywords_never_read_past_data()
{
    QTest::addColumn<QByteArray>("d");
    QTest::addColumn<QByteArray>("matches"); // n: NAK, c: MSTCL, a: RPTACK, p: MSTPONG, d: DMRD
    QTest::newRow("MSTNAK") << QByteArray("MSTNAK") << QByteArray("n");
    QTest::newRow("RPTNAK with id") << ("RPTNAK" + be32(1)) << QByteArray("n");
    QTest::newRow("MSTN") << QByteArray("MSTN") << QByteArray("");
    QTest::newRow("MSTCL") << QByteArray("MSTCL") << QByteArray("c");
    QTest::newRow("MSTC") << QByteArray("MSTC") << QByteArray("");
    QTest::newRow("RPTACK") << QByteArray("RPTACK") << QByteArray("a");
    QTest::newRow("RPTAC") << QByteArray("RPTAC") << QByteArray("");
    QTest::newRow("MSTPONG 11") << ("MSTPONG" + be32(1)) << QByteArray("p");
    QTest::newRow("MSTPONG 12") << ("MSTPONG" + be32(1) + "x") << QByteArray("");
    QTest::newRow("MSTPONG 7") << QByteArray("MSTPONG") << QByteArray("");
    QTest::newRow("DMRD 55") << ("DMRD" + QByteArray(51, '\0')) << QByteArray("d");
    QTest::newRow("DMRD 54") << ("DMRD" + QByteArray(50, '\0')) << QByteArray("");
    QTest::newRow("empty") << QByteArray() << QByteArray("");
}

void TestDMR::keywords_never_read_past()
{
    QFETCH(QByteArray, d);
    QFETCH(QByteArray, matches);
    // A copy of exactly the datagram's bytes: reading past them shows under ASan.
    const std::unique_ptr<char[]> exact(new char[size_t(std::max<qsizetype>(d.size(), 1))]);
    memcpy(exact.get(), d.constData(), size_t(d.size()));
    const QByteArray raw = QByteArray::fromRawData(exact.get(), d.size());
    QCOMPARE(DMR::is_nak(raw), matches.contains('n'));
    QCOMPARE(DMR::is_mstcl(raw), matches.contains('c'));
    QCOMPARE(DMR::is_rptack(raw), matches.contains('a'));
    QCOMPARE(DMR::is_mstpong(raw), matches.contains('p'));
    QCOMPARE(DMR::is_dmrd(raw), matches.contains('d'));
}

// ---- the client against a fake master ----

void TestDMR::login_keepalive_teardown_data()
{
    QTest::addColumn<QString>("options");
    QTest::newRow("with options") << QString::fromUtf8("TS2=91;\xc3\xa9");
    QTest::newRow("no options") << QString();
}

void TestDMR::login_keepalive_teardown()
{
    QFETCH(QString, options);
    Station s;
    s.options = options;
    Link l(s);
    QVERIFY(l.peer.ok());
    QVERIFY(l.peer.wait_for("RPTL"));
    QCOMPARE(l.peer.received("RPTL").first().data.toHex(), DMR::rptl(OWN_ID).toHex());

    // A look-alike from another address moves nothing.
    l.peer.send_foreign("RPTACK" + SALT);
    QTest::qWait(100);
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));

    l.peer.send("RPTACK" + SALT);
    QVERIFY(l.peer.wait_for("RPTK"));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::KeySent; }));
    const QByteArray digest =
        QCryptographicHash::hash(SALT + PASSWORD.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(l.peer.received("RPTK").first().data.toHex(), ("RPTK" + be32(OWN_ID) + digest).toHex());

    l.peer.send("RPTACK");
    QVERIFY(l.peer.wait_for("RPTC"));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::ConfigSent; }));
    const QByteArray rptc = l.peer.received("RPTC").first().data;
    QCOMPARE(rptc.size(), 302);
    QCOMPARE(rptc.mid(8, 8), QByteArray("N0CALL  "));
    QCOMPARE(rptc.mid(16, 18), QByteArray("438800000438800000"));
    QCOMPARE(rptc.mid(38, 17), QByteArray("51.50000-0.250000"));

    l.peer.send("RPTACK");
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; }));
    QVERIFY(l.updates.last().sw_vocoder_loaded);
    if (options.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(l.peer.count("RPTO"), 0);
    } else {
        QVERIFY(l.peer.wait_for("RPTO"));
        QCOMPARE(l.peer.received("RPTO").first().data, "RPTO" + be32(OWN_ID) + options.toUtf8());
    }
    // After the login refusals, closes and acknowledgements change nothing.
    l.peer.send("MSTNAK" + be32(OWN_ID));
    l.peer.send("MSTCL" + be32(OWN_ID));
    l.peer.send("RPTACK" + SALT);
    // Only 11-byte pongs count.
    l.peer.send("MSTPONG" + be32(OWN_ID) + "x");
    l.peer.send("MSTPONG" + be32(OWN_ID));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    l.sync();
    QCOMPARE(l.snapshot().status, int(Mode::Connected));
    QCOMPARE(l.snapshot().ping_count, 1);
    QCOMPARE(l.peer.count("RPTK"), 1);
    QCOMPARE(l.peer.count("RPTC"), 1);

    l.call("send_ping");
    QVERIFY(l.peer.wait_for("RPTPING"));
    QCOMPARE(l.peer.received("RPTPING").first().data.toHex(), DMR::rptping(OWN_ID).toHex());

    l.stop();
    QVERIFY(l.peer.wait_for("RPTCL"));
    QCOMPARE(l.peer.received("RPTCL").first().data.toHex(), DMR::rptcl(OWN_ID).toHex());
    QCOMPARE(l.peer.foreign_received(), 0);
}

void TestDMR::refusals_data()
{
    QTest::addColumn<int>("step"); // RPTACKs answered before the reply
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::newRow("NAK at RPTL") << 0 << ("MSTNAK" + be32(OWN_ID)) << int(Mode::Disconnected);
    QTest::newRow("NAK at RPTK") << 1 << ("MSTNAK" + be32(OWN_ID)) << int(Mode::Disconnected);
    QTest::newRow("NAK at RPTC") << 2 << ("MSTNAK" + be32(OWN_ID)) << int(Mode::Disconnected);
    QTest::newRow("MSTCL at RPTL") << 0 << ("MSTCL" + be32(OWN_ID)) << int(Mode::Closed);
    QTest::newRow("MSTCL at RPTK") << 1 << ("MSTCL" + be32(OWN_ID)) << int(Mode::Closed);
    QTest::newRow("MSTCL at RPTC") << 2 << ("MSTCL" + be32(OWN_ID)) << int(Mode::Closed);
    QTest::newRow("never answered") << 0 << QByteArray() << int(Mode::Connecting);
}

// A refusal during the login ends it: a later RPTACK sends nothing, and
// the teardown sends no RPTCL.
void TestDMR::refusals()
{
    QFETCH(int, step);
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    Link l;
    const char *sent[] = {"RPTL", "RPTK", "RPTC"};
    QVERIFY(l.peer.wait_for("RPTL"));
    for (int i = 0; i < step; ++i) {
        l.peer.send(i == 0 ? "RPTACK" + SALT : QByteArray("RPTACK"));
        QVERIFY(l.peer.wait_for(sent[i + 1]));
    }
    if (!reply.isEmpty()) {
        l.peer.send(reply);
        QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) { return i.status == status; }));
    }
    const int before = int(l.peer.received().size());
    l.peer.send("RPTACK" + SALT);
    QTest::qWait(100);
    l.sync();
    if (!reply.isEmpty()) {
        QCOMPARE(int(l.peer.received().size()), before);
    }
    QCOMPARE(l.snapshot().status, reply.isEmpty() ? int(Mode::KeySent) : status);
    l.stop();
    QTest::qWait(100);
    QCoreApplication::processEvents();
    QCOMPARE(l.peer.count("RPTCL"), 0);
}

// An RPTACK too short for its salt at the first step is no challenge.
void TestDMR::short_rptack_ignored()
{
    Link l;
    QVERIFY(l.peer.wait_for("RPTL"));
    l.peer.send("RPTACK" + SALT.left(3));
    l.peer.send("RPTACK");
    QTest::qWait(150);
    l.sync();
    QCOMPARE(l.peer.count("RPTK"), 0);
    QCOMPARE(l.snapshot().status, int(Mode::Connecting));
    QVERIFY(l.login());
}

// With debug on, the digest never reaches the debug output.
void TestDMR::debug_dump_hides_digest()
{
    DebugLines lines;
    Link l;
    l.call("debug_changed", true);
    l.sync();
    QVERIFY(l.login());
    l.sync();
    const QByteArray digest =
        QCryptographicHash::hash(SALT + PASSWORD.toUtf8(), QCryptographicHash::Sha256);
    QString spaced;
    for (char ch : digest.left(4)) {
        spaced += QString::asprintf(" %02x", uint8_t(ch));
    }
    const QStringList all = lines.taken();
    const QStringList rptk = all.filter("SEND: 52 50 54 4b");
    QCOMPARE(int(rptk.size()), 1);
    QVERIFY2(rptk.first().endsWith(QString(" xx").repeated(32)), qPrintable(rptk.first()));
    for (const QString &line : all) {
        QVERIFY2(!line.contains(QString::fromLatin1(digest.toHex())) && !line.contains(spaced),
                 qPrintable(line));
        QVERIFY(!line.contains(PASSWORD));
    }
    // The other datagrams are dumped whole.
    QCOMPARE(int(all.filter("CONN: 52 50 54 4c").size()), 1);
}

// Header, voice bursts with frames of the AMBE+2 encoder, terminator: the
// record's states and parties, one level per decoded frame, playback to its
// end, and sound at the null sink.
void TestDMR::received_stream()
{
    Link l;
    QVERIFY(l.login());
    const int n = 24;
    const QList<QByteArray> frames = encode_bursts(n);
    std::unique_ptr<testaudio::SinkRecorder> rec;
    if (testaudio::available()) {
        rec = std::make_unique<testaudio::SinkRecorder>();
        QVERIFY(rec->start());
    }
    const quint32 sid = 0x01020304;
    const quint32 src = 2345678, dst = 91, rpt = 234567801;
    // A look-alike stream from another address is not played.
    l.peer.send_foreign(dmrd(0, 999, dst, rpt, 0xA1, 0x999, QByteArray(33, '\0')));
    l.peer.send_foreign(dmrd(1, 999, dst, rpt, 0x90, 0x999, voice_burst(frames[0])));
    l.peer.send(dmrd(0, src, dst, rpt, 0xA1, sid, QByteArray(33, '\0')));
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < n; ++k) {
        const int p = k % 6;
        l.peer.send(dmrd(uint8_t(k + 1), src, dst, rpt, uint8_t(0x80 | (p == 0 ? 0x10 : p)), sid,
                         voice_burst(frames[k])));
        testenv::wait_until([&] { return t.elapsed() >= (k + 1) * 60; }, 200);
    }
    l.peer.send(dmrd(0, src, dst, rpt, 0xA2, sid, QByteArray(33, '\0')));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    QCOMPARE(l.snapshot().streamid, 0u);

    QList<Mode::MODEINFO> s;
    for (const auto &u : l.updates) {
        if (u.stream_state <= Mode::RxLost) {
            s.append(u);
        }
    }
    QCOMPARE(int(s.size()), n + 2);
    QCOMPARE(s.first().stream_state, int(Mode::RxStart));
    QCOMPARE(s.first().srcid, src);
    QCOMPARE(s.first().dstid, dst);
    QCOMPARE(s.first().gwid, rpt);
    QCOMPARE(s.first().streamid, sid); // read big-endian
    QCOMPARE(int(s.first().slot), 2);
    for (int k = 1; k <= n; ++k) {
        QCOMPARE(s[k].stream_state, int(Mode::RxActive));
        QCOMPARE(int(s[k].frame_number), k);
    }
    QCOMPARE(s.last().stream_state, int(Mode::RxEnd));
    QCOMPARE(int(l.levels.size()), 3 * n);
    if (rec) {
        const QVector<int16_t> got = rec->stop_when_played(3 * n * 160 / 2 + 1);
        // The decoded signal, loosely: most of the stream's samples, and loud.
        QVERIFY2(got.size() > 3 * n * 160 / 2, qPrintable(QString::number(got.size())));
        double energy = 0;
        for (int16_t v : got) {
            energy += double(v) * v;
        }
        QVERIFY(std::sqrt(energy / double(got.size())) > 300);
    }
}

// Voice with no header starts a stream (slot untouched); a data burst of
// type 3 ends it like a terminator.
void TestDMR::late_entry_and_data_end()
{
    Link l;
    QVERIFY(l.login());
    const QList<QByteArray> frames = encode_bursts(4);
    for (int k = 0; k < 4; ++k) {
        l.peer.send(dmrd(uint8_t(k + 7), 1001, 9, 77, uint8_t(k == 0 ? 0x12 : 0x02 + k), 0xCAFE,
                         voice_burst(frames[k])));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.frame_number == 10; }));
    const auto start = std::find_if(l.updates.begin(), l.updates.end(), [](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::RxStart;
    });
    QVERIFY(start != l.updates.end());
    QCOMPARE(start->srcid, 1001u);
    QCOMPARE(start->streamid, 0xCAFEu);
    QCOMPARE(int(start->slot), 0);
    // Type 4 (not a stream's end) changes nothing; type 3 ends it.
    l.peer.send(dmrd(0, 1001, 9, 77, 0x24, 0xCAFE, QByteArray(33, '\0')));
    l.sync();
    l.peer.send(dmrd(0, 1001, 9, 77, 0x23, 0xCAFE, QByteArray(33, '\0')));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
}

// A stream that stops without its terminator is lost on the 102nd tick,
// then playback ends.
void TestDMR::lost_stream_times_out()
{
    Link l;
    QVERIFY(l.login());
    const QList<QByteArray> frames = encode_bursts(2);
    l.peer.send(dmrd(0, 1001, 9, 77, 0xA1, 0xD00D, QByteArray(33, '\0')));
    for (int k = 0; k < 2; ++k) {
        l.peer.send(dmrd(uint8_t(k + 1), 1001, 9, 77, uint8_t(0x80 | (k ? 1 : 0x10)), 0xD00D,
                         voice_burst(frames[k])));
    }
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxLost; },
                          10000));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 3000));
    QCOMPARE(l.snapshot().stream_state, int(Mode::Idle));
    QCOMPARE(l.snapshot().streamid, 0u);
}

// A pong that arrives while the end of a stream still plays turns RxEnd
// into Idle; playback still ends once drained and never turns into a loss.
void TestDMR::pong_while_draining()
{
    Link l;
    QVERIFY(l.login());
    const QList<QByteArray> frames = encode_bursts(20);
    l.peer.send(dmrd(0, 1001, 9, 77, 0xA1, 0xBEEF, QByteArray(33, '\0')));
    for (int k = 0; k < 20; ++k) {
        l.peer.send(dmrd(uint8_t(k + 1), 1001, 9, 77, 0x81, 0xBEEF, voice_burst(frames[k])));
    }
    l.peer.send(dmrd(0, 1001, 9, 77, 0xA2, 0xBEEF, QByteArray(33, '\0')));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.stream_state == Mode::RxEnd; }));
    l.peer.send("MSTPONG" + be32(OWN_ID));
    QVERIFY(l.wait_update([](const Mode::MODEINFO &i) { return i.ping_count == 1; }));
    QCOMPARE(l.updates.last().stream_state, int(Mode::Idle));
    QVERIFY(testenv::wait_until([&] { return l.rx_period() == 0; }, 5000));
    QTest::qWait(2500);
    l.sync();
    for (const auto &u : l.updates) {
        QVERIFY2(u.stream_state != Mode::RxLost, "an ended stream was reported lost");
    }
}

void TestDMR::local_over_data()
{
    QTest::addColumn<quint32>("dst");
    QTest::addColumn<bool>("priv");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("cc");
    QTest::newRow("talkgroup 91 slot 2 cc 1") << quint32(91) << false << 2 << 1;
    QTest::newRow("private slot 1 cc 3") << quint32(3120002) << true << 1 << 3;
    QTest::newRow("talkgroup 9 slot 1 cc 1") << quint32(9) << false << 1 << 1;
}

// One over read back: header in place of the first three frames, voice
// bursts with sync and embedded LC in groups of six, the terminator; one
// stream id, least significant byte first.
void TestDMR::local_over()
{
    QFETCH(quint32, dst);
    QFETCH(bool, priv);
    QFETCH(int, slot);
    QFETCH(int, cc);
    Mode::set_random_source(fixed_random);
    auto restore = qScopeGuard([] { Mode::set_random_source(nullptr); });
    testaudio::SourceFeeder feed(test_signal);
    if (testaudio::available()) {
        QVERIFY(feed.start());
    }
    Link l;
    QVERIFY(l.login());
    l.call("dmr_tgid_changed", int(dst));
    l.call("dmrpc_state_changed", priv ? 1 : 0);
    l.call("slot_changed", slot - 1);
    l.call("cc_changed", cc);
    const int voice = 14;
    // Released on the mode thread right after the header and the voice
    // bursts went out, so the next tick sends the terminator.
    over(l, voice + 1);
    QVERIFY(l.peer.wait_for("DMRD", voice + 2, 10000));
    QTest::qWait(150);
    const QList<QByteArray> d = l.dmrd_sent();
    QCOMPARE(int(d.size()), voice + 2);

    const uint8_t base = uint8_t((slot == 2 ? 0x80 : 0) | (priv ? 0x40 : 0));
    const QByteArray lc = lc_of(priv ? 3 : 0, dst, OWN_ID);
    QByteArray sid_le;
    for (int i = 0; i < 4; ++i) {
        sid_le.append(char(FIXED_SID >> (8 * i)));
    }
    uint32_t frag[4] = {};
    for (int k = 0; k < d.size(); ++k) {
        const QByteArray &x = d[k];
        QCOMPARE(x.size(), 55);
        QCOMPARE(x.mid(5, 3).toHex(), be32(OWN_ID).mid(1).toHex());
        QCOMPARE(x.mid(8, 3).toHex(), be32(dst).mid(1).toHex());
        QCOMPARE(x.mid(11, 4).toHex(), be32(OWN_ID).toHex());
        QCOMPARE(x.mid(16, 4).toHex(), sid_le.toHex());
        QCOMPARE(x.mid(53, 2), QByteArray(2, '\0'));
        const QByteArray burst = x.mid(20, 33);
        const uint8_t flags = uint8_t(x[15]);
        if (k == 0 || k == d.size() - 1) {
            const int type = k == 0 ? 1 : 2;
            QCOMPARE(int(uint8_t(x[4])), 0);
            QCOMPARE(int(flags), base | 0x20 | type);
            QCOMPARE(middle(burst), quint64(0xD5D7F77FD757ull));
            QCOMPARE(int(slot_type(burst)), (cc << 4) | type);
            bool ok = false;
            QCOMPARE(full_lc(burst, type == 1 ? 0x96 : 0x99, &ok).left(9).toHex(), lc.toHex());
            QVERIFY(ok);
            continue;
        }
        const int p = (k - 1) % 6;
        QCOMPARE(int(uint8_t(x[4])), k);
        QCOMPARE(int(flags), base | (p == 0 ? 0x10 : p));
        if (p == 0) {
            QCOMPARE(middle(burst), quint64(0x7F7D5DD57DFDull));
            continue;
        }
        const int lcss = p == 1 ? 1 : p == 4 ? 2 : p == 5 ? 0 : 3;
        const uint8_t e = uint8_t((cc << 4) | (lcss << 1));
        QCOMPARE(int(emb(burst)), int(DMR::ENCODING_TABLE_1676[e >> 1]));
        if (p == 5) {
            QCOMPARE(embedded(burst), 0u);
        } else {
            frag[p - 1] = embedded(burst);
        }
    }
    // The embedded LC of the last complete group carries the over's LC.
    QCOMPARE(lc_from_matrix(matrix_of(frag)).toHex(), lc.toHex());
    // The record showed the over, then Idle.
    QVERIFY(l.wait_update([&](const Mode::MODEINFO &i) {
        return i.stream_state == Mode::TxLocal && i.slot == slot && i.dstid == dst &&
               i.srcid == OWN_ID && i.gwid == OWN_ID;
    }));
    QVERIFY(testenv::wait_until([&] { return l.updates.last().stream_state == Mode::Idle; }));
    QVERIFY(!l.levels.isEmpty());
}

// Released before three frames were encoded: the over is its terminator
// alone, with the stream id drawn at construction.
void TestDMR::over_released_at_once()
{
    Link l;
    QVERIFY(l.login());
    quint32 sid = 0;
    l.on_mode([&] {
        sid = static_cast<DMR *>(l.mode)->tx_stream_id();
        QMetaObject::invokeMethod(l.mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, true));
        QMetaObject::invokeMethod(l.mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, false));
    });
    QVERIFY(sid != 0);
    QVERIFY(l.peer.wait_for("DMRD", 1, 5000));
    QTest::qWait(150);
    const QList<QByteArray> d = l.dmrd_sent();
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(int(uint8_t(d[0][15])), 0xA2);
    QCOMPARE(int(uint8_t(d[0][4])), 0);
    QByteArray sid_le;
    for (int i = 0; i < 4; ++i) {
        sid_le.append(char(sid >> (8 * i)));
    }
    QCOMPARE(d[0].mid(16, 4).toHex(), sid_le.toHex());
}

CORVANTIS_GUILESS_TEST_MAIN(TestDMR)
#include "tst_dmr.moc"
