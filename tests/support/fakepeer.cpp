// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakepeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <unistd.h>

// Records what reaches the main socket and answers it, while a second socket sends from another
// address to the same client. Each arriving datagram makes its sender the client, is stored, goes
// through the script and then the rules, and is announced by the signal once the replies are
// written. Sends that name no target return false until a first datagram has come in. Arrival
// depends on the event loop of the owning thread, which wait_for runs itself.
FakePeer::FakePeer(QObject *parent) : FakePeer(QHostAddress(QHostAddress::LocalHost), 0, parent) {}

FakePeer::FakePeer(const QHostAddress &addr, quint16 port, QObject *parent)
    : QObject(parent), m_address(addr)
{
    m_clock.start();
    m_sock = new QUdpSocket(this);
    // Without this a second bind of the same address and port succeeds
    // (SO_REUSEADDR), and two peers would share the datagrams.
    m_sock->bind(addr, port, QAbstractSocket::DontShareAddress);
    connect(m_sock, &QUdpSocket::readyRead, this, &FakePeer::read_pending);
    m_foreign = new QUdpSocket(this);
    m_foreign->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    connect(m_foreign, &QUdpSocket::readyRead, this, &FakePeer::read_foreign);
}

FakePeer::~FakePeer() = default;

std::unique_ptr<FakePeer> FakePeer::on_free_loopback(quint16 port)
{
    // 127.0.N.1 for N in 16..254, starting at a place of the process id's.
    constexpr int first = 16;
    constexpr int count = 239;
    const int start = static_cast<int>(getpid() % 200);
    for (int i = 0; i < count; ++i) {
        // With process id 4321 the start is 121, so N runs from 137 to 254, wraps to 16 at i = 118
        // and ends at 136: each address is tried once.
        const int n = first + (start + i) % count;
        const QHostAddress addr(QStringLiteral("127.0.%1.1").arg(n));
        auto peer = std::make_unique<FakePeer>(addr, port);
        // A peer that failed to bind is destroyed at the end of the pass, which frees its sockets
        // before the next try.
        if (peer->ok()) {
            return peer;
        }
    }
    return nullptr;
}

bool FakePeer::ok() const
{
    return m_sock->state() == QAbstractSocket::BoundState &&
           m_foreign->state() == QAbstractSocket::BoundState;
}

quint16 FakePeer::port() const
{
    return m_sock->localPort();
}

void FakePeer::reply_to(const QByteArray &prefix, const QByteArray &reply, int size)
{
    m_rules.append({prefix, reply, size});
}

bool FakePeer::send(const QByteArray &d)
{
    return send_to(d, m_client, m_client_port);
}

bool FakePeer::send_to(const QByteArray &d, const QHostAddress &to, quint16 port)
{
    if (to.isNull() || port == 0) {
        return false;
    }
    return m_sock->writeDatagram(d, to, port) == d.size();
}

bool FakePeer::send_foreign(const QByteArray &d)
{
    if (m_client.isNull() || m_client_port == 0) {
        return false;
    }
    // The client may have bound the IPv6 any-address; reach it over IPv4.
    QHostAddress to = m_client;
    bool v4 = false;
    const quint32 a = to.toIPv4Address(&v4);
    if (v4) {
        to = QHostAddress(a);
    }
    return m_foreign->writeDatagram(d, to, m_client_port) == d.size();
}

QList<FakePeer::Datagram> FakePeer::received(const QByteArray &prefix) const
{
    QList<Datagram> out;
    for (const Datagram &d : m_received) {
        if (d.data.startsWith(prefix)) {
            out.append(d);
        }
    }
    return out;
}

bool FakePeer::wait_for(const QByteArray &prefix, int n, int ms)
{
    QDeadlineTimer deadline(ms);
    // Datagrams from before the call count too, so waiting for a further one takes a higher n or a
    // clear() first.
    while (count(prefix) < n) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (count(prefix) < n) {
            QThread::usleep(200);
        }
    }
    return true;
}

void FakePeer::read_pending()
{
    while (m_sock->hasPendingDatagrams()) {
        Datagram d;
        d.data.resize(qMax<qint64>(m_sock->pendingDatagramSize(), 0));
        const qint64 n = m_sock->readDatagram(d.data.data(), d.data.size(), &d.sender, &d.port);
        if (n < 0) {
            return;
        }
        d.arrival_ns = m_clock.nsecsElapsed();
        d.data.resize(n);
        // Set before the script runs, so a script that calls send() already reaches this sender.
        m_client = d.sender;
        m_client_port = d.port;
        m_received.append(d);
        QList<QByteArray> replies;
        if (m_script) {
            replies = m_script(d.data);
        }
        // Every matching rule adds its reply, in the order added: "ABCD" is answered by rules for
        // "AB" and for "ABC".
        for (const Rule &r : m_rules) {
            if (d.data.startsWith(r.prefix) && (r.size < 0 || d.data.size() == r.size)) {
                replies.append(r.reply);
            }
        }
        for (const QByteArray &r : replies) {
            m_sock->writeDatagram(r, d.sender, d.port);
        }
        emit datagram(d.data);
    }
}

void FakePeer::read_foreign()
{
    while (m_foreign->hasPendingDatagrams()) {
        m_foreign->receiveDatagram();
        ++m_foreign_count;
    }
}
