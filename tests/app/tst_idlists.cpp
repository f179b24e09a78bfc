// SPDX-License-Identifier: GPL-3.0-or-later
// Id lists: both file formats line by line, the bounded line reader, and
// the controller's id maps as connect sees them.
#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

#include "corvantis.h"
#include "httpserver.h"
#include "idlists.h"
#include "listreader.h"
#include "listtest.h"
#include "testenv.h"

using namespace listtest;

namespace {

// A template, so that it takes the results of both parsers whatever integer type they use for the
// id; uint() brings it to the type of the test column. Id and text are compared only when the line
// is used.
template <typename Result>
void compare_id(const Result &r, bool used, uint id, const QString &text)
{
    QCOMPARE(r.has_value(), used);
    if (r) {
        QCOMPARE(uint(r->first), id);
        QCOMPARE(r->second, text);
    }
}

} // namespace

// The line parsers and the reader are tested on their own, from tables. The last three tests go
// through a Corvantis and cannot see its maps, so they probe them with id_accepted(), which needs
// callsign and id to match.
class TestIdLists : public QObject
{
    Q_OBJECT
private slots:
    void dmr_line_data();
    void dmr_line();
    void nxdn_line_data();
    void nxdn_line();
    void reader_data();
    void reader();
    void loaded_at_start();
    void missing_lists_fetched_and_parsed();
    void parse_adds_to_the_map();
};

void TestIdLists::dmr_line_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("used");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("text");
    // The name is added only when there are exactly three fields. With four, as in the next row,
    // the text is the callsign alone.
    QTest::newRow("three fields") << "1234567 N0CALL John" << true << 1234567u << "N0CALL - John";
    QTest::newRow("four fields") << "1234567 N0CALL John Smith" << true << 1234567u << "N0CALL";
    QTest::newRow("two fields") << "1234567 N0CALL" << true << 1234567u << "N0CALL";
    QTest::newRow("one field") << "1234567" << false << 0u << "";
    QTest::newRow("empty") << "" << false << 0u << "";
    QTest::newRow("comment") << "#1234567 N0CALL John" << false << 0u << "";
    // The comment test sees the raw first character. After a blank, #1 is read as an id, is no
    // number and becomes 0, but the line is still used.
    QTest::newRow("blank before #") << " #1 N0CALL" << true << 0u << "N0CALL";
    QTest::newRow("tabs and blanks") << "\t3120001 \t W1ABC\tAnn  " << true << 3120001u
                                     << "W1ABC - Ann";
    QTest::newRow("id not a number") << "abc BADID Name" << true << 0u << "BADID - Name";
    // 4294967296 is 2^32, one more than 32 bits can hold, so the id becomes 0 as for text that is
    // no number. The next row is the largest id that fits.
    QTest::newRow("id over 32 bits") << "4294967296 BIG" << true << 0u << "BIG";
    QTest::newRow("largest id") << "4294967295 TOP" << true << 4294967295u << "TOP";
    QTest::newRow("callsign too long") << "1 " + QString(65, 'Y') << false << 0u << "";
    QTest::newRow("name too long") << "1 N0CALL " + QString(65, 'Y') << false << 0u << "";
    // The length limit covers only fields that end up in the text. With four fields the name is
    // dropped, so the 500 characters do no harm.
    QTest::newRow("long unused field") << "1 N0CALL John " + QString(500, 'Y') << true << 1u
                                       << "N0CALL";
}

void TestIdLists::dmr_line()
{
    QFETCH(QString, line);
    QFETCH(bool, used);
    QFETCH(uint, id);
    QFETCH(QString, text);
    compare_id(idlists::parse_dmr_line(line), used, id, text);
}

void TestIdLists::nxdn_line_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("used");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("text");
    // NXDN ids keep their low 16 bits: 70000 - 65536 = 4464. The name is never added here, not
    // even with exactly three fields.
    QTest::newRow("cut to 16 bits") << "70000,N0CALL,John" << true << 4464u << "N0CALL";
    QTest::newRow("two fields") << "12345,W1ABC" << true << 12345u << "W1ABC";
    QTest::newRow("more fields") << "12345,W1ABC,Ann,Town" << true << 12345u << "W1ABC";
    QTest::newRow("one field") << "7" << false << 0u << "";
    QTest::newRow("comment") << "#12345,W1ABC" << false << 0u << "";
    QTest::newRow("id not a number") << "x,W1ABC" << true << 0u << "W1ABC";
    // Blanks are simplified over the whole line before it is split at commas. The single blanks
    // next to the commas survive, so the callsign keeps one on each side.
    QTest::newRow("blanks simplified") << "  65535,  W1ABC ,A " << true << 65535u << " W1ABC ";
    QTest::newRow("callsign too long") << "1," + QString(65, 'Y') << false << 0u << "";
}

void TestIdLists::nxdn_line()
{
    QFETCH(QString, line);
    QFETCH(bool, used);
    QFETCH(uint, id);
    QFETCH(QString, text);
    compare_id(idlists::parse_nxdn_line(line), used, id, text);
}

void TestIdLists::reader_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");
    // Built from the reader's own constant, so the rows stay at the edge if the limit changes.
    const QByteArray limit(listreader::MAX_LINE_BYTES, 'a');
    // A CR before the line feed is removed, an empty line is delivered as such, and the last line
    // needs no line end.
    QTest::newRow("line ends") << QByteArray("a\nb\r\n\nc") << QStringList{"a", "b", "", "c"};
    QTest::newRow("line at the limit") << limit + "\nz\n" << QStringList{QString(limit), "z"};
    // An over-long line is dropped whole, not cut, and reading goes on after its line end.
    QTest::newRow("line one over") << limit + "b\nz\n" << QStringList{"z"};
    // The line end does not count towards the limit: with CRLF the line is two bytes longer in the
    // file and still accepted.
    QTest::newRow("CRLF line at the limit") << limit + "\r\nz\r\n" << QStringList{QString(limit), "z"};
    QTest::newRow("CRLF line one over") << limit + "b\r\nz\r\n" << QStringList{"z"};
    QTest::newRow("CRLF line two over") << limit + "bc\r\nz\r\n" << QStringList{"z"};
    QTest::newRow("very long line") << QByteArray(100000, 'q') + "\nz" << QStringList{"z"};
    // An over-long line that the end of the data cuts off is dropped too, with no partial line
    // delivered.
    QTest::newRow("long last line") << "y\n" + QByteArray(5000, 'q') << QStringList{"y"};
    QTest::newRow("UTF-8") << QByteArray("\xc3\xa9t\xc3\xa9\n") << QStringList{"\u00e9t\u00e9"};
    // Each invalid byte becomes one replacement character; the line is kept.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe x\nok\n")
                                   << QStringList{"\ufffd\ufffd x", "ok"};
    // The length is given because the literal would otherwise end at the NUL: a, NUL, b, line
    // feed, c, line feed are 6 bytes.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\nc\n", 6) << QStringList{QString("a") + QChar(0) + "b", "c"};
}

void TestIdLists::reader()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, lines);
    QBuffer b(&data);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QStringList got;
    QString line;
    // False means the end of the data. A dropped line must not return it, or the lines behind it
    // would be lost.
    while (listreader::read_line(b, &line)) {
        got << line;
    }
    QCOMPARE(got, lines);
}

// Connect accepts a callsign and id only when the DMR id list pairs them.
void TestIdLists::loaded_at_start()
{
    HttpServer server;
    QVERIFY(server.listen());
    QVERIFY(seed(server.base_url()));
    Corvantis c;
    QVERIFY(id_accepted(c, "N0CALL", "1234567"));
    QVERIFY(id_accepted(c, "N0CALL2", "1234568"));
    QVERIFY(id_accepted(c, "W1ABC", "3120001"));
    // Callsign and id are both in the list, but on different lines.
    QVERIFY(!id_accepted(c, "N0CALL", "1234568"));
    QVERIFY(!id_accepted(c, "W1LONG", "3120003")); // its line is over-long
    QVERIFY(!id_accepted(c, "n0call", "1234567"));
    QVERIFY(downloads_done());
    QVERIFY(server.requests().isEmpty());
}

void TestIdLists::missing_lists_fetched_and_parsed()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.serve_folder("/ar-dns", QStringLiteral(LISTS_FIXTURES));
    // Only the host lists are laid down, so both id lists are missing at the start.
    QVERIFY(seed(server.base_url(), host_files()));
    Corvantis c;
    QSignalSpy log(&c, &Corvantis::update_log);
    // Asked before the event loop has run, so the download cannot have arrived and the map is
    // still empty.
    QVERIFY(!id_accepted(c, "N0CALL", "1234567"));
    QVERIFY(testenv::wait_until([&] { return log.size() >= 2; }));
    QVERIFY(downloads_done());
    QStringList got = texts(log).filter("Updated");
    got.sort();
    QCOMPARE(got, (QStringList{"Updated DMRIDs.dat", "Updated NXDN.csv"}));
    QCOMPARE(server.hits("/ar-dns/DMRIDs.dat"), 1);
    QCOMPARE(server.hits("/ar-dns/NXDN.csv"), 1);
    // The arriving file is parsed into the running controller; no restart is needed.
    QVERIFY(id_accepted(c, "N0CALL", "1234567"));
    QCOMPARE(read(listed("DMRIDs.dat")), read(fixture("DMRIDs.dat")));
}

// A refresh replaces the files; the new copy adds and replaces ids, and ids
// it no longer has keep their text.
void TestIdLists::parse_adds_to_the_map()
{
    HttpServer server;
    QVERIFY(server.listen());
    // Against the seeded list, 1234567 gets a new callsign, 3333333 is new, and 1234568 is absent.
    server.serve("/ar-dns/DMRIDs.dat", "1234567 K1NEW New\n3333333 K3ADD Added\n");
    server.serve("/ar-dns/NXDN.csv", "1,K1NEW\n");
    QVERIFY(seed(server.base_url()));
    Corvantis c;
    QSignalSpy log(&c, &Corvantis::update_log);
    // One call refreshes both id lists, hence the two log lines awaited below.
    c.update_dmr_ids();
    QVERIFY(testenv::wait_until([&] { return log.size() >= 2; }));
    QVERIFY(downloads_done());
    QCOMPARE(read(listed("DMRIDs.dat")), QByteArray("1234567 K1NEW New\n3333333 K3ADD Added\n"));
    QCOMPARE(read(listed("NXDN.csv")), QByteArray("1,K1NEW\n"));
    QVERIFY(id_accepted(c, "K1NEW", "1234567"));
    // The new text has replaced the old one; an id has one callsign at a time.
    QVERIFY(!id_accepted(c, "N0CALL", "1234567"));
    QVERIFY(id_accepted(c, "K3ADD", "3333333"));
    // Not in the new file, so this pair can only come from the list loaded at the start.
    QVERIFY(id_accepted(c, "N0CALL2", "1234568"));
}

CORVANTIS_GUILESS_TEST_MAIN(TestIdLists)
#include "tst_idlists.moc"
