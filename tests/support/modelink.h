// SPDX-License-Identifier: GPL-3.0-or-later
// ModeLink: a protocol client on its own worker thread, wired to it the way
// the controller wires it (Mode::run_on), with a fake peer on the loopback and
// every status record and output level it emits collected on the test
// thread. For tests that link the modes layer.
#ifndef CORVANTIS_MODELINK_H
#define CORVANTIS_MODELINK_H

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include "fakepeer.h"
#include "mode.h"
#include "testenv.h"

struct ModeLinkOptions {
    QString callsign = QStringLiteral("N0CALL");
    QString refname = QStringLiteral("M17-TST");
    QString vocoder; // serial port of an AMBE dongle, empty for none
    // The host the client links to; the peer listens there.
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    int port = 0;    // the host's port given to the client, 0: the peer's
    char module = 'A';
    QString modem = QString(); // serial port of an MMDVM modem, empty for none
    bool mmdvm_direct = false; // the modem alone, no reflector
    quint32 dmrid = 0;         // the station's DMR id
    quint16 nxdnid = 0;        // the station's NXDN id
    // Runs after init, before the thread starts (set_dmr_params, say).
    std::function<void(Mode *)> configure = nullptr;
};

class ModeLink
{
public:
    using Options = ModeLinkOptions;

    explicit ModeLink(Mode *client, const Options &o = Options()) : peer(o.host, 0), mode(client)
    {
        mode->init(o.callsign, o.dmrid, o.nxdnid, o.module, o.refname, o.host.toString(),
                   o.port != 0 ? o.port : peer.port(), false, o.vocoder, o.modem,
                   QStringLiteral("OS Default"), QStringLiteral("OS Default"), o.mmdvm_direct);
        if (!o.modem.isEmpty()) {
            // A baud rate the port opens with; the other settings do not matter here.
            mode->set_modem_params(115200, 0, 0, 0, 50, 100, 0, 50, 50, 50, 50, 50, 50, 50, 50);
        }
        if (o.configure) {
            o.configure(mode);
        }
        QObject::connect(mode, &Mode::update, &ctx,
                         [this](Mode::MODEINFO i) { updates.append(i); });
        QObject::connect(mode, &Mode::update_output_level, &ctx,
                         [this](unsigned short l) { levels.append(l); });
        QObject::connect(mode, &Mode::update_log, &ctx, [this](QString s) { logs.append(s); });
        mode->run_on(&thread);
        thread.start();
    }
    ~ModeLink() { stop(); }
    ModeLink(const ModeLink &) = delete;
    ModeLink &operator=(const ModeLink &) = delete;

    // Ends the thread: the client's teardown runs as it ends.
    void stop()
    {
        if (thread.isRunning()) {
            thread.quit();
            thread.wait();
        }
    }

    // Runs `f` on the mode thread and waits for it.
    template <typename F> void on_mode(F f)
    {
        QMetaObject::invokeMethod(mode, f, Qt::BlockingQueuedConnection);
    }
    // Starts a local over on the mode thread and ends it there right after
    // the n-th transmitted datagram's update (n = 0: at once), so the next
    // transmit tick sends the terminator whatever the test thread's delay.
    // The update of a received reply (its ping count moves) is no datagram's.
    void release_after(int n)
    {
        auto sent = std::make_shared<int>(0);
        auto ping = std::make_shared<int>(0);
        auto conn = std::make_shared<QMetaObject::Connection>();
        Mode *m = mode;
        on_mode([&] {
            *ping = m->modeinfo().ping_count;
            *conn = QObject::connect(
                m, &Mode::update, m,
                [m, sent, ping, conn, n](Mode::MODEINFO i) {
                    if (i.ping_count != *ping) {
                        *ping = i.ping_count;
                        return;
                    }
                    if (i.stream_state == Mode::TxLocal && ++*sent == n) {
                        m->stop_tx();
                        QObject::disconnect(*conn);
                    }
                },
                Qt::DirectConnection);
            m->start_tx();
            if (n == 0) {
                m->stop_tx();
                QObject::disconnect(*conn);
            }
        });
    }
    Mode::MODEINFO snapshot()
    {
        Mode::MODEINFO info;
        on_mode([&] { info = mode->modeinfo(); });
        return info;
    }
    void call(const char *slot) { QMetaObject::invokeMethod(mode, slot, Qt::QueuedConnection); }
    template <typename T> void call(const char *slot, T arg)
    {
        QMetaObject::invokeMethod(mode, slot, Qt::QueuedConnection,
                                  QArgument<T>(QMetaType::fromType<T>().name(), arg));
    }
    bool wait_update(const std::function<bool(const Mode::MODEINFO &)> &pred, int ms = 5000)
    {
        return testenv::wait_until(
            [&] {
                for (const auto &u : updates) {
                    if (pred(u)) {
                        return true;
                    }
                }
                return false;
            },
            ms);
    }
    // The link request arrived (its datagram begins with `request`); the
    // peer answers `accept` and the link is up once a record says so.
    bool link(const QByteArray &request, const QByteArray &accept)
    {
        if (!peer.wait_for(request)) {
            return false;
        }
        peer.send(accept);
        return wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    // Push-to-talk pressed and released within one slot of the mode thread:
    // the over ends before its first transmit tick.
    void tap_tx()
    {
        on_mode([this] {
            QMetaObject::invokeMethod(mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, true));
            QMetaObject::invokeMethod(mode, "toggle_tx", Qt::DirectConnection, Q_ARG(bool, false));
        });
    }
    // Queued calls reach the mode thread in order: a blocking no-op after
    // them means they have all run.
    void sync() { on_mode([] {}); }
    // Period of the running timer that is not the keepalive, 0 when none
    // runs.
    int rx_period(int keepalive_ms)
    {
        int period = 0;
        on_mode([&] {
            for (QTimer *t : mode->findChildren<QTimer *>()) {
                if (t->isActive() && t->interval() != keepalive_ms) {
                    period = t->interval();
                }
            }
        });
        return period;
    }

    FakePeer peer;
    QThread thread;
    Mode *mode = nullptr;
    QObject ctx;
    QList<Mode::MODEINFO> updates;
    QList<unsigned short> levels;
    QStringList logs;
};

#endif // CORVANTIS_MODELINK_H
