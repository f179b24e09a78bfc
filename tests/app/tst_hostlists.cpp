// SPDX-License-Identifier: GPL-3.0-or-later
// Host lists: every list file format and the custom host grammar line by
// line, then the controller's host list per mode from the fixture files,
// custom lines, the modem-only M17 destinations and list refreshes.
#include <QSignalSpy>
#include <QtTest>

#include "corvantis.h"
#include "hostlists.h"
#include "httpserver.h"
#include "listtest.h"
#include "testenv.h"

using namespace listtest;

namespace {

// An empty name means the line is skipped.
void compare_host(const std::optional<hostlists::Host> &h, const QString &name,
                  const QString &entry)
{
    // A skipped line is checked for absence alone; the entry column of such a row plays no part.
    // The guard below keeps the empty optional from being dereferenced.
    QCOMPARE(h.has_value(), !name.isEmpty());
    if (h) {
        QCOMPARE(h->name, name);
        QCOMPARE(h->entry, entry);
    }
}

} // namespace

// QtTest pairs each slot with the _data slot of the same name and runs it once per row. The first
// three pairs call the hostlists functions directly. The others build a Corvantis on files laid
// down by seed(), which has to come first because the controller reads its lists and settings
// while it is constructed. Where an HttpServer is used, it is declared before the controller and
// so outlives it.
class TestHostLists : public QObject
{
    Q_OBJECT
private slots:
    void list_line_data();
    void list_line();
    void custom_line_data();
    void custom_line();
    void order_data();
    void order();
    void hosts_per_mode_data();
    void hosts_per_mode();
    void custom_hosts_replace_and_wait_for_reload();
    void custom_hosts_in_first_list_data();
    void custom_hosts_in_first_list();
    void m17_direct_destinations();
    void missing_list_fetched_and_loaded_when_current();
    void update_hosts_refetches_host_lists_only();
};

// Each row gives one raw line and the host expected from it. An entry is a comma-joined string
// that starts with address and port; DMR adds the password and M17 the IPv6 address. The field
// order in the files differs by protocol, so the rows also pin down the reordering.
void TestHostLists::list_line_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name"); // empty: the line is skipped
    QTest::addColumn<QString>("entry");

    // These lists carry no port, so the parser adds one by protocol: the same line ends in 20001
    // for REF, 30001 for XRF and 30051 for DCS.
    QTest::newRow("REF") << "REF" << "REF001\t10.0.0.1" << "REF001" << "10.0.0.1,20001";
    QTest::newRow("XRF port") << "XRF" << "REF001\t10.0.0.1" << "REF001" << "10.0.0.1,30001";
    QTest::newRow("DCS port") << "DCS" << "REF001\t10.0.0.1" << "REF001" << "10.0.0.1,30051";
    // The line is split at tabs and the blanks around each field are removed; a third field is
    // ignored.
    QTest::newRow("REF blanks simplified")
        << "REF" << "  REF002 \t  host.example.org \tmore" << "REF002" << "host.example.org,20001";
    QTest::newRow("REF one field") << "REF" << "REF003" << "" << "";
    // Only a tab separates the fields here. With a blank between them the whole line is one field,
    // and there is no address.
    QTest::newRow("REF blank-separated") << "REF" << "REF003 10.0.0.3" << "" << "";
    QTest::newRow("REF comment") << "REF" << "#REF004\t10.0.0.4" << "" << "";
    // The comment test looks at the very first character, before blanks are removed. With a blank
    // in front, the # becomes part of the name.
    QTest::newRow("REF blank before #") << "REF" << " #REF004\t10.0.0.4" << "#REF004"
                                        << "10.0.0.4,20001";
    QTest::newRow("REF empty address") << "REF" << "REF005\t  " << "" << "";
    QTest::newRow("REF empty name") << "REF" << "\t10.0.0.5" << "" << "";
    // A comma separates the parts of an entry, so an address holding one would shift the port to
    // the wrong place. Such a line is refused, not escaped.
    QTest::newRow("REF comma in address") << "REF" << "REF006\ta,b" << "" << "";
    // The NUL is appended as a QChar because a C string literal would end at it and the row would
    // test an ordinary address.
    QTest::newRow("REF control character") << "REF" << QString("REF007\t10.0.0.7") + QChar(0)
                                           << "" << "";
    QTest::newRow("REF address too long")
        << "REF" << "REF008\t" + QString(256, 'a') << "" << "";
    // 255 characters are the longest address accepted; the row before has one more and is skipped.
    QTest::newRow("REF address at limit")
        << "REF" << "REF008\t" + QString(255, 'a') << "REF008" << QString(255, 'a') + ",20001";
    QTest::newRow("REF name too long") << "REF" << QString(129, 'N') + "\t10.0.0.8" << "" << "";

    // Name, address and port are the second, fourth and fifth fields. The number in front and
    // everything after the port are ignored.
    QTest::newRow("YSF") << "YSF" << "00001;Parrot;Echo;parrot.example.org;42020;001;url"
                         << "Parrot" << "parrot.example.org,42020";
    // Only the name is simplified. Address and port go into the entry with their blanks, and the
    // blank after 42000 does not make the port invalid.
    QTest::newRow("YSF fields as they stand")
        << "YSF" << "00002;  Alpha   Room ;d; 10.0.3.2;42000 " << "Alpha Room" << " 10.0.3.2,42000 ";
    QTest::newRow("YSF four fields") << "YSF" << "00003;Short;d;10.0.3.3" << "" << "";
    QTest::newRow("YSF port not a number") << "YSF" << "00004;Bad;d;10.0.3.4;port" << "" << "";
    // The valid ports are 1 to 65535. This row and the next two test both ends: 0 and 65536 are
    // skipped, 65535 is kept.
    QTest::newRow("YSF port 0") << "YSF" << "00005;Zero;d;10.0.3.5;0" << "" << "";
    QTest::newRow("YSF port 65536") << "YSF" << "00005;Big;d;10.0.3.5;65536" << "" << "";
    QTest::newRow("YSF port 65535") << "YSF" << "00005;Top;d;10.0.3.5;65535" << "Top"
                                    << "10.0.3.5,65535";
    QTest::newRow("YSF empty fields") << "YSF" << ";;;;" << "" << "";

    // The name joins the first two fields with " - ". The address is built from the third field in
    // lower case and the domain handed to the parser, and the port is 62500 for each room.
    QTest::newRow("FCS") << "FCS" << "FCS00100;Deutschland;FCS001;00;x"
                         << "FCS00100 - Deutschland" << "fcs001.fcs.example.net,62500";
    // A room titled nn is left out, and the blanks around the title do not hide it.
    QTest::newRow("FCS room nn") << "FCS" << "FCS00101; nn ;FCS001;01;x" << "" << "";
    // Only the first six characters of the server field count: FCS002XYZ gives fcs002.
    QTest::newRow("FCS title simplified") << "FCS" << "FCS00290;  Test  Room ;FCS002XYZ;90;x"
                                          << "FCS00290 - Test Room" << "fcs002.fcs.example.net,62500";
    QTest::newRow("FCS four fields") << "FCS" << "FCS00300;Short;FCS003;x" << "" << "";
    QTest::newRow("FCS no server") << "FCS" << "FCS00400;None;;00;x" << "" << "";

    // The line has the order name, id, address, password, port, while the entry has address, port,
    // password. The id is dropped.
    QTest::newRow("DMR") << "DMR" << "BM_2341_UK 2341 44.131.4.1 passw0rd 62031"
                         << "BM_2341_UK" << "44.131.4.1,62031,passw0rd";
    QTest::newRow("DMR tabs and blanks") << "DMR" << "  TGIF\t31665\t tgif.example.org  s3 62031 x"
                                         << "TGIF" << "tgif.example.org,62031,s3";
    // The next three lines are well formed and are skipped for their names alone.
    QTest::newRow("DMR DMRGateway") << "DMR" << "DMRGateway 0 127.0.0.1 none 62031" << "" << "";
    QTest::newRow("DMR DMR2YSF") << "DMR" << "DMR2YSF 1 127.0.0.1 none 62033" << "" << "";
    QTest::newRow("DMR DMR2NXDN") << "DMR" << "DMR2NXDN 2 127.0.0.1 none 62035" << "" << "";
    QTest::newRow("DMR four fields") << "DMR" << "Short 1 2.2.2.2 pw" << "" << "";
    QTest::newRow("DMR port too big") << "DMR" << "Bad 1 3.3.3.3 pw 99999" << "" << "";
    // The password is the last part of the entry, yet a comma in it is refused just as in an
    // address.
    QTest::newRow("DMR comma in password") << "DMR" << "C 1 4.4.4.4 pass,word 62031" << "" << "";

    QTest::newRow("P25") << "P25" << "10100 p25.example.org 41000" << "10100"
                         << "p25.example.org,41000";
    QTest::newRow("P25 two fields") << "P25" << "10101 p25.example.org" << "" << "";
    QTest::newRow("NXDN") << "NXDN" << "\t65000   nxdn.example.org 41400 extra" << "65000"
                          << "nxdn.example.org,41400";
    QTest::newRow("NXDN two fields") << "NXDN" << "65001 nxdn.example.org" << "" << "";

    // The entry puts the port, the fifth field, between the two addresses. The second field is not
    // used.
    QTest::newRow("M17") << "M17" << "M17-M17,A,152.70.192.70,2603:c020::1,17000,x" << "M17-M17"
                         << "152.70.192.70,17000,2603:c020::1";
    QTest::newRow("M17 none kept") << "M17" << "M17-XOR,B,81.95.126.168,none,17000" << "M17-XOR"
                                   << "81.95.126.168,17000,none";
    // An empty IPv6 field is filled with none, so an M17 entry has three parts whether or not the
    // list gives that address.
    QTest::newRow("M17 empty IPv6 is none") << "M17" << "M17-EMP,C,10.0.6.3,,17000,x" << "M17-EMP"
                                            << "10.0.6.3,17000,none";
    QTest::newRow("M17 four fields") << "M17" << "M17-SHORT,D,10.0.6.4,none" << "" << "";
    QTest::newRow("M17 bad port") << "M17" << "M17-BAD,E,10.0.6.5,none,x" << "" << "";

    // There is no list format for IAX, so a line that would do for P25 yields nothing. IAX hosts
    // come from custom lines.
    QTest::newRow("IAX has no list") << "IAX" << "1234 10.0.0.1 4569" << "" << "";
    QTest::newRow("empty line") << "DMR" << "" << "" << "";
}

// The domain in the last argument shows up only in the FCS entries, where it completes the server
// name.
void TestHostLists::list_line()
{
    QFETCH(QString, protocol);
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, entry);
    compare_host(hostlists::parse_list_line(protocol, line, "fcs.example.net"), name, entry);
}

// A custom line starts with its mode, then name, address and port. DMR needs a password as fifth
// word, and IAX a user and a password as fifth and sixth.
void TestHostLists::custom_line_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");

    // These eight modes share the four-word form. The port is taken from the line, so DCS gets
    // 20001 here and not the 30051 of its list file.
    for (const char *m : {"REF", "DCS", "XRF", "YSF", "FCS", "P25", "NXDN", "M17"}) {
        const QString mode = QString::fromLatin1(m);
        QTest::addRow("%s", m) << mode << mode + " H1 192.168.1.1 20001" << "H1"
                               << "192.168.1.1,20001";
        // No default port is filled in: a line without one is refused, even for the modes whose
        // list files have none.
        QTest::addRow("%s three words", m) << mode << mode + " H1 192.168.1.1" << "" << "";
    }
    QTest::newRow("REF extra blanks") << "REF" << "  REF \t REF123   192.168.1.1  20001  "
                                      << "REF123" << "192.168.1.1,20001";
    QTest::newRow("REF extra words ignored") << "REF" << "REF REF123 192.168.1.1 20001 x y"
                                             << "REF123" << "192.168.1.1,20001";
    QTest::newRow("REF two words") << "REF" << "REF REF123" << "" << "";
    // A line of another mode is passed over, which lets one text hold the hosts of several modes
    // and be parsed for one mode at a time.
    QTest::newRow("REF line in DCS") << "DCS" << "REF REF123 192.168.1.1 20001" << "" << "";
    QTest::newRow("mode is case-sensitive") << "REF" << "ref REF123 192.168.1.1 20001" << ""
                                            << "";
    // This grammar has no comments. The line is skipped because its first word, #, is not the
    // mode.
    QTest::newRow("comment-like line") << "REF" << "# REF REF123 192.168.1.1 20001" << "" << "";
    QTest::newRow("bad port") << "REF" << "REF REF123 192.168.1.1 port" << "" << "";
    QTest::newRow("empty") << "REF" << "" << "" << "";
    // Unlike in the DMR list file, the port stands before the password, so the words after the
    // name go into the entry in their written order.
    QTest::newRow("DMR") << "DMR" << "DMR MyMaster 10.1.1.1 62031 secret" << "MyMaster"
                         << "10.1.1.1,62031,secret";
    QTest::newRow("DMR four words") << "DMR" << "DMR MyMaster 10.1.1.1 62031" << "" << "";
    QTest::newRow("DMR comma in password") << "DMR" << "DMR M 10.1.1.1 62031 a,b" << "" << "";
    QTest::newRow("IAX") << "IAX" << "IAX 12345 node.example.org 4569 user pass" << "12345"
                         << "node.example.org,4569,user,pass";
    // The address word wt is a placeholder: it is replaced by the name, a dot and the node domain,
    // here 12345.nodes.example.net.
    QTest::newRow("IAX wt") << "IAX" << "IAX 12345 wt 4569 user pass" << "12345"
                            << "12345.nodes.example.net,4569,user,pass";
    // The placeholder is matched in lower case only; WT is taken as a literal host name.
    QTest::newRow("IAX WT is an address") << "IAX" << "IAX 12345 WT 4569 user pass" << "12345"
                                          << "WT,4569,user,pass";
    QTest::newRow("IAX five words") << "IAX" << "IAX 12345 wt 4569 user" << "" << "";
}

void TestHostLists::custom_line()
{
    QFETCH(QString, protocol);
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, entry);
    compare_host(hostlists::parse_custom_line(protocol, line, "nodes.example.net"), name, entry);
}

void TestHostLists::order_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("offered");
    // The names go into a QMap, which sorts them, so the order written here has no influence. Text
    // order puts digits before capitals and capitals before small letters, and 100 before 9.
    const QStringList mixed = {"b", "B", "a", "10", "9", "100", "A"};
    QTest::newRow("text order, case-sensitive")
        << "REF" << mixed << QStringList{"10", "100", "9", "A", "B", "a", "b"};
    QTest::newRow("P25 numeric") << "P25" << QStringList{"10", "9", "100"}
                                 << QStringList{"9", "10", "100"};
    // Names are ordered by number, and one name is kept for each value. In text order the map
    // gives 09, 1, 9, A, B: 9 replaces 09, and A and B both count as 0, so B remains and comes
    // first.
    QTest::newRow("P25 same value, last in text order")
        << "P25" << QStringList{"A", "B", "09", "9", "1"} << QStringList{"B", "1", "9"};
    QTest::newRow("NXDN negative first") << "NXDN" << QStringList{"20", "-5", "1"}
                                         << QStringList{"-5", "1", "20"};
}

void TestHostLists::order()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, names);
    QFETCH(QStringList, offered);
    QMap<QString, QString> map;
    // Only the keys matter for the order; the value is a filler.
    for (const QString &n : names) {
        map[n] = "x,1";
    }
    QCOMPARE(hostlists::host_order(map, protocol), offered);
}

void TestHostLists::hosts_per_mode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("hosts");
    // A name may begin with # as long as the line itself does not.
    QTest::newRow("REF") << "REF" << QStringList{"# not a comment", "REF001", "REF002", "REF006"};
    QTest::newRow("XRF") << "XRF" << QStringList{"XRF001", "XRF003"};
    QTest::newRow("DCS") << "DCS" << QStringList{"DCS001", "DCS003"};
    QTest::newRow("YSF") << "YSF" << QStringList{"Alpha Room", "Parrot"};
    QTest::newRow("FCS") << "FCS" << QStringList{"FCS00100 - Deutschland", "FCS00290 - Test Room"};
    QTest::newRow("DMR") << "DMR" << QStringList{"BM_2341_UK", "BM_3102_US", "TGIF_Network"};
    // B is no number and counts as 0, which puts it before 9. The rest follows by value, not as
    // text.
    QTest::newRow("P25") << "P25" << QStringList{"B", "9", "10", "100"};
    QTest::newRow("NXDN") << "NXDN" << QStringList{"-5", "1", "20", "65000"};
    QTest::newRow("M17") << "M17" << QStringList{"M17-EMP", "M17-M17", "M17-XOR"};
    QTest::newRow("IAX") << "IAX" << QStringList{};
    QTest::newRow("unknown mode") << "ABC" << QStringList{};
}

// The fixture files hold valid lines, duplicates and malformed lines of
// every kind; the host box offers exactly the valid names.
void TestHostLists::hosts_per_mode()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, hosts);
    // The server is there to catch requests, not to answer them: with the list files in place,
    // neither the start nor the mode change may fetch anything. Requests are checked after the
    // controller is gone, so its whole lifetime is covered.
    HttpServer server;
    QVERIFY(server.listen());
    QVERIFY(seed(server.base_url()));
    {
        Corvantis c;
        c.process_mode_change(mode);
        QCOMPARE(c.get_hosts(), hosts);
        QVERIFY(downloads_done());
    }
    QVERIFY(server.requests().isEmpty());
}

void TestHostLists::custom_hosts_replace_and_wait_for_reload()
{
    QVERIFY(seed("http://127.0.0.1:9"));
    // REF001 is also in the list file, REF900 has extra blanks, and the empty line and REF901,
    // which lacks address and port, have to be dropped. The rest belongs to other modes.
    const QString text = "REF REF001 192.168.1.1 20001\n"
                         "REF  REF900   192.168.1.9  20001\n"
                         "\n"
                         "REF REF901\n"
                         "DCS DCS900 192.168.1.2 30051\n"
                         "IAX 12345 wt 4569 user pass\n"
                         "IAX 2000 10.9.9.9 4569 user pass\n";
    {
        Corvantis c;
        c.process_mode_change("REF");
        const QStringList before = c.get_hosts();
        c.update_custom_hosts(text);
        QCOMPARE(c.get_local_hosts(), text);
        // The new text is stored at once, but the list on offer stays as it was until a mode
        // change loads it again.
        QCOMPARE(c.get_hosts(), before);
        // Choosing the mode that is already current is enough to reload.
        c.process_mode_change("REF");
        // REF001 appears once although both sources name it, because the name is the key.
        QCOMPARE(c.get_hosts(),
                 (QStringList{"# not a comment", "REF001", "REF002", "REF006", "REF900"}));
        c.process_mode_change("DCS");
        QCOMPARE(c.get_hosts(), (QStringList{"DCS001", "DCS003", "DCS900"}));
        c.process_mode_change("IAX");
        // IAX names are sorted as text, not by number, so 12345 comes before 2000.
        QCOMPARE(c.get_hosts(), (QStringList{"12345", "2000"}));
        QVERIFY(downloads_done());
    }
    // Stored verbatim and read back at the next start.
    Corvantis again;
    QCOMPARE(again.get_local_hosts(), text);
    again.process_mode_change("REF");
    QVERIFY(again.get_hosts().contains("REF900"));
    QVERIFY(downloads_done());
}

void TestHostLists::custom_hosts_in_first_list_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QStringList>("hosts");
    // With no list file for IAX, the custom hosts are the whole list.
    QTest::newRow("IAX") << QByteArray("IAX") << QStringList{"12345", "2000"};
    QTest::newRow("REF") << QByteArray("REF")
                         << QStringList{"# not a comment", "REF001", "REF002", "REF006", "REF900"};
    QTest::newRow("M17") << QByteArray("M17") << QStringList{"M17-EMP", "M17-M17", "M17-MINE", "M17-XOR"};
}

// The host list of the stored mode, offered right after the start, holds
// the custom hosts, and reaches the UI before the settings do.
void TestHostLists::custom_hosts_in_first_list()
{
    QFETCH(QByteArray, mode);
    QFETCH(QStringList, hosts);
    // The doubled backslashes put a literal \n into the INI value, which QSettings turns into a
    // line break on reading. The single ones end the INI lines themselves.
    QVERIFY(seed("http://127.0.0.1:9", all_files(),
                 "MODE=" + mode +
                     "\nLOCALHOSTS=\"IAX 12345 wt 4569 user pass\\nIAX 2000 10.9.9.9 4569 user pass"
                     "\\nREF REF900 192.168.1.9 20001\\nM17 M17-MINE 10.0.0.7 17000\\n\"\n"));
    Corvantis c;
    // No mode change has been made yet, so this list comes from the constructor alone.
    QCOMPARE(c.get_hosts(), hosts);
    QStringList order;
    // Both connections are made after construction and run directly, so the list holds just what
    // process_settings() emits, complete when the call returns. The exact comparison also fails if
    // a signal comes twice.
    connect(&c, &Corvantis::mode_changed, this, [&] { order << "mode_changed"; });
    connect(&c, &Corvantis::update_settings, this, [&] { order << "update_settings"; });
    c.process_settings();
    QCOMPARE(order, (QStringList{"mode_changed", "update_settings"}));
    QCOMPARE(c.get_hosts(), hosts);
    QVERIFY(downloads_done());
}

void TestHostLists::m17_direct_destinations()
{
    const QStringList listed = {"M17-EMP", "M17-M17", "M17-XOR"};
    // The four extra destinations are sorted in among the listed reflectors, not put in front of
    // them.
    const QStringList direct = {"ALL", "ECHO", "INFO", "M17-EMP", "M17-M17", "M17-XOR", "UNLINK"};
    QVERIFY(seed("http://127.0.0.1:9"));
    {
        Corvantis c;
        c.process_mode_change("M17");
        QCOMPARE(c.get_hosts(), listed);
        // Unlike custom hosts, this switch changes the list on offer at once, in both directions,
        // with no mode change in between.
        c.set_mmdvm_direct(true);
        QCOMPARE(c.get_hosts(), direct);
        c.set_mmdvm_direct(false);
        QCOMPARE(c.get_hosts(), listed);
        QVERIFY(downloads_done());
    }
    // Without the list file nothing is offered, destinations included.
    QVERIFY(seed("http://127.0.0.1:9", {"DMRIDs.dat", "NXDN.csv"}));
    Corvantis c;
    // Here the flag is set before the mode is chosen, so the load itself runs with it on and still
    // has to give an empty list.
    c.set_mmdvm_direct(true);
    c.process_mode_change("M17");
    QCOMPARE(c.get_hosts(), QStringList());
    QVERIFY(downloads_done());
}

// A missing list is asked for once; when it arrives it is loaded if its mode
// is the current one, and otherwise only logged.
void TestHostLists::missing_list_fetched_and_loaded_when_current()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.serve_folder("/ar-dns", QStringLiteral(LISTS_FIXTURES));
    // Set before the controller exists, because its start-up check already asks for the missing
    // P25 list.
    server.set_behaviour("/ar-dns/P25Hosts.txt", HttpServer::Stall);
    QStringList present = all_files();
    present.removeAll("dplus.txt");
    present.removeAll("P25Hosts.txt");
    QVERIFY(seed(server.base_url(), present, "MODE=REF\n"));
    // The limits are static and not tied to a controller, so they are set before the constructor
    // starts its downloads and put back at the end.
    HttpManager::set_limits(500, 0, 0);
    {
        Corvantis c;
        QSignalSpy log(&c, &Corvantis::update_log);
        QCOMPARE(c.get_mode(), QString("REF"));
        QVERIFY(testenv::wait_until([&] { return log.size() >= 1; }));
        QCOMPARE(texts(log), QStringList{"Updated dplus.txt"});
        QCOMPARE(c.get_hosts(), (QStringList{"# not a comment", "REF001", "REF002", "REF006"}));
        // Start-up and the stored mode's load asked for the same list once.
        QCOMPARE(server.hits("/ar-dns/dplus.txt"), 1);
        QVERIFY(downloads_done());
        // This one request comes from the start-up check, as P25 has not been the current mode
        // yet.
        QCOMPARE(server.hits("/ar-dns/P25Hosts.txt"), 1);

        // P25 stalls: the map stays empty, asking again while the first is
        // running starts no second download.
        c.process_mode_change("P25");
        QCOMPARE(c.get_hosts(), QStringList());
        c.process_mode_change("P25");
        QVERIFY(downloads_done());
        // Two in all: the start-up request, which had finished, and one for the pair of mode
        // changes, the second of which found a download running.
        QCOMPARE(server.hits("/ar-dns/P25Hosts.txt"), 2);
        QVERIFY(!QFile::exists(listed("P25Hosts.txt")));

        // A list of another mode arriving is only logged.
        QFile::remove(listed("dplus.txt"));
        // With DMR current, the REF list that arrives next must leave the hosts on offer alone.
        c.process_mode_change("DMR");
        const QStringList dmr = c.get_hosts();
        c.download_file("/dplus.txt");
        // The failed P25 downloads must not have logged anything here, or this wait would end
        // before dplus.txt has arrived.
        QVERIFY(testenv::wait_until([&] { return log.size() >= 2; }));
        QCOMPARE(log.last().at(0).toString(), QString("Updated dplus.txt"));
        QCOMPARE(c.get_hosts(), dmr);
        QVERIFY(downloads_done());
    }
    HttpManager::set_limits(0, 0, 0);
}

void TestHostLists::update_hosts_refetches_host_lists_only()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.serve_folder("/ar-dns", QStringLiteral(LISTS_FIXTURES));
    // This path is served on its own in place of the fixture copy. REF777 is not in the seeded
    // file, so seeing it proves that the new copy was loaded.
    server.serve("/ar-dns/dplus.txt", "REF777\t10.7.7.7\n");
    QVERIFY(seed(server.base_url()));
    Corvantis c;
    c.process_mode_change("REF");
    QVERIFY(downloads_done());
    // The baseline: with every list present nothing has been asked for, so all later requests
    // belong to the refresh.
    QVERIFY(server.requests().isEmpty());
    QSignalSpy log(&c, &Corvantis::update_log);
    c.update_host_files();
    // One log line for each of the nine host lists.
    QVERIFY(testenv::wait_until([&] { return log.size() >= 9; }));
    QVERIFY(downloads_done());
    QStringList expected;
    for (const QString &f : host_files()) {
        expected << "/ar-dns/" + f;
    }
    // The downloads may reach the server in any order, so both sides are sorted. Equality then
    // also rules out a list asked for twice and a request for the id lists.
    QStringList asked = server.requests();
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
    // The current mode's list is loaded again on arrival.
    QCOMPARE(c.get_hosts(), QStringList{"REF777"});
    // The refresh flag is cleared: a second check fetches nothing.
    c.check_host_files();
    QVERIFY(downloads_done());
    // Still the nine requests of the refresh.
    QCOMPARE(server.requests().size(), 9);
}

CORVANTIS_GUILESS_TEST_MAIN(TestHostLists)
#include "tst_hostlists.moc"
