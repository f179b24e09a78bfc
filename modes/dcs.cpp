// SPDX-License-Identifier: GPL-3.0-or-later
#include "dcs.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "streamwatch.h"

namespace {

// Four characters and a terminating zero: the sender copies just the four, and startsWith() stops
// at the zero.
constexpr char VOICE_TAG[] = "0001";

} // namespace

const uint8_t DCS::END_PATTERN[AMBE_SIZE] = {0xDC, 0x8E, 0x0A, 0x40, 0xAD,
                                             0xED, 0xAD, 0x39, 0x6E};

DCS::DCS() : DStar(QStringLiteral("DCS"), RX_TIMEOUT_TICKS, "DCS")
{
    m_rx.max_datagram = MAX_DATAGRAM;
}

// ---- datagrams ----

QByteArray DCS::link_datagram(const QString &callsign, char module)
{
    QByteArray d = utf8_field(callsign, 8);
    d.append(module);
    d.append(module);
    d.append('\x0B');
    // The callsign field, both modules and 0x0B take 8 + 1 + 1 + 1 = 11 bytes, and the zeros fill
    // up the rest of LINK_SIZE.
    d.append(LINK_SIZE - 11, '\0');
    return d;
}

QByteArray DCS::unlink_datagram(const QString &callsign, char module)
{
    QByteArray d = utf8_field(callsign, 8);
    d.append(module);
    d.append('\x20');
    d.append('\0');
    return d;
}

QByteArray DCS::poll_datagram(const QString &callsign, char module, const QString &refname)
{
    // The callsign gets seven characters here, not eight, so that the module falls on byte 7.
    QByteArray d = utf8_field(callsign, 7);
    d.append(module);
    d.append('\0');
    // The name is not padded, so the length of the poll varies: a six-letter name gives 7 + 1 + 1
    // + 6 + 1 + 1 = 17 bytes.
    d.append(refname.toUtf8());
    d.append('\0');
    d.append(module);
    return d;
}

bool DCS::is_ack(const QByteArray &d)
{
    return d.size() == ACK_SIZE && d.mid(10, 3) == "ACK";
}

QString DCS::status_text(const QByteArray &d)
{
    // The smaller of the two sizes is taken, so a datagram shorter than a status text is not read
    // past its end.
    return peer_text(d.constData(), std::min<int>(int(d.size()), STATUS_SIZE));
}

bool DCS::is_voice(const QByteArray &d)
{
    return d.size() == VOICE_DATAGRAM_SIZE && d.startsWith(VOICE_TAG);
}

QByteArray DCS::voice_datagram(const QByteArray &fields36, quint16 sid, quint8 seq,
                               const uint8_t *ambe9, const QByteArray &slow3, quint16 counter)
{
    // Starting from zeros fixes each byte not written below: 4 to 6, 60, and 62 to 99.
    QByteArray d(VOICE_DATAGRAM_SIZE, '\0');
    std::memcpy(d.data(), VOICE_TAG, 4);
    // Bytes 4 to 6 are the radio header's flags, all zero when sent.
    const QByteArray f = fields36.leftJustified(FIELDS_SIZE, ' ', true);
    std::memcpy(d.data() + FIELDS_AT, f.constData(), FIELDS_SIZE);
    // The two 16-bit values differ in byte order. The stream id goes high byte first, so 0x1234 is
    // sent as 12 34; the counter goes low byte first, so 300 (0x012C) is sent as 2C 01.
    d[SID_AT] = char(sid >> 8);
    d[SID_AT + 1] = char(sid & 0xff);
    d[SEQ_AT] = char(seq);
    std::memcpy(d.data() + AMBE_AT, ambe9, AMBE_SIZE);
    const QByteArray s = slow3.leftJustified(SLOW_SIZE, '\0', true);
    std::memcpy(d.data() + SLOW_AT, s.constData(), SLOW_SIZE);
    d[COUNTER_AT] = char(counter & 0xff);
    d[COUNTER_AT + 1] = char(counter >> 8);
    d[61] = '\x01';
    return d;
}

void DCS::mark_last(QByteArray &d)
{
    // The mark is ORed in, so the sequence number that voice_datagram wrote stays readable beside
    // it.
    d[SEQ_AT] = char(uint8_t(d.at(SEQ_AT)) | END_MARK);
    std::memcpy(d.data() + AMBE_AT, END_PATTERN, AMBE_SIZE);
}

// ---- link ----

void DCS::hostname_lookup(QHostInfo info)
{
    // Without a socket no link request goes out. With one, the request starts the handshake that
    // the ACK in process_datagram completes.
    if (!open_socket(info)) {
        return;
    }
    send_datagram(link_datagram(m_modeinfo.callsign, m_module), "CONN:");
}

void DCS::send_ping()
{
    send_datagram(poll_datagram(m_modeinfo.callsign, m_module, m_refname), "PING:");
}

void DCS::send_disconnect()
{
    send_datagram(unlink_datagram(m_modeinfo.callsign, m_module), "DISC:");
}

// ---- receive ----

void DCS::process_datagram(const QByteArray &d)
{
    // A poll reply is known by its length alone and counts even before the link is up. It also
    // clears the last status text and retires a finished or lost stream to Idle, so both stay on
    // show until the next reply.
    if (d.size() == POLL_REPLY_SIZE) {
        ++m_modeinfo.ping_count;
        m_modeinfo.netmsg.clear();
        if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
            m_modeinfo.stream_state = Idle;
        }
    } else if (is_ack(d) && m_modeinfo.status == Connecting) {
        qDebug() << "Connected to DCS";
        // Acted on only while Connecting, so a repeated acknowledgement does not set the link up a
        // second time.
        dstar_link_up(PING_MS);
    }
    // Before the link is up nothing else counts, and no record goes out.
    if (!link_up()) {
        return;
    }
    if (d.size() == STATUS_SIZE) {
        m_modeinfo.stream_time = QDateTime::currentMSecsSinceEpoch();
        m_modeinfo.netmsg = status_text(d);
    } else if (is_voice(d)) {
        receive_voice(d);
    }
    report();
}

void DCS::receive_voice(const QByteArray &d)
{
    const char *p = d.constData();
    const auto sid = static_cast<quint16>((uint8_t(p[SID_AT]) << 8) | uint8_t(p[SID_AT + 1]));
    const auto seq = static_cast<uint8_t>(p[SEQ_AT]);
    streamwatch::frame_seen(m_rxwatchdog);
    // Datagrams are not matched to the current stream by id: while one is
    // current (or we transmit) every datagram continues it.
    if (m_tx || m_modeinfo.streamid != 0) {
        set_rx_state(RxActive);
    } else {
        take_parties(p + FIELDS_AT);
        // While the timer still plays the previous stream, its queued frames must be kept, so only
        // the id and the state change. With the timer stopped, anything left in the queue is stale
        // and is dropped before the new stream begins.
        if (m_rxtimer->isActive()) {
            // The previous stream still plays out: this one follows it.
            m_modeinfo.streamid = sid;
            set_rx_state(RxStart);
        } else {
            m_rxcodecq.clear();
            begin_rx_stream(sid);
        }
        queue_modem(modem_header(d.mid(FIELDS_AT, FIELDS_SIZE)));
        debug_new_stream(sid);
    }
    m_modeinfo.frame_number = seq;
    QString text;
    if (decode_message(m_msgrx, seq, reinterpret_cast<const uint8_t *>(p + SLOW_AT), &text)) {
        m_modeinfo.usertxt = text;
    }
    if ((seq & END_MARK) == 0) {
        // The datagram that starts a stream is not relayed to the radio.
        if (m_modeinfo.stream_state == RxActive) {
            queue_modem(modem_voice(p + AMBE_AT));
        }
    } else {
        finish_rx_stream("DCS RX stream ended ");
    }
    queue_rx_frame(p + AMBE_AT, AMBE_SIZE);
}

// ---- transmit ----

void DCS::send_frame(uint8_t *frame)
{
    const quint16 sid = tx_stream_id();
    // The sequence number runs from 0 to 20 and starts over: frame 20 has 20, frame 21 has 0 and
    // frame 43 has 1. The same number picks the slow data, while the datagram also carries the
    // full count.
    const auto seq = static_cast<quint8>(m_txcnt % 21);
    QByteArray d = voice_datagram(header_fields(m_txrptr2, m_txrptr1, m_txurcall, m_txmycall), sid,
                                  seq, frame, tx_slow_data(seq), m_txcnt);
    // A stray modem frame during a received stream sends an end datagram
    // but leaves the stream's record alone.
    if (m_modeinfo.stream_state == TxLocal || m_modeinfo.stream_state == TxModem) {
        m_modeinfo.frame_number = m_txcnt;
    }
    report_tx_parties(sid);
    // With m_tx false this frame closes the transmission. The datagram and the record have taken
    // the count by now, so it can be reset; mark_last must come before sent(), or the end would go
    // out unmarked.
    if (!m_tx) {
        mark_last(d);
        m_txcnt = 0;
        over_ended();
    }
    sent(d);
}
