// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's AllStarLink side: the web login against a portal on the
// loopback (form, cookies, the credential taken from the page, failures,
// when a login is and is not needed), and how it meets the IAX client,
// played here by a stand-in that reports what a client would.
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QtTest>

#include <atomic>
#include <optional>

#include "corvantis.h"
#include "httpserver.h"
#include "portal.h"
#include "recorder.h"
#include "testenv.h"

using portal::kLogin;
using portal::kPage;
using portal::set_password;

namespace {

const QByteArray kGoodPage = portal::page_with("CRED-123");

// A client as the controller sees one: it keeps what set_iax_params gave
// it, reports link-up once the host is looked up, and on the user text
// "hang up" reports Disconnected, then a record with ping count 99 that
// marks the end of its reports.
class StandIn : public Mode
{
    Q_OBJECT
public:
    explicit StandIn(const QString &protocol) : Mode(protocol) { ++s_made; }
    void set_iax_public_account(const QString &user, const QString &password) override
    {
        s_public_account = {user, password};
    }
    void set_iax_params(QString user, QString password, QString credential, QString node,
                        QString host, int port) override
    {
        // The public account is known by then.
        s_iax_params = QStringList{user, password, credential, node, host, QString::number(port)} +
                       s_public_account;
    }
    void hostname_lookup(QHostInfo) override
    {
        MODEINFO r = modeinfo();
        r.status = Connected;
        emit update(r);
    }
    void usrtxt_changed(QString s) override
    {
        if (s != QLatin1String("hang up")) {
            return;
        }
        MODEINFO r = modeinfo();
        r.status = Disconnected;
        emit update(r);
        r.ping_count = 99;
        emit update(r);
    }
    static Mode *make_iax() { return new StandIn("IAX"); }
    static Mode *make_ref() { return new StandIn("REF"); }

    // Written on the GUI thread: the public account and the parameters, in
    // that order.
    static QStringList s_public_account;
    static QStringList s_iax_params;
    static std::atomic<int> s_made;

public slots:
    void send_dtmf(QByteArray) {}
};

QStringList StandIn::s_public_account;
QStringList StandIn::s_iax_params;
std::atomic<int> StandIn::s_made{0};

// The stand-in serves a protocol for one test.
struct StandInClient {
    StandInClient(const QString &protocol, Mode::Creator make) : m_protocol(protocol)
    {
        StandIn::s_iax_params.clear();
        StandIn::s_public_account.clear();
        StandIn::s_made = 0;
        Mode::replace_client(protocol, make);
    }
    ~StandInClient() { Mode::replace_client(m_protocol, nullptr); }
    QString m_protocol;
};

// Every debug, warning and log line of the run, to look for secrets in.
struct Output {
    Output() { s_previous = qInstallMessageHandler(&Output::handle); }
    ~Output() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static void handle(QtMsgType t, const QMessageLogContext &c, const QString &m)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines << m;
        }
        s_previous(t, c, m);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Station AB1CD in IAX mode on the custom host 12345, the portal at `portal`.
bool seed_iax(const QString &portal, const QByteArray &extra)
{
    return seed_station("IAX", "12345", "", "",
                        "LOCALHOSTS=IAX 12345 127.0.0.1 4569 iaxuser iaxpass\nASLPORTALURL=" +
                            portal.toUtf8() + "\n" + extra);
}

// The requests as "METHOD target".
QStringList requests(const HttpServer &server)
{
    QStringList out;
    for (const HttpServer::Request &r : server.recorded()) {
        out << QString::fromLatin1(r.method) + " " + r.target;
    }
    return out;
}

// An IPv4 address of this machine that is not a loopback address.
QHostAddress lan_address()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
            return a;
        }
    }
    return QHostAddress();
}

const QStringList kLoginRequests = {"POST /portal/login.php",
                                    "GET /portal/webtransceiver.php?node=12345"};

// One test's station: the portal serving `page` (on `address`), the
// configuration for `protocol` (IAX: the portal at `portal` when given, else
// this server; `ini` adds lines), the stand-in client for that protocol, and
// a controller with the ASL password "pw" whose signals are recorded.
struct Station {
    QByteArray ini;
    HttpServer server;
    std::optional<StandInClient> client;
    std::optional<Corvantis> c;
    Recorder r;

    bool start(const QByteArray &page = kGoodPage, const QString &protocol = "IAX",
               const QString &portal = QString(),
               const QHostAddress &address = QHostAddress::LocalHost)
    {
        if (!server.listen(address)) {
            return false;
        }
        portal::serve(server, page);
        const bool iax = protocol == QLatin1String("IAX");
        const QString url = portal.isEmpty() ? server.base_url() : portal;
        if (!(iax ? seed_iax(url, ini)
                  : seed_station("REF", "REF001", "dplus.txt", "REF001\t127.0.0.1\n"))) {
            return false;
        }
        client.emplace(protocol, iax ? &StandIn::make_iax : &StandIn::make_ref);
        c.emplace();
        r.attach(*c);
        return set_password(*c, "pw");
    }
};

} // namespace

class TestAsl : public QObject
{
    Q_OBJECT
private slots:
    void login_then_connect();
    void credential_from_page_data();
    void credential_from_page();
    void login_fails_data();
    void login_fails();
    void second_connect_while_login_runs();
    void stalled_portal_ends_login();
    void public_account_from_settings();
    void hangup_after_link_up_data();
    void hangup_after_link_up();
};

// The form and the cookie, the credential handed to the client, and a
// login only when no credential is held for the current password.
void TestAsl::login_then_connect()
{
    Output output;
    Station s;
    QVERIFY(s.start());
    Corvantis &c = *s.c;
    Recorder &r = s.r;
    const HttpServer &server = s.server;
    // Blanks, "&", "=" and a non-ASCII letter keep the form at two fields.
    QVERIFY(set_password(c, "s3cret pw&x=y\u00e9"));

    c.process_connect();
    // No status while the login runs.
    QCOMPARE(r.statuses(), QString());
    QVERIFY(testenv::wait_until([&] { return r.has("status:2"); }));
    QCOMPARE(requests(server), kLoginRequests);
    const HttpServer::Request post = server.recorded().at(0);
    QCOMPARE(post.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(post.body, QByteArray("user=AB1CD&pass=s3cret%20pw%26x%3Dy%C3%A9"));
    // The page request goes through the same manager, with the login's cookie.
    QVERIFY2(server.recorded().at(1).header("cookie").contains("portal_session=abc123"),
             server.recorded().at(1).header("cookie").constData());
    QCOMPARE(StandIn::s_iax_params,
             (QStringList{"iaxuser", "iaxpass", "CRED-123", "12345", "127.0.0.1", "4569",
                          "vizaduz-public", "vizaduz"}));
    QCOMPARE(r.statuses(), QString("status:1,status:2"));
    QVERIFY(r.has("log:Connecting to 127.0.0.1:4569..."));
    c.process_connect();
    QVERIFY(r.has("log:Disconnected"));

    // Held credential, same password: nothing goes to the portal.
    const int from = int(r.events.size());
    c.process_connect();
    QCOMPARE(r.statuses(from), QString("status:1"));
    QVERIFY(testenv::wait_until([&] { return r.statuses(from) == "status:1,status:2"; }));
    QCOMPARE(server.recorded().size(), 2);
    c.process_connect();

    // A new password logs in again, with that password.
    QVERIFY(set_password(c, "n3wPass"));
    const int again = int(r.events.size());
    c.process_connect();
    QCOMPARE(r.statuses(again), QString());
    QVERIFY(testenv::wait_until([&] { return r.statuses(again) == "status:1,status:2"; }));
    QCOMPARE(requests(server), kLoginRequests + kLoginRequests);
    QCOMPARE(server.recorded().at(2).body, QByteArray("user=AB1CD&pass=n3wPass"));
    c.process_connect();

    // Neither the passwords nor the credential are written anywhere.
    const QStringList written = Output::lines() + r.events;
    for (const char *secret : {"s3cret", "n3wPass", "CRED-123"}) {
        QVERIFY2(written.filter(QLatin1String(secret)).isEmpty(),
                 qPrintable(written.filter(QLatin1String(secret)).join(" | ")));
    }
    QVERIFY(Output::lines().contains("ASL authentication complete"));
}

void TestAsl::credential_from_page_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("credential");
    QTest::newRow("between third and fourth quote")
        << QByteArray("x\ncallingName \"a\" \"CRED\" \"tail\"\n") << "CRED";
    QTest::newRow("to the end of the line")
        << QByteArray("callingName \"a\" \"CRED\nnext \"line\"\n") << "CRED";
    QTest::newRow("line end CR LF") << QByteArray("callingName \"a\" \"CRED\r\nnext\r\n")
                                    << "CRED";
    QTest::newRow("first line counts")
        << QByteArray("callingName \"a\"\"FIRST\"\ncallingName \"a\"\"SECOND\"\n") << "FIRST";
    // A line with fewer than four parts is no credential line.
    QTest::newRow("short line skipped")
        << QByteArray("callingName \"a\"\ncallingName \"a\" \"LATER\"\n") << "LATER";
    QTest::newRow("UTF-8") << QByteArray("callingName \"\"\"K\xc3\xa4y\"") << "K\u00e4y";
}

void TestAsl::credential_from_page()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, credential);
    Station s;
    QVERIFY(s.start(page));
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:2") || s.r.has("status:5"); }));
    QCOMPARE(StandIn::s_iax_params.value(2), credential);
    s.c->process_connect();
}

void TestAsl::login_fails_data()
{
    QTest::addColumn<QString>("portal"); // empty: the server; "lan": it, not on the loopback
    QTest::addColumn<int>("login");      // HttpServer::Behaviour of each step
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");
    const int serve = HttpServer::Serve;
    const int error = HttpServer::ServerError;
    QTest::newRow("login 500") << "" << error << serve << kGoodPage << 1;
    QTest::newRow("page 500") << "" << serve << error << kGoodPage << 2;
    QTest::newRow("page 404") << "" << serve << int(HttpServer::NotFound) << kGoodPage << 2;
    QTest::newRow("no credential line") << "" << serve << serve << QByteArray("<html/>\n") << 2;
    QTest::newRow("name case differs")
        << "" << serve << serve << QByteArray("callingname \"a\" \"CRED\"\n") << 2;
    QTest::newRow("only a short line")
        << "" << serve << serve << QByteArray("callingName \"a\"\n") << 2;
    QTest::newRow("empty credential")
        << "" << serve << serve << QByteArray("callingName \"a\" \"\" x\n") << 2;
    // The password never goes out in the clear, but to the loopback.
    QTest::newRow("http elsewhere") << "lan" << serve << serve << kGoodPage << 0;
    QTest::newRow("other scheme") << "ftp://127.0.0.1" << serve << serve << kGoodPage << 0;
    QTest::newRow("no address") << "https://" << serve << serve << kGoodPage << 0;
}

// Status 5 with "ASL authentication failed" and a log line; nothing is held,
// so the next Connect logs in again; no client is made.
void TestAsl::login_fails()
{
    QFETCH(QString, portal);
    QFETCH(int, login);
    QFETCH(int, page);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QHostAddress address = QHostAddress::LocalHost;
    if (portal == "lan") {
        address = lan_address();
        if (address.isNull()) {
            QSKIP("no local address besides the loopback");
        }
        portal.clear();
    }
    Station s;
    QVERIFY(s.start(body, "IAX", portal, address));
    s.server.set_behaviour(kLogin, HttpServer::Behaviour(login));
    s.server.set_behaviour(kPage, HttpServer::Behaviour(page));
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:5"); }));
    QCOMPARE(s.r.statuses(), QString("status:5"));
    QCOMPARE(s.c->get_error_text(), QString("ASL authentication failed"));
    QCOMPARE(s.r.count("log:ASL authentication failed: .*"), 1);
    QCOMPARE(s.server.recorded().size(), requests);
    QCOMPARE(s.c->findChildren<QNetworkAccessManager *>().size(), 0);
    if (requests > 0) {
        s.c->process_connect();
        QVERIFY(testenv::wait_until([&] { return s.r.count("status:5") == 2; }));
        QCOMPARE(s.server.recorded().size(), 2 * requests);
    }
    QCOMPARE(StandIn::s_made.load(), 0);
}

// Connect pressed again while the login runs starts no second login, whose
// success would tear down the link the first one brought up.
void TestAsl::second_connect_while_login_runs()
{
    Station s;
    QVERIFY(s.start());
    s.c->process_connect();
    s.c->process_connect();
    QCOMPARE(s.c->findChildren<QNetworkAccessManager *>().size(), 1);
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:2"); }));
    QCOMPARE(requests(s.server), kLoginRequests);
    QCOMPARE(s.r.statuses(), QString("status:1,status:2"));
    QCOMPARE(StandIn::s_made.load(), 1);
    s.c->process_connect();
}

// A portal that stops answering ends its login as failed, so a later
// Connect can log in again.
void TestAsl::stalled_portal_ends_login()
{
    Station s;
    QVERIFY(s.start());
    s.server.set_behaviour(kPage, HttpServer::Stall);
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:5"); }, 60000));
    QCOMPARE(s.c->get_error_text(), QString("ASL authentication failed"));
    QCOMPARE(s.c->findChildren<QNetworkAccessManager *>().size(), 0);
    s.server.serve(kPage, kGoodPage);
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:2"); }));
    QCOMPARE(requests(s.server), kLoginRequests + kLoginRequests);
    s.c->process_connect();
}

// The public account is two settings the client is given; the defaults are
// in the first test.
void TestAsl::public_account_from_settings()
{
    Station s;
    s.ini = "ASLPUBLICUSER=  web  user \nASLPUBLICPASSWORD=open\n";
    QVERIFY(s.start());
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:2"); }));
    QCOMPARE(StandIn::s_iax_params.mid(6), (QStringList{"web user", "open"}));
    s.c->process_connect();
}

void TestAsl::hangup_after_link_up_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("statuses");
    // The node's hang-up ends the IAX call; other clients' links end only
    // by the user's disconnect once they are up.
    QTest::newRow("IAX") << "IAX" << "status:1,status:2,status:0";
    QTest::newRow("REF") << "REF" << "status:1,status:2";
}

void TestAsl::hangup_after_link_up()
{
    QFETCH(QString, protocol);
    QFETCH(QString, statuses);
    Station s;
    QVERIFY(s.start(kGoodPage, protocol));
    s.c->process_connect();
    QVERIFY(testenv::wait_until([&] { return s.r.has("status:2"); }));
    s.c->set_usrtxt("hang up");
    QVERIFY(testenv::wait_until(
        [&] { return s.c->get_netstatustxt() == "Connected ping cnt: 99"; }));
    QCOMPARE(s.r.statuses(), statuses);
    QCOMPARE(s.r.has("log:Disconnected"), statuses.endsWith("status:0"));
    if (!s.r.has("log:Disconnected")) {
        s.c->process_connect();
    }
}

CORVANTIS_GUILESS_TEST_MAIN(TestAsl)
#include "tst_asl.moc"
