// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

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
        s->disconnect(this);
        s->abort();
    }
}

bool HttpServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString HttpServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void HttpServer::serve(const QString &path, const QByteArray &body)
{
    m_bodies[path] = body;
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

void HttpServer::read_request(QTcpSocket *s)
{
    QByteArray &buf = m_pending[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QList<QByteArray> first = buf.left(buf.indexOf("\r\n")).split(' ');
    QString path = first.size() > 1 ? QString::fromUtf8(first[1]) : QString();
    path = path.left(path.indexOf(QLatin1Char('?')));
    buf.clear();
    m_requests.append(path);

    Behaviour b = m_behaviour.value(path, m_bodies.contains(path) ? Serve : NotFound);
    if (b != NotFound && !m_bodies.contains(path)) {
        m_bodies[path] = QByteArray(4096, 'x');
    }
    const QByteArray body = m_bodies.value(path);
    switch (b) {
    case Stall:
        return;
    case NotFound: {
        const QByteArray msg = "not found\n";
        s->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(msg.size()) + "\r\nConnection: close\r\n\r\n" + msg);
        s->disconnectFromHost();
        return;
    }
    case Drop:
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                 body.left(body.size() / 2));
        s->flush();
        s->waitForBytesWritten(1000);
        m_sockets.remove(s);
        m_pending.remove(s);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        return;
    case Serve:
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
        return;
    }
}
