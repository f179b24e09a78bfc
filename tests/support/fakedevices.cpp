// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakedevices.h"

#include <QSocketNotifier>
#include <QTimer>

#include "testenv.h"

namespace {

// Plays the device side of a vocoder dongle and of a modem on a pseudo-terminal. A socket notifier
// on the master side appends incoming bytes to one buffer, and the subclass's consume cuts whole
// packets off its front, searching for the start byte and leaving a partial packet for the next
// read. FakeDongle chooses its reply by packet type, while FakeModem stores each frame with its
// arrival time before replying. All of this needs a running event loop.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

uint8_t at(const QByteArray &d, int i)
{
    return static_cast<uint8_t>(d.at(i));
}

// Dongle packets: start 0x61, 16-bit length of the fields, type, fields.
constexpr char DONGLE_START = 0x61;
constexpr uint8_t CONTROL = 0, CHANNEL = 1, SPEECH = 2;
// Modem frames: start 0xE0, length of the whole frame, command.
constexpr char MODEM_START = char(0xE0);
constexpr uint8_t GET_VERSION = 0x00, SET_CONFIG = 0x02, SET_MODE = 0x03, SET_FREQ = 0x04,
                  ACK = 0x70;

// Drops bytes before the first `start`; false when none is left.
bool skip_to(QByteArray &in, char start)
{
    const int i = in.indexOf(start);
    in.remove(0, i < 0 ? in.size() : i);
    return !in.isEmpty();
}

} // namespace

namespace dongle_packets {

const QByteArray RATE_OK = hex("610002000a00");
const QByteArray PARITY_OK = hex("610002003f00");
// "AMBE3000R" and a terminator: length 0x0b, nine characters kept.
const QByteArray PRODID_REPLY = hex("61000b0030") + QByteArray("AMBE3000R") + hex("00");
const QByteArray VERSION_REPLY = hex("6100100031") + QByteArray("V120.E100.XXXX") + hex("00");

QByteArray channel_reply(const QByteArray &frame)
{
    QByteArray p = hex("6100");
    // The length leaves out the start byte, the length itself and the type: a 9-byte frame plus
    // the two bytes before it gives 11.
    p.append(static_cast<char>(frame.size() + 2));
    p.append(hex("0101"));
    p.append(static_cast<char>(frame.size() == 7 ? 0x31 : 0x48));
    return p + frame;
}

QByteArray speech_reply(const std::array<int16_t, 160> &b)
{
    // The length 0x0142 is 322: two bytes, 0x00 and the sample count 0xa0 (160), then 320 bytes of
    // samples, each with its high byte first.
    QByteArray p = hex("610142 0200a0");
    for (int16_t s : b) {
        p.append(static_cast<char>((static_cast<uint16_t>(s) >> 8) & 0xff));
        p.append(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
    }
    return p;
}

} // namespace dongle_packets

// ---- FakeSerial ----

FakeSerial::FakeSerial()
{
    m_clock.start();
    if (m_pty.ok()) {
        m_notifier = new QSocketNotifier(m_pty.master_fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FakeSerial::readable);
    }
}

FakeSerial::~FakeSerial() = default;

void FakeSerial::readable()
{
    const QByteArray data = m_pty.read(0);
    if (data.isEmpty()) {
        return;
    }
    m_in.append(data);
    consume(m_in);
}

// ---- FakeDongle ----

const QByteArray FakeDongle::FRAME = hex("a1b2c3d4e5f6071829");

void FakeDongle::consume(QByteArray &in)
{
    while (skip_to(in, DONGLE_START) && in.size() >= 4) {
        // Four header bytes plus the length field. For 61 00 02 00 0a 00 the length is 2, so the
        // packet takes 6 bytes.
        const int total = 4 + ((at(in, 1) << 8) | at(in, 2));
        if (in.size() < total) {
            return;
        }
        answer(in.left(total));
        in.remove(0, total);
    }
}

void FakeDongle::answer(const QByteArray &packet)
{
    using namespace dongle_packets;
    const uint8_t type = at(packet, 3);
    if (type == CONTROL && packet.size() > 4) {
        switch (at(packet, 4)) {
        case 0x3f: write(PARITY_OK); break;
        case 0x30: write(PRODID_REPLY); break;
        case 0x31: write(VERSION_REPLY); break;
        case 0x0a:
            m_rate_seen = true;
            write(RATE_OK);
            break;
        default: break;
        }
    } else if (type == CHANNEL && packet.size() > 6) {
        // Skips the four header bytes and the two bytes that precede the frame, the same layout
        // channel_reply builds.
        m_channel.append(packet.mid(6));
        write(speech_reply(m_block));
    } else if (type == SPEECH) {
        ++m_speech;
        if (m_lag_ms <= 0) {
            write(channel_reply(m_frame));
        } else {
            // The frame is read when the timer fires, so a set_frame during the lag changes this
            // reply too. Passing this as context cancels the reply if the dongle is destroyed
            // first.
            QTimer::singleShot(m_lag_ms, this, [this] { write(channel_reply(m_frame)); });
        }
    }
}

// ---- FakeModem ----

QList<FakeModem::Frame> FakeModem::frames(uint8_t command) const
{
    QList<Frame> out;
    for (const Frame &f : m_frames) {
        if (at(f.data, 2) == command) {
            out.append(f);
        }
    }
    return out;
}

bool FakeModem::wait_frames(uint8_t command, int n, int ms) const
{
    return testenv::wait_until([&] { return frames(command).size() >= n; }, ms);
}

void FakeModem::consume(QByteArray &in)
{
    while (skip_to(in, MODEM_START) && in.size() >= 3) {
        const int len = at(in, 1);
        // A frame needs start, length and command. Dropping just the start byte lets the search go
        // on behind it; a length of 0 would otherwise remove nothing and loop forever.
        if (len < 3) {
            in.remove(0, 1);
            continue;
        }
        if (in.size() < len) {
            return;
        }
        const QByteArray f = in.left(len);
        in.remove(0, len);
        m_frames.append({f, now_ns()});
        const uint8_t command = at(f, 2);
        if (command == GET_VERSION) {
            QByteArray reply = hex("e000 0001") + m_version;
            // The length is known once the version text is attached: 4 bytes plus the 10 of "MMDVM
            // fake" make 14.
            reply[1] = static_cast<char>(reply.size());
            write(reply);
        } else if (command == SET_CONFIG || command == SET_MODE || command == SET_FREQ) {
            QByteArray ack = hex("e00470");
            ack.append(static_cast<char>(command));
            write(ack);
            m_configured = m_configured || command == SET_CONFIG;
        }
    }
}
