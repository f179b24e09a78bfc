// SPDX-License-Identifier: GPL-3.0-or-later
#include "mode.h"

#include <QDebug>
#include <QTimer>
#include <QUdpSocket>

#include "audioengine.h"
#include "serialambe.h"
#include "serialmodem.h"
#include "vocoder_plugin.h"

Mode::Mode() = default;

// A mode deleted without its teardown (never started, or deleted directly)
// still releases what it owns.
Mode::~Mode()
{
    release_owned();
}

void Mode::release_owned()
{
    delete m_audio;
    m_audio = nullptr;
    delete m_ambedev;
    m_ambedev = nullptr;
    delete m_modem;
    m_modem = nullptr;
    delete m_ping_timer;
    m_ping_timer = nullptr;
    delete m_txtimer;
    m_txtimer = nullptr;
    delete m_rxtimer;
    m_rxtimer = nullptr;
    delete m_vocoder_plugin;
    m_vocoder_plugin = nullptr;
}

void Mode::init(const QString &callsign, quint32 dmrid, quint16 nxdnid, char module,
                const QString &refname, const QString &host, int port, bool ipv6,
                const QString &vocoder, const QString &modem, const QString &capture,
                const QString &playback, bool mmdvm_direct)
{
    m_module = module;
    m_dmrid = dmrid;
    m_nxdnid = nxdnid;
    m_refname = refname;
    m_ipv6 = ipv6;
    m_vocoder = vocoder;
    m_modemport = modem;
    m_audioin = capture;
    m_audioout = playback;
    m_mdirect = mmdvm_direct;
    m_hwrx = false;
    m_hwtx = false;
    m_tx = false;
    m_ttsid = Mic;
    m_rxwatchdog = 0;
    m_modeinfo.callsign = callsign;
    m_modeinfo.gwid = 0;
    m_modeinfo.srcid = dmrid;
    m_modeinfo.dstid = 0;
    m_modeinfo.host = host;
    m_modeinfo.port = port;
    m_modeinfo.ping_count = 0;
    m_modeinfo.frame_number = 0;
    m_modeinfo.frame_total = 0;
    m_modeinfo.streamid = 0;
    m_modeinfo.stream_state = Idle;
    m_modeinfo.sw_vocoder_loaded = false;
    m_modeinfo.hw_vocoder_loaded = false;
    m_rxtimerint = 20;
    m_txtimerint = 19;
    m_debug = false;
}

void Mode::set_modem_flags(bool rxInvert, bool txInvert, bool pttInvert, bool useCOSAsLockout,
                           bool duplex)
{
    m_rxInvert = rxInvert;
    m_txInvert = txInvert;
    m_pttInvert = pttInvert;
    m_useCOSAsLockout = useCOSAsLockout;
    m_duplex = duplex;
}

void Mode::set_modem_params(quint32 baud, quint32 rxfreq, quint32 txfreq, quint32 txDelay,
                            float rxLevel, float rfLevel, quint32 ysfTXHang, float cwIdTXLevel,
                            float dstarTXLevel, float dmrTXLevel, float ysfTXLevel,
                            float p25TXLevel, float nxdnTXLevel, float pocsagTXLevel,
                            float m17TXLevel)
{
    m_baud = baud;
    m_rxfreq = rxfreq;
    m_txfreq = txfreq;
    m_txDelay = txDelay;
    m_rxLevel = rxLevel;
    m_rfLevel = rfLevel;
    m_ysfTXHang = ysfTXHang;
    m_cwIdTXLevel = cwIdTXLevel;
    m_dstarTXLevel = dstarTXLevel;
    m_dmrTXLevel = dmrTXLevel;
    m_ysfTXLevel = ysfTXLevel;
    m_p25TXLevel = p25TXLevel;
    m_nxdnTXLevel = nxdnTXLevel;
    m_pocsagTXLevel = pocsagTXLevel;
    m_m17TXLevel = m17TXLevel;
}

// The base bodies of the protocol hooks do nothing.
void Mode::set_dmr_params(uint8_t, QString, QString, QString, QString, QString, QString, QString,
                          QString, QString, QString)
{
}

void Mode::set_iax_params(QString, QString, QString, QString, QString, int) {}

void Mode::send_disconnect() {}

void Mode::hostname_lookup(QHostInfo) {}

void Mode::mmdvm_direct_connect() {}

void Mode::begin_connect()
{
    m_modeinfo.status = Connecting;
    if (!m_vocoder.isEmpty() && m_mode != "M17" && m_mode != "P25") {
        m_hwrx = true;
        m_hwtx = true;
        m_modeinfo.hw_vocoder_loaded = true;
        m_ambedev = new SerialAMBE(m_mode);
        connect(m_ambedev, SIGNAL(connected(bool)), this, SLOT(ambe_connect_status(bool)));
        if (metaObject()->indexOfSlot("get_ambe()") >= 0) {
            connect(m_ambedev, SIGNAL(data_ready()), this, SLOT(get_ambe()));
        }
        connect(m_ambedev, SIGNAL(ambedev_ready()), this, SLOT(host_lookup()));
        m_ambedev->connect_to_serial(m_vocoder);
    } else {
        m_hwrx = false;
        m_hwtx = false;
        if (m_modemport.isEmpty()) {
            host_lookup();
        }
    }
    if (!m_modemport.isEmpty()) {
        m_modem = new SerialModem(m_mode);
        m_modem->set_modem_flags(m_rxInvert, m_txInvert, m_pttInvert, m_useCOSAsLockout, m_duplex);
        m_modem->set_modem_params(m_baud, m_rxfreq, m_txfreq, m_txDelay, m_rxLevel, m_rfLevel,
                                  m_ysfTXHang, m_cwIdTXLevel, m_dstarTXLevel, m_dmrTXLevel,
                                  m_ysfTXLevel, m_p25TXLevel, m_nxdnTXLevel, m_pocsagTXLevel,
                                  m_m17TXLevel);
        connect(m_modem, SIGNAL(connected(bool)), this, SLOT(mmdvm_connect_status(bool)));
        if (metaObject()->indexOfSlot("process_modem_data(QByteArray)") >= 0) {
            connect(m_modem, SIGNAL(modem_data_ready(QByteArray)), this,
                    SLOT(process_modem_data(QByteArray)));
        }
        connect(m_modem, SIGNAL(modem_ready()), this, SLOT(host_lookup()));
        m_modem->connect_to_serial(m_modemport);
    }
}

void Mode::host_lookup()
{
    // The link is set up once per connection, however many devices get ready.
    if (m_lookup_started) {
        return;
    }
    m_lookup_started = true;
    if (m_mdirect && m_mode == "M17") {
        mmdvm_direct_connect();
        return;
    }
    QHostAddress literal;
    if (m_ipv6 && m_modeinfo.host != "none" && literal.setAddress(m_modeinfo.host)) {
        qDebug() << "Host == " << m_modeinfo.host;
        QHostInfo info;
        info.setAddresses({literal});
        hostname_lookup(info);
        return;
    }
    QHostInfo::lookupHost(m_modeinfo.host, this, SLOT(hostname_lookup(QHostInfo)));
}

void Mode::ambe_connect_status(bool ok)
{
    if (ok) {
        m_modeinfo.ambe_desc = m_ambedev->get_ambe_description();
        m_modeinfo.ambe_prodid = m_ambedev->get_ambe_prodid();
        m_modeinfo.ambe_version = m_ambedev->get_ambe_verstring();
    } else {
        m_modeinfo.ambe_prodid = "Connect failed";
        m_modeinfo.ambe_version = "Connect failed";
        if (!m_lookup_started) {
            // The dongle did not open: carry on with the software vocoder.
            m_hwrx = false;
            m_hwtx = false;
            if (m_modem == nullptr) {
                host_lookup();
            }
        }
    }
    emit update(m_modeinfo);
}

void Mode::mmdvm_connect_status(bool ok)
{
    m_modeinfo.mmdvm_version = ok ? m_modem->get_mmdvm_version() : QStringLiteral("Connect failed");
    if (!ok && !m_lookup_started && (m_ambedev == nullptr || !m_hwtx)) {
        // The modem did not open; the network link still comes up.
        host_lookup();
    }
    emit update(m_modeinfo);
}

bool Mode::load_vocoder_plugin()
{
    if (m_vocoder_plugin == nullptr) {
        m_vocoder_plugin = new VocoderPlugin;
    }
    return true;
}

void Mode::setup_link(int ping_period_ms, bool ambe_software)
{
    m_modeinfo.status = Connected;
    if (ambe_software) {
        m_modeinfo.sw_vocoder_loaded = load_vocoder_plugin();
    }
    // Voice is paced by these two: coarse timers drift by a millisecond a tick.
    m_rxtimer = new QTimer(this);
    m_rxtimer->setTimerType(Qt::PreciseTimer);
    connect(m_rxtimer, SIGNAL(timeout()), this, SLOT(process_rx_data()));
    m_txtimer = new QTimer(this);
    m_txtimer->setTimerType(Qt::PreciseTimer);
    connect(m_txtimer, SIGNAL(timeout()), this, SLOT(transmit()));
    m_ping_timer = new QTimer(this);
    connect(m_ping_timer, SIGNAL(timeout()), this, SLOT(send_ping()));
    m_ping_timer->start(ping_period_ms);
    m_audio = new AudioEngine(m_audioin, m_audioout);
    m_audio->init();
}

void Mode::send_datagram(const QByteArray &d, const char *prefix)
{
    if (m_udp == nullptr) {
        return;
    }
    m_udp->writeDatagram(d, m_address, static_cast<quint16>(m_modeinfo.port));
    debug_dump(prefix, d);
}

bool Mode::same_host(const QHostAddress &a, const QHostAddress &b)
{
    // Only the IPv4-mapped form: the tolerant comparison would also take ::1
    // for 127.0.0.1, :: for 0.0.0.0 and IPv4-compatible forms.
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

QString Mode::hex_dump(const char *prefix, const QByteArray &data)
{
    QString out = QString::fromLatin1(prefix);
    static const char digits[] = "0123456789abcdef";
    out.reserve(out.size() + data.size() * 3);
    for (char c : data) {
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0f]);
    }
    return out;
}

void Mode::debug_dump(const char *prefix, const QByteArray &data) const
{
    if (m_debug) {
        qDebug().noquote() << hex_dump(prefix, data);
    }
}

void Mode::input_src_changed(int id, QString t)
{
    m_ttsid = static_cast<quint8>(id);
    m_ttstext = t;
}

void Mode::start_tx()
{
    if (!link_up()) {
        return;
    }
    if (m_hwtx && m_ambedev) {
        m_ambedev->clear_queue();
    }
    m_txcodecq.clear();
    m_tx = true;
    m_txcnt = 0;
    m_rxtimer->stop();
    m_modeinfo.streamid = 0;
    m_modeinfo.stream_state = TxLocal;
    if (m_txtimer->isActive()) {
        return;
    }
    if (m_ttsid == Mic) {
        m_audio->set_input_buffer_size(640);
        m_audio->start_capture();
    }
    m_txtimer->start(m_txtimerint);
}

void Mode::stop_tx()
{
    m_tx = false;
}

void Mode::toggle_tx(bool on)
{
    on ? start_tx() : stop_tx();
}

void Mode::in_audio_vol_changed(qreal v)
{
    if (m_audio) {
        m_audio->set_input_volume(v / m_attenuation);
    }
}

void Mode::out_audio_vol_changed(qreal v)
{
    if (m_audio) {
        m_audio->set_output_volume(v);
    }
}

void Mode::agc_state_changed(int s)
{
    if (m_audio) {
        m_audio->set_agc(s != 0);
    }
}

void Mode::swrx_state_changed(int s)
{
    if (m_ambedev) {
        m_hwrx = (s == 0);
    }
}

void Mode::swtx_state_changed(int s)
{
    if (m_ambedev) {
        m_hwtx = (s == 0);
    }
}

void Mode::module_changed(char m)
{
    m_module = m;
    m_modeinfo.streamid = 0;
}

void Mode::deleteLater()
{
    if (m_modeinfo.status == Connected) {
        send_disconnect();
    }
    release_owned();
    m_modeinfo.ping_count = 0;
    QObject::deleteLater();
}
