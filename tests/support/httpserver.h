// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP/1.1 server on 127.0.0.1 for download and form tests. It runs
// on the test's thread (wait with testenv::wait_until so it can answer),
// serves bodies by path to GET and POST alike, answers 404 for anything
// else, and can misbehave per path: drop the connection half-way through the
// body, stall without answering, or answer 500. Every request is recorded
// whole: method, target, headers and body.
#ifndef CORVANTIS_HTTPSERVER_H
#define CORVANTIS_HTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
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
    enum Behaviour { Serve, NotFound, Drop, Stall, ServerError };

    struct Request {
        QByteArray method;
        QString path;   // query dropped
        QString target; // as sent, query included
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;
        // The value of a header (name in lower case), empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    // Listens on a free port of 127.0.0.1, or of another local address.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost);
    // "http://<address>:<port>"
    QString base_url() const;

    void serve(const QString &path, const QByteArray &body);
    // Serves every file of a folder under prefix + "/" + its name.
    void serve_folder(const QString &prefix, const QString &folder);
    void set_behaviour(const QString &path, Behaviour b);
    // One more header line ("Name: value") in the answers for a path.
    void add_header(const QString &path, const QByteArray &line);

    // Paths requested so far (query dropped), in order, and how often one
    // was asked for.
    QStringList requests() const { return m_requests; }
    int hits(const QString &path) const { return m_requests.count(path); }
    int open_connections() const { return m_sockets.size(); }
    // Every request so far, in order.
    QList<Request> recorded() const { return m_recorded; }

private:
    void read_request(QTcpSocket *s);
    void answer(QTcpSocket *s, const QString &path);

    QTcpServer *m_server = nullptr;
    QHash<QString, QByteArray> m_bodies;
    QHash<QString, Behaviour> m_behaviour;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QSet<QTcpSocket *> m_sockets;
    QHash<QString, QByteArray> m_extra_headers;
    QStringList m_requests;
    QList<Request> m_recorded;
};

#endif // CORVANTIS_HTTPSERVER_H
