// SPDX-License-Identifier: GPL-3.0-or-later
#include "p25.h"

#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "crs241213.h"
#include "imbevoice.h"

namespace {

// A voice record: the bytes before its IMBE frame (as many as its offset),
// the frame, and the bytes after it.
struct Template {
    uint8_t type;
    uint8_t head_size;
    // Sized for the longest heads, those of 0x62 and 0x6B; shorter heads leave the rest zero, and
    // head_size says how many bytes count.
    uint8_t head[10];
    uint8_t tail_size;
    uint8_t tail[2];
};

// clang-format off
constexpr Template kTemplates[P25::CYCLE] = {
    {0x62, 10, {0x62, 0x02, 0x02, 0x0C, 0x0B, 0x12, 0x64, 0x00, 0x00, 0x80}, 1, {0x00}},
    {0x63, 1, {0x63}, 2, {0x00, 0x02}},
    {0x64, 5, {0x64, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x65, 5, {0x65, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x66, 5, {0x66, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x67, 5, {0x67, 0xF0, 0x9D, 0x6A, 0x00}, 1, {0x02}},
    {0x68, 5, {0x68, 0x19, 0xD4, 0x26, 0x00}, 1, {0x02}},
    {0x69, 5, {0x69, 0xE0, 0xEB, 0x7B, 0x00}, 1, {0x02}},
    {0x6A, 4, {0x6A, 0x00, 0x00, 0x02}, 1, {0x00}},
    {0x6B, 10, {0x6B, 0x02, 0x02, 0x0C, 0x0B, 0x12, 0x64, 0x00, 0x00, 0x80}, 1, {0x00}},
    {0x6C, 1, {0x6C}, 2, {0x00, 0x02}},
    {0x6D, 5, {0x6D, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x6E, 5, {0x6E, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x6F, 5, {0x6F, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x70, 5, {0x70, 0x00, 0x00, 0x00, 0x00}, 1, {0x02}},
    {0x71, 5, {0x71, 0xAC, 0xB8, 0xA4, 0x00}, 1, {0x02}},
    {0x72, 5, {0x72, 0x9B, 0xDC, 0x75, 0x00}, 1, {0x02}},
    {0x73, 4, {0x73, 0x00, 0x00, 0x02}, 1, {0x00}},
};
// clang-format on

// Cycle positions with fields of their own.
constexpr int STEP_LC = 2;         // 0x64 to 0x66: the link control, three bytes each
constexpr int STEP_PARITY = 5;     // 0x67 to 0x69: its parity
constexpr int STEP_LDU2_FLAG = 14; // 0x70: byte 1 is 0x80 on the air
// The received records that name the talkgroup and the source.
constexpr uint8_t TYPE_TALKGROUP = 0x65, TYPE_SOURCE = 0x66;
// Byte 0 is the record type, so the field starts at byte 1. Sending and receiving share this
// position.
constexpr int FIELD_AT = 1, FIELD_SIZE = 3;

// Records carry no stream id: while a received stream is current the
// record holds this one, so the shared receive tick watches the stream and
// ends playback once it is over.
constexpr quint32 kStreamMark = 1;

// The table is in type order without gaps, so an entry's index is the type's distance from 0x62:
// 0x70 gives 14. Types outside the range, the terminator among them, give null, which callers must
// check.
const Template *template_of(uint8_t type)
{
    if (type < P25::FIRST_VOICE || type > P25::LAST_VOICE) {
        return nullptr;
    }
    return &kTemplates[type - P25::FIRST_VOICE];
}

// Only the low 24 bits of v are kept: 10200 (0x0027D8) is stored as 00 27 D8. The array must
// already reach at + 2.
void put24(QByteArray &d, int at, quint32 v)
{
    d[at] = char((v >> 16) & 0xff);
    d[at + 1] = char((v >> 8) & 0xff);
    d[at + 2] = char(v & 0xff);
}

} // namespace

P25::P25() : Mode(QStringLiteral("P25"))
{
    m_tx_level_factor = 6;
    m_rx.timeout_ticks = RX_TIMEOUT_TICKS;
    m_rx.timeout_line = "P25 RX stream timeout ";
    m_rx.stopped_line = "P25 playback stopped";
}

// ---- datagrams ----

QByteArray P25::callsign_field(const QString &callsign)
{
    return utf8_field(callsign, CALLSIGN_SIZE);
}

QByteArray P25::poll_datagram(const QString &callsign)
{
    return char(POLL) + callsign_field(callsign);
}

QByteArray P25::unlink_datagram(const QString &callsign)
{
    return char(UNLINK) + callsign_field(callsign);
}

QByteArray P25::record_template(uint8_t type)
{
    if (type == TERMINATOR) {
        return char(TERMINATOR) + QByteArray(TERMINATOR_SIZE - 1, '\0');
    }
    const Template *t = template_of(type);
    if (t == nullptr) {
        return QByteArray();
    }
    // The explicit length is needed because heads contain zero bytes; read as a C string, the head
    // of 0x64 would end after one byte.
    QByteArray d(reinterpret_cast<const char *>(t->head), t->head_size);
    d.append(IMBE_FRAME_BYTES, '\0');
    d.append(reinterpret_cast<const char *>(t->tail), t->tail_size);
    return d;
}

int P25::imbe_offset(uint8_t type)
{
    const Template *t = template_of(type);
    return t ? t->head_size : -1;
}

QByteArray P25::link_control(quint32 talkgroup, quint32 source)
{
    QByteArray lc(3 * FIELD_SIZE, '\0');
    put24(lc, FIELD_SIZE, talkgroup);
    put24(lc, 2 * FIELD_SIZE, source);
    return lc;
}

QByteArray P25::link_control_parity(const QByteArray &lc9)
{
    uint8_t msg[9] = {};
    // Input shorter than nine bytes is completed with zeros and longer input is cut, so the
    // encoder gets exactly nine bytes.
    std::memcpy(msg, lc9.constData(), size_t(qMin<qsizetype>(lc9.size(), 9)));
    uint8_t parity[9];
    CRS241213::encodeBytes(msg, parity);
    return QByteArray(reinterpret_cast<const char *>(parity), 9);
}

QByteArray P25::voice_record(int step, const uint8_t *imbe, quint32 talkgroup, quint32 source)
{
    const Template &t = kTemplates[step % CYCLE];
    QByteArray d = record_template(t.type);
    // The zeroed gap left by the template starts at head_size, so the frame fits between head and
    // tail. The caller must supply IMBE_FRAME_BYTES readable bytes.
    std::memcpy(d.data() + t.head_size, imbe, IMBE_FRAME_BYTES);
    if (step >= STEP_LC && step < STEP_PARITY + 3) {
        // The link control and the parity that covers it, three bytes a record.
        const QByteArray lc = link_control(talkgroup, source);
        const QByteArray bytes = step < STEP_PARITY ? lc : link_control_parity(lc);
        const int k = step < STEP_PARITY ? step - STEP_LC : step - STEP_PARITY;
        // k picks the three-byte group: step 3 (0x65) gives k = 1, bytes 3 to 5 of the link
        // control, the talkgroup; step 7 (0x69) gives k = 2, the last three parity bytes. The
        // replacement has the same length, so the IMBE frame does not move.
        d.replace(FIELD_AT, FIELD_SIZE, bytes.mid(FIELD_SIZE * k, FIELD_SIZE));
    } else if (step == STEP_LDU2_FLAG) {
        d[FIELD_AT] = char(0x80);
    }
    return d;
}

bool P25::record_imbe(const QByteArray &record, uint8_t *imbe)
{
    if (record.isEmpty()) {
        return false;
    }
    const int at = imbe_offset(uint8_t(record.at(0)));
    if (at < 0) {
        return false;
    }
    // A truncated record yields what it has: 12 bytes of type 0x62, whose frame starts at 10, give
    // two frame bytes, and the other nine stay zero.
    const int n = qBound(0, int(record.size()) - at, IMBE_FRAME_BYTES);
    std::memset(imbe, 0, IMBE_FRAME_BYTES);
    std::memcpy(imbe, record.constData() + at, size_t(n));
    return true;
}

quint32 P25::record_id(const QByteArray &record)
{
    quint32 v = 0;
    for (int i = FIELD_AT; i < FIELD_AT + FIELD_SIZE; ++i) {
        v = (v << 8) | (i < record.size() ? uint8_t(record.at(i)) : 0u);
    }
    return v;
}

int P25::talkgroup_of(const QString &refname)
{
    bool ok = false;
    // Base 10 only; text that is no number or does not fit an int clears ok and gives 0.
    const int tg = refname.toInt(&ok);
    return ok ? tg : 0;
}

// ---- link ----

void P25::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    // The answer to this first poll arrives in poll_reply, which completes the link while the
    // status is still Connecting.
    send_datagram(poll_datagram(m_modeinfo.callsign), "CONN:");
}

void P25::send_ping()
{
    send_datagram(poll_datagram(m_modeinfo.callsign), "PING:");
}

void P25::send_disconnect()
{
    send_datagram(unlink_datagram(m_modeinfo.callsign), "SEND:");
}

// ---- receive ----

void P25::process_datagram(const QByteArray &d)
{
    // Length alone tells a poll answer from a record. The shortest voice template, 0x63, has 1 +
    // 11 + 2 = 14 bytes, so no full record is mistaken for an answer. Anything shorter than 11
    // bytes is dropped, and records count only once the link is up.
    if (d.size() == POLL_SIZE) {
        poll_reply();
    } else if (d.size() > POLL_SIZE && link_up()) {
        take_record(d);
    }
}

void P25::poll_reply()
{
    if (m_modeinfo.status == Connecting) {
        m_talkgroup = talkgroup_of(m_refname);
        // IMBE is this client's only vocoder: no AMBE software vocoder.
        setup_link(PING_MS, false);
        m_codec = std::make_unique<ImbeVoice>(m_imbe);
        m_modeinfo.sw_vocoder_loaded = true;
    }
    // The end or loss of a stream stays on display until the next poll answer turns it to Idle.
    if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
        m_modeinfo.stream_state = Idle;
    }
    m_modeinfo.ping_count++;
    report();
}

void P25::take_record(const QByteArray &d)
{
    // Reading byte 0 needs a non-empty datagram; the length check in process_datagram ensures
    // that.
    const auto type = uint8_t(d.at(0));
    if (type == TERMINATOR) {
        // Only a current stream ends; the terminator carries no voice.
        if (m_modeinfo.streamid != 0) {
            m_modeinfo.frame_number = type;
            end_rx_stream("P25 stream ended");
        }
        return;
    }
    uint8_t imbe[IMBE_FRAME_BYTES];
    // Tested before the stream logic, so a record of unknown type can neither open a stream nor
    // keep one going.
    if (!record_imbe(d, imbe)) {
        return; // not a voice record: nothing to play
    }
    if (!stream_continues(kStreamMark)) {
        // While the receive tick still runs, frames of the previous stream may be waiting to play;
        // they stay queued and the new ones follow. Only with the tick stopped are leftovers
        // discarded.
        if (!m_rxtimer->isActive()) {
            m_rxcodecq.clear();
        }
        begin_rx_stream(kStreamMark);
        qDebug() << "New P25 stream";
    }
    m_modeinfo.frame_number = type;
    // Each id has its own record, sent once per cycle of 18 × 20 ms = 360 ms, so a stream joined
    // late learns them only when 0x65 and 0x66 next come round. Other types leave both ids alone.
    if (type == TYPE_TALKGROUP) {
        m_modeinfo.dstid = record_id(d);
    } else if (type == TYPE_SOURCE) {
        m_modeinfo.srcid = record_id(d);
    }
    queue_rx_frame(reinterpret_cast<const char *>(imbe), IMBE_FRAME_BYTES);
    report();
}

// ---- transmit ----

void P25::send_frame(uint8_t *imbe)
{
    QByteArray d;
    // With the transmit flag up, each call sends one voice record; with it down, the call sends
    // the terminator and resets the over.
    if (m_tx) {
        const auto talkgroup = static_cast<quint32>(m_talkgroup);
        d = voice_record(m_step, imbe, talkgroup, m_dmrid);
        // Advanced only after the record is built, since voice_record needs the current position.
        // It wraps from 17 to 0, so 0x73 is followed by 0x62.
        m_step = (m_step + 1) % CYCLE;
        m_modeinfo.stream_state = TxLocal;
        m_modeinfo.srcid = m_dmrid;
        m_modeinfo.dstid = talkgroup;
        m_modeinfo.frame_number = static_cast<quint16>(m_step);
    } else {
        d = record_template(TERMINATOR);
        std::fprintf(stderr, "P25 TX stopped\n");
        // Without this reset the next over would start in mid-cycle, wherever this one stopped.
        m_step = 0;
        m_modeinfo.stream_state = Idle;
        m_modeinfo.srcid = 0;
        m_modeinfo.dstid = 0;
        m_modeinfo.frame_number = 0;
        // Frames still queued belong to the over just closed; kept, they would be sent at the
        // start of the next one.
        m_txcodecq.clear();
    }
    send_datagram(d, "SEND:");
    report();
}
