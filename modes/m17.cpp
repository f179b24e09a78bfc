// SPDX-License-Identifier: GPL-3.0-or-later
#include "m17.h"

#include <QDebug>
#include <QTimer>
#include <QUdpSocket>

#include <array>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <codec2/codec2.h>

#include "audioengine.h"
#include "serialmodem.h"
#include "streamwatch.h"

namespace {

const char ALPHABET[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.";
constexpr uint64_t ALPHABET_SIZE = 40;
constexpr uint64_t MAX_CALLSIGN = 262144000000000ULL; // 40^9

constexpr uint16_t CRC16_POLY = 0x5935;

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

} // namespace

const uint8_t M17::SILENCE_3200[C2_FRAME_BYTES] = {0x00, 0x01, 0x43, 0x09, 0xE4, 0x9C, 0x08, 0x21};
const uint8_t M17::SILENCE_1600[C2_FRAME_BYTES] = {0x01, 0x00, 0x04, 0x00, 0x25, 0x75, 0xDD, 0xF2};

M17::M17()
{
    m_mode = QStringLiteral("M17");
    m_attenuation = 1;
}

M17::~M17()
{
    if (m_c2) {
        codec2_destroy(m_c2);
    }
}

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
    uint8_t text[10] = {};
    std::memcpy(text, address, 6);
    uint64_t enc = 0;
    for (int i = 0; i < 6; ++i) {
        enc = (enc << 8) | address[i];
    }
    decode_callsign(text);
    if (enc >= MAX_CALLSIGN) {
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(static_cast<qulonglong>(enc), 12, 16, QLatin1Char('0')).toUpper();
    }
    return QString::fromLatin1(reinterpret_cast<const char *>(text));
}

uint16_t M17::createCRC16(const uint8_t *in, uint32_t nBytes)
{
    assert(in != NULL);
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < nBytes; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE[((crc >> 8) ^ in[i]) & 0xff]);
    }
    return crc;
}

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

void M17::set_mode(bool m)
{
    if (m_c2 && m == m_c2_3200) {
        return;
    }
    if (m_c2) {
        codec2_destroy(m_c2);
    }
    m_c2_3200 = m;
    m_c2 = codec2_create(m ? CODEC2_MODE_3200 : CODEC2_MODE_1600);
}

int M17::samples_per_frame() const
{
    return m_c2 ? codec2_samples_per_frame(m_c2) : 0;
}

void M17::encode_c2(int16_t *pcm, uint8_t *out)
{
    if (m_c2) {
        codec2_encode(m_c2, out, pcm);
    }
}

void M17::decode_c2(int16_t *pcm, uint8_t *in)
{
    if (m_c2) {
        codec2_decode(m_c2, pcm, in);
    }
}

void M17::can_changed(int c)
{
    m_can = static_cast<uint32_t>(c);
    qDebug() << "CAN == " << c;
}

void M17::hostname_lookup(QHostInfo info)
{
    if (info.addresses().isEmpty()) {
        qDebug() << "M17 host lookup failed:" << info.errorString();
        return;
    }
    make_address(m_ownaddr, m_modeinfo.callsign, 'D');
    QByteArray conn("CONN");
    conn.append(bytes(m_ownaddr, 6));
    conn.append(m_module);
    m_address = info.addresses().first();
    m_udp = new QUdpSocket(this);
    connect(m_udp, &QUdpSocket::readyRead, this, &M17::process_udp);
    send_datagram(conn, "CONN:");
}

void M17::process_udp()
{
    // Drain every pending datagram: a notification may stand for several.
    while (m_udp && m_udp->hasPendingDatagrams()) {
        QByteArray buf;
        buf.resize(qMax<qint64>(m_udp->pendingDatagramSize(), 0));
        QHostAddress sender;
        quint16 port = 0;
        const qint64 n = m_udp->readDatagram(buf.data(), buf.size(), &sender, &port);
        if (n < 0) {
            return;
        }
        buf.resize(n);
        if (!is_peer(sender)) {
            continue;
        }
        debug_dump("RECV:", buf);
        handle_datagram(buf);
    }
}

void M17::handle_datagram(const QByteArray &d)
{
    if (d.size() == 4 && d == "NACK") {
        if (m_modeinfo.status != Connected) {
            m_modeinfo.status = Disconnected;
            // The controller tears the connection down when it sees this.
            emit update(m_modeinfo);
        }
    } else if (d.size() == 4 && d == "ACKN") {
        if (m_modeinfo.status == Connecting) {
            // Codec 2 is this client's only vocoder: no AMBE software vocoder.
            setup_link(8000, false);
            set_mode(true);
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
    if (m_modeinfo.streamid != 0 && sid != m_modeinfo.streamid) {
        qDebug() << "New streamid received before timeout";
        m_modeinfo.streamid = 0;
        m_audio->stop_playback();
    }
    if (m_tx || m_modeinfo.streamid != 0) {
        m_modeinfo.stream_state = RxActive;
    } else {
        const auto *raw = reinterpret_cast<const uint8_t *>(d.constData());
        m_modeinfo.dst = address_text(raw + 6);
        m_modeinfo.src = address_text(raw + 12);
        m_modeinfo.streamid = sid;
        m_audio->start_playback();
        const bool r3200 = (at(d, 19) & 6) == 4;
        m_modeinfo.frame_type = r3200 ? 1 : 0;
        set_mode(r3200);
        // The tick matches the codec frame; a timer still running for the
        // previous stream (draining it, or cut off by this one) may be at
        // the other rate.
        const int period = r3200 ? 20 : 40;
        if (!m_rxtimer->isActive() || m_rxtimer->interval() != period) {
            m_rxtimer->start(period);
        }
        streamwatch::mark(m_modeinfo, RxStart);
        qDebug() << "New stream from " << m_modeinfo.src << " to " << m_modeinfo.dst
                 << " id == " << QString::number(sid, 16);
    }
    m_modeinfo.frame_number = be16(d, 34);
    streamwatch::frame_seen(m_rxwatchdog);
    const int n = get_mode() ? PAYLOAD_SIZE : C2_FRAME_BYTES;
    for (int i = 0; i < n; ++i) {
        m_rxcodecq.enqueue(at(d, 36 + i));
    }
    if (m_modeinfo.frame_number & 0x8000) {
        qDebug() << "M17 stream ended";
        streamwatch::frame_seen(m_rxwatchdog);
        streamwatch::mark(m_modeinfo, RxEnd);
        emit update(m_modeinfo);
        m_modeinfo.streamid = 0;
    } else {
        emit update(m_modeinfo);
    }
    // With a modem open the datagram also goes over the air (send_modem_data);
    // that path arrives with the air-frame coding.
}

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
    if (!link_up()) {
        return;
    }
    tx ? start_tx() : stop_tx();
}

void M17::start_tx()
{
    // The codec, timers and audio engine exist only once the link is up.
    if (!link_up()) {
        return;
    }
    m_txtimerint = 38;
    set_mode(m_c2rate != 0);
    Mode::start_tx();
}

QByteArray M17::stream_datagram(uint16_t type, uint16_t frame, const uint8_t *payload,
                                bool last) const
{
    uint8_t dst[6];
    make_address(dst, m_refname, m_module);
    QByteArray d("M17 ");
    d.reserve(STREAM_SIZE);
    put_be16(d, m_txstreamid);
    d.append(bytes(dst, 6));
    d.append(bytes(m_ownaddr, 6));
    put_be16(d, type);
    d.append(14, '\0');
    put_be16(d, frame);
    d.append(bytes(payload, PAYLOAD_SIZE));
    if (last) {
        d.append(2, '\0');
    } else {
        // The CRC covers the addresses, TYPE and META (bytes 6-33) only.
        put_be16(d, createCRC16(reinterpret_cast<const uint8_t *>(d.constData()) + 6, 28));
    }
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

void M17::transmit()
{
    if (m_c2 == nullptr || m_audio == nullptr) {
        return;
    }
    int16_t pcm[MAX_FRAME_SAMPLES] = {};
    uint8_t payload[PAYLOAD_SIZE] = {};
    if (m_ttsid == Mic && !m_audio->read(pcm, MAX_FRAME_SAMPLES)) {
        return;
    }
    if (get_mode()) {
        encode_c2(pcm, payload);
        encode_c2(pcm + 160, payload + C2_FRAME_BYTES);
    } else {
        encode_c2(pcm, payload);
    }
    emit update_output_level(static_cast<unsigned short>(m_audio->level() * 2));

    while (m_txstreamid == 0) {
        // 0 means "no stream"; never use it for a real one, not even for an
        // over released before its first voice frame, which is its last only.
        m_txstreamid = static_cast<uint16_t>(std::rand() & 0xffff);
    }
    if (m_tx) {
        const uint16_t type = static_cast<uint16_t>(
            (m_can << 7) | ((get_mode() ? TYPE_VOICE_3200 : TYPE_VOICE_1600) << 1) | 1);
        const QByteArray d = stream_datagram(type, m_txframe, payload, false);
        send_datagram(d, "SEND:");
        // 15 bits: the top bit of the frame number marks the last frame.
        m_txframe = static_cast<uint16_t>((m_txframe + 1) & 0x7fff);
        report_tx(m_txframe);
    } else {
        const uint8_t *silence = get_mode() ? SILENCE_3200 : SILENCE_1600;
        std::memcpy(payload, silence, C2_FRAME_BYTES);
        std::memcpy(payload + C2_FRAME_BYTES, silence, C2_FRAME_BYTES);
        const uint16_t type = get_mode() ? 0x0005 : 0x0007;
        const QByteArray d =
            stream_datagram(type, static_cast<uint16_t>(m_txframe | 0x8000), payload, true);
        send_datagram(d, "LAST:");
        m_txstreamid = 0;
        m_txframe = 0;
        m_txtimer->stop();
        if (m_ttsid == Mic) {
            m_audio->stop_capture();
        }
        report_tx(0);
    }
}

void M17::process_rx_data()
{
    if (streamwatch::tick(m_rxwatchdog, RX_TIMEOUT_TICKS)) {
        qDebug() << "RX stream timeout ";
        streamwatch::mark(m_modeinfo, RxLost);
        emit update(m_modeinfo);
        m_modeinfo.streamid = 0;
    }

    if (m_rxmodemq.size() > 2) {
        if (++m_modem_pace == 2) {
            if (m_rxmodemq.head() == 0xE0 && m_rxmodemq.size() >= m_rxmodemq.at(1)) {
                QByteArray frame;
                const int len = m_rxmodemq.at(1);
                for (int i = 0; i < len; ++i) {
                    frame.append(static_cast<char>(m_rxmodemq.dequeue()));
                }
                if (m_modem) {
                    m_modem->write(frame);
                }
            }
            m_modem_pace = 0;
        }
    }

    if (!m_tx && m_rxcodecq.size() >= C2_FRAME_BYTES && m_c2) {
        uint8_t frame[C2_FRAME_BYTES];
        for (uint8_t &b : frame) {
            b = m_rxcodecq.dequeue();
        }
        int16_t pcm[MAX_FRAME_SAMPLES] = {};
        decode_c2(pcm, frame);
        m_audio->write(pcm, static_cast<size_t>(samples_per_frame()));
        emit update_output_level(m_audio->level());
        return;
    }

    if ((m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) &&
        m_rxmodemq.size() < 50) {
        m_rxtimer->stop();
        m_audio->stop_playback();
        m_rxwatchdog = 0;
        m_modeinfo.streamid = 0;
        m_rxcodecq.clear();
        m_rxmodemq.clear();
        qDebug() << "M17 playback stopped";
        m_modeinfo.stream_state = Idle;
    }
}
