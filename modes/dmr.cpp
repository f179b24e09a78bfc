// SPDX-License-Identifier: GPL-3.0-or-later
#include "dmr.h"

#include <QDebug>

#include <cstring>

#include "SHA256.h"
#include "audioengine.h"
#include "crs129.h"
#include "ambe2450voice.h"
#include "md380.h"
#include "serialmodem.h"
#include "streamwatch.h"
#include "voicecodec.h"

namespace {

// QByteArray holds char, which may be signed: 0xF0 would widen to a negative number and spoil the
// ids put together from it. The index is not checked here, so callers test the length first.
uint8_t at(const QByteArray &d, int i)
{
    return static_cast<uint8_t>(d.at(i));
}

quint32 be24(const QByteArray &d, int i)
{
    return (quint32(at(d, i)) << 16) | (quint32(at(d, i + 1)) << 8) | at(d, i + 2);
}

quint32 be32(const QByteArray &d, int i)
{
    return (quint32(at(d, i)) << 24) | be24(d, i + 1);
}

void put_be32(QByteArray &d, quint32 v)
{
    // The most significant byte goes first: 0x01020304 is appended as 01 02 03 04, the order be32
    // reads.
    for (int s = 24; s >= 0; s -= 8) {
        d.append(static_cast<char>((v >> s) & 0xff));
    }
}

QByteArray keyed(const char *keyword, quint32 repeater_id)
{
    QByteArray d(keyword);
    put_be32(d, repeater_id);
    return d;
}

bool has_at(const QByteArray &d, int pos, const char *keyword)
{
    // The length is tested before the comparison, so a datagram too short for the keyword gives
    // false and is not read past its end.
    const qsizetype n = qstrlen(keyword);
    return d.size() >= pos + n && std::memcmp(d.constData() + pos, keyword, size_t(n)) == 0;
}

// A number printed with `format`, with any decimal comma made a point, cut.
QByteArray coordinate(const QString &text, const char *format, int width)
{
    const float v = text.simplified().toFloat();
    // Text that is no number has become 0 by now. The format prints six decimals, so a latitude of
    // 51.5 gives "51.500000", nine characters, and is cut to "51.50000" to fit its field of eight.
    QByteArray s = QString::asprintf(format, double(v)).toLatin1();
    s.replace(',', '.');
    return s.left(width).rightJustified(width, ' ');
}

} // namespace

DMR::DMR() : Mode(QStringLiteral("DMR"))
{
    m_rx.timeout_ticks = RX_TIMEOUT_TICKS;
    m_rx.timeout_line = "DMR RX stream timeout ";
    m_rx.stopped_line = "DMR playback stopped";
    // One 60 ms burst per three receive ticks; playback ends once less
    // than two frames wait for the modem.
    m_rx.modem_pace_ticks = 3;
    m_rx.modem_drain_bytes = 50;
    // The transmit level goes out with each datagram, not each tick.
    m_tx_level_factor = 0;
    // Never undefined: an over relayed from the modem before any local one
    // carries it.
    m_txstreamid = draw_stream_id(32);
    md380_init();
}

// ---- datagrams ----

QByteArray DMR::rptl(quint32 repeater_id)
{
    return keyed("RPTL", repeater_id);
}

QByteArray DMR::rptk(quint32 repeater_id, const QByteArray &salt, const QString &password)
{
    // The digest is SHA-256 over the four salt bytes followed by the password; the order matters,
    // since the master computes the same. The password itself is not sent.
    const QByteArray in = salt.left(4) + password.toUtf8();
    uint8_t digest[32];
    CSHA256().buffer(reinterpret_cast<const uint8_t *>(in.constData()),
                     static_cast<uint32_t>(in.size()), digest);
    return keyed("RPTK", repeater_id) + QByteArray(reinterpret_cast<const char *>(digest), 32);
}

QByteArray DMR::config_text(const Config &c)
{
    bool ok = false;
    // A blank or unreadable frequency becomes 0 and is sent as nine zeros.
    unsigned freq = c.frequency.simplified().toUInt(&ok);
    if (!ok) {
        freq = 0;
    }
    const QByteArray f = QByteArray::number(freq).rightJustified(9, '0');
    QByteArray t;
    // The fields have no separators, so their order and widths are the format: a field of the
    // wrong width shifts all that follow it. They add up to 294 bytes, 302 with the keyword and
    // the repeater id.
    t += Mode::utf8_field(c.callsign, 8);
    t += f + f;
    t += "01"; // power
    t += "01"; // colour code
    t += coordinate(c.latitude, "%08f", 8);
    t += coordinate(c.longitude, "%09f", 9);
    t += "000"; // height
    t += Mode::utf8_field(c.location, 20);
    t += Mode::utf8_field(c.description, 19);
    t += "4"; // slots
    t += Mode::utf8_field(c.url, 124);
    t += Mode::utf8_field(c.swid, 40);
    t += Mode::utf8_field(c.pkgid, 40);
    return t;
}

QByteArray DMR::rptc(quint32 repeater_id, const Config &c)
{
    return (keyed("RPTC", repeater_id) + config_text(c)).left(RPTC_SIZE);
}

QByteArray DMR::rpto(quint32 repeater_id, const QString &options)
{
    return keyed("RPTO", repeater_id) + options.toUtf8();
}

QByteArray DMR::rptping(quint32 repeater_id)
{
    return keyed("RPTPING", repeater_id);
}

QByteArray DMR::rptcl(quint32 repeater_id)
{
    return keyed("RPTCL", repeater_id);
}

bool DMR::is_nak(const QByteArray &d)
{
    // The keyword is looked for at byte 3, so the three letters before it do not matter.
    return has_at(d, 3, "NAK");
}

bool DMR::is_mstcl(const QByteArray &d)
{
    return has_at(d, 0, "MSTCL");
}

bool DMR::is_rptack(const QByteArray &d)
{
    return has_at(d, 0, "RPTACK");
}

bool DMR::is_mstpong(const QByteArray &d)
{
    // Seven letters and a four-byte id make the 11 bytes.
    return d.size() == 11 && has_at(d, 0, "MSTPONG");
}

bool DMR::is_dmrd(const QByteArray &d)
{
    return d.size() == DMRD_SIZE && has_at(d, 0, "DMRD");
}

QByteArray DMR::salt_of(const QByteArray &rptack)
{
    // Six letters and four salt bytes need 10 bytes. A shorter reply gives an empty array, which
    // login_step takes as no challenge.
    return rptack.size() >= 10 ? rptack.mid(6, 4) : QByteArray();
}

quint32 DMR::repeater_id_for(quint32 dmrid, uint8_t essid)
{
    // A nonzero essid appends two digits, counted from 00: id 1234567 gives 123456700 for essid 1
    // and 123456704 for essid 5. Essid 0 leaves the id as it is. A seven-digit id still fits 32
    // bits after this.
    return essid == 0 ? dmrid : dmrid * 100 + essid - 1;
}

// ---- login and keepalive ----

void DMR::set_dmr_params(uint8_t essid, QString password, QString lat, QString lon, QString loc,
                         QString desc, QString freq, QString url, QString swid, QString pkgid,
                         QString dmropts)
{
    m_password = password;
    m_config.latitude = lat;
    m_config.longitude = lon;
    m_config.location = loc;
    m_config.description = desc;
    m_config.frequency = freq;
    m_config.url = url;
    m_config.swid = swid;
    m_config.pkgid = pkgid;
    m_options = dmropts;
    // Computed once from m_dmrid, which must be set before this call; a later change of m_dmrid
    // does not reach the repeater id.
    m_repeater_id = repeater_id_for(m_dmrid, essid);
    m_srcid = m_dmrid;
}

void DMR::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    send_datagram(rptl(m_repeater_id), "CONN:");
}

void DMR::send_ping()
{
    send_datagram(rptping(m_repeater_id), "PING:");
}

void DMR::send_disconnect()
{
    send_datagram(rptcl(m_repeater_id), "SEND:");
}

void DMR::login_step(const QByteArray &d)
{
    // The acknowledgements look alike, so the status tells which request this one answers: the
    // login request, then the key, then the configuration. Each answer sends the next step, and
    // the last one sets up the link.
    switch (m_modeinfo.status) {
    case Connecting: {
        // Without its salt the reply is no challenge to answer.
        const QByteArray salt = salt_of(d);
        if (salt.isEmpty()) {
            qDebug() << "DMR RPTACK without a salt ignored";
            return;
        }
        m_modeinfo.status = KeySent;
        // The digest stays out of the debug dump.
        send_datagram(rptk(m_repeater_id, salt, m_password), "SEND:", 0, 8);
        break;
    }
    case KeySent:
        m_modeinfo.status = ConfigSent;
        // The callsign is not among the values of set_dmr_params, so it is filled in here, just
        // before config_text needs it.
        m_config.callsign = m_modeinfo.callsign;
        send_datagram(rptc(m_repeater_id, m_config), "SEND:");
        break;
    case ConfigSent:
        connection_setup();
        if (!m_options.isEmpty()) {
            send_datagram(rpto(m_repeater_id, m_options), "SEND:");
        }
        break;
    default:
        break;
    }
}

void DMR::connection_setup()
{
    setup_link(PING_MS, false);
    // A return of 0 counts as the vocoder being present. The codec made next uses the 9-byte
    // frames that DMR bursts carry, error protection included.
    m_modeinfo.sw_vocoder_loaded = md380_init() == 0;
    m_codec = std::make_unique<Ambe2450FecVoice>();
}

// ---- receive ----

void DMR::process_datagram(const QByteArray &d)
{
    if (m_modeinfo.status != Connected) {
        if (is_nak(d)) {
            m_modeinfo.status = Disconnected;
        }
        if (is_mstcl(d)) {
            m_modeinfo.status = Closed;
        }
        if (is_rptack(d)) {
            login_step(d);
        }
    }
    if (is_mstpong(d)) {
        m_modeinfo.ping_count++;
    }
    // Datagrams of another size, such as the answer to a ping, retire a finished or lost stream to
    // Idle, so its end stays on show until one arrives.
    if (d.size() != DMRD_SIZE) {
        if (m_modeinfo.stream_state == RxEnd || m_modeinfo.stream_state == RxLost) {
            m_modeinfo.stream_state = Idle;
        }
    } else if (is_dmrd(d) && link_up()) {
        handle_dmrd(d);
        // handle_dmrd sends its own report, so falling through would report the same datagram
        // twice.
        return;
    }
    report();
}

void DMR::handle_dmrd(const QByteArray &d)
{
    const uint8_t flags = at(d, 15);
    const quint32 sid = be32(d, 16);
    const auto *burst = reinterpret_cast<const uint8_t *>(d.constData()) + BURST_OFFSET;
    // These offsets mirror build_frame: sequence at 4, source at 5 to 7, destination at 8 to 10,
    // repeater id at 11 to 14.
    const auto read_ids = [&] {
        m_modeinfo.srcid = be24(d, 5);
        m_modeinfo.dstid = be24(d, 8);
        m_modeinfo.gwid = be32(d, 11);
        m_modeinfo.frame_number = at(d, 4);
    };
    // The burst is relayed before it is sorted, so the radio also gets the terminator, for which
    // the code below returns early.
    if (m_modem) {
        queue_modem(modem_frame(modem_type(flags), burst));
    }
    // Bit 0x20 marks a data burst, with its type in the low bits: 0x21 is a voice header on slot
    // 1, 0xA2 a terminator on slot 2. Without the bit the burst carries voice.
    if (flags & 0x20) {
        streamwatch::frame_seen(m_rxwatchdog);
        if (flags & 0x02) {
            // Reports the end itself.
            end_rx_stream("DMR RX EOT");
            return;
        }
        if (flags & 0x01) {
            // A header repeated within the running stream refreshes the ids but does not start the
            // stream again.
            if (!stream_continues(sid)) {
                begin_rx_stream(sid);
            }
            read_ids();
            m_modeinfo.slot = (flags & 0x80) ? 2 : 1;
            qDebug() << "New DMR stream from " << m_modeinfo.srcid << " to " << m_modeinfo.dstid;
        }
    } else {
        if (!stream_continues(sid)) {
            // Late entry: a voice burst with no header before it.
            begin_rx_stream(sid);
        }
        read_ids();
        uint8_t ambe[AMBE_BUFFER];
        burst_to_ambe(burst, ambe);
        queue_rx_frame(reinterpret_cast<const char *>(ambe), AMBE_BUFFER);
    }
    report();
}

// ---- transmit ----

void DMR::send_frame(uint8_t *frame)
{
    if (m_txcnt == 0) {
        // A new over: it begins with its header.
        m_ambe_fill = 0;
        m_dmrcnt = 0;
    }
    // While transmitting, frames are gathered until the buffer holds a whole burst, and the calls
    // before that send nothing. Once m_tx is false the frame is not stored: a partly filled buffer
    // is abandoned and send_burst sends the terminator at once.
    if (m_tx) {
        std::memcpy(m_ambe + m_ambe_fill, frame, AMBE_FRAME);
        m_ambe_fill += AMBE_FRAME;
        if (m_ambe_fill < AMBE_BUFFER) {
            return;
        }
        m_ambe_fill = 0;
    }
    send_burst();
}

void DMR::send_burst()
{
    // A relayed radio transmission may have left the radio's own id here, so the local id is put
    // back for each burst.
    m_srcid = m_dmrid;
    if (m_tx) {
        m_modeinfo.stream_state = TxLocal;
        m_modeinfo.slot = m_slot;
        // The stream id is drawn once, with the header, so all bursts of the over share it. This
        // has to happen before build_frame, which copies the id into the datagram.
        if (m_dmrcnt == 0) {
            // The first three frames of the over give way to its header.
            encode_header(DT_VOICE_LC_HEADER);
            m_txstreamid = draw_stream_id(32);
        } else {
            ambe_to_burst(m_ambe, tx_burst());
            encode_data();
        }
        build_frame();
        send_txframe();
        // Counted after build_frame has used the number, so the header carries 0 and the first
        // voice burst 1. The terminator carries the next number and does not advance it.
        ++m_dmrcnt;
    } else {
        get_eot();
        build_frame();
        send_txframe();
        m_modeinfo.stream_state = Idle;
    }
    if (m_audio) {
        emit update_output_level(static_cast<unsigned short>(m_audio->level() * 8));
    }
    report();
}

void DMR::send_txframe()
{
    send_datagram(QByteArray(reinterpret_cast<const char *>(m_txframe), DMRD_SIZE), "SEND:");
}

// Fills everything around the burst but leaves the burst bytes alone. That lets send_burst write
// the burst before this call and process_modem_data write it after. The stream id, type, call kind
// and voice sequence must be set beforehand, since the header is made from them.
void DMR::build_frame()
{
    uint8_t *f = m_txframe;
    std::memcpy(f, "DMRD", 4);
    // Only the low eight bits travel: burst 260 goes out as 4.
    f[4] = static_cast<uint8_t>(m_dmrcnt);
    const auto put24 = [](uint8_t *p, quint32 v) {
        p[0] = static_cast<uint8_t>(v >> 16);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v);
    };
    put24(f + 5, m_srcid);
    put24(f + 8, m_txdstid);
    f[11] = static_cast<uint8_t>(m_repeater_id >> 24);
    put24(f + 12, m_repeater_id);
    // The flags add slot, call kind and burst type. On slot 2 with m_flco 0, a sync burst gives
    // 0x90 and the voice burst after it 0x81; a voice header on slot 1 gives 0x21, the form
    // handle_dmrd reads.
    uint8_t flags = m_slot == 1 ? 0x00 : 0x80;
    if (m_flco != 0) {
        flags |= 0x40;
    }
    if (m_dmrtype == DT_VOICE_SYNC) {
        flags |= 0x10;
    } else if (m_dmrtype == DT_VOICE) {
        flags |= m_voice_seq;
    } else {
        flags |= static_cast<uint8_t>(0x20 | m_dmrtype);
    }
    f[15] = flags;
    // Least significant byte first, as masters take it.
    for (int i = 0; i < 4; ++i) {
        f[16 + i] = static_cast<uint8_t>(m_txstreamid >> (8 * i));
    }
    f[53] = 0;
    f[54] = 0;
    m_modeinfo.srcid = m_srcid;
    m_modeinfo.dstid = m_txdstid;
    m_modeinfo.gwid = m_repeater_id;
    m_modeinfo.frame_number = static_cast<quint16>(m_dmrcnt);
}

// ---- modem ----

void DMR::process_modem_data(QByteArray f)
{
    // Before the link is up there is no socket or login; during our own
    // over the two would share the burst counter.
    if (!link_up() || m_tx || f.size() < 3) {
        return;
    }
    const auto cmd = at(f, 2);
    // A lost signal ends the radio's transmission in the record only; no terminator is sent for
    // it.
    if (cmd == MMDVM_DMR_LOST1 || cmd == MMDVM_DMR_LOST2) {
        if (m_modeinfo.stream_state == TxModem) {
            m_modeinfo.stream_state = Idle;
        }
        return;
    }
    // The length is checked before the type and the burst are read, since both lie beyond the
    // three bytes tested so far.
    if ((cmd != MMDVM_DMR_DATA1 && cmd != MMDVM_DMR_DATA2) || f.size() < MODEM_FRAME_SIZE) {
        return;
    }
    const uint8_t type = at(f, 3);
    const auto *burst = reinterpret_cast<const uint8_t *>(f.constData()) + 4;
    if (type & DMR_SYNC_DATA) {
        m_dmrtype = type & 0x0F;
        // The record changes hands only when it is Idle, so a radio transmission does not
        // overwrite the state of a stream being received. The burst is sent on either way.
        if (m_dmrtype == DT_VOICE_LC_HEADER && m_modeinfo.stream_state == Idle) {
            m_modeinfo.stream_state = TxModem;
        } else if (m_dmrtype == DT_TERMINATOR_WITH_LC && m_modeinfo.stream_state == TxModem) {
            m_modeinfo.stream_state = Idle;
        }
        // Restarting the count here makes the first voice burst after a header number 0, and so a
        // sync burst.
        m_dmrcnt = 0;
        // Only a clean voice LC header or terminator names the parties.
        if (m_dmrtype == DT_VOICE_LC_HEADER || m_dmrtype == DT_TERMINATOR_WITH_LC) {
            uint8_t lc[12];
            const bool clean = m_bptc.decode(burst, lc);
            // The last three of the twelve bytes are parity, sent under a mask that differs
            // between header and terminator. It has to be taken off before CRS129::check can pass.
            for (int i = 9; i < 12; ++i) {
                lc[i] ^= crc_mask(m_dmrtype);
            }
            if (clean && CRS129::check(lc)) {
                // Bytes 3 to 5 of the link control hold the destination and 6 to 8 the source,
                // most significant byte first.
                m_txdstid = (quint32(lc[3]) << 16) | (quint32(lc[4]) << 8) | lc[5];
                m_srcid = (quint32(lc[6]) << 16) | (quint32(lc[7]) << 8) | lc[8];
                m_flco = lc[0] & 0x3F;
            } else {
                qDebug() << "DMR radio LC damaged: ids kept";
            }
        }
        build_frame();
        // The radio's burst goes out as received, with its own error coding; only the datagram
        // around it is built here.
        std::memcpy(tx_burst(), burst, BURST_SIZE);
    } else {
        // Voice runs in groups of six: count 0 is the sync burst, 1 to 5 carry their number, and 6
        // is sync again. Count 7 gives 1.
        m_voice_seq = static_cast<uint8_t>(m_dmrcnt % 6);
        m_dmrtype = m_voice_seq == 0 ? DT_VOICE_SYNC : DT_VOICE;
        build_frame();
        std::memcpy(tx_burst(), burst, BURST_SIZE);
        ++m_dmrcnt;
    }
    send_txframe();
}
