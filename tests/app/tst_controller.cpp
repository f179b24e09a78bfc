// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's connect checks, its handling of status records and the
// surface the UI binds to.
#include <QDateTime>
#include <QDir>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include "corvantis.h"
#include "testenv.h"

namespace {

// Rows of validation rely on these pairs. 249999 is listed for AB1CE, so its refusal comes from
// the number and not from a failed lookup, and X0BLK is listed with its own id, so its refusal is
// not a mismatch either.
const QByteArray kIds = "#id callsign name\n"
                        "3120001 AB1CD Alice\n"
                        "249999 AB1CE Bob\n"
                        "250000 AB1CF Carol\n"
                        "3120002 X0BLK Mallory\n";

// A configuration with id lists, empty host lists (so custom lines apply)
// and the given extra INI lines; downloads go to a port that refuses.
void seed(const QByteArray &ini)
{
    // Removing the whole folder keeps the settings and lists of an earlier row or test out of the
    // next one. Every caller seeds before it constructs its Corvantis.
    const QString dir = testenv::config_folder();
    QDir(dir).removeRecursively();
    // The extra lines are appended inside [General], so callers pass plain KEY=value lines. A
    // failed QVERIFY returns from seed alone: the test is marked as failed, but the calling test
    // carries on.
    QVERIFY(testenv::write_file(dir + "/corvantis.ini",
                                "[General]\nHOSTLISTURL=http://127.0.0.1:9\n" + ini));
    QVERIFY(testenv::write_file(dir + "/DMRIDs.dat", kIds));
    // This file has no header line and uses commas. The id 4464 is what the "nxdn" row of
    // data_lines looks up with source id 70000.
    QVERIFY(testenv::write_file(dir + "/NXDN.csv", "4464,AB1CD,Alice\n"));
    // The files exist although they are empty, so none of them counts as missing at start. With
    // the two id lists and the M17 list they make eleven.
    for (const char *f : {"dplus.txt", "dextra.txt", "dcs.txt", "YSFHosts.txt", "FCSHosts.txt",
                          "DMRHosts.txt", "P25Hosts.txt", "NXDNHosts.txt"}) {
        QVERIFY(testenv::write_file(dir + "/" + f, ""));
    }
    // The third column is the IPv4 address, the fourth the IPv6 address and the fifth the port.
    // The three entries cover a real IPv6 address, the word "none" and an empty field, and each
    // has its own port so that the log line tells which entry was used.
    QVERIFY(testenv::write_file(dir + "/M17Hosts-full.csv",
                                "M17-LCL,,127.0.0.1,::1,17000\n"
                                "M17-V4,,127.0.0.1,none,17001\n"
                                "M17-NOV6,,127.0.0.1,,17002\n"));
}

// First argument of each recorded signal, in order of emission. The spy is never cleared, so a
// second call returns the earlier values too and the newest one is last().
QList<int> statuses(const QSignalSpy &spy)
{
    QList<int> out;
    for (const auto &args : spy) {
        out << args.at(0).toInt();
    }
    return out;
}

// The same for signals that carry text, here the log lines.
QStringList lines(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy) {
        out << args.at(0).toString();
    }
    return out;
}

void feed(Corvantis &c, const Mode::MODEINFO &info)
{
    // The record slot is private, so it is called by name through the meta-object, and Q_ARG picks
    // it over the signal update_data() without arguments. The direct connection runs it to its end
    // before feed returns, so callers can read the getters at once. invokeMethod returns false
    // when no such signature exists.
    QVERIFY(QMetaObject::invokeMethod(&c, "update_data", Qt::DirectConnection,
                                      Q_ARG(Mode::MODEINFO, info)));
}

} // namespace

// Apart from ui_surface, which reads only the static meta-object, the tests seed a configuration
// folder, build a Corvantis on it and watch its getters and signals. validation goes through
// process_connect; the tests of lines, status texts and log inject records with feed after
// choosing a mode, so they need no connection.
class TestController : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data once to build the table, then runs the slot of the same
    // name once for each row. The two names must stay in step.
    void validation_data();
    void validation();
    void ui_surface();
    void data_lines_data();
    void data_lines();
    void status_texts_data();
    void status_texts();
    void receive_log_data();
    void receive_log();
    void idle_clears_lines();
    void repeater_setters_announce();
};

void TestController::validation_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("dmrid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("extra");
    // The statuses expected at the start of the sequence. A row that ends in 5 is a refusal and
    // must match the whole sequence; a row that ends in 1 may be followed by later statuses of the
    // connection.
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<QString>("error");
    // An empty log text means that the log is not checked, not that it must be empty. The error
    // text is compared only for rows that end in 5.
    QTest::addColumn<QString>("log");

    // The doubled backslash leaves a literal \n in the INI file, which QSettings turns into a line
    // break inside the quoted value. That gives two custom lines: Loop with address and port, and
    // Short with the address alone, for the row "host one field".
    const QByteArray ref = "LOCALHOSTS=\"REF Loop 127.0.0.1 20001\\nREF Short 127.0.0.1\\n\"\n";
    QTest::newRow("ok") << "REF" << "AB1CD" << "3120001" << "Loop" << ref << QList<int>{1} << ""
                        << "Connecting to 127.0.0.1:20001...";
    // Refusals of the call sign or id report 5 with no 1 before it, because these checks come
    // before the connecting status. They share one error text.
    QTest::newRow("3 chars") << "REF" << "AB1" << "3120001" << "Loop" << ref << QList<int>{5}
                             << "Invalid DMR ID" << "";
    // This row and the next pin the lower limit from both sides: both pairs are listed, yet 249999
    // is refused and 250000 goes through.
    QTest::newRow("id 249999") << "REF" << "AB1CE" << "249999" << "Loop" << ref
                               << QList<int>{5} << "Invalid DMR ID" << "";
    QTest::newRow("id 250000") << "REF" << "AB1CF" << "250000" << "Loop" << ref << QList<int>{1}
                               << "" << "Connecting to 127.0.0.1:20001...";
    // Id and letters are right and only the case differs, so neither the setter nor the lookup may
    // fold case.
    QTest::newRow("case differs") << "REF" << "ab1cd" << "3120001" << "Loop" << ref
                                  << QList<int>{5} << "Invalid DMR ID" << "";
    QTest::newRow("id not listed") << "REF" << "AB1CD" << "3120009" << "Loop" << ref
                                   << QList<int>{5} << "Invalid DMR ID" << "";
    // 250000 is a listed id, but it belongs to AB1CF. The id and the call sign have to match as a
    // pair.
    QTest::newRow("id of another") << "REF" << "AB1CD" << "250000" << "Loop" << ref
                                   << QList<int>{5} << "Invalid DMR ID" << "";
    // This pair is in the list, so it would pass the lookup. The refusal leaves the error text
    // empty, unlike the rows above.
    QTest::newRow("blocked") << "REF" << "X0BLK" << "3120002" << "Loop" << ref << QList<int>{5}
                             << "" << "";
    // The host is looked up only after status 1 has been announced, so a bad host gives 1 and then
    // 5.
    QTest::newRow("host unknown") << "REF" << "AB1CD" << "3120001" << "Nowhere" << ref
                                  << QList<int>{1, 5} << "Invalid host selection" << "";
    QTest::newRow("host one field") << "REF" << "AB1CD" << "3120001" << "Short" << ref
                                    << QList<int>{1, 5} << "Invalid host selection" << "";
    // A protocol whose client this build does not carry ends cleanly (the
    // test takes REF's client away for this row).
    QTest::newRow("no client") << "REF" << "AB1CD" << "3120001" << "Loop" << ref
                               << QList<int>{1, 5} << "Protocol not available"
                               << "No client for protocol REF in this build";
    // Without IPV6 the IPv4 column is used, even though this entry has an IPv6 address as well.
    QTest::newRow("m17 v4") << "M17" << "AB1CD" << "3120001" << "M17-LCL" << QByteArray()
                            << QList<int>{1} << "" << "Connecting to 127.0.0.1:17000...";
    // The address is written without brackets, so only the last colon separates it from the port.
    // validation depends on that when it cuts the address out.
    QTest::newRow("m17 v6") << "M17" << "AB1CD" << "3120001" << "M17-LCL"
                            << QByteArray("IPV6=true\n") << QList<int>{1} << ""
                            << "Connecting to ::1:17000...";
    // IPV6=true is a preference: both "none" here and the empty field in the next row fall back to
    // the IPv4 address.
    QTest::newRow("m17 v6 none") << "M17" << "AB1CD" << "3120001" << "M17-V4"
                                 << QByteArray("IPV6=true\n") << QList<int>{1} << ""
                                 << "Connecting to 127.0.0.1:17001...";
    QTest::newRow("m17 v6 empty") << "M17" << "AB1CD" << "3120001" << "M17-NOV6"
                                  << QByteArray("IPV6=true\n") << QList<int>{1} << ""
                                  << "Connecting to 127.0.0.1:17002...";
    // M17-MINE is not in the CSV file, so it can come only from the custom line. That line has a
    // single address, which is used although IPV6 is on.
    QTest::newRow("m17 custom") << "M17" << "AB1CD" << "3120001" << "M17-MINE"
                                << QByteArray("LOCALHOSTS=M17 M17-MINE 127.0.0.1 17010\nIPV6=true\n")
                                << QList<int>{1} << "" << "Connecting to 127.0.0.1:17010...";
}

// The checks before a mode is made: status sequence, error text, and the
// address the connection goes to.
void TestController::validation()
{
    QFETCH(QString, protocol);
    QFETCH(QString, callsign);
    QFETCH(QString, dmrid);
    QFETCH(QString, host);
    QFETCH(QByteArray, extra);
    QFETCH(QList<int>, first);
    QFETCH(QString, error);
    QFETCH(QString, log);
    seed(extra);
    const bool no_client = QByteArray(QTest::currentDataTag()) == "no client";
    if (no_client) {
        // The replacement is a factory that yields no client, which differs from passing nullptr
        // as the factory, as the guard below does to take the replacement away. It is set through
        // a static call, so it would outlast this row.
        Mode::replace_client(protocol, []() -> Mode * { return nullptr; });
    }
    // A failing QCOMPARE returns from the test early, and the guard still restores the client for
    // later rows. It is declared before the controller, so it runs after the controller has been
    // destroyed.
    auto restore = qScopeGuard([&] {
        if (no_client) {
            Mode::replace_client(protocol, nullptr);
        }
    });
    Corvantis c;
    c.set_callsign(callsign);
    c.set_dmrid(dmrid);
    c.set_protocol(protocol);
    c.process_mode_change(protocol);
    c.process_host_change(host);
    // The spies are attached after the set-up calls, so they record only what process_connect
    // emits.
    QSignalSpy status(&c, &Corvantis::connect_status_changed);
    QSignalSpy logs(&c, &Corvantis::update_log);
    c.process_connect();
    const QList<int> got = statuses(status);
    // mid() returns a shorter list when too few statuses came, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(got.mid(0, first.size()), first);
    // After a refusal nothing may follow the 5, hence the check of the full size on top of the
    // prefix.
    if (first.last() == 5) {
        QCOMPARE(got.size(), first.size());
        QCOMPARE(c.get_error_text(), error);
    }
    // The expected line only has to be among the log lines, but it must match one of them
    // completely. On failure all lines are printed.
    if (!log.isEmpty()) {
        QVERIFY2(lines(logs).contains(log), qPrintable(lines(logs).join(" | ")));
    }
    // "Connecting to " has 14 characters. In "Connecting to ::1:17000..." the last colon is at
    // index 17, so 17 - 14 = 3 characters are taken, which is "::1". Searching for the first colon
    // would cut an IPv6 address to nothing.
    if (log.startsWith("Connecting to ")) {
        // The address the connection went to, as get_host reports it.
        const QString target = log.mid(14, log.lastIndexOf(':') - 14);
        QCOMPARE(c.get_host(), target);
    }
    // A second process_connect ends the attempt only while it is still under way. If another
    // status has already followed the 1, the call is left out, since it could mean something else
    // in that state.
    if (first == QList<int>{1} && got.size() == 1) {
        c.process_connect(); // tear down
        QCOMPARE(statuses(status).last(), 0);
    }
}

// Every slot and signal the QML documents use exists with its signature.
void TestController::ui_surface()
{
    // This list is compared as a whole, so the order of declaration counts, and a signal added,
    // removed or moved in the class has to be changed here too.
    const QStringList signals_expected = {
        "input_source_changed(int,QString)", "mode_changed()", "module_changed(char)",
        "slot_changed(int)", "cc_changed(int)", "update_data()", "update_log(QString)",
        "open_vocoder_dialog()", "update_settings()", "connect_status_changed(int)",
        "in_audio_vol_changed(double)", "tx_pressed()", "tx_released()", "tx_clicked(bool)",
        "dmrpc_state_changed(int)", "dmr_tgid_changed(int)", "m17_rate_changed(int)",
        "m17_can_changed(int)", "send_dtmf(QByteArray)", "swtx_state_changed(int)",
        "swrx_state_changed(int)", "swtx_state(int)", "swrx_state(int)",
        "agc_state_changed(int)", "rptr1_changed(QString)", "rptr2_changed(QString)",
        "mycall_changed(QString)", "urcall_changed(QString)", "usrtxt_changed(QString)",
        "dst_changed(QString)", "debug_changed(bool)", "update_devices()"};
    QStringList slots_expected;
    // These setters all take text, the numeric settings such as txtimeout and modemBaud included.
    // A setter changed to take a number would have another signature and fail here.
    for (const char *s : {"bm_password", "tgif_password", "asl_password", "latitude",
                          "longitude", "location", "description", "freq", "url", "swid",
                          "pkgid", "dmr_options", "protocol", "modemRxFreq", "modemTxFreq",
                          "modemRxOffset", "modemTxOffset", "modemRxDCOffset",
                          "modemTxDCOffset", "modemRxLevel", "modemTxLevel", "modemRFLevel",
                          "modemTxDelay", "modemCWIdTxLevel", "modemDstarTxLevel",
                          "modemDMRTxLevel", "modemYSFTxLevel", "modemP25TxLevel",
                          "modemNXDNTxLevel", "modemBaud", "mycall", "urcall", "rptr1", "rptr2",
                          "usrtxt", "dmrid", "dmrtgid", "txtimeout", "iaxport", "callsign",
                          "essid", "module", "vocoder", "modem", "playback", "capture", "dst",
                          "modemM17CAN"}) {
        slots_expected << QString("set_%1(QString)").arg(s);
    }
    // Signatures are matched exactly, so both ways to call download_file are listed.
    // m17_rate_changed(bool) is a slot, while the signal of the same name takes an int.
    slots_expected << "set_toggletx(bool)" << "set_xrf2ref(bool)" << "set_ipv6(bool)"
                   << "set_modelchange(bool)" << "set_output_level(ushort)"
                   << "set_dmr_pc(int)" << "set_mmdvm_direct(bool)" << "set_slot(int)"
                   << "set_cc(int)" << "set_swtx(bool)" << "set_swrx(bool)" << "set_agc(bool)"
                   << "set_debug(bool)" << "tgid_text_changed(QString)"
                   << "m17_rate_changed(bool)" << "set_input_volume(double)" << "press_tx()"
                   << "release_tx()" << "click_tx(bool)" << "dtmf_send_clicked(QString)"
                   << "tts_changed(QString)" << "tts_text_changed(QString)"
                   << "process_connect()" << "process_mode_change(QString)"
                   << "process_host_change(QString)" << "obtain_asl_wt_creds()"
                   << "process_settings()" << "check_host_files()" << "update_host_files()"
                   << "update_custom_hosts(QString)" << "update_dmr_ids()"
                   << "update_nxdn_ids()" << "download_file(QString,bool)"
                   << "download_file(QString)" << "file_downloaded(QString)"
                   << "url_downloaded(QString)";
    // A method signature leaves out the return type, so this part proves that a getter exists and
    // is a public slot, not what it returns.
    for (const char *g : {"label1", "label2", "label3", "label4", "label5", "label6", "data1",
                          "data2", "data3", "data4", "data5", "data6", "ambestatustxt",
                          "mmdvmstatustxt", "netstatustxt", "mode", "host", "callsign",
                          "dmrid", "essid", "bm_password", "tgif_password", "asl_password",
                          "latitude", "longitude", "location", "description", "freq", "url",
                          "swid", "pkgid", "dmr_options", "dmrtgid", "module", "ref_host",
                          "dcs_host", "xrf_host", "ysf_host", "fcs_host", "dmr_host",
                          "p25_host", "nxdn_host", "m17_host", "iax_host", "mycall", "urcall",
                          "rptr1", "rptr2", "txtimeout", "error_text", "local_hosts",
                          "modemRxFreq", "modemTxFreq", "modemRxOffset", "modemTxOffset",
                          "modemRxDCOffset", "modemTxDCOffset", "modemRxLevel",
                          "modemTxLevel", "modemRFLevel", "modemTxDelay", "modemCWIdTxLevel",
                          "modemDstarTxLevel", "modemDMRTxLevel", "modemYSFTxLevel",
                          "modemP25TxLevel", "modemNXDNTxLevel", "modemBaud", "modemM17CAN",
                          "toggletx", "ipv6", "xrf2ref", "modelchange", "output_level", "hosts",
                          "vocoders", "modems", "playbacks", "captures", "platform", "arch",
                          "build_abi", "software_build", "monofont"}) {
        slots_expected << QString("get_%1()").arg(g);
    }
    const QMetaObject &mo = Corvantis::staticMetaObject;
    QStringList have_signals, have_public;
    // Starting at methodOffset() skips the inherited methods. Otherwise signals of the base class
    // would be in the list and break the exact comparison.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        // A method marked Q_INVOKABLE has the type Method and lands in neither list, so a public
        // slot turned into one would be reported as absent.
        if (m.methodType() == QMetaMethod::Signal) {
            have_signals << QString::fromLatin1(m.methodSignature());
        } else if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public) {
            have_public << QString::fromLatin1(m.methodSignature());
        }
    }
    QCOMPARE(have_signals, signals_expected);
    // Unlike the signals, the slots are only checked for presence: further public slots and any
    // order are accepted.
    for (const QString &s : slots_expected) {
        QVERIFY2(have_public.contains(s), qPrintable(s));
    }
    // These slots must be private yet still callable by name. feed relies on that for
    // update_data(Mode::MODEINFO), and the device tests for discover_devices().
    for (const char *priv : {"discover_devices()", "process_dstar_hosts(QString)",
                             "process_ysf_hosts()", "process_fcs_rooms()", "process_dmr_hosts()",
                             "process_p25_hosts()", "process_nxdn_hosts()",
                             "process_m17_hosts()", "process_iax_hosts()", "process_dmr_ids()",
                             "process_nxdn_ids()", "save_settings()",
                             "update_data(Mode::MODEINFO)", "updatelog(QString)",
                             "update_output_level(ushort)"}) {
        const int idx = mo.indexOfSlot(priv);
        // indexOfSlot gives -1 for an unknown signature, which must be caught before the index is
        // used.
        QVERIFY2(idx >= 0, priv);
        QCOMPARE(mo.method(idx).access(), QMetaMethod::Private);
    }
}

void TestController::data_lines_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<Mode::MODEINFO>("info");
    QTest::addColumn<QStringList>("expected");

    Mode::MODEINFO d;
    d.stream_state = Mode::RxActive;
    d.src = "AB1CD";
    d.dst = "CQCQCQ";
    d.gw = "REF001 C";
    d.gw2 = "REF001 G";
    d.streamid = 0x1a2b;
    d.frame_number = 5;
    d.usertxt = "hello";
    // The stream id is printed in hexadecimal and the frame number is padded to two digits, so
    // 0x1a2b and 5 become "1a2b 05".
    QTest::newRow("dstar") << "REF" << d
                           << QStringList{"AB1CD", "CQCQCQ", "REF001 C", "REF001 G", "1a2b 05", "hello"};
    Mode::MODEINFO y;
    y.stream_state = Mode::RxActive;
    y.gw = "GW";
    y.src = "AB1CD";
    y.dst = "ALL";
    y.frame_type = 2;
    y.path = true;
    y.frame_number = 3;
    y.frame_total = 6;
    // Here the gateway comes first. Frame type 2 gives the mode text, a true path gives
    // "Internet", and the frame counters are printed in decimal as 3/6.
    QTest::newRow("ysf") << "YSF" << y << QStringList{"GW", "AB1CD", "ALL", "V/D mode 2", "Internet", "3/6"};
    y.frame_type = 4;
    y.path = false;
    QTest::newRow("fcs odd type") << "FCS" << y << QStringList{"GW", "AB1CD", "ALL", "", "Local", "3/6"};
    Mode::MODEINFO r;
    r.stream_state = Mode::RxActive;
    r.srcid = 3120001;
    r.dstid = 91;
    r.gwid = 0;
    r.slot = 2;
    r.frame_number = 31;
    QTest::newRow("dmr") << "DMR" << r
                         << QStringList{"AB1CD - Alice", "3120001", "91", "", "Slot2 Group 1f", ""};
    r.slot = 0x41;
    QTest::newRow("dmr unknown call") << "DMR" << r
                                      << QStringList{"AB1CD - Alice", "3120001", "91", "", "Slot65 Unknown 1f", ""};
    Mode::MODEINFO z = r;
    z.srcid = 0;
    z.frame_number = 0;
    QTest::newRow("dmr id 0") << "DMR" << z << QStringList{"", "", "91", "", "", ""};
    r.slot = 1;
    QTest::newRow("p25") << "P25" << r
                         << QStringList{"AB1CD - Alice", "3120001", "91", "3120001", "1f", ""};
    Mode::MODEINFO n;
    n.stream_state = Mode::RxActive;
    n.srcid = 70000;
    n.dstid = 0;
    n.frame_number = 31;
    QTest::newRow("nxdn") << "NXDN" << n << QStringList{"AB1CD", "70000", "0", "", "001f", ""};
    Mode::MODEINFO m;
    m.stream_state = Mode::RxActive;
    m.src = "AB1CD";
    m.dst = "M17-LCL";
    m.dst_module = "C";
    m.frame_type = 1;
    m.frame_number = 31;
    m.streamid = 0xbeef;
    // The module is appended to the destination with a space. The frame number has four
    // hexadecimal digits here, so 31 becomes 001f.
    QTest::newRow("m17") << "M17" << m << QStringList{"AB1CD", "M17-LCL C", "3200 Voice", "001f", "beef", ""};
    m.frame_type = 0;
    m.frame_number = 0;
    QTest::newRow("m17 1600") << "M17" << m << QStringList{"AB1CD", "M17-LCL C", "1600 V/D", "", "beef", ""};
    // The record is still filled, so the six empty lines show that this protocol displays none of
    // it.
    QTest::newRow("iax") << "IAX" << m << QStringList{"", "", "", "", "", ""};
}

void TestController::data_lines()
{
    QFETCH(QString, protocol);
    QFETCH(Mode::MODEINFO, info);
    QFETCH(QStringList, expected);
    seed("");
    Corvantis c;
    // The chosen mode decides which layout the record gets; no connection is made.
    c.process_mode_change(protocol);
    // The string form is needed because update_data names both this signal and the private slot,
    // so a plain member pointer would be ambiguous.
    QSignalSpy done(&c, SIGNAL(update_data()));
    feed(c, info);
    QCOMPARE(done.count(), 1);
    // The outer parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    QCOMPARE((QStringList{c.get_data1(), c.get_data2(), c.get_data3(), c.get_data4(),
                          c.get_data5(), c.get_data6()}),
             expected);
}

void TestController::status_texts_data()
{
    QTest::addColumn<QString>("prodid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("mmdvm");
    QTest::addColumn<QString>("ambe_text");
    QTest::addColumn<QString>("mmdvm_text");
    QTest::newRow("no devices") << "" << "" << "" << "AMBE: No device" << "MMDVM: No device";
    // The failure text has two words, too few for the MMDVM line, which therefore ends after its
    // prefix. The AMBE line shows the product id as it came.
    QTest::newRow("failed") << "Connect failed" << "Connect failed" << "Connect failed"
                            << "AMBE: Connect failed" << "MMDVM: ";
    // Split at the dots, the version has eight parts, of which the 1st, 6th and 7th are shown:
    // V120, R009 and B0010411. The MMDVM text has four words, of which the first two are shown.
    QTest::newRow("8 parts") << "AMBE3000R" << "V120.E100.XXXX.C106.G514.R009.B0010411.C0020208"
                             << "MMDVM 20200101 TCXO (D-Star/DMR)"
                             << "AMBE: AMBE3000R V120 R009 B0010411" << "MMDVM: MMDVM 20200101";
    // One part fewer leaves only the product id, and three words instead of four leave the MMDVM
    // text empty.
    QTest::newRow("7 parts") << "AMBE3000R" << "a.b.c.d.e.f.g" << "MMDVM 20200101 TCXO"
                             << "AMBE: AMBE3000R" << "MMDVM: ";
}

void TestController::status_texts()
{
    QFETCH(QString, prodid);
    QFETCH(QString, version);
    QFETCH(QString, mmdvm);
    QFETCH(QString, ambe_text);
    QFETCH(QString, mmdvm_text);
    seed("");
    Corvantis c;
    c.process_mode_change("REF");
    Mode::MODEINFO i;
    i.ambe_prodid = prodid;
    i.ambe_version = version;
    i.mmdvm_version = mmdvm;
    i.ping_count = 7;
    feed(c, i);
    QCOMPARE(c.get_ambestatustxt(), ambe_text);
    QCOMPARE(c.get_mmdvmstatustxt(), mmdvm_text);
    QCOMPARE(c.get_netstatustxt(), QString("Connected ping cnt: 7"));
}

void TestController::receive_log_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("tail");
    // The gap after "id:" is an empty stream id. The record does carry 0x1a2b, but the protocols
    // with numeric ids do not print it.
    QTest::newRow("dmr start") << "DMR" << int(Mode::RxStart)
                               << " DMR RX started id:  srcid: 3120001 dstid: 91";
    QTest::newRow("p25 end") << "P25" << int(Mode::RxEnd) << " P25 RX ended id:  srcid: 3120001 dstid: 91";
    QTest::newRow("nxdn lost") << "NXDN" << int(Mode::RxLost) << " NXDN RX lost id:  srcid: 3120001 dstid: 91";
    // M17 names the destination the stream carried, the others the second gateway.
    QTest::newRow("m17 start") << "M17" << int(Mode::RxStart)
                               << " M17 RX started id: 1a2b src: AB1CD dst: M17-LCL C";
    QTest::newRow("ref end") << "REF" << int(Mode::RxEnd) << " REF RX ended id: 1a2b src: AB1CD dst: GW2";
    // An empty tail means that no log line may appear at all: only start, end and loss of a stream
    // are logged.
    QTest::newRow("active: none") << "M17" << int(Mode::RxActive) << "";
    QTest::newRow("tx: none") << "M17" << int(Mode::TxLocal) << "";
}

void TestController::receive_log()
{
    QFETCH(QString, protocol);
    QFETCH(int, state);
    QFETCH(QString, tail);
    seed("");
    Corvantis c;
    c.process_mode_change(protocol);
    Mode::MODEINFO i;
    i.stream_state = state;
    // The time is built and printed in local time, so the expected text holds in any time zone.
    // The 89 milliseconds check the padding to ".089".
    i.stream_time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)).toMSecsSinceEpoch();
    // One record carries both the numeric ids and the text fields, so the line shows which of them
    // the protocol picks.
    i.srcid = 3120001;
    i.dstid = 91;
    i.streamid = 0x1a2b;
    i.src = "AB1CD";
    i.dst = "M17-LCL C";
    i.gw2 = "GW2";
    QSignalSpy logs(&c, &Corvantis::update_log);
    feed(c, i);
    if (tail.isEmpty()) {
        QCOMPARE(logs.count(), 0);
        return;
    }
    // The count is checked first because first() on an empty spy is not valid.
    QCOMPARE(logs.count(), 1);
    QCOMPARE(logs.first().first().toString(), "2026.03.04 05:06:07.089" + tail);
}

// Idle clears the lines but still refreshes the status texts.
void TestController::idle_clears_lines()
{
    seed("");
    Corvantis c;
    c.process_mode_change("M17");
    Mode::MODEINFO i;
    i.stream_state = Mode::RxActive;
    i.src = "AB1CD";
    feed(c, i);
    QCOMPARE(c.get_data1(), QString("AB1CD"));
    // The record still carries src, so the empty line afterwards comes from the Idle state and not
    // from missing data.
    i.stream_state = Mode::Idle;
    i.ping_count = 3;
    feed(c, i);
    QCOMPARE(c.get_data1(), QString());
    QCOMPARE(c.get_netstatustxt(), QString("Connected ping cnt: 3"));
}

// RPTR1 and RPTR2: stored, announced, and the debug line with the bare value.
void TestController::repeater_setters_announce()
{
    seed("");
    Corvantis c;
    QSignalSpy r1(&c, &Corvantis::rptr1_changed);
    QSignalSpy r2(&c, &Corvantis::rptr2_changed);
    // The expected message has to be registered before the call that prints it, and one that never
    // arrives fails the test. The text must match exactly, so a value printed in quotes would fail
    // too.
    QTest::ignoreMessage(QtDebugMsg, "rpt1 == AB1CD  C");
    c.set_rptr1("AB1CD  C");
    QTest::ignoreMessage(QtDebugMsg, "rpt2 == REF001 G");
    c.set_rptr2("REF001 G");
    QCOMPARE(c.get_rptr1(), QString("AB1CD  C"));
    QCOMPARE(r1.count(), 1);
    QCOMPARE(r1.first().first().toString(), QString("AB1CD  C"));
    QCOMPARE(r2.first().first().toString(), QString("REF001 G"));
}

CORVANTIS_GUILESS_TEST_MAIN(TestController)
#include "tst_controller.moc"
