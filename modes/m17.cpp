// SPDX-License-Identifier: GPL-3.0-or-later
#include "m17.h"

#include <QDebug>
#include <QTimer>

#include <array>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Golay24128.h"
#include "audioengine.h"
#include "codec2voice.h"

namespace {

// Carries M17 voice between a reflector, a radio modem and the local audio. Stream datagrams from
// the reflector are queued for Codec 2 playback and, when a modem is present, also turned into
// coded, interleaved and scrambled air frames. Frames from the modem go through the reverse steps
// and are relayed to the reflector or, in direct mode, played here. Own voice enters at send_frame
// and leaves as a datagram or as air frames. Both directions share one codec and its current rate,
// and voice is handled only once the link is up.
const char ALPHABET[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.";
// Leaves out the string's closing zero, so a search over this many characters can't match it.
// Index 0 is the space, which also stands in for characters outside the alphabet.
constexpr uint64_t ALPHABET_SIZE = 40;
constexpr uint64_t MAX_CALLSIGN = 262144000000000ULL; // 40^9
constexpr uint64_t BROADCAST = 0xFFFFFFFFFFFFULL;      // relayed to every station

constexpr uint16_t CRC16_POLY = 0x5935;

// Entry i is the remainder of the single byte i, most significant bit first, so createCRC16 can
// take a whole byte per step. The table is built at compile time.
constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ CRC16_POLY)
                                 : static_cast<uint16_t>(crc << 1);
        }
        t[i] = crc;
    }
    return t;
}

constexpr std::array<uint16_t, 256> CRC16_TABLE = make_crc_table();

// TYPE of a stream datagram: channel access number, data type, stream bit.
constexpr uint16_t TYPE_VOICE_3200 = 2;
// Shifted left by one with the stream bit set, the two data types give type words 5 and 7 for
// channel access number 0.
constexpr uint16_t TYPE_VOICE_1600 = 3;

uint8_t at(const QByteArray &d, int i)
{
    return static_cast<uint8_t>(d.at(i));
}

uint16_t be16(const QByteArray &d, int i)
{
    return static_cast<uint16_t>((at(d, i) << 8) | at(d, i + 1));
}

void put_be16(QByteArray &d, uint16_t v)
{
    d.append(static_cast<char>(v >> 8));
    d.append(static_cast<char>(v & 0xff));
}

QByteArray bytes(const uint8_t *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

constexpr int AIR_BITS = 368; // the bits of a radio frame after its sync

// The quadratic permutation is its own inverse: bit 1 goes to (45 + 92) % 368 = 137, and bit 137
// goes back to 1. That is why interleave serves both directions; other coefficients might need a
// second table for receiving.
constexpr std::array<uint16_t, AIR_BITS> make_interleaver()
{
    std::array<uint16_t, AIR_BITS> t{};
    for (uint32_t i = 0; i < AIR_BITS; ++i) {
        t[i] = static_cast<uint16_t>((45 * i + 92 * i * i) % AIR_BITS);
    }
    return t;
}

constexpr std::array<uint16_t, AIR_BITS> INTERLEAVER = make_interleaver();

// Bits count from the most significant one of the first byte, so bit 10 is mask 0x20 of byte 1.
// write_bit uses the same order.
bool read_bit(const uint8_t *p, uint32_t n)
{
    return (p[n >> 3] & (0x80 >> (n & 7))) != 0;
}

void write_bit(uint8_t *p, uint32_t n, bool b)
{
    const auto mask = static_cast<uint8_t>(0x80 >> (n & 7));
    p[n >> 3] = b ? static_cast<uint8_t>(p[n >> 3] | mask) : static_cast<uint8_t>(p[n >> 3] & ~mask);
}

const uint8_t *u8(const QByteArray &d)
{
    return reinterpret_cast<const uint8_t *>(d.constData());
}

uint8_t *u8(QByteArray &d)
{
    return reinterpret_cast<uint8_t *>(d.data());
}

} // namespace

const uint8_t M17::M17_LINK_SETUP_SYNC_BYTES[2] = {0x55, 0xF7};
const uint8_t M17::M17_STREAM_SYNC_BYTES[2] = {0xFF, 0x5D};
const uint8_t M17::SCRAMBLER[RADIO_FRAME_SIZE] = {
    0x00, 0x00, 0xD6, 0xB5, 0xE2, 0x30, 0x82, 0xFF, 0x84, 0x62, 0xBA, 0x4E, 0x96, 0x90, 0xD8, 0x98,
    0xDD, 0x5D, 0x0C, 0xC8, 0x52, 0x43, 0x91, 0x1D, 0xF8, 0x6E, 0x68, 0x2F, 0x35, 0xDA, 0x14, 0xEA,
    0xCD, 0x76, 0x19, 0x8D, 0xD5, 0x80, 0xD1, 0x33, 0x87, 0x13, 0x57, 0x18, 0x2D, 0x29, 0x78, 0xC3};

const uint8_t M17::SILENCE_3200[C2_FRAME_BYTES] = {0x00, 0x01, 0x43, 0x09, 0xE4, 0x9C, 0x08, 0x21};
const uint8_t M17::SILENCE_1600[C2_FRAME_BYTES] = {0x01, 0x00, 0x04, 0x00, 0x25, 0x75, 0xDD, 0xF2};

M17::M17() : Mode(QStringLiteral("M17"))
{
    m_rx.timeout_ticks = RX_TIMEOUT_TICKS;
    m_rx.timeout_line = "RX stream timeout ";
    m_rx.stopped_line = "M17 playback stopped";
    // One 40 ms air frame per 40 ms of receive ticks (every second tick at
    // 20 ms, every tick at 40 ms); playback ends once less than a frame
    // waits for the modem.
    m_rx.modem_frame_ms = 40;
    m_rx.modem_drain_bytes = 50;
    // Each datagram carries 40 ms: two 3200 frames or one 1600 frame.
    m_tx_samples = MAX_FRAME_SAMPLES;
    m_tx_level_factor = 2;
}

// Works in place: up to nine characters are read, stopping at a zero byte, and six big-endian
// bytes replace them. The loop runs from the last character, so the first is the lowest base-40
// digit and trailing spaces add nothing. "AB" gives 2 * 40 + 1 = 81. Characters outside the
// alphabet, lower-case letters among them, count as spaces.
void M17::encode_callsign(uint8_t *callsign)
{
    const size_t len = strnlen(reinterpret_cast<const char *>(callsign), 9);
    uint64_t enc = 0;
    for (size_t i = len; i-- > 0;) {
        const void *hit = std::memchr(ALPHABET, callsign[i], ALPHABET_SIZE);
        const uint64_t idx = hit ? static_cast<uint64_t>(static_cast<const char *>(hit) - ALPHABET) : 0;
        enc = enc * ALPHABET_SIZE + idx;
    }
    for (int i = 0; i < 6; ++i) {
        callsign[i] = static_cast<uint8_t>(enc >> (8 * (5 - i)));
    }
}

// The reverse of encode_callsign, also in place. The buffer needs ten bytes, for nine characters
// and a closing zero, although only six are read. The code 81 gives 'A' from 81 % 40 and then 'B'
// from the quotient 2; code 0 gives an empty text. A code of 40^9 or more leaves the buffer
// unchanged.
void M17::decode_callsign(uint8_t *callsign)
{
    uint64_t enc = 0;
    for (int i = 0; i < 6; ++i) {
        enc = (enc << 8) | callsign[i];
    }
    if (enc >= MAX_CALLSIGN) {
        std::fprintf(stderr, "Callsign code is too large, 0x%" PRIx64 "\n", enc);
        return;
    }
    std::memset(callsign, 0, 10);
    for (int i = 0; enc != 0 && i < 9; ++i) {
        callsign[i] = static_cast<uint8_t>(ALPHABET[enc % ALPHABET_SIZE]);
        enc /= ALPHABET_SIZE;
    }
}

void M17::make_address(uint8_t *out, const QString &name, char suffix)
{
    uint8_t text[10];
    // Padding with spaces rather than zeros matters: a zero would end the text for encode_callsign
    // before it reached the suffix in the ninth place. Longer names are cut to eight characters.
    std::memset(text, ' ', 9);
    text[9] = 0;
    const QByteArray b = name.toLatin1();
    std::memcpy(text, b.constData(), static_cast<size_t>(std::min<qsizetype>(b.size(), 8)));
    text[8] = static_cast<uint8_t>(suffix);
    encode_callsign(text);
    std::memcpy(out, text, 6);
}

QString M17::address_text(const uint8_t *address)
{
    uint64_t enc = 0;
    for (int i = 0; i < 6; ++i) {
        enc = (enc << 8) | address[i];
    }
    // Tested before the range check, since the broadcast value also lies above MAX_CALLSIGN and
    // would otherwise be shown as hex.
    if (enc == BROADCAST) {
        return QStringLiteral("@ALL");
    }
    if (enc >= MAX_CALLSIGN) {
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(static_cast<qulonglong>(enc), 12, 16, QLatin1Char('0')).toUpper();
    }
    uint8_t text[10] = {};
    std::memcpy(text, address, 6);
    decode_callsign(text);
    return QString::fromLatin1(reinterpret_cast<const char *>(text));
}

uint16_t M17::createCRC16(const uint8_t *in, uint32_t nBytes)
{
    assert(in != NULL);
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < nBytes; ++i) {
        // The table index is the CRC's high byte combined with the input byte, and the low byte
        // moves up. With no input the result is the start value 0xFFFF.
        crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE[((crc >> 8) ^ in[i]) & 0xff]);
    }
    return crc;
}

// nBytes includes the two CRC bytes at the end. They are left out of the sum and overwritten, high
// byte first, where checkCRC16 expects them.
void M17::encodeCRC16(uint8_t *in, uint32_t nBytes)
{
    assert(in != NULL);
    assert(nBytes > 2U);
    const uint16_t crc = createCRC16(in, nBytes - 2);
    in[nBytes - 2] = static_cast<uint8_t>(crc >> 8);
    in[nBytes - 1] = static_cast<uint8_t>(crc & 0xff);
}

bool M17::checkCRC16(const uint8_t *in, uint32_t nBytes)
{
    assert(in != NULL);
    assert(nBytes > 2U);
    const uint16_t crc = createCRC16(in, nBytes - 2);
    return in[nBytes - 2] == static_cast<uint8_t>(crc >> 8) &&
           in[nBytes - 1] == static_cast<uint8_t>(crc & 0xff);
}

Codec2Voice *M17::codec() const
{
    // The cast is unchecked. It holds because both places here that fill m_codec store a
    // Codec2Voice; before that the result is null, which the callers test.
    return static_cast<Codec2Voice *>(m_codec.get());
}

void M17::set_mode(bool m)
{
    if (codec()) {
        codec()->set_rate(m);
    }
}

bool M17::get_mode() const
{
    return codec() ? codec()->is_3200() : true;
}

void M17::encode_c2(int16_t *pcm, uint8_t *out)
{
    if (codec()) {
        codec()->encode(pcm, out);
    }
}

void M17::decode_c2(int16_t *pcm, uint8_t *in)
{
    if (codec()) {
        codec()->decode(in, pcm);
    }
}

void M17::can_changed(int c)
{
    m_can = static_cast<uint32_t>(c);
    qDebug() << "CAN == " << c;
}

void M17::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    // Built before the request because pongs, the disconnect and stream datagrams reuse this
    // address.
    make_address(m_ownaddr, m_modeinfo.callsign, 'D');
    QByteArray conn("CONN");
    conn.append(bytes(m_ownaddr, 6));
    conn.append(m_module);
    send_datagram(conn, "CONN:");
}

// Datagrams are told apart by exact size and leading text, and others are ignored. The size test
// for streams also lets handle_stream and air_stream read fixed offsets without further checks.
void M17::process_datagram(const QByteArray &d)
{
    if (d.size() == 4 && d == "NACK") {
        if (m_modeinfo.status != Connected) {
            m_modeinfo.status = Disconnected;
            // The controller tears the connection down when it sees this.
            emit update(m_modeinfo);
        }
    } else if (d.size() == 4 && d == "ACKN") {
        // An ACKN in any other state leaves the link and the codec alone and only reports the
        // status.
        if (m_modeinfo.status == Connecting) {
            // Codec 2 is this client's only vocoder: no AMBE software vocoder.
            setup_link(8000, false);
            m_codec = std::make_unique<Codec2Voice>(true);
            m_modeinfo.sw_vocoder_loaded = true;
        }
        emit update(m_modeinfo);
    } else if (d.size() == 10 && d.startsWith("PING")) {
        if (m_modeinfo.streamid == 0) {
            m_modeinfo.stream_state = Idle;
        }
        m_modeinfo.ping_count++;
        emit update(m_modeinfo);
    } else if (d.size() == STREAM_SIZE && d.startsWith("M17 ")) {
        // Voice before the link is up has no codec, timers or audio to go to.
        if (link_up()) {
            handle_stream(d);
        }
    }
}

void M17::handle_stream(const QByteArray &d)
{
    const uint16_t sid = be16(d, 4);
    // Addresses, rate and tick are taken from the datagram that opens a stream; later ones with
    // the same id reuse them, whatever their type field says.
    if (!stream_continues(sid)) {
        const auto *raw = reinterpret_cast<const uint8_t *>(d.constData());
        m_modeinfo.dst = address_text(raw + 6);
        m_modeinfo.src = address_text(raw + 12);
        // Byte 19 is the low byte of the type, and mask 6 picks the data type above the stream
        // bit. Type 5 gives 4, which is 3200; type 7 gives 6, and every value but 4 is treated as
        // 1600.
        const bool r3200 = (at(d, 19) & 6) == 4;
        m_modeinfo.frame_type = r3200 ? 1 : 0;
        set_mode(r3200);
        // The tick matches the codec frame.
        m_rxtimerint = r3200 ? 20 : 40;
        begin_rx_stream(sid);
        qDebug() << "New stream from " << m_modeinfo.src << " to " << m_modeinfo.dst
                 << " id == " << QString::number(sid, 16);
    }
    m_modeinfo.frame_number = be16(d, 34);
    // Queued before the end is tested, so that the voice in the last datagram is kept. At 1600
    // only the first half of the payload is a codec frame to play.
    queue_rx_frame(d.constData() + 36, get_mode() ? PAYLOAD_SIZE : C2_FRAME_BYTES);
    if (m_modeinfo.frame_number & 0x8000) {
        end_rx_stream("M17 stream ended");
    } else {
        emit update(m_modeinfo);
    }
    // Comes after the stream handling because send_modem_data looks at the stream state to decide
    // whether a link setup frame goes out first.
    if (m_modem) {
        send_modem_data(d);
    }
}

// Sends the PONG that answers the reflector's PING, under the name the base class gives the slot.
void M17::send_ping()
{
    QByteArray pong("PONG");
    pong.append(bytes(m_ownaddr, 6));
    send_datagram(pong, "PING:");
}

void M17::send_disconnect()
{
    if (m_mdirect) {
        return;
    }
    qDebug() << "send_disconnect()";
    QByteArray disc("DISC");
    disc.append(bytes(m_ownaddr, 6));
    send_datagram(disc, "SEND:");
}

void M17::toggle_tx(bool tx)
{
    qDebug() << "M17Codec::toggle_tx(bool tx) == " << tx;
    Mode::toggle_tx(tx);
}

void M17::start_tx()
{
    // The codec, timers and audio engine exist only once the link is up.
    if (!link_up()) {
        return;
    }
    m_txtimerint = 38;
    // Set anew for each over, because a received stream may have left the shared codec at the
    // other rate.
    set_mode(m_c2rate != 0);
    Mode::start_tx();
}

void M17::reflector_address(uint8_t *out) const
{
    make_address(out, m_refname, m_module);
}

// Builds the layout that handle_stream and air_stream read back: stream id at byte 4, destination
// at 6, source at 12, type at 18, fourteen zero bytes at 20, frame number at 34, payload at 36 and
// CRC at 52. The payload must hold PAYLOAD_SIZE bytes, and m_txstreamid must be drawn beforehand.
QByteArray M17::stream_datagram(uint16_t type, uint16_t frame, const uint8_t *payload) const
{
    uint8_t dst[6];
    reflector_address(dst);
    QByteArray d("M17 ");
    d.reserve(STREAM_SIZE);
    put_be16(d, m_txstreamid);
    d.append(bytes(dst, 6));
    d.append(bytes(m_ownaddr, 6));
    put_be16(d, type);
    d.append(14, '\0');
    put_be16(d, frame);
    d.append(bytes(payload, PAYLOAD_SIZE));
    // The CRC of the IP framing covers the whole datagram before it.
    put_be16(d, createCRC16(reinterpret_cast<const uint8_t *>(d.constData()), STREAM_SIZE - 2));
    return d;
}

void M17::report_tx(uint16_t frame)
{
    m_modeinfo.src = m_modeinfo.callsign;
    m_modeinfo.dst = m_refname;
    m_modeinfo.dst_module = QString(QLatin1Char(m_module));
    m_modeinfo.frame_type = get_mode() ? 1 : 0;
    m_modeinfo.frame_number = frame;
    m_modeinfo.streamid = m_txstreamid;
    emit update(m_modeinfo);
}

// Direct mode has no reflector, so the datagram serves only as the source for air frames and for
// the dump. `first` matters only there, where it puts a link setup frame in front.
void M17::send_over(const QByteArray &d, bool first, const char *prefix)
{
    if (!m_mdirect) {
        send_datagram(d, prefix);
        return;
    }
    air_stream(d, first);
    debug_dump(prefix, d);
}

// Sends one 40 ms frame of the over. The first call draws the stream id, calls with m_tx set send
// voice, and the call after release sends the closing frame and clears the id. That last call
// overwrites the caller's payload with silence.
void M17::send_frame(uint8_t *payload)
{
    bool first = false;
    if (m_txstreamid == 0) {
        // Also for an over released before its first voice frame, which is
        // its last only.
        m_txstreamid = static_cast<uint16_t>(draw_stream_id(16));
        if (m_mdirect && !m_rxtimer->isActive()) {
            // The receive tick paces the modem: one frame per two 19 ms ticks.
            m_rxmodemq.clear();
            m_rxtimerint = 19;
            m_rxtimer->start(m_rxtimerint);
            first = true;
        }
    }
    // 15 bits: the top bit of the frame number marks the last frame.
    const auto frame = static_cast<uint16_t>(m_txcnt & 0x7fff);
    if (m_tx) {
        // The channel access number sits from bit 7 up. Number 1 at 3200 gives 128 + 4 + 1 = 0x85.
        const uint16_t type = static_cast<uint16_t>(
            (m_can << 7) | ((get_mode() ? TYPE_VOICE_3200 : TYPE_VOICE_1600) << 1) | 1);
        send_over(stream_datagram(type, frame, payload), first, "SEND:");
        // The record carries the count with this frame included.
        report_tx(static_cast<uint16_t>((frame + 1) & 0x7fff));
    } else {
        const uint8_t *silence = get_mode() ? SILENCE_3200 : SILENCE_1600;
        std::memcpy(payload, silence, C2_FRAME_BYTES);
        std::memcpy(payload + C2_FRAME_BYTES, silence, C2_FRAME_BYTES);
        const uint16_t type = get_mode() ? 0x0005 : 0x0007;
        // The top bit marks the end, so count 25 goes out as 0x8019.
        send_over(stream_datagram(type, static_cast<uint16_t>(frame | 0x8000), payload), first,
                  "LAST:");
        // Cleared before the report, so that the record shows no stream, and so that the next over
        // draws a new id.
        m_txstreamid = 0;
        report_tx(0);
    }
}

// ---- air frames ----

void M17::interleave(const uint8_t *in, uint8_t *out)
{
    // The sync bytes stay in place and only the 368 bits after them move. The two buffers must be
    // different, because bits are written to places not yet read.
    out[0] = in[0];
    out[1] = in[1];
    for (uint32_t i = 0; i < AIR_BITS; ++i) {
        write_bit(out, 16 + INTERLEAVER[i], read_bit(in, 16 + i));
    }
}

// An exclusive-or with a fixed sequence, so a second pass restores the data. Working in place is
// fine, but with separate buffers the two sync bytes of `out` are left unwritten.
void M17::decorrelate(const uint8_t *in, uint8_t *out)
{
    for (int i = 2; i < RADIO_FRAME_SIZE; ++i) {
        out[i] = in[i] ^ SCRAMBLER[i];
    }
}

// Cuts six bytes into four 12-bit words, the input size of the Golay code. The bytes AB CD EF give
// 0xABC and 0xDEF.
void M17::splitFragmentLICH(const uint8_t *data, uint32_t &frag1, uint32_t &frag2,
                            uint32_t &frag3, uint32_t &frag4)
{
    assert(data != NULL);
    frag1 = (uint32_t(data[0]) << 4) | (data[1] >> 4);
    frag2 = (uint32_t(data[1] & 0x0f) << 8) | data[2];
    frag3 = (uint32_t(data[3]) << 4) | (data[4] >> 4);
    frag4 = (uint32_t(data[4] & 0x0f) << 8) | data[5];
}

void M17::combineFragmentLICH(uint32_t frag1, uint32_t frag2, uint32_t frag3, uint32_t frag4,
                              uint8_t *data)
{
    assert(data != NULL);
    data[0] = static_cast<uint8_t>(frag1 >> 4);
    data[1] = static_cast<uint8_t>(((frag1 & 0x0f) << 4) | ((frag2 >> 8) & 0x0f));
    data[2] = static_cast<uint8_t>(frag2);
    data[3] = static_cast<uint8_t>(frag3 >> 4);
    data[4] = static_cast<uint8_t>(((frag3 & 0x0f) << 4) | ((frag4 >> 8) & 0x0f));
    data[5] = static_cast<uint8_t>(frag4);
}

void M17::combineFragmentLICHFEC(uint32_t frag1, uint32_t frag2, uint32_t frag3,
                                 uint32_t frag4, uint8_t *data)
{
    assert(data != NULL);
    const uint32_t words[4] = {frag1, frag2, frag3, frag4};
    // Each 24-bit code word takes three bytes, high byte first, the order in which decode_lich
    // hands them to the decoder.
    for (int w = 0; w < 4; ++w) {
        data[3 * w] = static_cast<uint8_t>(words[w] >> 16);
        data[3 * w + 1] = static_cast<uint8_t>(words[w] >> 8);
        data[3 * w + 2] = static_cast<uint8_t>(words[w]);
    }
}

QByteArray M17::make_lsf(const QByteArray &datagram)
{
    // Destination, source, type and the fourteen bytes after it lie together in the datagram and
    // form the LSF without its CRC. The datagram's own CRC covers a different range, so a new one
    // is computed.
    QByteArray lsf = datagram.mid(6, LSF_SIZE - 2);
    lsf.resize(LSF_SIZE);
    encodeCRC16(u8(lsf), LSF_SIZE);
    return lsf;
}

QByteArray M17::lich_fragment(const QByteArray &lsf, int n)
{
    QByteArray f = lsf.mid(5 * n, 5);
    // The fragment number fills the top three bits of the sixth byte, so fragment 3 gives 0x60;
    // radio_stream reads it there to place the five bytes.
    f.append(static_cast<char>((n & 7) << 5));
    return f;
}

QByteArray M17::encode_lich(const QByteArray &fragment)
{
    uint32_t f[4];
    splitFragmentLICH(u8(fragment), f[0], f[1], f[2], f[3]);
    QByteArray coded(12, '\0');
    combineFragmentLICHFEC(CGolay24128::encode24128(f[0]), CGolay24128::encode24128(f[1]),
                           CGolay24128::encode24128(f[2]), CGolay24128::encode24128(f[3]),
                           u8(coded));
    return coded;
}

// One code word that can't be corrected fails the whole fragment, and `fragment` is then left
// untouched.
bool M17::decode_lich(const uint8_t *coded, uint8_t *fragment)
{
    uint32_t f[4];
    for (int w = 0; w < 4; ++w) {
        if (!CGolay24128::decode24128(coded + 3 * w, f[w])) {
            return false;
        }
    }
    combineFragmentLICH(f[0], f[1], f[2], f[3], fragment);
    return true;
}

QByteArray M17::link_setup_frame(const QByteArray &lsf)
{
    QByteArray frame(RADIO_FRAME_SIZE, '\0');
    std::memcpy(frame.data(), M17_LINK_SETUP_SYNC_BYTES, 2);
    CM17Convolution().encodeLinkSetup(u8(lsf), u8(frame) + 2);
    return frame;
}

// Two sync bytes, twelve bytes of coded LICH, then the convolutionally coded frame number and
// payload from byte 14. fn_payload is 18 bytes, the number first.
QByteArray M17::stream_frame(const QByteArray &fragment, const QByteArray &fn_payload)
{
    QByteArray frame(RADIO_FRAME_SIZE, '\0');
    std::memcpy(frame.data(), M17_STREAM_SYNC_BYTES, 2);
    const QByteArray lich = encode_lich(fragment);
    std::memcpy(frame.data() + 2, lich.constData(), 12);
    CM17Convolution().encodeData(u8(fn_payload), u8(frame) + 14);
    return frame;
}

QByteArray M17::modem_frame(uint8_t command, const QByteArray &radio)
{
    QByteArray out(MODEM_FRAME_SIZE, '\0');
    out[0] = static_cast<char>(0xE0);
    out[1] = static_cast<char>(MODEM_FRAME_SIZE);
    out[2] = static_cast<char>(command);
    uint8_t *air = u8(out) + 4;
    // Interleaving comes before scrambling, and process_modem_data undoes them in the opposite
    // order. Byte 3 of the modem header stays zero, and the radio frame starts at byte 4.
    interleave(u8(radio), air);
    decorrelate(air, air);
    return out;
}

void M17::send_modem_data(QByteArray d)
{
    air_stream(d, m_modeinfo.stream_state == RxStart);
}

void M17::air_stream(const QByteArray &d, bool first)
{
    if (d.size() < STREAM_SIZE) {
        return;
    }
    if (first) {
        m_air_lsf = make_lsf(d);
        queue_modem(modem_frame(MMDVM_M17_LINK_SETUP, link_setup_frame(m_air_lsf)));
    }
    // The LSF is renewed only at fragment 0. All six fragments then come from one LSF, without
    // which the receiver's CRC over the assembled parts could fail.
    if (m_air_fragment == 0 || m_air_lsf.size() != LSF_SIZE) {
        m_air_lsf = make_lsf(d);
    }
    queue_modem(modem_frame(MMDVM_M17_STREAM,
                            stream_frame(lich_fragment(m_air_lsf, m_air_fragment), d.mid(34, 18))));
    // Six fragments of five bytes make the 30-byte LSF, so a listener who joins late can collect
    // it within a few frames.
    m_air_fragment = (m_air_fragment + 1) % 6;
}

void M17::process_modem_data(QByteArray f)
{
    // Before the link is up there is no socket, codec or timer to use.
    if (f.size() < 3 || m_tx || !link_up()) {
        return;
    }
    const auto cmd = static_cast<uint8_t>(f.at(2));
    // Handled before the length test, so an end message of only three bytes still closes the
    // stream.
    if (cmd == MMDVM_M17_LOST || cmd == MMDVM_M17_EOT) {
        radio_end();
        return;
    }
    if (cmd != MMDVM_M17_LINK_SETUP && cmd != MMDVM_M17_STREAM) {
        return;
    }
    if (f.size() < MODEM_FRAME_SIZE) {
        qDebug() << "M17 modem frame too short:" << f.size() << "bytes";
        return;
    }
    const uint8_t *sync = cmd == MMDVM_M17_LINK_SETUP ? M17_LINK_SETUP_SYNC_BYTES : M17_STREAM_SYNC_BYTES;
    // The sync bytes are neither scrambled nor interleaved, so they can be checked on the raw
    // frame before any decoding.
    const bool bad0 = at(f, 4) != sync[0];
    const bool bad1 = at(f, 5) != sync[1];
    if (bad0 || bad1) {
        qDebug() << (cmd == MMDVM_M17_LINK_SETUP ? "M17 LSF with no sync bytes"
                                                 : "M17 stream frame with no sync bytes")
                 << true << bad0 << bad1;
        return;
    }
    uint8_t scrambled[RADIO_FRAME_SIZE];
    std::memcpy(scrambled, f.constData() + 4, RADIO_FRAME_SIZE);
    decorrelate(scrambled, scrambled);
    uint8_t frame[RADIO_FRAME_SIZE];
    interleave(scrambled, frame);
    if (cmd == MMDVM_M17_LINK_SETUP) {
        radio_lsf(frame);
    } else {
        radio_stream(frame);
    }
}

// In direct mode the LSF and its partly collected fragments are dropped too, so the next over is
// silent until a link setup frame or a full set of fragments passes the CRC. Otherwise only the
// stream id is cleared.
void M17::radio_end()
{
    m_radio_sid = 0;
    if (m_mdirect) {
        m_modeinfo.src.clear();
        m_modeinfo.dst.clear();
        std::memset(m_radio_lsf, 0, LSF_SIZE);
        std::memset(m_lich_assembly, 0, LSF_SIZE);
        m_lsf_valid = false;
        if (m_modeinfo.streamid != 0) {
            end_rx_stream("End of M17 stream");
            return;
        }
    }
    qDebug() << "End of M17 stream";
}

void M17::radio_lsf(const uint8_t *frame)
{
    std::memset(m_radio_lsf, 0, LSF_SIZE);
    const uint32_t ber = m_conv.decodeLinkSetup(frame + 2, m_radio_lsf);
    // A failed check also invalidates the LSF held before, so stream frames are dropped until the
    // LICH fragments supply a good one.
    m_lsf_valid = checkCRC16(m_radio_lsf, LSF_SIZE);
    // 0 means "no stream".
    m_radio_sid = static_cast<uint16_t>(draw_stream_id(16));
    qDebug() << "M17 LSF received valid == " << m_lsf_valid << "ber: " << ber;
    if (m_lsf_valid && m_mdirect) {
        m_modeinfo.dst = address_text(m_radio_lsf);
        m_modeinfo.src = address_text(m_radio_lsf + 6);
    }
}

void M17::radio_stream(const uint8_t *frame)
{
    uint8_t data[18];
    const uint32_t ber = m_conv.decodeData(frame + 14, data);
    const auto fn = static_cast<uint16_t>((data[0] << 8) | data[1]);
    uint8_t fragment[LICH_SIZE];
    // A LICH that can't be decoded doesn't stop the frame: with a valid LSF already held, its
    // voice is still used.
    if (decode_lich(frame + 2, fragment)) {
        const int n = (fragment[5] >> 5) & 7;
        // Only 6 fragments make the LSF: a higher count is a wrong LICH.
        if (n > 5) {
            qDebug() << "lich n == " << n << "out of range, frame dropped";
            return;
        }
        std::memcpy(m_lich_assembly + 5 * n, fragment, 5);
        // Checked after every fragment, so collecting may begin at any number. Fragments 4, 5, 0,
        // 1, 2, 3 complete an LSF as well as 0 to 5.
        const bool valid = checkCRC16(m_lich_assembly, LSF_SIZE);
        qDebug() << "lich valid == " << valid << " lich n == " << n;
        if (valid) {
            std::memcpy(m_radio_lsf, m_lich_assembly, LSF_SIZE);
            // Clearing makes the next LSF need fresh fragments, so parts of two different ones are
            // not combined after a success.
            std::memset(m_lich_assembly, 0, LSF_SIZE);
            m_lsf_valid = true;
        }
    }
    if (!m_lsf_valid) {
        qDebug() << "No LSF yet...";
        return;
    }
    if (m_mdirect) {
        play_radio(fn, data + 2, ber);
    } else {
        relay_radio(fn, data + 2);
    }
}

void M17::relay_radio(uint16_t fn, const uint8_t *payload)
{
    if (m_radio_sid == 0) {
        qDebug() << "No header for netframe";
        // Without a link setup frame no id has been drawn yet; the one drawn here is kept until
        // radio_end, so the reflector sees a single stream.
        m_radio_sid = static_cast<uint16_t>(draw_stream_id(16));
    }
    uint8_t dst[6];
    reflector_address(dst);
    QByteArray d("M17 ");
    d.reserve(STREAM_SIZE);
    put_be16(d, m_radio_sid);
    d.append(bytes(dst, 6));
    // The source and type come from the radio's LSF, while the destination is replaced by the
    // reflector's address.
    d.append(bytes(m_radio_lsf + 6, 6));
    d.append(bytes(m_radio_lsf + 12, 2));
    d.append(14, '\0');
    // The low byte of the radio's count, and its last-frame bit so that the
    // reflector's listeners see the over end.
    put_be16(d, static_cast<uint16_t>((fn & 0x8000) | (fn & 0xff)));
    d.append(bytes(payload, PAYLOAD_SIZE));
    put_be16(d, 0);
    send_datagram(d, "SEND:");
}

void M17::play_radio(uint16_t fn, const uint8_t *payload, uint32_t ber)
{
    // While sending, or with a stream already open, the frame only marks the reception active;
    // otherwise it opens a new stream.
    if (m_tx || m_modeinfo.streamid != 0) {
        m_modeinfo.stream_state = RxActive;
    } else {
        if (m_radio_sid == 0) {
            qDebug() << "No header, late entry...";
            m_modeinfo.dst = address_text(m_radio_lsf);
            m_modeinfo.src = address_text(m_radio_lsf + 6);
            m_radio_sid = static_cast<uint16_t>(draw_stream_id(16));
        }
        m_rxtimerint = 20;
        begin_rx_stream(m_radio_sid);
        qDebug() << "New RF stream from " << m_modeinfo.src << " to " << m_modeinfo.dst
                 << " id == " << QString::number(m_radio_sid, 16) << " FN == " << fn
                 << " ber == " << ber;
    }
    // Byte 13 is the low byte of the type, which follows the two six-byte addresses.
    const uint8_t type = m_radio_lsf[13];
    qDebug() << "RF streaming from " << m_modeinfo.src << " to " << m_modeinfo.dst
             << " type == " << type;
    const bool r3200 = (type & 6) == 4;
    m_modeinfo.frame_type = r3200 ? 1 : 0;
    set_mode(r3200);
    // The last-frame bit is masked off and doesn't end the stream here; radio_end does that when
    // the modem reports the end or a lost signal.
    m_modeinfo.frame_number = fn & 0x7fff;
    queue_rx_frame(reinterpret_cast<const char *>(payload), r3200 ? PAYLOAD_SIZE : C2_FRAME_BYTES);
    report();
}

void M17::mmdvm_direct_connect()
{
    if (m_modemport.isEmpty()) {
        qDebug() << "No modem, cant do MMDVM_DIRECT";
    } else {
        if (m_modeinfo.status == Connecting) {
            m_modeinfo.status = Connected;
        }
        m_modeinfo.sw_vocoder_loaded = true;
    }
    make_address(m_ownaddr, m_modeinfo.callsign, 'D');
    // No ACKN arrives in direct mode, so the codec that process_datagram creates on one is created
    // here, before the local link is set up.
    m_codec = std::make_unique<Codec2Voice>(true);
    setup_local_link();
    emit update(m_modeinfo);
}
