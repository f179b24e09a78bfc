// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Collects the bytes of each connection until a whole request is there, records it, and answers by
// the behaviour and body set for its path. Partial requests are kept per socket and forgotten when
// it disconnects. Everything runs from socket signals, so the owning thread's event loop must turn
// for a client to get an answer. One connection carries one answer, after which the server closes
// it, except for a stalled path.
HttpServer::HttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            m_sockets.insert(s);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read_request(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_sockets.remove(s);
                m_pending.remove(s);
                s->deleteLater();
            });
        }
    });
}

HttpServer::~HttpServer()
{
    for (QTcpSocket *s : std::as_const(m_sockets)) {
        // abort() can emit disconnected, whose handler would remove the socket from the set this
        // loop is walking, so the handlers are cut off first.
        s->disconnect(this);
        s->abort();
    }
}

bool HttpServer::listen(const QHostAddress &address)
{
    return m_server->listen(address, 0);
}

QString HttpServer::base_url() const
{
    return QStringLiteral("http://%1:%2")
        .arg(m_server->serverAddress().toString())
        .arg(m_server->serverPort());
}

void HttpServer::serve(const QString &path, const QByteArray &body)
{
    m_bodies[path] = body;
    // Serving a path again makes it behave normally, so set_behaviour has to come after serve.
    m_behaviour.remove(path);
}

void HttpServer::serve_folder(const QString &prefix, const QString &folder)
{
    const QStringList files = QDir(folder).entryList(QDir::Files);
    for (const QString &name : files) {
        QFile f(folder + "/" + name);
        if (f.open(QIODevice::ReadOnly)) {
            serve(prefix + "/" + name, f.readAll());
        }
    }
}

void HttpServer::set_behaviour(const QString &path, Behaviour b)
{
    m_behaviour[path] = b;
}

void HttpServer::add_header(const QString &path, const QByteArray &line)
{
    m_extra_headers[path] += line + "\r\n";
}

QByteArray HttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first == name) {
            return h.second;
        }
    }
    return QByteArray();
}

// A request is handled once its header and the body its Content-Length
// announces have arrived.
void HttpServer::read_request(QTcpSocket *s)
{
    QByteArray &buf = m_pending[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    Request r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = QString::fromUtf8(first.value(1));
    // Without a query indexOf gives -1, and left(-1) keeps the whole target; "/a?b=1" gives "/a".
    r.path = r.target.left(r.target.indexOf(QLatin1Char('?')));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            r.headers.append({lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed()});
        }
    }
    const qsizetype length = r.header("content-length").toLongLong();
    // With the blank line at offset 40 and a length of 5, the request is complete at 49 bytes. A
    // missing Content-Length reads as 0, so the header alone completes it.
    if (buf.size() < end + 4 + length) {
        return;
    }
    r.body = buf.mid(end + 4, length);
    // Emptied before answer(), which may remove this map entry and leave the reference dangling.
    buf.clear();
    m_requests.append(r.path);
    m_recorded.append(r);
    answer(s, r.path);
}

void HttpServer::answer(QTcpSocket *s, const QString &path)
{
    Behaviour b = m_behaviour.value(path, m_bodies.contains(path) ? Serve : NotFound);
    // A path given a behaviour but no body gets a filler, so Drop has something to cut: it
    // announces 4096 bytes and sends 2048.
    if (b != NotFound && !m_bodies.contains(path)) {
        m_bodies[path] = QByteArray(4096, 'x');
    }
    const QByteArray body = m_bodies.value(path);
    const QByteArray extra = m_extra_headers.value(path);
    switch (b) {
    case Stall:
        // The connection stays open, and counted, until the client gives up.
        return;
    case NotFound:
    case ServerError: {
        const QByteArray status = b == NotFound ? "404 Not Found" : "500 Internal Server Error";
        const QByteArray msg = b == NotFound ? "not found\n" : "server error\n";
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(msg.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" +
                 msg);
        s->disconnectFromHost();
        return;
    }
    case Drop:
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" +
                 body.left(body.size() / 2));
        // abort() throws away unsent data, so the half body must be written out before it.
        s->flush();
        s->waitForBytesWritten(1000);
        // The disconnected handler is detached below, so its bookkeeping is done here by hand.
        m_sockets.remove(s);
        m_pending.remove(s);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        return;
    case Serve:
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" +
                 body);
        s->disconnectFromHost();
        return;
    }
}
