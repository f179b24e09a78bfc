// SPDX-License-Identifier: GPL-3.0-or-later
#include "xrf.h"

#include <QDebug>
#include <QTimer>

#include "audioengine.h"
#include "streamwatch.h"

namespace {

const QByteArray SIGNATURE = QByteArrayLiteral("DSVT");
constexpr char TYPE_HEADER = 0x10;
constexpr char TYPE_VOICE = 0x20;
constexpr int SEQ_AT = 14;      // sequence number of a voice frame
constexpr int FIELDS_AT = 18;   // RPT2 of the radio header inside a header datagram
constexpr int AMBE_AT = 15;     // the voice frame inside a voice datagram
constexpr int SLOW_AT = 24;
constexpr int FRAMES_PER_SUPERFRAME = 21;

// Bytes 0 to 13 of a "DSVT" datagram of type `type`.
QByteArray dsvt_prefix(char type, quint16 sid)
{
    // Four signature bytes, the type, three zeros, four fixed bytes and the stream id make 14,
    // which puts the sequence number at SEQ_AT.
    QByteArray d = SIGNATURE;
    d.append(type);
    d.append(3, '\0');
    d.append("\x20\x00\x01\x02", 4);
    d.append(char(sid >> 8));
    d.append(char(sid & 0xff));
    return d;
}

bool is_dsvt(const QByteArray &d, int size)
{
    // The exact size is part of the test, so the handlers can read their fixed offsets without
    // checking the length again.
    return d.size() == size && d.startsWith(SIGNATURE);
}

} // namespace

XRF::XRF() : DStar(QStringLiteral("XRF"), RX_TIMEOUT_TICKS, "XRF") {}

// ---- datagrams ----

QByteArray XRF::station_field(const QString &callsign)
{
    // The cut counts bytes, not characters, so the module letter that follows stays at byte 8 even
    // for a long or non-ASCII callsign.
    return callsign.toUtf8().leftJustified(8, ' ', true);
}

QByteArray XRF::link_datagram(const QString &callsign, char module)
{
    QByteArray d = station_field(callsign);
    d.append(module);
    d.append(module);
    d.append('\x0b');
    return d;
}

QByteArray XRF::unlink_datagram(const QString &callsign, char module)
{
    QByteArray d = station_field(callsign);
    d.append(module);
    d.append(' ');
    d.append('\0');
    return d;
}

QByteArray XRF::poll_datagram(const QString &callsign)
{
    return station_field(callsign) + QByteArray(1, '\0');
}

bool XRF::is_ack(const QByteArray &d)
{
    return d.size() == ACK_SIZE && d.mid(10, 3) == "ACK";
}

QByteArray XRF::header_datagram(quint16 sid, const QByteArray &header41)
{
    QByteArray d = dsvt_prefix(TYPE_HEADER, sid);
    // Byte 14 holds this mark instead of a sequence number. With three flag bytes after it, the
    // radio header's RPT2 begins at 15 + 3 = 18, FIELDS_AT.
    d.append('\x80');
    return d + header41.leftJustified(HEADER_SIZE, '\0', true);
}

QByteArray XRF::voice_datagram(quint16 sid, quint8 seq, const uint8_t *ambe9,
                               const QByteArray &slow3)
{
    QByteArray d = dsvt_prefix(TYPE_VOICE, sid);
    d.append(char(seq));
    d.append(reinterpret_cast<const char *>(ambe9), AMBE_SIZE);
    return d + slow3.leftJustified(SLOW_SIZE, '\0', true);
}

quint16 XRF::stream_id(const QByteArray &d)
{
    // Needs at least 14 bytes; process_datagram has matched the full size before either handler
    // calls this. The casts stop a byte of 0x80 or more from being sign-extended: 0x12 and 0x9A
    // give 0x129A.
    return quint16((uint8_t(d.at(12)) << 8) | uint8_t(d.at(13)));
}

// ---- link ----

void XRF::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    send_datagram(link_datagram(m_modeinfo.callsign, m_module), "CONN:");
}

void XRF::send_ping()
{
    send_datagram(poll_datagram(m_modeinfo.callsign), "PING:");
}

void XRF::send_disconnect()
{
    send_datagram(unlink_datagram(m_modeinfo.callsign, m_module), "DISC:");
}

// ---- receive ----

void XRF::process_datagram(const QByteArray &d)
{
    if (d.size() == POLL_SIZE) {
        ++m_modeinfo.ping_count;
        if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
            m_modeinfo.stream_state = Idle;
        }
    } else if (is_ack(d) && m_modeinfo.status == Connecting) {
        // An ACK counts only while Connecting; at another status it falls through to the size
        // tests and, at 14 bytes, leads to nothing but the report.
        dstar_link_up(PING_MS);
    } else if (link_up() && is_dsvt(d, HEADER_DATAGRAM_SIZE)) {
        process_header(d);
    } else if (link_up() && is_dsvt(d, VOICE_DATAGRAM_SIZE)) {
        process_voice(d);
    }
    report();
}

// A header starts a stream when nothing is received or sent; one that
// repeats the current stream's id (reflectors send each header several
// times) starts nothing.
void XRF::process_header(const QByteArray &d)
{
    const quint16 sid = stream_id(d);
    // A different id replaces the current stream. Clearing streamid lets the block below accept
    // the new header at once; while transmitting, the id stays 0 and the header is not taken.
    if (m_modeinfo.streamid != 0 && m_modeinfo.streamid != sid) {
        qDebug() << "New header received before timeout";
        m_modeinfo.streamid = 0;
        m_audio->stop_playback();
    }
    if (!m_tx && m_modeinfo.streamid == 0) {
        take_parties(d.constData() + FIELDS_AT);
        begin_rx_stream(sid);
        queue_modem(modem_header(d.mid(FIELDS_AT, FIELDS_SIZE)));
        debug_new_stream(sid);
        report();
    }
    // A repeated header restarts the watchdog count too, though it starts no stream.
    streamwatch::frame_seen(m_rxwatchdog);
}

void XRF::ensure_playing()
{
    if (!m_rxtimer->isActive()) {
        m_audio->start_playback();
        m_rxtimer->start(m_rxtimerint);
    }
}

// Voice is accepted under any id: one that differs from the current stream's is adopted, which is
// how a stream without a header gets its id. The state then tells a running stream from one
// entered late.
void XRF::process_voice(const QByteArray &d)
{
    const quint16 sid = stream_id(d);
    const auto seq = static_cast<uint8_t>(d.at(SEQ_AT));
    streamwatch::frame_seen(m_rxwatchdog);
    if (sid != m_modeinfo.streamid) {
        qDebug() << "New data packet received before timeout";
        m_modeinfo.streamid = sid;
        ensure_playing();
    }
    // RxEnd, RxLost and Idle mean that no stream is running, so the frame opens one, unless the
    // station transmits.
    const int state = m_modeinfo.stream_state;
    if (m_tx || (state != RxEnd && state != RxLost && state != Idle)) {
        set_rx_state(RxActive);
    } else {
        // Entered late: the stream's first frame here is a voice frame.
        ensure_playing();
        set_rx_state(RxStart);
    }
    m_modeinfo.frame_number = seq;
    // The mark shares the byte with the sequence number, so it is tested as a bit. The closing
    // frame is not passed to the modem as voice.
    if (seq & END_MARK) {
        finish_rx_stream("XRF RX stream ended ");
    } else {
        queue_modem(modem_voice(d.constData() + AMBE_AT));
    }
    QString text;
    if (decode_message(m_msgrx, seq, reinterpret_cast<const uint8_t *>(d.constData()) + SLOW_AT,
                       &text)) {
        m_modeinfo.usertxt = text;
    }
    // Also the end frame's, and while transmitting: the tick plays them
    // once the transmission is over.
    queue_rx_frame(d.constData() + AMBE_AT, AMBE_SIZE);
}

// ---- transmit ----

void XRF::send_frame(uint8_t *frame)
{
    const quint16 sid = tx_stream_id();
    const int seq = m_txcnt % FRAMES_PER_SUPERFRAME;
    QByteArray d;
    if (m_send_header) {
        // The header opens the over; this tick's voice frame is not sent.
        m_send_header = false;
        d = header_datagram(sid, radio_header(QByteArray(3, '\0'),
                                              header_fields(m_txrptr2, m_txrptr1, m_txurcall,
                                                            m_txmycall)));
        report_tx_parties(sid);
    } else {
        // This method sets m_send_header again only when an over ends, so within an over the
        // sequence wraps from 20 to 0 with no further header.
        d = voice_datagram(sid, quint8(seq), frame, tx_slow_data(seq));
    }
    m_modeinfo.frame_number = quint16(seq);
    // A counter of 30 built sequence 9 above; the closing datagram leaves with 10 and the mark. At
    // 41 it is 42 % 21 = 0 and the mark.
    if (!m_tx) {
        // The last datagram, numbered one past the counter and marked.
        d[SEQ_AT] = char(((m_txcnt + 1) % FRAMES_PER_SUPERFRAME) | END_MARK);
        m_txcnt = 0;
        m_send_header = true;
        over_ended();
    }
    sent(d);
}
