// SPDX-License-Identifier: GPL-3.0-or-later
#include "ref.h"

#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "streamwatch.h"

namespace {

const char SIGNATURE[] = "\x80"
                         "DSVT";
constexpr int SIGNATURE_AT = 1, SIGNATURE_SIZE = 5;
constexpr char TYPE_HEADER = 0x10;
constexpr char TYPE_VOICE = 0x20;
// Header byte 16; in voice and end datagrams it is the sequence number.
constexpr char HEADER_MARK = char(0x80);
// The slow data of the end datagram and the bytes that close it.
const char END_TAIL[] = "\x55\x55\x55\x55\xC8\x7A";
constexpr int END_TAIL_SIZE = 6;

// The login number: six digits, from 007245 to 999999.
constexpr unsigned LOGIN_SPAN = 992755, LOGIN_BASE = 7245;

// Slow-data scrambling and the sync pattern of frame 0.
constexpr uint8_t SCRAMBLE[DStar::SLOW_SIZE] = {0x70, 0x4F, 0x93};
constexpr uint8_t SYNC[DStar::SLOW_SIZE] = {0x55, 0x2D, 0x16};
// High nibble of a descrambled block header: GPS text, header data.
constexpr uint8_t BLOCK_GPS = 0x3, BLOCK_HEADER_DATA = 0x5;
// Header byte of message block 0 (block k: + k).
constexpr uint8_t MESSAGE_BLOCK = 0x40;

// Bytes 0..15 of every DSVT datagram: its length, the signature, the type
// and the stream id.
QByteArray dsvt_prefix(int length, char type, quint16 sid)
{
    QByteArray d;
    d.reserve(length);
    d.append(char(length));
    d.append(SIGNATURE, SIGNATURE_SIZE);
    d.append(type);
    d.append(3, '\0');
    d.append("\x20\x00\x02\x01", 4);
    d.append(char(sid >> 8));
    d.append(char(sid & 0xff));
    return d;
}

QString module_name(const QString &refname, char module)
{
    return (refname + QLatin1Char(' ') + QLatin1Char(module)).simplified();
}

bool is_control(uint8_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

REF::REF() : DStar(QStringLiteral("REF"), RX_TIMEOUT_TICKS, "REF") {}

// ---- datagrams ----

QByteArray REF::link_datagram(bool on)
{
    return QByteArray("\x05\x00\x18\x00", 4) + char(on ? 1 : 0);
}

QByteArray REF::login_datagram(const QString &callsign, int random)
{
    QByteArray d("\x1C\xC0\x04\x00", 4);
    d.append(callsign.toUpper().toLocal8Bit().left(6).leftJustified(6, '\0'));
    d.append(10, '\0');
    const unsigned number = static_cast<unsigned>(random) % LOGIN_SPAN + LOGIN_BASE;
    d.append("HS");
    d.append(QByteArray::number(number).rightJustified(6, '0'));
    return d;
}

QByteArray REF::poll_datagram()
{
    return QByteArray("\x03\x60\x00", 3);
}

REF::LoginReply REF::login_reply(const QByteArray &d8)
{
    const QByteArray word = d8.mid(4, 4);
    if (word == "OKRW" || word == "OKRO") {
        return LoginReply::Ok;
    }
    return word == "BUSY" ? LoginReply::Busy : LoginReply::Refused;
}

QByteArray REF::header_datagram(quint16 sid, const QByteArray &header41)
{
    QByteArray d = dsvt_prefix(HEADER_DATAGRAM_SIZE, TYPE_HEADER, sid);
    d.append(HEADER_MARK);
    d.append(header41.leftJustified(HEADER_SIZE, '\0', true));
    return d;
}

QByteArray REF::voice_datagram(quint16 sid, quint8 seq, const uint8_t *ambe9,
                               const QByteArray &slow3)
{
    QByteArray d = dsvt_prefix(VOICE_DATAGRAM_SIZE, TYPE_VOICE, sid);
    d.append(char(seq));
    d.append(reinterpret_cast<const char *>(ambe9), AMBE_SIZE);
    d.append(slow3.leftJustified(SLOW_SIZE, '\0', true));
    return d;
}

QByteArray REF::end_datagram(quint16 sid, quint8 seq)
{
    QByteArray d = dsvt_prefix(END_DATAGRAM_SIZE, TYPE_VOICE, sid);
    d.append(char(seq | END_MARK));
    d.append(AMBE_SIZE, '\0');
    d.append(END_TAIL, END_TAIL_SIZE);
    return d;
}

bool REF::is_dsvt(const QByteArray &d)
{
    return d.size() >= SIGNATURE_AT + SIGNATURE_SIZE &&
           std::memcmp(d.constData() + SIGNATURE_AT, SIGNATURE, SIGNATURE_SIZE) == 0;
}

quint16 REF::stream_id(const QByteArray &d)
{
    if (d.size() < SID_AT + 2) {
        return 0;
    }
    return static_cast<quint16>((uint8_t(d.at(SID_AT)) << 8) | uint8_t(d.at(SID_AT + 1)));
}

bool REF::header_for(const QByteArray &d58, const QString &refname, char module)
{
    if (d58.size() < HEADER_DATAGRAM_SIZE) {
        return false;
    }
    const QString mine = module_name(refname, module);
    const QString rpt2 = peer_text(d58.constData() + FIELDS_AT, 8).simplified();
    const QString rpt1 = peer_text(d58.constData() + FIELDS_AT + 8, 8).simplified();
    return rpt2 == mine || rpt1 == mine;
}

bool REF::decode_slow_data(SlowRx &st, uint8_t seq, const uint8_t *b, QString *message,
                           QList<QByteArray> *gps_lines)
{
    if (seq == 0 && std::memcmp(b, SYNC, SLOW_SIZE) == 0) {
        st.sync = true;
        st.pos = 1;
    }
    const uint8_t plain[SLOW_SIZE] = {uint8_t(b[0] ^ SCRAMBLE[0]), uint8_t(b[1] ^ SCRAMBLE[1]),
                                      uint8_t(b[2] ^ SCRAMBLE[2])};
    uint8_t c = plain[0];

    // A header-data block: the frame after its start begins no GPS block.
    if (st.sync && st.gps_count == 0 && (c >> 4) == BLOCK_HEADER_DATA) {
        st.hdr_count = c & 0x0F;
    } else if (st.hdr_count != 0) {
        c = 0;
        st.hdr_count = 0;
    }

    // One byte of a GPS block: a line end completes the line (false: the
    // rest of the frame is not read); control characters are dropped, and
    // past GPS_LINE_MAX so is everything up to the line end.
    const auto take = [&](uint8_t x) {
        if (x == '\r' || x == '\n') {
            st.gps_count = 0;
            // A CR LF pair ends one line, not two.
            if (!st.gps.isEmpty() && gps_lines) {
                gps_lines->append(st.gps);
            }
            st.gps.clear();
            return false;
        }
        if (!is_control(x) && st.gps.size() < GPS_LINE_MAX) {
            st.gps.append(char(x));
        }
        --st.gps_count;
        return true;
    };
    if (st.sync && st.gps_count == 0 && (c >> 4) == BLOCK_GPS) {
        st.gps_count = c & 0x0F;
        if (take(plain[1])) {
            take(plain[2]);
        }
    } else if (st.gps_count != 0 && seq != 0) {
        if (take(c) && take(plain[1])) {
            take(plain[2]);
        }
        st.gps_count = 0;
    }

    if (!st.sync) {
        return false;
    }
    // The message blocks, also when other blocks come between them: block
    // k's frames may come 2k frames late.
    if (st.pos < 1 || st.pos > 8) {
        return false;
    }
    const int k = (st.pos - 1) / 2;
    if (seq != st.pos && seq != st.pos + 2 * k) {
        return false;
    }
    if (st.pos % 2 == 1) {
        // The block's first frame names it and carries two characters.
        if (b[0] == (MESSAGE_BLOCK ^ SCRAMBLE[0]) + k) {
            std::memcpy(st.buf + 5 * k, plain + 1, 2);
            ++st.pos;
        }
        return false;
    }
    std::memcpy(st.buf + 5 * k + 2, plain, 3);
    if (st.pos < 8) {
        ++st.pos;
        return false;
    }
    st.buf[TEXT_SIZE] = '\0';
    st.pos = 0;
    if (message) {
        *message = peer_text(st.buf, TEXT_SIZE);
    }
    return true;
}

// ---- link ----

void REF::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    send_datagram(link_datagram(true), "CONN:");
}

void REF::send_ping()
{
    send_datagram(poll_datagram(), "PING:");
}

void REF::send_disconnect()
{
    send_datagram(link_datagram(false), "DISC:");
}

void REF::login_answered(LoginReply r)
{
    if (r == LoginReply::Refused) {
        // The controller ends the connection when it sees this.
        m_modeinfo.status = Disconnected;
    } else {
        // Busy keeps the link objects and the poll, but not the status.
        if (m_txtimer == nullptr) {
            dstar_link_up(PING_MS);
        }
        m_modeinfo.status = r == LoginReply::Ok ? Connected : Connecting;
    }
    report();
}

// ---- receive ----

void REF::process_datagram(const QByteArray &d)
{
    if (d.size() == LINK_SIZE && d.at(0) == char(LINK_SIZE)) {
        // The reflector answered the link: log in.
        send_datagram(login_datagram(m_modeinfo.callsign, random_value()), "SEND:", LOGIN_PORT);
        return;
    }
    if (d.size() == POLL_SIZE) {
        m_modeinfo.ping_count++;
        if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
            m_modeinfo.stream_state = Idle;
        }
        report();
        return;
    }
    if (d.size() == LOGIN_REPLY_SIZE && m_modeinfo.status == Connecting) {
        login_answered(login_reply(d));
        return;
    }
    if (!link_up()) {
        return;
    }
    if (d.size() == HEADER_DATAGRAM_SIZE && is_dsvt(d)) {
        take_header(d);
    } else if (d.size() == VOICE_DATAGRAM_SIZE && is_dsvt(d)) {
        take_voice(d);
    } else if (d.size() == END_DATAGRAM_SIZE && m_modeinfo.streamid != 0 &&
               stream_id(d) == m_modeinfo.streamid) {
        m_modeinfo.usertxt.clear();
        finish_rx_stream("REF RX stream ended ");
        m_slowrx.sync = false;
        m_slowrx.gps_count = 0;
    }
}

void REF::take_header(const QByteArray &d)
{
    if (!header_for(d, m_refname, m_module)) {
        return;
    }
    streamwatch::frame_seen(m_rxwatchdog);
    take_parties(d.constData() + FIELDS_AT);
    if (m_tx || m_rxtimer->isActive() || m_modeinfo.streamid != 0) {
        return;
    }
    m_rxcodecq.clear();
    const quint16 sid = stream_id(d);
    begin_rx_stream(sid);
    queue_modem(modem_header(d.mid(FIELDS_AT, FIELDS_SIZE)));
    debug_new_stream(sid);
    report();
    m_slowrx.gps_count = 0;
    m_slowrx.gps.clear();
}

void REF::take_voice(const QByteArray &d)
{
    // Only frames of the current stream; 0 is no stream at all.
    if (m_modeinfo.streamid == 0 || stream_id(d) != m_modeinfo.streamid) {
        return;
    }
    set_rx_state(RxActive);
    const auto seq = static_cast<uint8_t>(d.at(SEQ_AT));
    m_modeinfo.frame_number = seq;
    queue_modem(modem_voice(d.constData() + VOICE_AT));
    QString message;
    QList<QByteArray> lines;
    if (decode_slow_data(m_slowrx, seq,
                         reinterpret_cast<const uint8_t *>(d.constData()) + VOICE_AT + AMBE_SIZE,
                         &message, &lines)) {
        m_modeinfo.usertxt = message;
    }
    for (const QByteArray &line : lines) {
        gps_line(line);
    }
    queue_rx_frame(d.constData() + VOICE_AT, AMBE_SIZE);
    report();
}

void REF::gps_line(const QByteArray &line)
{
    std::fprintf(stderr, "GPS: %s\n", line.constData());
    if (line.startsWith('$')) {
        emit update_log(QStringLiteral("GPS: ") + QString::fromLatin1(line));
    }
}

// ---- transmit ----

void REF::send_frame(uint8_t *frame)
{
    // The base counts the frames sent; a superframe has 21.
    m_txcnt %= 21;
    const auto seq = static_cast<quint8>(m_txcnt);
    const quint16 sid = tx_stream_id();
    if (m_send_header) {
        m_send_header = false;
        const QByteArray fields = header_fields(m_txrptr2, m_txrptr1, m_txurcall, m_txmycall);
        send_datagram(header_datagram(sid, radio_header(QByteArray(3, '\0'), fields)), "SEND:");
        report_tx_parties(sid);
    }
    m_modeinfo.frame_number = seq;
    if (seq == 20) {
        m_send_header = true;
    }
    QByteArray d;
    if (m_tx) {
        d = voice_datagram(sid, seq, frame, tx_slow_data(seq));
    } else {
        qDebug() << "TX stopped";
        d = end_datagram(sid, seq);
        m_txcnt = 0;
        m_send_header = true;
        over_ended();
    }
    sent(d);
}
