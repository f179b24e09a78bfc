// SPDX-License-Identifier: GPL-3.0-or-later
// FakePeer: a scripted UDP peer on the loopback for the protocol-client tests.
// It listens on 127.0.0.1 or a chosen loopback address (port chosen by the
// system unless given), records every datagram
// with its sender and arrival time, answers by script, and owns a second
// socket on 127.0.0.2 that sends look-alike datagrams from a foreign address.
#ifndef CORVANTIS_FAKEPEER_H
#define CORVANTIS_FAKEPEER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QUdpSocket;

class FakePeer : public QObject
{
    Q_OBJECT
public:
    struct Datagram {
        QByteArray data;
        QHostAddress sender;
        quint16 port = 0;
        qint64 arrival_ns = 0; // on the peer's clock (clock())
    };
    // A script sees each datagram and returns the replies to send back to its
    // sender (none for an empty list).
    using Script = std::function<QList<QByteArray>(const QByteArray &)>;

    explicit FakePeer(QObject *parent = nullptr);
    // Listens on addr:port (port 0: chosen by the system). The port is not
    // shared: a bind that another socket holds fails, and ok() says so.
    FakePeer(const QHostAddress &addr, quint16 port, QObject *parent = nullptr);
    ~FakePeer() override;

    // A peer on `port` of a loopback address 127.0.N.1 no other socket holds
    // it on (never 127.0.0.1 or 127.0.0.2); N starts from the process id, so
    // test programs running side by side do not meet. Null when none is free.
    static std::unique_ptr<FakePeer> on_free_loopback(quint16 port);

    // True when both sockets are bound.
    bool ok() const;
    QHostAddress address() const { return m_address; }
    quint16 port() const;

    void set_script(Script s) { m_script = std::move(s); }
    // Adds a rule: a datagram starting with `prefix` (and of `size` bytes when
    // size >= 0) is answered with `reply`. Rules are tried after the script.
    void reply_to(const QByteArray &prefix, const QByteArray &reply, int size = -1);

    // Sends to the client (the sender of the latest datagram, or `to`/`port`).
    bool send(const QByteArray &d);
    bool send_to(const QByteArray &d, const QHostAddress &to, quint16 port);
    // Sends from the foreign address 127.0.0.2 to the client.
    bool send_foreign(const QByteArray &d);
    QHostAddress client_address() const { return m_client; }
    quint16 client_port() const { return m_client_port; }

    const QList<Datagram> &received() const { return m_received; }
    // The received datagrams starting with `prefix`.
    QList<Datagram> received(const QByteArray &prefix) const;
    int count(const QByteArray &prefix) const { return static_cast<int>(received(prefix).size()); }
    void clear() { m_received.clear(); }
    // Runs the event loop until `n` datagrams starting with `prefix` have
    // arrived in all, or `ms` passed.
    bool wait_for(const QByteArray &prefix, int n = 1, int ms = 5000);
    // Datagrams that reached the foreign socket (none expected in most tests).
    int foreign_received() const { return m_foreign_count; }
    const QElapsedTimer &clock() const { return m_clock; }

signals:
    void datagram(const QByteArray &data);

private slots:
    void read_pending();
    void read_foreign();

private:
    struct Rule {
        QByteArray prefix;
        QByteArray reply;
        int size;
    };
    QHostAddress m_address;
    QUdpSocket *m_sock = nullptr;
    QUdpSocket *m_foreign = nullptr;
    Script m_script;
    QList<Rule> m_rules;
    QList<Datagram> m_received;
    QHostAddress m_client;
    quint16 m_client_port = 0;
    int m_foreign_count = 0;
    QElapsedTimer m_clock;
};

#endif // CORVANTIS_FAKEPEER_H
