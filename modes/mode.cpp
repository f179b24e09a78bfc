// SPDX-License-Identifier: GPL-3.0-or-later
#include "mode.h"

#include <QDebug>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdlib>

#include "audioengine.h"
#include "serialambe.h"
#include "serialmodem.h"
#include "streamwatch.h"
#include "vocoder_plugin.h"
#include "voicecodec.h"

namespace {

// Largest codec frame a tick moves, and largest block of samples it plays
// or captures.
constexpr int kMaxFrameBytes = 64;
constexpr int kMaxBlock = 640;
constexpr int kDongleBlock = SerialAMBE::SAMPLES;
// A capture that delivers nothing for this long while the transmit flag
// is up ends the over.
constexpr int kCaptureStallMs = 2000;

std::atomic<Mode::RandomSource> g_random{nullptr};

int next_random()
{
    const Mode::RandomSource r = g_random.load();
    return r ? r() : std::rand();
}

} // namespace

Mode::Mode(const QString &protocol) : m_protocol(protocols::find(protocol))
{
    m_mode = m_protocol ? QString::fromLatin1(m_protocol->mode_name) : protocol;
    if (m_protocol && m_protocol->input_divisor > 0) {
        m_attenuation = m_protocol->input_divisor;
    }
}

// A mode deleted without its teardown (never started, or deleted directly)
// still releases what it owns.
Mode::~Mode()
{
    release_owned();
}

// Each pointer is cleared before its object is deleted, and the timers go
// first: a device's destructor may run a nested event loop (the audio sink
// does), and no tick or datagram handled in it may reach a half-deleted
// device.
void Mode::release_owned()
{
    const auto release = [](auto *&owned) {
        auto *doomed = owned;
        owned = nullptr;
        delete doomed;
    };
    release(m_ping_timer);
    release(m_txtimer);
    release(m_rxtimer);
    release(m_audio);
    release(m_ambedev);
    release(m_modem);
    // The codec may be an adapter over the software vocoder: it goes first.
    m_codec.reset();
    release(m_vocoder_plugin);
}

void Mode::run_on(QThread *thread)
{
    moveToThread(thread);
    connect(thread, &QThread::started, this, &Mode::begin_connect);
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
}

bool Mode::event(QEvent *e)
{
    // deleteLater through any pointer type, or the thread's end, ends here
    // while the object is still whole, so the unlink still goes out.
    if (e->type() == QEvent::DeferredDelete) {
        shutdown();
    }
    return QObject::event(e);
}

void Mode::shutdown()
{
    if (m_shut_down) {
        return;
    }
    m_shut_down = true;
    if (m_modeinfo.status == Connected) {
        send_disconnect();
    }
    release_owned();
    m_modeinfo.ping_count = 0;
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

quint32 Mode::draw_stream_id(int bits)
{
    const quint32 mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
    quint32 id = 0;
    while (id == 0) {
        quint32 r = static_cast<quint32>(next_random());
        if (bits > 16) {
            // rand() gives 31 bits at most.
            r = (r << 16) ^ static_cast<quint32>(next_random());
        }
        id = r & mask;
    }
    return id;
}

void Mode::set_random_source(RandomSource source)
{
    g_random = source;
}

int Mode::random_value()
{
    return next_random();
}

// The base bodies of the protocol hooks do nothing.
void Mode::set_dmr_params(uint8_t, QString, QString, QString, QString, QString, QString, QString,
                          QString, QString, QString)
{
}

void Mode::set_iax_params(QString, QString, QString, QString, QString, int) {}

void Mode::set_iax_public_account(const QString &, const QString &) {}

void Mode::send_disconnect() {}

void Mode::hostname_lookup(QHostInfo) {}

void Mode::mmdvm_direct_connect() {}

void Mode::send_ping() {}

void Mode::process_datagram(const QByteArray &) {}

void Mode::process_modem_data(QByteArray frame)
{
    qDebug() << m_mode << "takes no modem frames; dropped" << frame.size() << "bytes";
}

void Mode::send_frame(uint8_t *)
{
    qDebug() << m_mode << "has no send path; transmit frame dropped";
}

void Mode::begin_connect()
{
    m_modeinfo.status = Connecting;
    const bool dongle =
        !m_vocoder.isEmpty() && (!m_protocol || m_protocol->dongle != protocols::Dongle::Never);
    m_hwrx = dongle;
    m_hwtx = dongle;
    if (dongle) {
        m_modeinfo.hw_vocoder_loaded = true;
        m_ambedev = new SerialAMBE(m_mode);
        connect(m_ambedev, &SerialAMBE::connected, this, &Mode::ambe_connect_status);
        connect(m_ambedev, &SerialAMBE::data_ready, this, &Mode::get_ambe);
        connect(m_ambedev, &SerialAMBE::ambedev_ready, this, &Mode::host_lookup);
    }
    if (!m_modemport.isEmpty()) {
        m_modem = new SerialModem(m_mode);
        m_modem->set_modem_flags(m_rxInvert, m_txInvert, m_pttInvert, m_useCOSAsLockout, m_duplex);
        m_modem->set_modem_params(m_baud, m_rxfreq, m_txfreq, m_txDelay, m_rxLevel, m_rfLevel,
                                  m_ysfTXHang, m_cwIdTXLevel, m_dstarTXLevel, m_dmrTXLevel,
                                  m_ysfTXLevel, m_p25TXLevel, m_nxdnTXLevel, m_pocsagTXLevel,
                                  m_m17TXLevel);
        connect(m_modem, &SerialModem::connected, this, &Mode::mmdvm_connect_status);
        if (!m_protocol || m_protocol->modem_bridged) {
            connect(m_modem, &SerialModem::modem_data_ready, this, &Mode::process_modem_data);
        }
        connect(m_modem, &SerialModem::modem_ready, this, &Mode::host_lookup);
    }
    open_devices();
}

// Both drivers exist before either port opens: a dongle that fails at once
// then finds the modem whose readiness the link waits for.
void Mode::open_devices()
{
    if (m_ambedev) {
        m_ambedev->connect_to_serial(m_vocoder);
    }
    if (m_modem) {
        m_modem->connect_to_serial(m_modemport);
    }
    if (!m_ambedev && !m_modem) {
        host_lookup();
    }
}

void Mode::host_lookup()
{
    // The link is set up once per connection, however many devices get ready.
    if (m_lookup_started) {
        return;
    }
    m_lookup_started = true;
    if (m_mdirect && m_protocol && m_protocol->modem_only) {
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
    // By signature: the functor form leaks its slot object when the mode
    // goes before the answer. hostname_lookup is Mode's own virtual.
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
            // The dongle did not open: carry on with the software vocoder,
            // once the modem (if any) is ready.
            m_hwrx = false;
            m_hwtx = false;
            if (m_modem == nullptr) {
                host_lookup();
            }
        }
    }
    // Through report(): a device that answers mid-stream must not repeat
    // the stream's start or end event in the record.
    report();
}

void Mode::mmdvm_connect_status(bool ok)
{
    m_modeinfo.mmdvm_version = ok ? m_modem->get_mmdvm_version() : QStringLiteral("Connect failed");
    if (!ok && !m_lookup_started && (m_ambedev == nullptr || !m_hwtx)) {
        // The modem did not open; the network link still comes up.
        host_lookup();
    }
    report();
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
    m_ping_timer = new QTimer(this);
    connect(m_ping_timer, &QTimer::timeout, this, &Mode::send_ping);
    if (ping_period_ms > 0) {
        m_ping_timer->start(ping_period_ms);
    }
    setup_local_link();
}

void Mode::setup_local_link()
{
    // Voice is paced by these two: coarse timers drift by a millisecond a tick.
    m_rxtimer = new QTimer(this);
    m_rxtimer->setTimerType(Qt::PreciseTimer);
    connect(m_rxtimer, &QTimer::timeout, this, &Mode::process_rx_data);
    m_txtimer = new QTimer(this);
    m_txtimer->setTimerType(Qt::PreciseTimer);
    connect(m_txtimer, &QTimer::timeout, this, &Mode::transmit);
    m_audio = new AudioEngine(m_audioin, m_audioout);
    m_audio->init();
}

bool Mode::open_socket(const QHostInfo &info)
{
    if (info.addresses().isEmpty()) {
        qDebug() << m_mode << "host lookup failed:" << info.errorString();
        return false;
    }
    m_address = info.addresses().first();
    m_udp = new QUdpSocket(this);
    connect(m_udp, &QUdpSocket::readyRead, this, &Mode::process_udp);
    return true;
}

void Mode::process_udp()
{
    // A datagram handled while the teardown runs a nested event loop would
    // reach released devices.
    if (m_shut_down) {
        return;
    }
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
        buf.resize(m_rx.max_datagram > 0 ? std::min<qint64>(n, m_rx.max_datagram) : n);
        if (!is_peer(sender)) {
            continue;
        }
        debug_dump("RECV:", buf);
        process_datagram(buf);
    }
}

void Mode::send_datagram(const QByteArray &d, const char *prefix, quint16 to_port, int secret_from)
{
    if (m_udp == nullptr) {
        return;
    }
    const auto port = to_port != 0 ? to_port : static_cast<quint16>(m_modeinfo.port);
    if (m_udp->writeDatagram(d, m_address, port) != d.size()) {
        qDebug().noquote() << "datagram to" << m_address.toString() << "port" << port
                           << "not sent:" << m_udp->errorString();
    }
    debug_dump(prefix, d, secret_from);
}

bool Mode::same_host(const QHostAddress &a, const QHostAddress &b)
{
    // Only the IPv4-mapped form: the tolerant comparison would also take ::1
    // for 127.0.0.1, :: for 0.0.0.0 and IPv4-compatible forms.
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

QByteArray Mode::utf8_field(const QString &text, int n)
{
    QByteArray field;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character.
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray b = text.mid(i, len).toUtf8();
        if (field.size() + b.size() > n) {
            break;
        }
        field += b;
        i += len - 1;
    }
    return field.leftJustified(n, ' ');
}

QString Mode::hex_dump(const char *prefix, const QByteArray &data, int secret_from)
{
    QString out = QString::fromLatin1(prefix);
    static const char digits[] = "0123456789abcdef";
    out.reserve(out.size() + data.size() * 3);
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data.at(i));
        const bool hidden = secret_from >= 0 && i >= secret_from;
        out += QLatin1Char(' ');
        out += QLatin1Char(hidden ? 'x' : digits[b >> 4]);
        out += QLatin1Char(hidden ? 'x' : digits[b & 0x0f]);
    }
    return out;
}

void Mode::debug_dump(const char *prefix, const QByteArray &data, int secret_from) const
{
    if (m_debug) {
        qDebug().noquote() << hex_dump(prefix, dump_view(data), secret_from);
    }
}

// ---- receive ----

bool Mode::stream_continues(quint32 sid)
{
    if (m_modeinfo.streamid != 0 && sid != m_modeinfo.streamid) {
        qDebug() << "New streamid received before timeout";
        m_modeinfo.streamid = 0;
        m_audio->stop_playback();
    }
    if (m_tx || m_modeinfo.streamid != 0) {
        m_modeinfo.stream_state = RxActive;
        return true;
    }
    return false;
}

void Mode::begin_rx_stream(quint32 sid)
{
    m_modeinfo.streamid = sid;
    m_audio->start_playback();
    // A timer still running for the previous stream (draining it, or cut
    // off by this one) may be at another period.
    if (!m_rxtimer->isActive() || m_rxtimer->interval() != m_rxtimerint) {
        m_rxtimer->start(m_rxtimerint);
    }
    mark_rx(RxStart);
}

void Mode::mark_rx(StreamState s)
{
    streamwatch::mark(m_modeinfo, s);
    ++m_rx_event;
}

void Mode::report()
{
    MODEINFO copy = m_modeinfo;
    const int s = copy.stream_state;
    if (s == RxStart || s == RxEnd || s == RxLost) {
        if (m_reported_event == m_rx_event) {
            copy.stream_state = RxActive;
        }
        m_reported_event = m_rx_event;
    }
    emit update(copy);
}

void Mode::rx_stream_lost() {}

void Mode::queue_rx_frame(const char *data, int n)
{
    streamwatch::frame_seen(m_rxwatchdog);
    for (int i = 0; i < n; ++i) {
        m_rxcodecq.enqueue(static_cast<unsigned char>(data[i]));
    }
    // Frames held for the end of a transmission: the oldest make way.
    while (m_tx && m_rx.max_held_bytes > 0 && n > 0 && m_rxcodecq.size() > m_rx.max_held_bytes) {
        for (int i = 0; i < n; ++i) {
            m_rxcodecq.dequeue();
        }
    }
}

void Mode::end_rx_stream(const char *line)
{
    qDebug() << line;
    streamwatch::frame_seen(m_rxwatchdog);
    mark_rx(RxEnd);
    report();
    m_modeinfo.streamid = 0;
}

int Mode::rx_frame_bytes() const
{
    if (m_hwrx && m_ambedev) {
        return m_ambedev->frame_length();
    }
    if (m_codec) {
        return m_codec->frame_bytes();
    }
    return m_protocol ? protocols::frame_bytes(m_protocol->codec) : 9;
}

int Mode::decode_rx_frame(uint8_t *frame, int16_t *pcm)
{
    if (m_hwrx && m_ambedev) {
        // The dongle answers later: play the block it has finished, if any.
        m_ambedev->decode(frame);
        return m_ambedev->get_audio(pcm) ? kDongleBlock : 0;
    }
    if (m_codec) {
        m_codec->decode(frame, pcm);
        return m_codec->frame_samples();
    }
    // No software vocoder: silence, one block per frame.
    std::fill(pcm, pcm + kDongleBlock, int16_t(0));
    return kDongleBlock;
}

void Mode::queue_modem(const QByteArray &frame)
{
    if (m_modem == nullptr) {
        return;
    }
    for (char c : frame) {
        m_rxmodemq.enqueue(static_cast<unsigned char>(c));
    }
}

void Mode::pace_modem()
{
    // A queue that does not start with a whole frame never would again:
    // it is dropped, so that playback can still end.
    if (!m_rxmodemq.isEmpty() &&
        (m_rxmodemq.head() != 0xE0 || (m_rxmodemq.size() > 1 && m_rxmodemq.at(1) < 3))) {
        m_rxmodemq.clear();
    }
    int pace = m_rx.modem_pace_ticks;
    if (m_rx.modem_frame_ms > 0) {
        const int period = m_rxtimer ? m_rxtimer->interval() : m_rxtimerint;
        pace = std::max(1, m_rx.modem_frame_ms / std::max(1, period));
    }
    if (m_rxmodemq.size() <= 2 || ++m_modem_pace < pace) {
        return;
    }
    m_modem_pace = 0;
    const int len = m_rxmodemq.at(1);
    if (m_rxmodemq.size() < len) {
        return;
    }
    QByteArray frame;
    frame.reserve(len);
    for (int i = 0; i < len; ++i) {
        frame.append(static_cast<char>(m_rxmodemq.dequeue()));
    }
    if (m_modem) {
        m_modem->write(frame);
    }
}

void Mode::process_rx_data()
{
    // Only a current stream can be lost: once it has ended, a keepalive or
    // a slow modem queue must not turn its end into a loss. During our own
    // over the record's stream id is the over's, and the watchdog waits.
    if (m_modeinfo.streamid != 0 && !tx_in_record() &&
        streamwatch::tick(m_rxwatchdog, m_rx.timeout_ticks)) {
        qDebug() << m_rx.timeout_line;
        mark_rx(RxLost);
        report();
        m_modeinfo.streamid = 0;
        rx_stream_lost();
    }
    pace_modem();

    const int n = std::min(rx_frame_bytes(), kMaxFrameBytes);
    if (n > 0 && m_rxcodecq.size() >= n && m_audio) {
        if (m_tx) {
            return; // held: they play once the transmission is over
        }
        uint8_t frame[kMaxFrameBytes];
        for (int i = 0; i < n; ++i) {
            frame[i] = m_rxcodecq.dequeue();
        }
        int16_t pcm[kMaxBlock] = {};
        const int samples = decode_rx_frame(frame, pcm);
        if (samples > 0) {
            m_audio->write(pcm, static_cast<size_t>(samples));
            emit update_output_level(m_audio->level());
        }
        return;
    }

    // Drained, and no stream current (it ended, was lost, or a record in
    // between reset the state): playback ends.
    const bool modem_drained =
        m_rx.modem_drain_bytes <= 0 || m_rxmodemq.size() < m_rx.modem_drain_bytes;
    if (m_modeinfo.streamid == 0 && modem_drained) {
        m_rxtimer->stop();
        if (m_audio) {
            m_audio->stop_playback();
        }
        m_rxwatchdog = 0;
        m_rxcodecq.clear();
        if (m_rx.modem_drain_bytes > 0) {
            m_rxmodemq.clear();
        }
        qDebug() << m_rx.stopped_line;
        m_modeinfo.stream_state = Idle;
    }
}

// ---- transmit ----

void Mode::input_src_changed(int id, QString t)
{
    m_ttsid = static_cast<quint8>(id);
    m_ttstext = t;
}

void Mode::start_tx()
{
    if (m_shut_down || !link_up()) {
        return;
    }
    if (m_hwtx && m_ambedev) {
        m_ambedev->clear_queue();
    }
    m_txcodecq.clear();
    m_tx = true;
    m_txcnt = 0;
    m_tx_stall_ms = 0;
    m_rxtimer->stop();
    m_modeinfo.streamid = 0;
    m_modeinfo.stream_state = TxLocal;
    if (m_txtimer->isActive()) {
        return;
    }
    if (m_ttsid == Mic) {
        m_audio->set_input_buffer_size(640);
        m_audio->start_capture();
        m_capturing = true;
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

bool Mode::tx_by_dongle() const
{
    return m_hwtx && m_ambedev;
}

int Mode::tx_frame_samples() const
{
    if (tx_by_dongle()) {
        return kDongleBlock;
    }
    return m_codec ? m_codec->frame_samples() : kDongleBlock;
}

void Mode::transmit()
{
    uint8_t frame[kMaxFrameBytes] = {};
    if (next_tx_frame(frame)) {
        send_tx_frame(frame);
    }
}

void Mode::send_tx_frame(uint8_t *frame)
{
    const bool last = !m_tx;
    send_frame(frame);
    if (last) {
        finish_over();
    } else {
        ++m_txcnt;
    }
}

bool Mode::capture_stalled()
{
    if (m_audio->capture_failed()) {
        qDebug() << m_mode << "capture failed: the over ends";
    } else {
        m_tx_stall_ms += m_txtimerint;
        if (m_tx_stall_ms < kCaptureStallMs) {
            return false;
        }
        qDebug() << m_mode << "no capture for" << m_tx_stall_ms << "ms: the over ends";
    }
    emit update_log("Transmission ended: no audio from the capture device");
    m_tx = false;
    return true;
}

bool Mode::next_tx_frame(uint8_t *frame)
{
    if (m_audio == nullptr) {
        return false;
    }
    const int n = std::min(m_tx_samples, kMaxBlock);
    int16_t pcm[kMaxBlock] = {};
    if (m_ttsid == Mic) {
        if (m_audio->read(pcm, n)) {
            m_tx_stall_ms = 0;
        } else if (m_tx && !capture_stalled()) {
            return false; // the rest of the block is still to come
        } else {
            // The over ends: what was captured, padded with silence.
            m_audio->read(pcm, std::min(m_audio->capture_queued(), n));
        }
    }
    if (m_tx_level_factor > 0) {
        emit update_output_level(static_cast<unsigned short>(m_audio->level() * m_tx_level_factor));
    }

    const int fs = tx_frame_samples();
    const int frames = std::max(1, n / fs);
    if (tx_by_dongle()) {
        for (int k = 0; k < frames; ++k) {
            m_ambedev->encode(pcm + k * fs);
        }
        // The dongle's frames come back through get_ambe, a tick or more later.
        const int bytes = std::min(frames * m_ambedev->frame_length(), kMaxFrameBytes);
        if (m_tx) {
            if (m_txcodecq.size() < bytes) {
                return false;
            }
            for (int i = 0; i < bytes; ++i) {
                frame[i] = m_txcodecq.dequeue();
            }
        }
        return true;
    }
    if (m_codec) {
        const int fb = m_codec->frame_bytes();
        for (int k = 0; k < frames && (k + 1) * fb <= kMaxFrameBytes; ++k) {
            m_codec->encode(pcm + k * fs, frame + k * fb);
        }
    }
    return true;
}

void Mode::finish_over()
{
    if (m_txtimer) {
        m_txtimer->stop();
    }
    if (m_capturing && m_audio) {
        m_audio->stop_capture();
    }
    m_capturing = false;
    m_tx_stall_ms = 0;
}

void Mode::get_ambe()
{
    uint8_t frame[kMaxFrameBytes];
    if (m_ambedev && m_ambedev->get_ambe(frame)) {
        for (int i = 0; i < m_ambedev->frame_length(); ++i) {
            m_txcodecq.enqueue(frame[i]);
        }
    }
}

// ---- relays ----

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
