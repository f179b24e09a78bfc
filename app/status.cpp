// SPDX-License-Identifier: GPL-3.0-or-later
// Status records from the mode: link-up and refusal, the six data lines, the
// three status texts and the receive log lines.
#include "corvantis.h"

#include <QDateTime>

namespace {

// 0 stands for no id and is shown as an empty line.
QString dec_or_empty(quint32 v)
{
    return v ? QString::number(v) : QString();
}

// width is a minimum, padded with zeros: 5 at width 2 gives "05", while 0x1a3 stays "1a3".
QString hex_min(quint32 v, int width)
{
    return QString("%1").arg(v, width, 16, QChar('0'));
}

QString ysf_type(quint8 t)
{
    switch (t) {
    case 0: return "V/D mode 1";
    case 1: return "Data Full Rate";
    case 2: return "V/D mode 2";
    case 3: return "Voice Full Rate";
    default: return QString();
    }
}

} // namespace

// Takes one status record from the mode in a fixed order. A record that ends the link stops here
// without changing the texts; the first Connected record runs link_up and then, like later ones,
// fills texts, lines and log. The update_data() signal without arguments comes last, once the
// members it announces are set.
void Corvantis::update_data(Mode::MODEINFO info)
{
    // Refused, or closed by the DMR master during its login, the link ends;
    // so does an IAX call the node has hung up, which the client reports as
    // Disconnected after link-up.
    const bool connecting = m_connect_status == Mode::Connecting;
    // Limited to IAX: in other modes a Disconnected record after link-up does not end the link
    // here and still updates the texts.
    const bool iax_ended = m_connect_status == Mode::Connected &&
                           m_protocol == QLatin1String("IAX") && info.status == Mode::Disconnected;
    if ((connecting && (info.status == Mode::Disconnected || info.status == Mode::Closed)) ||
        iax_ended) {
        if (connecting && info.status == Mode::Closed) {
            emit update_log("DMR master closed the link");
        }
        process_connect();
        return;
    }
    // link_up sets m_connect_status to Connected, so this test fails for later records and its log
    // lines and defaults come once per connection.
    if (m_connect_status == Mode::Connecting && info.status == Mode::Connected) {
        link_up(info);
    }
    update_status_texts(info);
    update_data_lines(info);
    log_stream_event(info);
    emit update_data();
}

void Corvantis::link_up(const Mode::MODEINFO &info)
{
    m_connect_status = Mode::Connected;
    emit connect_status_changed(2);
    emit in_audio_vol_changed(0.5);
    // Without a mode both flags are false. The signals carry the inverse: a true flag sends 0, a
    // false one sends 1.
    const bool hwtx = m_mode ? m_mode->get_hwtx() : false;
    const bool hwrx = m_mode ? m_mode->get_hwrx() : false;
    emit swtx_state(hwtx ? 0 : 1);
    emit swrx_state(hwrx ? 0 : 1);
    const QString module = QString(QChar::fromLatin1(m_module));
    emit rptr2_changed(m_hostname + " " + module);
    // Defaults fill empty fields only, so a value already set stays. With callsign N0CALL and
    // module B, rptr1 becomes "N0CALL B".
    if (m_mycall.isEmpty()) {
        set_mycall(m_callsign);
    }
    if (m_urcall.isEmpty()) {
        set_urcall("CQCQCQ");
    }
    if (m_rptr1.isEmpty()) {
        set_rptr1(m_callsign + " " + module);
    }
    emit update_log("Connected to " + m_protocol + " " + m_hostname + " " + m_host + ":" +
                    QString::number(m_port));
    if (info.sw_vocoder_loaded) {
        emit update_log("Vocoder plugin loaded");
    } else {
        emit update_log("Vocoder plugin not loaded");
        emit open_vocoder_dialog();
    }
}

void Corvantis::update_status_texts(const Mode::MODEINFO &info)
{
    m_netstatustxt = "Connected ping cnt: " + QString::number(info.ping_count);
    m_ambestatustxt = "AMBE: " + (info.ambe_prodid.isEmpty() ? QString("No device")
                                                              : info.ambe_prodid);
    // Parts 0, 5 and 6 are shown when there are at least eight: "a.b.c.d.e.f.g.h" adds " a f g".
    // An empty version splits into one empty part and adds nothing.
    const QStringList v = info.ambe_version.split('.');
    if (v.size() > 7) {
        m_ambestatustxt += " " + v.at(0) + " " + v.at(5) + " " + v.at(6);
    }
    m_mmdvmstatustxt = "MMDVM: ";
    if (info.mmdvm_version.isEmpty()) {
        m_mmdvmstatustxt += "No device";
    }
    // The first two words are shown when there are at least four.
    const QStringList m = info.mmdvm_version.split(' ');
    if (m.size() > 3) {
        m_mmdvmstatustxt += m.at(0) + " " + m.at(1);
    }
}

void Corvantis::update_data_lines(const Mode::MODEINFO &info)
{
    // Idle is the one state that empties the lines here. In the others, a line that a branch below
    // does not set keeps its text from the previous record; so do all six when the current mode
    // has no table row.
    if (info.stream_state == Mode::Idle) {
        clear_data_lines();
        return;
    }
    using protocols::DataLines;
    const protocols::Protocol *row = current_row();
    const DataLines lines = row ? row->lines : DataLines::None;
    switch (lines) {
    case DataLines::None:
        break;
    case DataLines::DStar:
        m_data1 = info.src;
        m_data2 = info.dst;
        m_data3 = info.gw;
        m_data4 = info.gw2;
        m_data5 = QString::number(info.streamid, 16) + " " + hex_min(info.frame_number, 2);
        m_data6 = info.usertxt;
        break;
    case DataLines::Fusion:
        m_data1 = info.gw;
        m_data2 = info.src;
        m_data3 = info.dst;
        m_data4 = ysf_type(info.frame_type);
        m_data5 = info.path ? "Internet" : "Local";
        m_data6 = QString::number(info.frame_number) + "/" + QString::number(info.frame_total);
        break;
    case DataLines::Dmr:
    case DataLines::P25: {
        // The two share a layout: line four takes gwid for DMR and srcid for P25, and line five
        // has slot and call type for DMR alone. Slot 2 with frame 10 gives "Slot2 Group 0a"; frame
        // number 0 leaves the line unchanged.
        const bool dmr = lines == DataLines::Dmr;
        m_data1 = m_dmrids.value(info.srcid);
        m_data2 = dec_or_empty(info.srcid);
        m_data3 = dec_or_empty(info.dstid);
        m_data4 = dec_or_empty(dmr ? info.gwid : info.srcid);
        if (info.frame_number) {
            if (dmr) {
                m_data5 = "Slot" + QString::number(info.slot) + " " +
                          ((info.slot & 0x40) ? "Unknown" : "Group") + " " +
                          hex_min(info.frame_number, 2);
            } else {
                m_data5 = hex_min(info.frame_number, 2);
            }
        }
        break;
    }
    case DataLines::Nxdn:
        // A record without a source id keeps the name and id already shown. The lookup cuts the id
        // to 16 bits to fit the NXDN table's keys, while line two shows it uncut.
        if (info.srcid) {
            m_data1 = m_nxdnids.value(quint16(info.srcid & 0xffff));
            m_data2 = QString::number(info.srcid);
        }
        m_data3 = QString::number(info.dstid);
        if (info.frame_number) {
            m_data5 = hex_min(info.frame_number, 4);
        }
        break;
    case DataLines::M17:
        m_data1 = info.src;
        m_data2 = info.dst + " " + info.dst_module;
        m_data3 = info.frame_type ? "3200 Voice" : "1600 V/D";
        if (info.frame_number) {
            m_data4 = hex_min(info.frame_number, 4);
        }
        m_data5 = QString::number(info.streamid, 16);
        break;
    }
}

void Corvantis::clear_data_lines()
{
    for (QString *line : {&m_data1, &m_data2, &m_data3, &m_data4, &m_data5, &m_data6}) {
        line->clear();
    }
}

void Corvantis::log_stream_event(const Mode::MODEINFO &info)
{
    const char *event = nullptr;
    switch (info.stream_state) {
    case Mode::RxStart: event = " RX started id: "; break;
    case Mode::RxEnd: event = " RX ended id: "; break;
    case Mode::RxLost: event = " RX lost id: "; break;
    // Other states, such as Idle, return before a line is built, so the log gets just the start,
    // end and loss of a stream.
    default: return;
    }
    const QString time = QDateTime::fromMSecsSinceEpoch(info.stream_time)
                             .toLocalTime()
                             .toString("yyyy.MM.dd hh:mm:ss.zzz");
    QString line = time + " " + m_protocol + event;
    const protocols::Protocol *row = current_row();
    // Without a table row the StreamGateway form is used. It differs from StreamDest in taking dst
    // from gw2; Ids prints decimal ids where the other two start with the stream id in hex.
    switch (row ? row->log : protocols::LogLine::StreamGateway) {
    case protocols::LogLine::Ids:
        line += " srcid: " + QString::number(info.srcid) + " dstid: " +
                QString::number(info.dstid);
        break;
    case protocols::LogLine::StreamDest:
        line += QString::number(info.streamid, 16) + " src: " + info.src + " dst: " + info.dst;
        break;
    case protocols::LogLine::StreamGateway:
        line += QString::number(info.streamid, 16) + " src: " + info.src + " dst: " + info.gw2;
        break;
    }
    emit update_log(line);
}
