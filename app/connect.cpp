// SPDX-License-Identifier: GPL-3.0-or-later
// Connect and disconnect: validation, the host entry, and one mode object on
// a worker thread of its own per connection.
#include "corvantis.h"

#include <QDebug>
#include <QTimer>

namespace {

// Base-40 codes of the callsigns that may not connect (X0BLK..X9BLK and
// Q0BAN..Q6BAN), computed as blocked_code() does.
const quint64 kBlockList[17] = {
    28932304ULL, 28932344ULL, 28932384ULL, 28932424ULL, 28932464ULL, 28932504ULL,
    28932544ULL, 28932584ULL, 28932624ULL, 28932664ULL, 35908297ULL, 35908337ULL,
    35908377ULL, 35908417ULL, 35908457ULL, 35908497ULL, 35908537ULL,
};

const char kBase40[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.";

// How long a new connection waits for the previous worker thread to end, and
// the exit for the last one.
constexpr int kThreadEndWaitMs = 3000;

// The port location inside a device entry "description:location".
QString device_port(const QString &entry, const char *none)
{
    if (entry == none || !entry.contains(':')) {
        return QString();
    }
    return entry.split(':').value(1);
}

} // namespace

quint64 Corvantis::blocked_code(const QString &callsign)
{
    // At most 10 characters: the largest value that fits 64 bits with room.
    const QByteArray cs = callsign.toLocal8Bit().left(10);
    quint64 v = 0;
    for (int i = cs.size() - 1; i >= 0; --i) {
        const char *p = cs.at(i) ? strchr(kBase40, cs.at(i)) : nullptr;
        v = v * 40 + (p ? quint64(p - kBase40) : 0);
    }
    return v;
}

bool Corvantis::is_blocked(const QString &callsign)
{
    const quint64 v = blocked_code(callsign);
    for (quint64 code : kBlockList) {
        if (v == code) {
            return true;
        }
    }
    return false;
}

// The mode's own deletion runs its teardown (the unlink, the devices
// closed) on its thread while that thread still runs its event loop, and the
// mode's end quits the thread: the thread's finished signal thus means the
// connection has closed. The thread also quits at once when no mode is left.
void Corvantis::release_mode()
{
    // Asked once per mode: nothing else deletes it while its thread runs.
    if (Mode *mode = m_mode.data()) {
        m_mode = nullptr;
        mode->deleteLater();
    } else if (m_modethread) {
        m_modethread->quit();
    }
}

void Corvantis::teardown()
{
    m_connect_status = Mode::Disconnected;
    // A connect still waiting for the previous thread does not start.
    m_waiting_generation = 0;
    release_mode();
    clear_data_lines();
    emit connect_status_changed(0);
    emit update_log("Disconnected");
}

void Corvantis::connect_failed(const QString &text)
{
    m_error_text = text;
    m_connect_status = Mode::Disconnected;
    emit connect_status_changed(5);
}

void Corvantis::process_connect()
{
    if (m_connect_status != Mode::Disconnected) {
        teardown();
        return;
    }

    m_hostname = saved_host();
    if (m_protocol == "IAX" && asl_login_needed()) {
        obtain_asl_wt_creds();
        return;
    }

    const QStringList entry = m_dmrids.value(m_dmrid).simplified().split(' ');
    if (m_callsign.size() < 4 || m_dmrid < 250000 || entry.first() != m_callsign) {
        m_error_text = "Invalid DMR ID";
        emit connect_status_changed(5);
        return;
    }
    if (is_blocked(m_callsign)) {
        m_error_text.clear();
        emit connect_status_changed(5);
        return;
    }

    m_swid = "20181107_Pi-Star";
    emit connect_status_changed(1);
    m_connect_status = Mode::Connecting;
    // The new connection has begun: what an older mode still has on its way
    // must neither bring this link up nor tear it down.
    ++m_generation;

    m_host = m_hostmap.value(m_hostname);
    const QStringList fields = m_host.split(',');
    const protocols::Protocol *row = current_row();
    const bool modem_alone = m_mdirect && row && row->modem_only;
    // The M17 list's third field is the reflector's IPv6 address.
    if (row && row->list_format == protocols::ListFormat::M17 && !modem_alone && m_ipv6 &&
        fields.size() > 2 && fields.at(2) != "none") {
        m_host = fields.at(2).simplified();
        m_port = fields.at(1).toInt();
    } else if (fields.size() >= 2) {
        m_host = fields.at(0).simplified();
        m_port = fields.at(1).toInt();
    } else if (modem_alone) {
        qDebug() << "Going MMDVM_DIRECT";
    } else {
        connect_failed("Invalid host selection");
        return;
    }

    emit update_log("Connecting to " + m_host + ":" + QString::number(m_port) + "...");
    start_after_previous(fields);
}

// The previous connection's thread must be gone before a new mode starts:
// both would share serial ports and the vocoders' process-wide state. The
// new mode waits for the thread's finished signal, never blocking this
// thread, and gives up when it does not come in time.
void Corvantis::start_after_previous(const QStringList &fields)
{
    if (!m_worker_running) {
        start_mode(fields);
        return;
    }
    const quint64 generation = m_generation;
    m_waiting_generation = generation;
    m_waiting_fields = fields;
    QTimer::singleShot(kThreadEndWaitMs, this, [this, generation] {
        if (m_waiting_generation != generation) {
            return; // started, torn down, or superseded
        }
        m_waiting_generation = 0;
        emit update_log("The previous connection is still closing; try again.");
        connect_failed("Previous connection still closing");
    });
}

void Corvantis::worker_finished()
{
    m_worker_running = false;
    if (m_waiting_generation != 0 && m_waiting_generation == m_generation) {
        m_waiting_generation = 0;
        start_mode(m_waiting_fields);
    }
}

// The mode's records reach the controller only while its connect is the
// latest one.
void Corvantis::connect_records(Mode *mode)
{
    const quint64 generation = m_generation;
    connect(mode, &Mode::update, this, [this, generation](Mode::MODEINFO info) {
        if (generation == m_generation) {
            update_data(info);
        }
    });
    connect(mode, &Mode::update_log, this, [this, generation](QString s) {
        if (generation == m_generation) {
            updatelog(s);
        }
    });
    connect(mode, &Mode::update_output_level, this, [this, generation](unsigned short l) {
        if (generation == m_generation) {
            update_output_level(l);
        }
    });
}

void Corvantis::start_mode(const QStringList &fields)
{
    Mode *mode = Mode::create_mode(m_protocol);
    if (mode == nullptr) {
        emit update_log("No client for protocol " + m_protocol + " in this build");
        connect_failed("Protocol not available");
        return;
    }
    const protocols::Protocol *row = current_row();
    const QString vocoder_port = device_port(m_vocoder, "Software vocoder");
    const QString modem_port = device_port(m_modem, "None");
    const bool duplex = m_modemRxFreq.toUInt() != m_modemTxFreq.toUInt();
    const quint32 rxfreq = quint32(m_modemRxFreq.toInt() + m_modemRxOffset.toInt());
    const quint32 txfreq = quint32(m_modemTxFreq.toInt() + m_modemTxOffset.toInt());

    quint16 nxdnid = 0;
    if (row && row->sends_nxdn_id) {
        bool listed = false;
        for (auto it = m_nxdnids.cbegin(); it != m_nxdnids.cend() && !listed; ++it) {
            listed = it.value() == m_callsign;
            nxdnid = listed ? it.key() : 0;
        }
        // The link still comes up: the station sends id 0.
        if (!listed) {
            emit update_log("No NXDN id for " + m_callsign);
        }
    }

    auto *thread = new QThread;
    mode->run_on(thread);
    // The mode's end (see release_mode) ends its thread.
    connect(mode, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    // The thread object goes too once it has ended.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &Corvantis::worker_finished);
    m_mode = mode;
    m_modethread = thread;

    if (m_protocol == "IAX") {
        const QString user = fields.value(2).simplified();
        const QString pass = fields.value(3).simplified();
        mode->set_iax_public_account(m_asl_public_user, m_asl_public_password);
        mode->set_iax_params(user, pass, m_asl_wt_creds, m_hostname, m_host, m_port);
        connect(this, SIGNAL(send_dtmf(QByteArray)), mode, SLOT(send_dtmf(QByteArray)));
    }
    mode->init(m_callsign, m_dmrid, nxdnid, m_module, m_hostname, m_host, m_port, m_ipv6,
               vocoder_port, modem_port, m_capture, m_playback, m_mdirect);
    mode->set_modem_flags(false, true, false, false, duplex);
    mode->set_modem_params(m_modemBaud.toUInt(), rxfreq, txfreq, quint32(m_modemTxDelay.toInt()),
                           m_modemRxLevel.toFloat(), m_modemRFLevel.toFloat(), 4,
                           m_modemCWIdTxLevel.toFloat(), m_modemDstarTxLevel.toFloat(),
                           m_modemDMRTxLevel.toFloat(), m_modemYSFTxLevel.toFloat(),
                           m_modemP25TxLevel.toFloat(), m_modemNXDNTxLevel.toFloat(), 50.0f,
                           50.0f);

    connect(this, SIGNAL(module_changed(char)), mode, SLOT(module_changed(char)));
    connect_records(mode);
    connect(this, SIGNAL(input_source_changed(int,QString)), mode,
            SLOT(input_src_changed(int,QString)));
    connect(this, SIGNAL(swrx_state_changed(int)), mode, SLOT(swrx_state_changed(int)));
    connect(this, SIGNAL(swtx_state_changed(int)), mode, SLOT(swtx_state_changed(int)));
    connect(this, SIGNAL(agc_state_changed(int)), mode, SLOT(agc_state_changed(int)));
    connect(this, SIGNAL(tx_clicked(bool)), mode, SLOT(toggle_tx(bool)));
    connect(this, SIGNAL(tx_pressed()), mode, SLOT(start_tx()));
    connect(this, SIGNAL(tx_released()), mode, SLOT(stop_tx()));
    connect(this, SIGNAL(in_audio_vol_changed(qreal)), mode, SLOT(in_audio_vol_changed(qreal)));
    connect(this, SIGNAL(mycall_changed(QString)), mode, SLOT(mycall_changed(QString)));
    connect(this, SIGNAL(urcall_changed(QString)), mode, SLOT(urcall_changed(QString)));
    connect(this, SIGNAL(rptr1_changed(QString)), mode, SLOT(rptr1_changed(QString)));
    connect(this, SIGNAL(rptr2_changed(QString)), mode, SLOT(rptr2_changed(QString)));
    connect(this, SIGNAL(usrtxt_changed(QString)), mode, SLOT(usrtxt_changed(QString)));
    connect(this, SIGNAL(debug_changed(bool)), mode, SLOT(debug_changed(bool)));
    emit module_changed(m_module);
    emit mycall_changed(m_mycall);
    emit urcall_changed(m_urcall);
    emit rptr1_changed(m_rptr1);
    emit rptr2_changed(m_rptr2);
    emit usrtxt_changed(m_usrtxt);

    if (m_protocol == "DMR") {
        QString password = fields.value(2).simplified();
        if (m_hostname.size() >= 3 && m_hostname.startsWith("BM") && !m_bm_password.isEmpty()) {
            password = m_bm_password;
        }
        if (m_hostname.size() >= 5 && m_hostname.startsWith("TGIF") &&
            !m_tgif_password.isEmpty()) {
            password = m_tgif_password;
        }
        mode->set_dmr_params(m_essid, password, m_latitude, m_longitude, m_location,
                             m_description, m_freq, m_url, m_swid, m_pkgid, m_dmropts);
        connect(this, SIGNAL(dmr_tgid_changed(int)), mode, SLOT(dmr_tgid_changed(int)));
        connect(this, SIGNAL(dmrpc_state_changed(int)), mode, SLOT(dmrpc_state_changed(int)));
        connect(this, SIGNAL(slot_changed(int)), mode, SLOT(slot_changed(int)));
        connect(this, SIGNAL(cc_changed(int)), mode, SLOT(cc_changed(int)));
        emit dmr_tgid_changed(int(m_dmr_destid));
        emit dmrpc_state_changed(m_pc);
    }
    if (m_protocol == "M17") {
        connect(this, SIGNAL(m17_rate_changed(int)), mode, SLOT(rate_changed(int)));
        connect(this, SIGNAL(m17_can_changed(int)), mode, SLOT(can_changed(int)));
        if (m_mdirect) {
            connect(this, SIGNAL(dst_changed(QString)), mode, SLOT(dst_changed(QString)));
        }
    }
    m_worker_running = true;
    thread->start(QThread::InheritPriority);
}

// Quitting with a link up unlinks and lets the worker thread end, bounded.
void Corvantis::end_connection_at_exit()
{
    if (!m_modethread) {
        return;
    }
    m_modethread->quit();
    if (m_modethread->wait(kThreadEndWaitMs)) {
        delete m_modethread.data();
    } else {
        qDebug() << "worker thread did not end in time";
    }
}
