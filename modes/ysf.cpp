// SPDX-License-Identifier: GPL-3.0-or-later
#include "ysf.h"

#include <QDebug>
#include <QTimer>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ambe2450voice.h"
#include "imbevoice.h"
#include "md380.h"
#include "serialambe.h"
#include "streamwatch.h"
#include "voicecodec.h"

namespace {

// Receive ticks without a voice datagram before a stream counts as lost.
constexpr quint32 RX_TIMEOUT_TICKS = 20;
constexpr int KEEPALIVE_YSF_MS = 5000;
constexpr int KEEPALIVE_FCS_MS = 800;
constexpr int AMBE_BYTES = 7;
constexpr int IMBE_BYTES = 11;
// A receive queue slot: a tag byte, then the frame.
constexpr uint8_t TAG_AMBE = 'A';
constexpr uint8_t TAG_IMBE = 'I';
// Slots have one size so that the queue can be read without knowing the kind first; an AMBE slot
// is 1 + 7 bytes and 4 unused zeros.
constexpr int SLOT_BYTES = 1 + IMBE_BYTES;
constexpr int FRAMES_PER_DATAGRAM = 5;

// The software codecs of the transmit tick: AMBE+2, or IMBE for VW frames.
class FusionVoice : public VoiceCodec
{
public:
    FusionVoice(imbe_vocoder &imbe, const bool &vw) : m_imbe(imbe), m_vw(vw) {}
    int frame_bytes() const override { return active().frame_bytes(); }
    int frame_samples() const override { return active().frame_samples(); }
    void decode(const uint8_t *frame, int16_t *pcm) override { active().decode(frame, pcm); }
    void encode(const int16_t *pcm, uint8_t *frame) override { active().encode(pcm, frame); }

private:
    VoiceCodec &active() { return m_vw ? static_cast<VoiceCodec &>(m_imbe) : m_ambe; }
    const VoiceCodec &active() const
    {
        return m_vw ? static_cast<const VoiceCodec &>(m_imbe) : m_ambe;
    }

    ImbeVoice m_imbe;
    Ambe2450Voice m_ambe;
    // A reference, not a copy: a change of the flag switches the codec on the next call, and the
    // frame size with it. The flag must outlive this object.
    const bool &m_vw;
};

QString text_field(const uint8_t *p, int n)
{
    // A field filled to its full width has no terminator, so the search stops at n. Trailing
    // blanks stay in the text.
    const int len = static_cast<int>(strnlen(reinterpret_cast<const char *>(p), size_t(n)));
    return QString::fromLatin1(reinterpret_cast<const char *>(p), len);
}

QByteArray padded(const QString &s, int width)
{
    QByteArray b = s.toUtf8();
    if (b.size() < width) {
        b.append(width - b.size(), ' ');
    }
    return b;
}

} // namespace

YSF::YSF() : Mode(QStringLiteral("YSF"))
{
    m_rx.timeout_ticks = RX_TIMEOUT_TICKS;
    m_rx.timeout_line = "YSF RX stream timeout ";
    m_rx.stopped_line = "YSF playback stopped";
    // One modem frame per 100 ms (five ticks); playback ends once at most
    // 99 bytes wait for the modem.
    m_rx.modem_pace_ticks = 5;
    m_rx.modem_drain_bytes = 100;
    m_tx_level_factor = 8;
    md380_init();
}

// ---- datagrams ----

QByteArray YSF::poll(const QString &callsign)
{
    return "YSFP" + padded(callsign, 10);
}

QByteArray YSF::unlink(const QString &callsign)
{
    return "YSFU" + padded(callsign, 10);
}

QByteArray YSF::fcs_ping(const QString &callsign, const QString &refname)
{
    return "PING" + padded(callsign, 6) + refname.toUtf8() + QByteArray(7, '\0');
}

QByteArray YSF::fcs_close()
{
    return QByteArray("CLOSE      ");
}

QByteArray YSF::fcs_info()
{
    char text[64];
    // The widths add up to 9 + 9 + 6 + 12 + 7 = 43 characters, which fit the buffer; 57 blanks
    // then fill the datagram to 100 bytes. The precisions .6 and .12 also cap the two strings, so
    // the columns cannot shift.
    const int n = std::snprintf(text, sizeof text, "%9u%9u%-6.6s%-12.12s%7u", 438000000u,
                                438000000u, "AA00AA", "MMDVM", 1234567u);
    QByteArray d(text, n);
    d.append(100 - d.size(), ' ');
    return d;
}

QByteArray YSF::fcs_room(const QString &refname)
{
    QByteArray room = refname.toUtf8().left(8);
    room.append(8 - room.size(), '\0');
    return room;
}

QByteArray YSF::callsign_field(const QString &callsign)
{
    return utf8_field(callsign, 10);
}

bool YSF::is_fcs_name(const QString &refname)
{
    return refname.startsWith(QLatin1String("FCS"));
}

QByteArray YSF::envelope(const uint8_t *frame, bool fcs, const QByteArray &room,
                         const QString &callsign, uint8_t byte34)
{
    const QByteArray f(reinterpret_cast<const char *>(frame), YSF_FRAME_LENGTH_BYTES);
    // An FCS datagram is the bare frame plus a 10-byte tail; the room takes bytes 121 to 128, the
    // place voice_datagram reads it from.
    if (fcs) {
        QByteArray d = f + QByteArray(10, '\0');
        d.replace(121, 8, room.leftJustified(8, '\0', true));
        return d;
    }
    const QByteArray call = callsign_field(callsign);
    return "YSFD" + call + call + "ALL       " + QByteArray(1, char(byte34)) + f;
}

int YSF::frame_offset(const QByteArray &d, bool fcs_link)
{
    if (d.size() == YSFD_SIZE && d.startsWith("YSFD")) {
        return YSFD_FRAME;
    }
    // An FCS datagram has no signature to test, so its size counts only on an FCS link.
    if (d.size() == FCS_SIZE && fcs_link) {
        return 0;
    }
    return -1;
}

void YSF::set_fcs_mode(bool on, std::string room)
{
    m_fcs = on;
    m_fcsroom = QByteArray::fromStdString(room);
}

// ---- link ----

void YSF::hostname_lookup(QHostInfo info)
{
    if (open_socket(info)) {
        send_datagram(link_poll(), "CONN:");
    }
}

QByteArray YSF::link_poll() const
{
    return is_fcs() ? fcs_ping(m_modeinfo.callsign, m_refname) : poll(m_modeinfo.callsign);
}

void YSF::send_ping()
{
    send_datagram(link_poll(), "PING:");
}

void YSF::send_disconnect()
{
    send_datagram(is_fcs() ? fcs_close() : unlink(m_modeinfo.callsign), "DISC:");
}

void YSF::link_up_reply()
{
    const bool fcs = is_fcs();
    // The YSFD layout is the default; an FCS link switches to its own only after the info datagram
    // has been sent.
    set_fcs_mode(false, "        ");
    setup_link(fcs ? KEEPALIVE_FCS_MS : KEEPALIVE_YSF_MS);
    m_codec = std::make_unique<FusionVoice>(m_imbe, m_vw);
    if (fcs) {
        send_datagram(fcs_info(), "SEND:");
        set_fcs_mode(true, fcs_room(m_refname).toStdString());
    }
}

void YSF::process_datagram(const QByteArray &d)
{
    const bool fcs = is_fcs();
    // The answer to a poll is 7 bytes on an FCS link and 14 on a YSF link. A 10-byte ONLINE
    // datagram counts as a ping but cannot complete the link set-up.
    const bool reply = d.size() == (fcs ? 7 : 14);
    if (reply || (d.size() == 10 && d.startsWith("ONLINE"))) {
        if (reply && m_modeinfo.status == Connecting) {
            link_up_reply();
        }
        // An ended or lost stream is over for the record; playback still
        // drains (the receive tick ends it once no stream is current).
        if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
            m_modeinfo.stream_state = Idle;
        }
        m_modeinfo.ping_count++;
    } else {
        const int offset = frame_offset(d, fcs);
        // Voice before the link is up has no timers or audio to go to.
        if (offset >= 0 && link_up()) {
            voice_datagram(d, offset);
        }
    }
    report();
}

// ---- receive ----

void YSF::rx_stream_start(const char *line)
{
    qDebug() << line << m_modeinfo.gw;
    if (tx_in_record()) {
        return;
    }
    // The protocol carries no stream id: each stream draws one, so that
    // the base knows a stream is current.
    const quint32 sid = draw_stream_id(16);
    // The tick still runs, for instance while an earlier stream's audio drains, so the new stream
    // only takes over the id and state and its frames join the queue.
    if (m_rxtimer->isActive()) {
        m_modeinfo.streamid = sid;
        mark_rx(RxStart);
    } else {
        begin_rx_stream(sid);
    }
}

void YSF::voice_datagram(const QByteArray &d, int offset)
{
    const auto *frame = reinterpret_cast<const uint8_t *>(d.constData()) + offset;
    m_modeinfo.gw = text_field(reinterpret_cast<const uint8_t *>(d.constData()) +
                                   (offset == YSFD_FRAME ? 4 : 121),
                               offset == YSFD_FRAME ? 10 : 8);
    if (m_modem) {
        // Four bytes of modem framing: 0x7C is the total length, 124 = 4 + 120, and byte 2 is the
        // type that process_modem_data tests on the way back.
        QByteArray mf = QByteArray::fromHex("E07C2000");
        mf.append(reinterpret_cast<const char *>(frame), YSF_FRAME_LENGTH_BYTES);
        queue_modem(mf);
    }
    streamwatch::frame_seen(m_rxwatchdog);

    CYSFFICH fich;
    bool csd_frame = false;
    // When the FICH cannot be decoded, the type, number and m_rxfi of the previous datagram stay
    // in force, so a damaged frame within a voice stream is still decoded as voice.
    if (fich.decode(frame)) {
        m_rxfi = fich.getFI();
        m_modeinfo.frame_number = fich.getFN();
        m_modeinfo.frame_total = fich.getFT();
        m_modeinfo.path = fich.getVoIP();
        m_modeinfo.frame_type = fich.getDT();
        switch (m_rxfi) {
        case YSF_FI_HEADER:
            // A header starts a stream even when one is current; a repeated header therefore draws
            // a new id.
            rx_stream_start("New YSF stream from gw");
            decode_header(frame);
            csd_frame = true;
            break;
        case YSF_FI_TERMINATOR:
            qDebug() << "YSF stream ended" << m_modeinfo.gw;
            if (!tx_in_record()) {
                mark_rx(RxEnd);
                m_modeinfo.streamid = 0;
            }
            csd_frame = true;
            break;
        default:
            // No stream is current, for instance because the header was missed; decode_dn can
            // still fill in the parties from the frames themselves.
            if (m_modeinfo.streamid == 0) {
                rx_stream_start("New YSF stream in progress from gw");
            } else if (!tx_in_record()) {
                m_modeinfo.stream_state = RxActive;
            }
            break;
        }
    }
    // Header and terminator blocks carry CSD, not voice.
    if (csd_frame) {
        return;
    }
    switch (m_modeinfo.frame_type) {
    case YSF_DT_VOICE_FR_MODE:
        decode_vw(frame);
        break;
    case YSF_DT_VD_MODE1:
    case YSF_DT_VD_MODE2:
        decode_dn(frame);
        break;
    default:
        break;
    }
}

void YSF::decode_header(const uint8_t *frame)
{
    assert(frame != NULL);
    uint8_t csd[20];
    // The block holds destination, then source, 10 bytes each, the order encode_header writes. If
    // it cannot be read, the record keeps the parties it had.
    if (readDataFRModeData1(frame, csd)) {
        m_modeinfo.dst = text_field(csd, 10);
        m_modeinfo.gw2 = m_modeinfo.dst;
        m_modeinfo.src = text_field(csd + 10, 10);
    }
}

void YSF::decode_dn(const uint8_t *frame)
{
    const bool vd1 = m_modeinfo.frame_type == YSF_DT_VD_MODE1;
    uint8_t text[20];
    const bool ok = vd1 ? decode_vd1(frame + BLOCKS, text) : decode_vd2(frame + BLOCKS, text);
    if (ok) {
        const QString t = text_field(text, vd1 ? 20 : 10);
        // Frame number 1 carries the source and 0 the destination; the text of other numbers is
        // ignored. If decoding fails, both parties stay as they were.
        if (m_modeinfo.frame_number == 1) {
            m_modeinfo.src = t;
        } else if (m_modeinfo.frame_number == 0 && m_rxfi == YSF_FI_COMMUNICATIONS) {
            m_modeinfo.dst = t;
        }
    }
    // The voice channel of V/D mode 1 has another layout: it is muted.
    if (vd1) {
        return;
    }
    uint8_t ambe[5 * AMBE_BYTES];
    read_vd2_voice(frame, ambe);
    for (int k = 0; k < 5; ++k) {
        queue_voice(TAG_AMBE, ambe + AMBE_BYTES * k, AMBE_BYTES);
    }
}

void YSF::decode_vw(const uint8_t *frame)
{
    for (int k = 0; k < 5; ++k) {
        uint8_t imbe[IMBE_BYTES];
        // The five voice blocks begin 0, 18, 36, 54 and 72 bytes after BLOCKS; encode_vw uses the
        // same spacing.
        decode_imbe(frame + BLOCKS + 18 * k, imbe);
        queue_voice(TAG_IMBE, imbe, IMBE_BYTES);
    }
}

void YSF::queue_voice(uint8_t tag, const uint8_t *frame, int n)
{
    char slot[SLOT_BYTES] = {};
    slot[0] = char(tag);
    // n must not exceed IMBE_BYTES, the room behind the tag; the bytes a shorter frame leaves are
    // already zero.
    std::memcpy(slot + 1, frame, size_t(n));
    queue_rx_frame(slot, SLOT_BYTES);
}

int YSF::rx_frame_bytes() const
{
    // Must equal the size queue_voice appends, or the tag byte would no longer be found at the
    // start of a slot.
    return SLOT_BYTES;
}

// Turns one slot into 160 samples (20 ms at 8000 Hz) and returns the number written, 0 when the
// dongle has none ready. The tag, not the current stream's type, selects the codec, so frames
// queued before a change of mode still go to their own.
int YSF::decode_rx_frame(uint8_t *slot, int16_t *pcm)
{
    uint8_t *frame = slot + 1;
    // IMBE is decoded in software even when a dongle is in use for receiving.
    if (slot[0] == TAG_IMBE) {
        m_imbe.decode_4400(pcm, frame);
        return 160;
    }
    if (m_hwrx && m_ambedev) {
        // The dongle takes its own bit order and answers later.
        interleave(frame);
        m_ambedev->decode(frame);
        return m_ambedev->get_audio(pcm) ? 160 : 0;
    }
    if (m_modeinfo.sw_vocoder_loaded) {
        md380_decode(frame, pcm);
    } else {
        // Without the vocoder a full block of silence is returned, so that playback keeps its
        // pace.
        std::fill(pcm, pcm + 160, int16_t(0));
    }
    return 160;
}

// ---- transmit ----

uint8_t *YSF::begin_tx_frame(uint8_t fi, uint8_t fn, uint8_t byte34)
{
    // Builds everything but the payload in m_txbuf and returns the start of the frame inside it.
    // The encoders write their blocks there, and tx_datagram then copies the datagram out. The
    // buffer is shared, so each datagram must be sent before the next is begun.
    std::memset(m_txbuf, 0, sizeof m_txbuf);
    uint8_t frame[YSF_FRAME_LENGTH_BYTES] = {};
    const QByteArray env = envelope(frame, m_fcs, m_fcsroom, m_modeinfo.callsign, byte34);
    std::memcpy(m_txbuf, env.constData(), size_t(env.size()));
    uint8_t *f = m_txbuf + (m_fcs ? 0 : YSFD_FRAME);
    std::memcpy(f, YSF_SYNC_BYTES, YSF_SYNC_LENGTH_BYTES);
    m_fich.setFI(fi);
    m_fich.setCS(2);
    m_fich.setCM(0);
    m_fich.setBN(0);
    m_fich.setBT(0);
    m_fich.setFN(fn);
    // The highest frame number: encode_dv2 and encode_vw count from 0 to 6.
    m_fich.setFT(6);
    m_fich.setDev(false);
    m_fich.setMR(0);
    m_fich.setVoIP(false);
    m_fich.setDT(m_vw ? YSF_DT_VOICE_FR_MODE : YSF_DT_VD_MODE2);
    m_fich.setSQL(false);
    m_fich.setSQ(0);
    m_fich.encode(f);
    return f;
}

QByteArray YSF::tx_datagram() const
{
    // The buffer itself tells the layout: an FCS datagram starts with the frame's sync bytes, not
    // with the text YSFD.
    const bool ysfd = std::memcmp(m_txbuf, "YSFD", 4) == 0;
    return QByteArray(reinterpret_cast<const char *>(m_txbuf), ysfd ? YSFD_SIZE : FCS_SIZE);
}

void YSF::encode_header(bool terminator)
{
    const int count = m_txcnt / FRAMES_PER_DATAGRAM;
    // The terminator's byte 34 is odd: stopped at m_txcnt 52, count is 10 and the byte 21, where a
    // voice datagram would have 20. The header has 0.
    uint8_t *f = begin_tx_frame(terminator ? YSF_FI_TERMINATOR : YSF_FI_HEADER, 0,
                                terminator ? uint8_t(count * 2 + 1) : 0);
    const QByteArray call = callsign_field(m_modeinfo.callsign);
    const QByteArray csd1 = QByteArray(10, '*') + call;
    const QByteArray csd2 = call + call;
    writeDataFRModeData1(reinterpret_cast<const uint8_t *>(csd1.constData()), f);
    writeDataFRModeData2(reinterpret_cast<const uint8_t *>(csd2.constData()), f);
}

void YSF::encode_dv2()
{
    const int count = m_txcnt / FRAMES_PER_DATAGRAM;
    // count is at least 1 here, since send_frame sends the header at 0. Counts 1 to 7 give 0 to 6,
    // and 8 gives 0 again.
    const uint8_t fn = uint8_t((count - 1) % 7);
    // Byte 34 is twice the count, cut to eight bits: count 127 gives 254 and 128 gives 0.
    uint8_t *f = begin_tx_frame(YSF_FI_COMMUNICATIONS, fn, uint8_t(count * 2));
    const QByteArray dch = dch_text(fn, m_modeinfo.callsign);
    writeVDMode2Data(f, reinterpret_cast<const uint8_t *>(dch.constData()), m_txframes,
                     tx_by_dongle());
    m_modeinfo.frame_type = YSF_DT_VD_MODE2;
    m_modeinfo.frame_number = fn;
}

void YSF::encode_vw()
{
    const int count = m_txcnt / FRAMES_PER_DATAGRAM;
    const uint8_t fn = uint8_t((count - 1) % 7);
    uint8_t *f = begin_tx_frame(YSF_FI_COMMUNICATIONS, fn, uint8_t(count * 2));
    for (int k = 0; k < 5; ++k) {
        encode_imbe(f + BLOCKS + 18 * k, m_txframes + IMBE_BYTES * k);
    }
    m_modeinfo.frame_type = YSF_DT_VOICE_FR_MODE;
    m_modeinfo.frame_number = fn;
}

void YSF::send_tx_datagram()
{
    send_datagram(tx_datagram(), "SEND:");
}

// One codec frame per transmit tick: every fifth completes a datagram.
// The first datagram of an over is the header, in place of its voice.
void YSF::send_frame(uint8_t *frame)
{
    // Once the over has ended, voice frames collected for an unfinished datagram are dropped and
    // the terminator goes out at once.
    if (!m_tx) {
        std::fputs("YSF TX stopped\n", stderr);
        encode_header(true);
        send_tx_datagram();
        m_modeinfo.stream_state = Idle;
        report();
        return;
    }
    m_modeinfo.stream_state = TxLocal;
    // The stride follows m_vw and must match the encoder chosen below; five IMBE frames take 55
    // bytes of m_txframes, five AMBE frames 35.
    const int n = m_vw ? IMBE_BYTES : AMBE_BYTES;
    const int k = m_txcnt % FRAMES_PER_DATAGRAM;
    std::memcpy(m_txframes + n * k, frame, size_t(n));
    if (k != FRAMES_PER_DATAGRAM - 1) {
        return;
    }
    // At m_txcnt 4 the first group is complete and the header is sent; at 9 the quotient is 1 and
    // the first voice datagram follows.
    if (m_txcnt / FRAMES_PER_DATAGRAM == 0) {
        encode_header(false);
    } else {
        m_vw ? encode_vw() : encode_dv2();
        m_modeinfo.gw = m_modeinfo.callsign;
        m_modeinfo.src = m_modeinfo.callsign;
        m_modeinfo.dst = QStringLiteral("ALL       ");
        m_modeinfo.path = false;
        m_modeinfo.frame_total = 6;
    }
    send_tx_datagram();
    report();
}

// ---- modem ----

void YSF::process_modem_data(QByteArray f)
{
    // Before the link is up there is no socket to relay to.
    if (!link_up() || f.size() < MODEM_FRAME_SIZE || uint8_t(f.at(2)) != MMDVM_YSF_DATA) {
        return;
    }
    const auto *frame = reinterpret_cast<const uint8_t *>(f.constData()) + 4;
    // Relayed frames have their own counter for byte 34, apart from m_txcnt; it advances by one
    // per frame, the byte by two.
    const QByteArray d = envelope(frame, m_fcs, m_fcsroom, m_modeinfo.callsign,
                                  uint8_t(m_modem_count * 2));
    ++m_modem_count;
    qDebug() << "Sending modem to network.....................................................";
    send_datagram(d, "SEND:");
}
