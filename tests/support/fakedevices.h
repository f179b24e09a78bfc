// SPDX-License-Identifier: GPL-3.0-or-later
// Fake serial devices on pseudo-terminals for the protocol-client tests: an
// AMBE vocoder dongle and an MMDVM modem. Each answers what the code under
// test writes as it arrives, from the test thread's event loop, and records
// it; the code under test opens port().
#ifndef CORVANTIS_FAKEDEVICES_H
#define CORVANTIS_FAKEDEVICES_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <array>
#include <cstdint>

#include "pty.h"

class QSocketNotifier;

// The dongle's replies, as its documentation gives them.
namespace dongle_packets {
extern const QByteArray RATE_OK;
extern const QByteArray PARITY_OK;
extern const QByteArray PRODID_REPLY; // "AMBE3000R"
extern const QByteArray VERSION_REPLY; // "V120.E100.XXXX"
// A channel packet carrying an encoded frame (7 or 9 bytes).
QByteArray channel_reply(const QByteArray &frame);
// A speech packet carrying 160 samples.
QByteArray speech_reply(const std::array<int16_t, 160> &block);
} // namespace dongle_packets

// A pseudo-terminal whose master side answers by the device's rules.
class FakeSerial : public QObject
{
    Q_OBJECT
public:
    FakeSerial();
    ~FakeSerial() override;

    bool ok() const { return m_pty.ok(); }
    QString port() const { return m_pty.slave_name(); }
    // Writes to the code under test.
    bool write(const QByteArray &d) { return m_pty.write(d); }
    // Nanoseconds since the device was made.
    qint64 now_ns() const { return m_clock.nsecsElapsed(); }

protected:
    // Takes the whole packets off the front of `in`, leaving a partial one.
    virtual void consume(QByteArray &in) = 0;

private:
    void readable();

    Pty m_pty;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_in;
    QElapsedTimer m_clock;
};

// An AMBE-3000 dongle: answers the configuration queries and the rate;
// each speech packet comes back as a channel packet carrying FRAME after
// the lag, each channel packet at once as a speech packet of the block.
class FakeDongle : public FakeSerial
{
    Q_OBJECT
public:
    static const QByteArray FRAME;

    explicit FakeDongle(int lag_ms = 0) : m_lag_ms(lag_ms) {}
    void set_lag_ms(int ms) { m_lag_ms = ms; }
    void set_block(const std::array<int16_t, 160> &b) { m_block = b; }
    // The frame each speech packet comes back as (FRAME unless set).
    void set_frame(const QByteArray &f) { m_frame = f; }

    bool configured() const { return m_rate_seen; }
    int speech_packets() const { return m_speech; }
    // The frames the code under test gave to decode, in order.
    const QList<QByteArray> &channel_frames() const { return m_channel; }

protected:
    void consume(QByteArray &in) override;

private:
    void answer(const QByteArray &packet);

    int m_lag_ms = 0;
    std::array<int16_t, 160> m_block{};
    QByteArray m_frame = FRAME;
    bool m_rate_seen = false;
    int m_speech = 0;
    QList<QByteArray> m_channel;
};

// An MMDVM modem (protocol 1): answers the version query and acknowledges
// the configuration; records every frame written to it.
class FakeModem : public FakeSerial
{
    Q_OBJECT
public:
    struct Frame {
        QByteArray data;
        qint64 arrival_ns = 0; // now_ns() when it arrived
    };

    explicit FakeModem(const QByteArray &version = "MMDVM fake") : m_version(version) {}
    // A frame from the radio to the code under test.
    bool write_frame(const QByteArray &f) { return write(f); }

    bool configured() const { return m_configured; }
    const QList<Frame> &received() const { return m_frames; }
    // The frames written with command byte `command`.
    QList<Frame> frames(uint8_t command) const;
    // Runs the event loop until `n` frames of `command` have arrived, or `ms`.
    bool wait_frames(uint8_t command, int n, int ms = 5000) const;

protected:
    void consume(QByteArray &in) override;

private:
    QByteArray m_version;
    bool m_configured = false;
    QList<Frame> m_frames;
};

#endif // CORVANTIS_FAKEDEVICES_H
