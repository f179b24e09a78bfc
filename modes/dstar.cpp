// SPDX-License-Identifier: GPL-3.0-or-later
#include "dstar.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>

#include "CRCenc.h"
#include "ambevoice.h"
#include "audioengine.h"
#include "serialmodem.h"
#include "streamwatch.h"

namespace {

// Slow-data scrambling, byte by byte of each 3-byte group.
const uint8_t SCRAMBLE[DStar::SLOW_SIZE] = {0x70, 0x4F, 0x93};
// Sent and compared as it stands, without scrambling.
const char SYNC[DStar::SLOW_SIZE] = {0x55, 0x2D, 0x16};
// 66 66 66 scrambled.
const char FILLER[DStar::SLOW_SIZE] = {0x16, 0x29, char(0xF5)};
// Header byte of message block k is 0x40 + k.
constexpr uint8_t BLOCK_HEADER = 0x40;

QByteArray modem_frame(uint8_t command, const QByteArray &payload)
{
    QByteArray f;
    f.reserve(3 + payload.size());
    f.append(char(MMDVM_FRAME_START));
    // The length byte counts the three leading bytes too, and as a single byte it limits the
    // payload to 252 bytes.
    f.append(char(3 + payload.size()));
    f.append(char(command));
    return f + payload;
}

// The local 8-bit form of s cut to at most n bytes, never inside a
// character, then blank-filled to n.
QByteArray fixed_field(const QString &s, int n)
{
    QString t = s.left(n);
    QByteArray b = t.toLocal8Bit();
    // Characters may take several bytes in the local encoding. In UTF-8 with n = 8, "MÜNCHEN1" is
    // nine bytes, so one character goes and the remaining eight bytes fit.
    while (b.size() > n) {
        // A character outside the basic plane is two QChars; removing only one would leave half a
        // pair to convert.
        const bool pair = t.size() >= 2 && t.back().isLowSurrogate();
        t.chop(pair ? 2 : 1);
        b = t.toLocal8Bit();
    }
    return b.leftJustified(n, ' ');
}

bool is_tx_state(int s)
{
    return s == Mode::TxLocal || s == Mode::TxModem;
}

} // namespace

DStar::DStar(const QString &protocol, quint32 watchdog_ticks, const char *name)
    : Mode(protocol), m_timeout_line(QByteArray(name) + " RX stream timeout "),
      m_stopped_line(QByteArray(name) + " playback stopped")
{
    m_rx.timeout_ticks = watchdog_ticks;
    m_rx.timeout_line = m_timeout_line.constData();
    m_rx.stopped_line = m_stopped_line.constData();
    // One modem frame per tick, and playback ends only once the modem has
    // had every frame of the stream, its end included.
    m_rx.modem_pace_ticks = 1;
    m_rx.modem_drain_bytes = 1;
    m_rx.max_held_bytes = MAX_HELD_BYTES;
    // The send path reports the level once per datagram (sent()).
    m_tx_level_factor = 0;
}

// ---- tables ----

void DStar::format_callsign(QString &s)
{
    // With two words the second starts at the eighth character: "AB C" becomes "AB", five blanks
    // and "C". Further words are dropped. Running it again on its own result changes nothing,
    // which matters because it is applied in place at every over. Longer results are not cut here;
    // callsign_field does that.
    const QStringList parts = s.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        s = s.leftJustified(8, QLatin1Char(' '));
    } else {
        s = parts.at(0).leftJustified(7, QLatin1Char(' ')) + parts.at(1);
    }
}

QByteArray DStar::callsign_field(const QString &s)
{
    return fixed_field(s, 8);
}

QByteArray DStar::user_text_bytes(const QString &s)
{
    return fixed_field(s, TEXT_SIZE);
}

QByteArray DStar::radio_header(const QByteArray &flags3, const QByteArray &fields36)
{
    QByteArray h = flags3.leftJustified(3, '\0', true) + fields36.leftJustified(FIELDS_SIZE, ' ', true);
    // Room for the checksum, which covers the flags and fields before it.
    h.append(2, '\0');
    CCRC::addCCITT161(reinterpret_cast<uint8_t *>(h.data()), HEADER_SIZE);
    return h;
}

// Four callsigns of eight bytes and the four-byte suffix make the 36 bytes radio_header expects.
// take_parties reads the callsigns back in this same order.
QByteArray DStar::header_fields(const QString &rpt2, const QString &rpt1, const QString &ur,
                                const QString &my, const QByteArray &suffix)
{
    return callsign_field(rpt2) + callsign_field(rpt1) + callsign_field(ur) + callsign_field(my) +
           suffix.leftJustified(4, ' ', true);
}

QByteArray DStar::slow_data(int seq, const QByteArray &text20)
{
    if (seq == 0) {
        return QByteArray(SYNC, SLOW_SIZE);
    }
    // The text is complete after frame 8, so the later frames of the cycle carry filler.
    if (seq < 1 || seq > 8) {
        return QByteArray(FILLER, SLOW_SIZE);
    }
    const QByteArray t = text20.leftJustified(TEXT_SIZE, ' ', true);
    // Frames 1, 3, 5, 7 open block k with its header byte and two
    // characters; frames 2, 4, 6, 8 carry its other three.
    const int k = (seq - 1) / 2;
    // Four blocks of five characters carry the text. Frame 5 has k = 2 and holds 0x42 with
    // characters 10 and 11; frame 6 holds characters 12 to 14.
    QByteArray out(SLOW_SIZE, '\0');
    if (seq % 2 == 1) {
        out[0] = char(BLOCK_HEADER + k);
        out[1] = t.at(5 * k);
        out[2] = t.at(5 * k + 1);
    } else {
        out[0] = t.at(5 * k + 2);
        out[1] = t.at(5 * k + 3);
        out[2] = t.at(5 * k + 4);
    }
    for (int i = 0; i < SLOW_SIZE; ++i) {
        // XOR undoes itself, so decode_message applies the same bytes to read the text.
        out[i] = char(uint8_t(out.at(i)) ^ SCRAMBLE[i]);
    }
    return out;
}

QByteArray DStar::modem_header(const QByteArray &fields36)
{
    return modem_frame(MMDVM_DSTAR_HEADER, radio_header(QByteArray("\x40\x00\x00", 3), fields36));
}

QByteArray DStar::modem_voice(const char *frame12)
{
    return modem_frame(MMDVM_DSTAR_DATA, QByteArray(frame12, VOICE_SIZE));
}

QByteArray DStar::modem_eot()
{
    return modem_frame(MMDVM_DSTAR_EOT, QByteArray());
}

// Reads at most max bytes and stops at a zero byte, so the field needs no terminator. Control
// characters are dropped, blanks are kept, and bytes from 0xA0 up are taken as Latin-1.
QString DStar::peer_text(const char *p, int max)
{
    QString out;
    for (int i = 0; i < max && p[i] != '\0'; ++i) {
        const auto c = static_cast<uint8_t>(p[i]);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            continue;
        }
        out.append(QChar(c));
    }
    return out;
}

// Collects the text in strict order after a sync frame and returns true once, on frame 8; text may
// be null. A frame out of turn is ignored without moving st.pos, so after a gap the frames that
// follow do not match either, and the next sync starts afresh.
bool DStar::decode_message(MessageRx &st, uint8_t seq, const uint8_t *b, QString *text)
{
    if (seq == 0 && std::memcmp(b, SYNC, SLOW_SIZE) == 0) {
        st.sync = true;
        st.pos = 1;
        return false;
    }
    if (!st.sync || st.pos < 1 || st.pos > 8 || seq != st.pos) {
        return false;
    }
    const int k = (st.pos - 1) / 2;
    const uint8_t c[SLOW_SIZE] = {uint8_t(b[0] ^ SCRAMBLE[0]), uint8_t(b[1] ^ SCRAMBLE[1]),
                                  uint8_t(b[2] ^ SCRAMBLE[2])};
    if (st.pos % 2 == 1) {
        // The block's first frame names it.
        if (c[0] != BLOCK_HEADER + k) {
            // The position stays put, so this block's second frame is not taken as text.
            return false;
        }
        st.buf[5 * k] = char(c[1]);
        st.buf[5 * k + 1] = char(c[2]);
        ++st.pos;
        return false;
    }
    // Fills characters 5k + 2 to 5k + 4; at position 8 these are 17 to 19, the last of the text.
    std::memcpy(st.buf + 5 * k + 2, c, SLOW_SIZE);
    if (st.pos < 8) {
        ++st.pos;
        return false;
    }
    st.buf[TEXT_SIZE] = '\0';
    // Ends the collection, so nothing more is taken until another sync.
    st.sync = false;
    st.pos = 0;
    if (text) {
        *text = peer_text(st.buf, TEXT_SIZE);
    }
    return true;
}

// ---- instance ----

void DStar::start_tx()
{
    // The callsigns get their fixed layout before the base class starts the over.
    format_callsign(m_txmycall);
    format_callsign(m_txurcall);
    format_callsign(m_txrptr1);
    format_callsign(m_txrptr2);
    Mode::start_tx();
}

void DStar::process_modem_data(QByteArray f)
{
    // No socket, timers or audio engine to send with before the link is up;
    // a header or voice frame too short to read is no frame at all.
    if (!link_up() || f.size() < 3) {
        return;
    }
    const auto command = static_cast<uint8_t>(f.at(2));
    if ((command == MMDVM_DSTAR_HEADER && f.size() < 3 + HEADER_SIZE) ||
        (command == MMDVM_DSTAR_DATA && f.size() < 3 + VOICE_SIZE)) {
        return;
    }
    // Stays zero for frames that carry no voice.
    uint8_t ambe[AMBE_SIZE] = {};
    switch (command) {
    case MMDVM_DSTAR_HEADER:
        format_callsign(m_txrptr1);
        format_callsign(m_txrptr2);
        // The radio's UR and MY stay for later overs.
        m_txurcall = peer_text(f.constData() + 22, 8);
        m_txmycall = peer_text(f.constData() + 30, 8);
        m_modeinfo.stream_state = TxModem;
        m_tx = true;
        break;
    case MMDVM_DSTAR_DATA:
        // Only the voice part is taken; the radio's slow data is not passed on.
        std::memcpy(ambe, f.constData() + 3, AMBE_SIZE);
        break;
    case MMDVM_DSTAR_LOST:
    case MMDVM_DSTAR_EOT:
        m_tx = false;
        break;
    default:
        break;
    }
    // Header and end frames come through here as well, with m_tx already updated for them.
    send_tx_frame(ambe);
}

void DStar::dstar_link_up(int ping_ms)
{
    setup_link(ping_ms);
    // Without a plugin, m_codec is left as it is.
    if (m_vocoder_plugin) {
        m_codec = std::make_unique<AmbeVoice>(*m_vocoder_plugin);
    }
}

QByteArray DStar::tx_slow_data(int seq) const
{
    return slow_data(seq, user_text_bytes(tx_user_text()));
}

quint16 DStar::tx_stream_id()
{
    // Zero means no id has been drawn. The first call of an over draws one and later calls return
    // the same, until over_ended clears it.
    if (m_txstreamid == 0) {
        m_txstreamid = static_cast<quint16>(draw_stream_id(16));
    }
    return m_txstreamid;
}

void DStar::rx_stream_lost()
{
    // The modem gets an end frame even though none arrived from the network.
    queue_modem(modem_eot());
}

// rpt2 must point at 32 readable bytes, the four callsigns in header order.
void DStar::take_parties(const char *rpt2)
{
    m_modeinfo.gw2 = peer_text(rpt2, 8);
    m_modeinfo.gw = peer_text(rpt2 + 8, 8);
    m_modeinfo.dst = peer_text(rpt2 + 16, 8);
    m_modeinfo.src = peer_text(rpt2 + 24, 8);
}

void DStar::set_rx_state(StreamState s)
{
    // While a local over owns the record, a received stream must not change its state.
    if (tx_in_record()) {
        return;
    }
    if (s == RxStart || s == RxEnd || s == RxLost) {
        mark_rx(s);
    } else {
        m_modeinfo.stream_state = s;
    }
}

void DStar::finish_rx_stream(const char *line)
{
    qDebug() << line;
    streamwatch::frame_seen(m_rxwatchdog);
    set_rx_state(RxEnd);
    // The report goes out before the stream id is cleared, so it still names the stream that
    // ended.
    report();
    m_modeinfo.streamid = 0;
    queue_modem(modem_eot());
}

void DStar::sent(const QByteArray &d)
{
    send_datagram(d, "SEND:");
    if (m_audio) {
        // The doubled level is capped before the cast: 40000 would give 80000, which wraps to
        // 14464 in 16 bits.
        emit update_output_level(
            static_cast<unsigned short>(std::min(2 * int(m_audio->level()), 65535)));
    }
    report();
}

void DStar::report_tx_parties(quint16 sid)
{
    // The end datagram of a stray modem frame leaves a received stream's
    // record as it is.
    if (!is_tx_state(m_modeinfo.stream_state)) {
        return;
    }
    m_modeinfo.src = m_txmycall;
    m_modeinfo.dst = m_txurcall;
    m_modeinfo.gw = m_txrptr1;
    m_modeinfo.gw2 = m_txrptr2;
    m_modeinfo.streamid = sid;
}

void DStar::over_ended()
{
    // Cleared whatever the state, so that the next over draws a new id.
    m_txstreamid = 0;
    // A stray modem frame with no over running ends nothing received.
    if (is_tx_state(m_modeinfo.stream_state)) {
        m_modeinfo.streamid = 0;
        m_modeinfo.stream_state = Idle;
    }
}

void DStar::debug_new_stream(quint32 sid)
{
    // Reads the parties from m_modeinfo, so they have to be filled in before the call.
    qDebug() << "New stream from " << m_modeinfo.src << " to " << m_modeinfo.dst
             << " id == " << QString::number(sid, 16);
}
