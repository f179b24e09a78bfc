// SPDX-License-Identifier: GPL-3.0-or-later
#include "nxdn.h"

#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "ambe2450voice.h"
#include "audioengine.h"
#include "dongle_order.h"
#include "md380.h"
#include "streamwatch.h"

namespace {

// The array also holds a terminating zero; TAG_SIZE leaves it out when the tag is copied into a
// frame.
const char FRAME_TAG[] = "NXDND";
constexpr int TAG_SIZE = 5;
constexpr int AMBE_BITS = 49;
// Half bits of the second frame of each half, and of the extra copy of
// its bit 48.
constexpr int SECOND_AT = 49;
// Both positions lie behind the two codec frames, which fill bits 0 to 97 of a half.
constexpr int EXTRA_FIRST_HALF = 106, EXTRA_SECOND_HALF = 98;
constexpr uint8_t CRC6_POLY = 0x27, CRC6_INIT = 0x3F;
// SACCH bits of the data and of the CRC.
constexpr int SACCH_DATA_AT = 8, SACCH_DATA_BITS = 18, SACCH_CRC_AT = 26;
// Bits of the VCALL sent over four voice frames.
constexpr int VCALL_BITS = 72;

// Bits count from the most significant bit of the first byte: bit 9 is mask 0x40 of byte 1.
bool get_bit(const uint8_t *p, int n)
{
    return (p[n >> 3] >> (7 - (n & 7))) & 1;
}

// Sets or clears just the one bit, so a field can be written over old content without disturbing
// its neighbours.
void put_bit(uint8_t *p, int n, bool b)
{
    const auto mask = static_cast<uint8_t>(0x80 >> (n & 7));
    p[n >> 3] = b ? static_cast<uint8_t>(p[n >> 3] | mask) : static_cast<uint8_t>(p[n >> 3] & ~mask);
}

// Copies bit by bit, so neither side needs byte alignment; the 49-bit codec frames depend on that.
void copy_bits(const uint8_t *src, int from, uint8_t *dst, int to, int n)
{
    for (int i = 0; i < n; ++i) {
        put_bit(dst, to + i, get_bit(src, from + i));
    }
}

uint16_t be16(const QByteArray &d, int i)
{
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
    // signed. The caller must have checked that i + 1 is inside the datagram.
    return static_cast<uint16_t>((uint8_t(d.at(i)) << 8) | uint8_t(d.at(i + 1)));
}

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xff);
}

} // namespace

NXDN::NXDN() : Mode(QStringLiteral("NXDN"))
{
    m_txcnt = 0;
    m_txtimerint = 19;
    // These replace the base's defaults for the shared receive and transmit ticks, so they are set
    // here, before any link set-up.
    m_rx.timeout_ticks = RX_TIMEOUT_TICKS;
    m_rx.timeout_line = "NXDN RX stream timeout ";
    m_rx.stopped_line = "NXDN playback stopped";
    m_tx_level_factor = 8;
    md380_init();
}

// ---- control datagrams ----

QByteArray NXDN::callsign_field(const QString &callsign)
{
    return utf8_field(callsign, CALLSIGN_SIZE);
}

// The reflector's number goes out in two bytes, high byte first: 65000 (0xFDE8) becomes FD E8.
// Only the low 16 bits are carried.
QByteArray NXDN::poll_datagram(const QString &callsign, quint32 talkgroup, bool unlink)
{
    QByteArray d(unlink ? "NXDNU" : "NXDNP");
    d += callsign_field(callsign);
    d.append(static_cast<char>((talkgroup >> 8) & 0xff));
    d.append(static_cast<char>(talkgroup & 0xff));
    return d;
}

quint32 NXDN::talkgroup(const QString &refname)
{
    bool ok = false;
    const quint32 tg = refname.toUInt(&ok, 10);
    // Text that is not a decimal number, an empty name included, gives talkgroup 0.
    return ok ? tg : 0;
}

// ---- LICH ----

uint8_t NXDN::set_lich_rfct(uint8_t lich, uint8_t rfct)
{
    // The function fills bits 7 and 6. The shift has no mask, but the cast drops whatever goes
    // past bit 7.
    return static_cast<uint8_t>((lich & 0x3F) | (rfct << 6));
}

uint8_t NXDN::set_lich_fct(uint8_t lich, uint8_t fct)
{
    return static_cast<uint8_t>((lich & 0xCF) | ((fct & 3) << 4));
}

uint8_t NXDN::set_lich_option(uint8_t lich, uint8_t option)
{
    return static_cast<uint8_t>((lich & 0xF3) | ((option & 3) << 2));
}

uint8_t NXDN::set_lich_dir(uint8_t lich, uint8_t dir)
{
    return static_cast<uint8_t>((lich & 0xFD) | ((dir << 1) & 2));
}

// Bit 0 is a parity bit that depends on the upper four bits alone: it is 1 when they are 0x8 or
// 0xB. So 0x80 becomes 0x81, while 0xAE stays 0xAE. An old bit 0 is discarded first.
uint8_t NXDN::get_lich(uint8_t lich)
{
    const int upper = lich >> 4;
    const bool parity = upper == 0x8 || upper == 0xB;
    return static_cast<uint8_t>((lich & 0xFE) | (parity ? 1 : 0));
}

uint8_t NXDN::get_lich_fct(uint8_t lich)
{
    return static_cast<uint8_t>((lich >> 4) & 3);
}

// ---- SACCH ----

void NXDN::set_sacch_ran(uint8_t *sacch, uint8_t ran)
{
    // The value is not masked: it must fit in six bits, or it would run into the structure bits
    // above it.
    sacch[0] = static_cast<uint8_t>((sacch[0] & 0xC0) | ran);
}

void NXDN::set_sacch_struct(uint8_t *sacch, uint8_t structure)
{
    sacch[0] = static_cast<uint8_t>((sacch[0] & 0x3F) | (structure << 6));
}

void NXDN::set_sacch_data(uint8_t *sacch, const uint8_t *data)
{
    // The data fills bits 8 to 25 and so ends right where the CRC begins.
    copy_bits(data, 0, sacch, SACCH_DATA_AT, SACCH_DATA_BITS);
}

void NXDN::get_sacch(const uint8_t *sacch, uint8_t *out)
{
    // The CRC is written into the copy, so the caller's working buffer keeps its bits. It covers
    // bits 0 to 25, which means every other field must be set before this call.
    std::memcpy(out, sacch, SACCH_SIZE);
    encode_crc6(out, SACCH_CRC_AT);
}

// Takes the bits one at a time, first bit first, through a six-bit register. From the start value
// 0x3F the shift gives 0x3E; a first bit of 1 equals the bit shifted out and leaves 0x3E, a 0
// differs and gives 0x3E ^ 0x27 = 0x19.
uint8_t NXDN::crc6(const uint8_t *data, int nbits)
{
    uint8_t reg = CRC6_INIT;
    for (int i = 0; i < nbits; ++i) {
        const bool t = (reg >> 5) & 1;
        reg = static_cast<uint8_t>((reg << 1) & 0x3F);
        if (get_bit(data, i) != t) {
            reg ^= CRC6_POLY;
        }
    }
    return reg;
}

void NXDN::encode_crc6(uint8_t *data, uint8_t nbits)
{
    // Computed in full before the first CRC bit is stored. The six bits follow directly on the
    // covered ones, highest first, so the buffer needs room for nbits + 6 bits.
    const uint8_t crc = crc6(data, nbits);
    for (int i = 0; i < 6; ++i) {
        put_bit(data, nbits + i, (crc >> (5 - i)) & 1);
    }
}

// ---- layer 3 ----

void NXDN::set_layer3_msgtype(uint8_t *l3, uint8_t type)
{
    l3[0] = static_cast<uint8_t>((l3[0] & 0xC0) | (type & 0x3F));
}

void NXDN::set_layer3_srcid(uint8_t *l3, uint16_t id)
{
    put_be16(l3 + 3, id);
}

void NXDN::set_layer3_dstid(uint8_t *l3, uint16_t id)
{
    put_be16(l3 + 5, id);
}

void NXDN::set_layer3_grp(uint8_t *l3, bool group)
{
    // This can set the group bit but not clear it; for a call that is not a group call the buffer
    // must hold 0 there already.
    if (group) {
        l3[2] |= 0x20;
    }
}

void NXDN::set_layer3_blks(uint8_t *l3, uint8_t blocks)
{
    l3[8] = static_cast<uint8_t>((l3[8] & 0xF0) | (blocks & 0x0F));
}

// Moves n bits from bit `start` of the message to the front of `out`; the bits of `out` behind
// them keep their value.
void NXDN::layer3_encode(const uint8_t *l3, uint8_t *out, uint8_t n, uint8_t start)
{
    copy_bits(l3, start, out, 0, n);
}

void NXDN::call_message(uint8_t *l3, uint8_t type, uint16_t src, uint16_t dst)
{
    // Must come first: the setters below keep the neighbouring bits of the bytes they share, and
    // would otherwise keep stack garbage.
    std::memset(l3, 0, LAYER3_SIZE);
    set_layer3_msgtype(l3, type);
    set_layer3_srcid(l3, src);
    set_layer3_dstid(l3, dst);
    set_layer3_grp(l3, true);
    set_layer3_blks(l3, 0);
}

// ---- frames ----

uint8_t NXDN::sent_lich(uint8_t fct, uint8_t option)
{
    uint8_t lich = 0;
    lich = set_lich_rfct(lich, NXDN_LICH_RFCT_RDCH);
    lich = set_lich_fct(lich, fct);
    lich = set_lich_option(lich, option);
    lich = set_lich_dir(lich, NXDN_LICH_DIRECTION_INBOUND);
    // The parity comes last because it is worked out from the upper bits set above.
    return get_lich(lich);
}

// Builds a frame without voice: an idle SACCH and the call or release message. It writes only its
// own fields and counts on get_frame having zeroed the rest.
void NXDN::encode_header(uint8_t *frame, uint16_t src, uint16_t dst, bool end)
{
    frame[LICH_AT] = sent_lich(NXDN_LICH_USC_SACCH_NS, NXDN_LICH_STEAL_FACCH);

    uint8_t sacch[SACCH_SIZE + 1] = {};
    set_sacch_ran(sacch, SACCH_RAN);
    set_sacch_struct(sacch, 0);
    static const uint8_t idle_data[3] = {0x10, 0x00, 0x00};
    set_sacch_data(sacch, idle_data);
    get_sacch(sacch, frame + SACCH_AT);

    uint8_t l3[LAYER3_SIZE];
    call_message(l3, end ? NXDN_MESSAGE_TYPE_TX_REL : NXDN_MESSAGE_TYPE_VCALL, src, dst);
    // Both halves of the payload carry the same message.
    std::memcpy(frame + PAYLOAD_AT, l3, LAYER3_SENT);
    std::memcpy(frame + PAYLOAD_AT + HALF_SIZE, l3, LAYER3_SENT);
}

void NXDN::encode_data(uint8_t *frame, uint16_t src, uint16_t dst, uint16_t count,
                       const uint8_t *ambe28)
{
    frame[LICH_AT] = sent_lich(NXDN_LICH_USC_SACCH_SS, NXDN_LICH_STEAL_NONE);

    uint8_t l3[LAYER3_SIZE];
    call_message(l3, NXDN_MESSAGE_TYPE_VCALL, src, dst);
    // Over four voice frames the 72-bit VCALL goes out once, its first
    // piece last: counts 1, 2, 3, 0 carry bits 18, 36, 54 and 0 on.
    static const uint8_t structure[4] = {3, 2, 1, 0};
    // Count 5 is piece 1: VCALL bits 18 to 35, marked with structure 2. Count 7 is piece 3: bits
    // 54 to 71, marked 0.
    const int piece = count % 4;
    const int start = piece * SACCH_DATA_BITS;
    static_assert(4 * SACCH_DATA_BITS == VCALL_BITS, "four pieces make the VCALL");
    uint8_t data[3] = {};
    layer3_encode(l3, data, SACCH_DATA_BITS, static_cast<uint8_t>(start));
    uint8_t sacch[SACCH_SIZE + 1] = {};
    set_sacch_ran(sacch, SACCH_RAN);
    set_sacch_struct(sacch, structure[piece]);
    set_sacch_data(sacch, data);
    get_sacch(sacch, frame + SACCH_AT);

    pack_payload(frame + PAYLOAD_AT, ambe28);
}

// Count 0 always makes a header frame, even when voice is passed in, and that voice is not sent.
// `end` makes the release frame whatever the count; with no voice given, the result is a header as
// well.
QByteArray NXDN::get_frame(uint16_t src, uint16_t dst, uint16_t count, bool end,
                           const uint8_t *ambe28)
{
    QByteArray d(FRAME_SIZE, '\0');
    auto *f = reinterpret_cast<uint8_t *>(d.data());
    std::memcpy(f, FRAME_TAG, TAG_SIZE);
    put_be16(f + SRC_AT, src);
    put_be16(f + DST_AT, dst);
    f[FLAGS_AT] = FLAG_SENT;
    if (count == 0 || end || ambe28 == nullptr) {
        encode_header(f, src, dst, end);
    } else {
        encode_data(f, src, dst, count, ambe28);
    }
    // The flags are read back from the finished frame. The message type counts only under LICH
    // 0x81, since the payload of other frames may be voice bits.
    if (f[LICH_AT] == 0x81) {
        const uint8_t type = f[PAYLOAD_AT] & 0x3F;
        if (type == NXDN_MESSAGE_TYPE_VCALL) {
            f[FLAGS_AT] |= FLAG_VCALL;
        } else if (type == NXDN_MESSAGE_TYPE_TX_REL) {
            f[FLAGS_AT] |= FLAG_TX_REL;
        }
    }
    return d;
}

QByteArray NXDN::get_eot(uint16_t src, uint16_t dst)
{
    // The null voice pointer is not read, because `end` selects the header path.
    return get_frame(src, dst, 0, true, nullptr);
}

// Packs four codec frames without gaps, two to a half: frames 0 and 1 in the first, 2 and 3 in the
// second. Each takes bits 0 to 48 or 49 to 97 of its half.
void NXDN::pack_payload(uint8_t *payload, const uint8_t *ambe28)
{
    std::memset(payload, 0, PAYLOAD_SIZE);
    for (int h = 0; h < 2; ++h) {
        uint8_t *half = payload + h * HALF_SIZE;
        const uint8_t *first = ambe28 + (2 * h) * AMBE_SIZE;
        const uint8_t *second = ambe28 + (2 * h + 1) * AMBE_SIZE;
        copy_bits(first, 0, half, 0, AMBE_BITS);
        copy_bits(second, 0, half, SECOND_AT, AMBE_BITS);
        // The last bit of the half's second frame is sent twice; unpack_payload reads only the
        // first copy.
        put_bit(half, h == 0 ? EXTRA_FIRST_HALF : EXTRA_SECOND_HALF, get_bit(second, AMBE_BITS - 1));
    }
}

void NXDN::unpack_payload(const uint8_t *payload, uint8_t *ambe28)
{
    // Clears the spare bits behind bit 48 of each codec frame, which the copies below do not
    // touch.
    std::memset(ambe28, 0, PAYLOAD_SIZE);
    for (int h = 0; h < 2; ++h) {
        const uint8_t *half = payload + h * HALF_SIZE;
        copy_bits(half, 0, ambe28 + (2 * h) * AMBE_SIZE, 0, AMBE_BITS);
        copy_bits(half, SECOND_AT, ambe28 + (2 * h + 1) * AMBE_SIZE, 0, AMBE_BITS);
    }
}

void NXDN::interleave(uint8_t *frame)
{
    dongle_order::to_dongle(frame);
}

void NXDN::deinterleave_ambe(uint8_t *frame)
{
    dongle_order::to_network(frame);
}

// ---- link ----

void NXDN::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    // Must be set before the poll, which carries it. The link itself is set up only when the poll
    // is answered.
    m_modeinfo.gwid = talkgroup(m_refname);
    send_ping(false);
}

void NXDN::send_ping()
{
    // The keepalive tick's entry: each tick repeats the poll that opened the link.
    send_ping(false);
}

void NXDN::send_ping(bool disconnect)
{
    send_datagram(poll_datagram(m_modeinfo.callsign, m_modeinfo.gwid, disconnect), "PING:");
}

void NXDN::send_disconnect()
{
    send_ping(true);
}

void NXDN::poll_answered()
{
    // Only the first answer gets in here, as setup_link moves the status to Connected. The codec
    // can follow it because the receive and transmit timers are not yet running.
    if (m_modeinfo.status == Connecting) {
        setup_link(PING_MS);
        m_codec = std::make_unique<Ambe2450Voice>();
    }
    // An ended or lost stream stays in the record until the next poll answer, then turns Idle.
    if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
        m_modeinfo.stream_state = Idle;
    }
    m_modeinfo.ping_count++;
}

// ---- receive ----

void NXDN::process_datagram(const QByteArray &d)
{
    // The size alone marks a poll answer. A frame must also bear the tag and find the link up,
    // because take_frame uses the receive timer that the link set-up creates. It reports by
    // itself, hence the early return.
    if (d.size() == POLL_SIZE) {
        poll_answered();
    } else if (d.size() == FRAME_SIZE && d.startsWith(FRAME_TAG) && link_up()) {
        take_frame(d);
        return;
    }
    report();
}

// NXDN frames carry no stream id: a drawn one marks the stream current, so
// that the watchdog watches it and playback ends once it is over and drained.
void NXDN::rx_stream_start()
{
    // With the tick stopped, begin_rx_stream does everything: id, playback, timer and RxStart.
    if (!m_rxtimer->isActive()) {
        begin_rx_stream(draw_stream_id(16));
        return;
    }
    // The tick still plays the end of the last stream: it goes on.
    if (m_modeinfo.streamid == 0) {
        // An end frame has left the id at 0, which means no stream; without a new one the running
        // tick would end playback once the queue drained.
        m_modeinfo.streamid = draw_stream_id(16);
    }
    mark_rx(RxStart);
}

void NXDN::take_frame(const QByteArray &d)
{
    m_modeinfo.srcid = be16(d, SRC_AT);
    m_modeinfo.dstid = be16(d, DST_AT);
    const uint8_t flags = static_cast<uint8_t>(d.at(FLAGS_AT));
    const uint8_t fct = get_lich_fct(static_cast<uint8_t>(d.at(LICH_AT)));

    if (fct == NXDN_LICH_USC_SACCH_NS) {
        // Header and end frames carry the layer-3 message, not voice.
        if (flags & FLAG_TX_REL) {
            // The id was ours, not the reflector's: the end shows none.
            m_modeinfo.frame_number = 0;
            m_modeinfo.streamid = 0;
            end_rx_stream("Received EOT");
            return;
        }
        rx_stream_start();
        qDebug() << "New NXDN stream from " << m_modeinfo.srcid << " to " << m_modeinfo.dstid;
        streamwatch::frame_seen(m_rxwatchdog);
        report();
        return;
    }

    // Voice that arrives after an end, a loss or in Idle had no header, for instance when we join
    // a call midway, so it starts the stream itself. In other states, and while we transmit, it
    // counts as a continuation.
    const int s = m_modeinfo.stream_state;
    if (m_tx || (s != RxEnd && s != RxLost && s != Idle)) {
        m_modeinfo.stream_state = RxActive;
        m_modeinfo.frame_number++;
    } else {
        rx_stream_start();
        qDebug() << "New NXDN stream in progress from " << m_modeinfo.srcid << " to "
                 << m_modeinfo.dstid;
    }
    uint8_t ambe[PAYLOAD_SIZE];
    unpack_payload(reinterpret_cast<const uint8_t *>(d.constData()) + PAYLOAD_AT, ambe);
    // The dongle wants the bits of each codec frame in its own order, so all four are converted
    // before they are queued. The software codec gets them in network order.
    if (dongle_rx()) {
        for (int k = 0; k < AMBE_FRAMES; ++k) {
            interleave(ambe + k * AMBE_SIZE);
        }
    }
    queue_rx_frame(reinterpret_cast<const char *>(ambe), PAYLOAD_SIZE);
    report();
}

void NXDN::rx_stream_lost()
{
    // Drops voice still waiting from the lost stream, so that it is not played and playback can
    // end.
    m_rxcodecq.clear();
}

// ---- transmit ----

void NXDN::report_tx(uint16_t count)
{
    // Our own id and talkgroup replace the parties that a received frame may have left in the
    // record.
    m_modeinfo.srcid = m_nxdnid;
    m_modeinfo.dstid = m_modeinfo.gwid;
    m_modeinfo.frame_number = count;
    report();
}

void NXDN::send_frame(uint8_t *frame)
{
    const auto src = m_nxdnid;
    const auto dst = static_cast<uint16_t>(m_modeinfo.gwid & 0xffff);
    // The over ends with a release frame. Up to three codec frames still waiting in m_txambe for a
    // full group are not sent.
    if (!m_tx) {
        std::fprintf(stderr, "NXDN TX stopped\n");
        send_datagram(get_eot(src, dst), "SEND:");
        m_modeinfo.stream_state = Idle;
        report_tx(0);
        return;
    }
    // The base counts the frames of the over; four make a datagram.
    uint8_t *slot = m_txambe + (m_txcnt % AMBE_FRAMES) * AMBE_SIZE;
    // The frame is copied first and reordered in the slot, so the caller's buffer stays as it was.
    // Frame 5 of the over goes to slot 1.
    std::memcpy(slot, frame, AMBE_SIZE);
    if (dongle_tx()) {
        deinterleave_ambe(slot);
    }
    if (m_txcnt % AMBE_FRAMES != AMBE_FRAMES - 1) {
        return;
    }
    // Frames 0 to 3 give count 0, which get_frame turns into the header; frames 4 to 7 give count
    // 1, the first datagram with voice. The record shows one more than this count.
    const auto count = static_cast<uint16_t>(m_txcnt / AMBE_FRAMES);
    m_modeinfo.stream_state = TxLocal;
    send_datagram(get_frame(src, dst, count, false, m_txambe), "SEND:");
    report_tx(static_cast<uint16_t>(count + 1));
}
