// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP/1.1 server on 127.0.0.1 for download tests. It runs on the
// test's thread (wait with testenv::wait_until so it can answer), serves
// bodies by path, answers 404 for anything else, and can misbehave per
// path: drop the connection half-way through the body, or stall without
// answering.
#ifndef CORVANTIS_HTTPSERVER_H
#define CORVANTIS_HTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

class HttpServer : public QObject
{
    Q_OBJECT
public:
    enum Behaviour { Serve, NotFound, Drop, Stall };

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    // Listens on a free port of 127.0.0.1.
    bool listen();
    // "http://127.0.0.1:<port>"
    QString base_url() const;

    void serve(const QString &path, const QByteArray &body);
    // Serves every file of a folder under prefix + "/" + its name.
    void serve_folder(const QString &prefix, const QString &folder);
    void set_behaviour(const QString &path, Behaviour b);

    // Paths requested so far (query dropped), in order, and how often one
    // was asked for.
    QStringList requests() const { return m_requests; }
    int hits(const QString &path) const { return m_requests.count(path); }
    int open_connections() const { return m_sockets.size(); }

private:
    void read_request(QTcpSocket *s);

    QTcpServer *m_server = nullptr;
    QHash<QString, QByteArray> m_bodies;
    QHash<QString, Behaviour> m_behaviour;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QSet<QTcpSocket *> m_sockets;
    QStringList m_requests;
};

#endif // CORVANTIS_HTTPSERVER_H
