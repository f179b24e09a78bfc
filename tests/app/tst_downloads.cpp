// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads against a local HTTP server: the lists missing at start, a
// refresh that fails in every way the network or the disk can fail (the
// previous copy must stay intact), and downloads from a typed URL.
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include "corvantis.h"
#include "httpmanager.h"
#include "httpserver.h"
#include "listtest.h"
#include "testenv.h"

using namespace listtest;

namespace {

// Files in the configuration folder other than the settings file.
QStringList folder_files()
{
    // Hidden files are included so that a leftover temporary file with a leading dot is noticed as
    // well.
    QStringList files = QDir(testenv::config_folder()).entryList(QDir::Files | QDir::Hidden);
    files.removeAll("corvantis.ini");
    files.sort();
    return files;
}

} // namespace

// Each test starts its own HttpServer and seeds the configuration with its address. Log lines show
// what succeeded, the server's request list shows what was asked for, and the folder contents show
// what was kept.
class TestDownloads : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void missing_lists_fetched_at_start();
    void request_path();
    void failed_refresh_keeps_lists_data();
    void failed_refresh_keeps_lists();
    void url_download_data();
    void url_download();
};

void TestDownloads::cleanup()
{
    // Limits and write failure are static settings of HttpManager, so without this they would
    // carry over into the next row. failed_refresh_keeps_lists also calls cleanup itself, before
    // its second start.
    HttpManager::set_limits(0, 0, 0);
    HttpManager::set_fail_writes(false);
}

void TestDownloads::missing_lists_fetched_at_start()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.serve_folder("/ar-dns", QStringLiteral(LISTS_FIXTURES));
    QVERIFY(seed(server.base_url(), {}, "MODE=DMR\n"));
    Corvantis c;
    QSignalSpy log(&c, &Corvantis::update_log);
    // The downloads have not been handled yet, so the host list is still empty. It fills once the
    // DMR list has arrived, which is checked further down.
    QCOMPARE(c.get_hosts(), QStringList());
    QVERIFY(testenv::wait_until([&] { return log.size() >= 11; }));
    QVERIFY(downloads_done());
    QStringList expected;
    for (const QString &f : all_files()) {
        expected << "Updated " + f;
        QCOMPARE(read(listed(f)), read(fixture(f)));
    }
    // Downloads may finish in any order, so both lists are sorted before they are compared.
    QStringList got = texts(log);
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
    // Eleven requests, though the stored mode's load asked for its list too.
    QCOMPARE(server.requests().size(), 11);
    QCOMPARE(c.get_hosts(), (QStringList{"BM_2341_UK", "BM_3102_US", "TGIF_Network"}));
    // The folder holds exactly the expected lists, so no temporary file was left behind.
    QCOMPARE(folder_files(), [] {
        QStringList f = all_files();
        f.sort();
        return f;
    }());
}

// The base address, then "/ar-dns", then the name; a base with a path of its
// own keeps it.
void TestDownloads::request_path()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.serve("/mirror/ar-dns/NXDN.csv", "1,K1ABC\n");
    QVERIFY(seed(server.base_url() + "/mirror"));
    Corvantis c;
    QSignalSpy log(&c, &Corvantis::update_log);
    c.update_nxdn_ids();
    QVERIFY(testenv::wait_until([&] { return log.size() >= 1; }));
    QCOMPARE(log.at(0).at(0).toString(), QString("Updated NXDN.csv"));
    // Exactly one request: refreshing the NXDN ids does not fetch the DMR list, and the seeded
    // lists are not fetched again at start.
    QCOMPARE(server.requests(), QStringList{"/mirror/ar-dns/NXDN.csv"});
    QCOMPARE(read(listed("NXDN.csv")), QByteArray("1,K1ABC\n"));
    QVERIFY(downloads_done());
}

void TestDownloads::failed_refresh_keeps_lists_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fail_write");
    QTest::addColumn<int>("idle_ms");
    QTest::addColumn<int>("total_ms");
    QTest::addColumn<qint64>("max_bytes");
    // The body gives id 1234567 to another call sign. If a failed download were taken over after
    // all, the later check of N0CALL with that id would fail.
    const QByteArray ids = "1234567 K1NEW New\n";
    QTest::newRow("404") << int(HttpServer::NotFound) << ids << false << 0 << 0 << qint64(0);
    QTest::newRow("dropped half-way") << int(HttpServer::Drop) << ids << false << 0 << 0
                                      << qint64(0);
    // Each of the two stall rows sets just one limit, so it is clear which one ended the download.
    QTest::newRow("stalled, idle time-out") << int(HttpServer::Stall) << ids << false << 300
                                            << 0 << qint64(0);
    QTest::newRow("stalled, total time-out") << int(HttpServer::Stall) << ids << false << 0
                                             << 300 << qint64(0);
    QTest::newRow("disk write fails") << int(HttpServer::Serve) << ids << true << 0 << 0
                                      << qint64(0);
    // A complete reply without content counts as a failure too; otherwise it would wipe the list.
    QTest::newRow("empty body") << int(HttpServer::Serve) << QByteArray() << false << 0 << 0
                                << qint64(0);
    // 4096 bytes against a limit of 1000.
    QTest::newRow("too large") << int(HttpServer::Serve) << QByteArray(4096, '1') << false << 0
                               << 0 << qint64(1000);
}

// "Update ID files" whose downloads fail leaves both lists byte for byte,
// the maps as they were, no temporary file and no log line; so a later
// start still has its lists.
void TestDownloads::failed_refresh_keeps_lists()
{
    QFETCH(int, behaviour);
    QFETCH(QByteArray, body);
    QFETCH(bool, fail_write);
    QFETCH(int, idle_ms);
    QFETCH(int, total_ms);
    QFETCH(qint64, max_bytes);
    HttpServer server;
    QVERIFY(server.listen());
    // update_dmr_ids refreshes both id lists, so both paths have to fail in the same way.
    for (const char *f : {"/ar-dns/DMRIDs.dat", "/ar-dns/NXDN.csv"}) {
        server.serve(f, body);
        server.set_behaviour(f, HttpServer::Behaviour(behaviour));
    }
    QVERIFY(seed(server.base_url()));
    HttpManager::set_limits(idle_ms, total_ms, max_bytes);
    HttpManager::set_fail_writes(fail_write);
    {
        Corvantis c;
        QSignalSpy log(&c, &Corvantis::update_log);
        c.update_dmr_ids();
        // Waiting for both requests proves that the downloads were really tried and that the lists
        // did not survive merely because nothing was asked for.
        QVERIFY(testenv::wait_until([&] { return server.requests().size() == 2; }));
        QVERIFY(downloads_done(behaviour == HttpServer::Stall ? 5000 : 10000));
        QCOMPARE(texts(log), QStringList());
        QCOMPARE(read(listed("DMRIDs.dat")), read(fixture("DMRIDs.dat")));
        QCOMPARE(read(listed("NXDN.csv")), read(fixture("NXDN.csv")));
        // This checks the maps in memory, while the comparisons above check the files on disk.
        QVERIFY(id_accepted(c, "N0CALL", "1234567"));
        QCOMPARE(folder_files(), [] {
            QStringList f = all_files();
            f.sort();
            return f;
        }());
    }
    // The limits and the write failure are lifted first, so the second controller starts under
    // normal conditions and has to accept the id from the files that were kept.
    cleanup();
    Corvantis next;
    QVERIFY(id_accepted(next, "N0CALL", "1234567"));
    QVERIFY(downloads_done());
}

void TestDownloads::url_download_data()
{
    QTest::addColumn<QString>("url"); // "@" stands for the server's base address
    QTest::addColumn<QString>("saved"); // empty: refused, nothing saved
    // A name with an underscore is accepted only if it starts with "vocoder_"; a name without one
    // is accepted as it is.
    QTest::newRow("vocoder file") << "@/files/vocoder_dmr.bin" << "vocoder_dmr.bin";
    QTest::newRow("no underscore") << "@/files/plain.bin" << "plain.bin";
    QTest::newRow("query not in the name") << "@/files/plain.bin?x=1" << "plain.bin";
    QTest::newRow("other underscore") << "@/files/other_dmr.bin" << "";
    QTest::newRow("vocoder without _") << "@/files/vocoderx_a.bin" << "";
    // Names that the program uses for its own settings and lists are refused, and "dmrids.DAT"
    // shows that case does not matter.
    QTest::newRow("settings file") << "@/files/corvantis.ini" << "";
    QTest::newRow("id list") << "@/files/DMRIDs.dat" << "";
    QTest::newRow("id list, other case") << "@/files/dmrids.DAT" << "";
    QTest::newRow("host list") << "@/files/M17Hosts-full.csv" << "";
    QTest::newRow("no name") << "@/files/" << "";
    QTest::newRow("dot") << "@/files/." << "";
    QTest::newRow("dot dot") << "@/files/.." << "";
    // The name is judged after decoding: %2E%2E is "..", and x%2Fcorvantis.ini contains a slash.
    QTest::newRow("encoded dot dot") << "@/files/%2E%2E" << "";
    QTest::newRow("encoded slash") << "@/files/x%2Fcorvantis.ini" << "";
    QTest::newRow("ftp") << "ftp://127.0.0.1/files/plain.bin" << "";
    QTest::newRow("file") << "file:///etc/hostname" << "";
    QTest::newRow("no scheme") << "127.0.0.1/files/plain.bin" << "";
}

void TestDownloads::url_download()
{
    QFETCH(QString, url);
    QFETCH(QString, saved);
    HttpServer server;
    QVERIFY(server.listen());
    url.replace("@", server.base_url());
    const QByteArray body = "vocoder image\n";
    // Even the names to be refused are served, so a missing file cannot pass for a refusal. The
    // empty name stands for the bare folder.
    for (const char *f : {"vocoder_dmr.bin", "plain.bin", "other_dmr.bin", "vocoderx_a.bin",
                          "corvantis.ini", "DMRIDs.dat", "dmrids.DAT", "M17Hosts-full.csv", "",
                          ".", "..", "x/corvantis.ini"}) {
        server.serve("/files/" + QString::fromLatin1(f), body);
    }
    QVERIFY(seed(server.base_url()));
    // Taken before the controller exists, so that a refused download can be shown to have left the
    // settings byte for byte.
    const QByteArray ini = read(listed("corvantis.ini"));
    Corvantis c;
    QSignalSpy log(&c, &Corvantis::update_log);
    c.download_file(url, true);
    if (saved.isEmpty()) {
        QVERIFY(downloads_done());
        QCOMPARE(texts(log), QStringList());
        // No request at all means that the URL was refused before anything went over the network.
        QCOMPARE(server.requests(), QStringList());
        QStringList files = all_files();
        files.sort();
        QCOMPARE(folder_files(), files);
        for (const QString &f : all_files()) {
            QCOMPARE(read(listed(f)), read(fixture(f)));
        }
        QCOMPARE(read(listed("corvantis.ini")), ini);
        return;
    }
    QVERIFY(testenv::wait_until([&] { return log.size() >= 1; }));
    QCOMPARE(texts(log), QStringList{"Downloaded " + saved});
    QCOMPARE(read(listed(saved)), body);
    QVERIFY(downloads_done());
    // Nothing parsed: the id lists are as they were.
    QVERIFY(id_accepted(c, "N0CALL", "1234567"));
}

CORVANTIS_GUILESS_TEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
