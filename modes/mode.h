// SPDX-License-Identifier: GPL-3.0-or-later
// Mode: base of the network protocol clients. One object per connection,
// living on a worker thread of its own once the controller has started it.
//
// The base holds what every client shares: the UDP socket and its read loop
// with the peer filter and the debug dump, the receive playback tick, the
// transmit tick with its capture, encode, frame counter and last-frame rule,
// the stream bookkeeping, the devices and the teardown. A client adds its
// datagrams and its rules through the virtual hooks below.
#ifndef CORVANTIS_MODE_H
#define CORVANTIS_MODE_H

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QQueue>
#include <QString>

#include <atomic>
#include <memory>

#include "imbe_vocoder.h"
#include "protocols.h"

class QThread;
class QTimer;
class QUdpSocket;
class AudioEngine;
class SerialAMBE;
class SerialModem;
class VocoderPlugin;
class VoiceCodec;

class Mode : public QObject
{
    Q_OBJECT
public:
    // Connection status, in MODEINFO::status.
    enum ModeStatus : int {
        Disconnected = 0,
        Closed = 1,
        Connecting = 2,
        KeySent = 3,
        ConfigSent = 4,
        Connected = 6
    };
    // State of the current stream, in MODEINFO::stream_state.
    enum StreamState : int {
        RxStart = 0,
        RxActive = 1,
        RxEnd = 2,
        RxLost = 3,
        Idle = 4,
        TxLocal = 5,
        TxModem = 6
    };
    // Transmit audio source.
    enum InputSource : int { Mic = 0, TTS1 = 1, TTS2 = 2, TTS3 = 3 };

    // The status record a mode reports to the controller; passed by value.
    struct MODEINFO {
        qint64 stream_time = 0;
        int status = Disconnected;
        int stream_state = Idle;
        QString callsign;
        QString gw;
        QString gw2;
        QString src;
        QString dst;
        QString usertxt;
        QString netmsg;
        quint32 gwid = 0;
        quint32 srcid = 0;
        quint32 dstid = 0;
        quint8 slot = 0;
        QString ambe_desc;
        QString ambe_prodid;
        QString ambe_version;
        QString mmdvm_version;
        QString host;
        QString dst_module;
        int port = 0;
        bool path = false;
        quint8 frame_type = 0;
        quint16 frame_number = 0;
        quint8 frame_total = 0;
        int ping_count = 0;
        quint32 streamid = 0;
        bool sw_vocoder_loaded = false;
        bool hw_vocoder_loaded = false;
    };

    // protocol: the name given to create_mode; it selects the client's row
    // of the protocol table (a name without a row gets the generic rules).
    explicit Mode(const QString &protocol);
    ~Mode() override;

    // Factory by protocol name (compared exactly); null for an unknown name
    // or a client this build does not carry. The caller owns the object.
    static Mode *create_mode(const QString &protocol);
    // Replaces the client made for a protocol name (nullptr restores the
    // built-in one); returns the previous replacement. For tests.
    using Creator = Mode *(*)();
    static Creator replace_client(const QString &protocol, Creator creator);

    // The one way a mode meets its worker thread: moves it there, runs
    // begin_connect when the thread starts and the teardown when it ends.
    void run_on(QThread *thread);

    void init(const QString &callsign, quint32 dmrid, quint16 nxdnid, char module,
              const QString &refname, const QString &host, int port, bool ipv6,
              const QString &vocoder, const QString &modem, const QString &capture,
              const QString &playback, bool mmdvm_direct);
    void set_modem_flags(bool rxInvert, bool txInvert, bool pttInvert, bool useCOSAsLockout,
                         bool duplex);
    void set_modem_params(quint32 baud, quint32 rxfreq, quint32 txfreq, quint32 txDelay,
                          float rxLevel, float rfLevel, quint32 ysfTXHang, float cwIdTXLevel,
                          float dstarTXLevel, float dmrTXLevel, float ysfTXLevel,
                          float p25TXLevel, float nxdnTXLevel, float pocsagTXLevel,
                          float m17TXLevel);
    // The public web-transceiver account (user name, password) as the
    // settings give it; the IAX client takes the public case when its user
    // name and password are these. Called before set_iax_params; the base
    // keeps nothing.
    virtual void set_iax_public_account(const QString &user, const QString &password);
    // The dongle decodes received / encodes transmitted voice. Safe to read
    // from any thread.
    bool get_hwrx() const { return m_hwrx.load(); }
    bool get_hwtx() const { return m_hwtx.load(); }

    // A datagram is ours only when it comes from the peer; an address and its
    // IPv4-mapped IPv6 form count as the same.
    static bool same_host(const QHostAddress &a, const QHostAddress &b);
    bool is_peer(const QHostAddress &sender) const { return same_host(sender, m_address); }
    // "PREFIX: xx yy ..." on the debug output when the debug switch is on;
    // the bytes from `secret_from` on (a digest, say) show as "xx".
    static QString hex_dump(const char *prefix, const QByteArray &data, int secret_from = -1);
    void debug_dump(const char *prefix, const QByteArray &data, int secret_from = -1) const;
    // The text in UTF-8, cut to at most n bytes at a whole character, then
    // blank-padded to n: the fixed text fields of the clients' datagrams.
    static QByteArray utf8_field(const QString &text, int n);
    const MODEINFO &modeinfo() const { return m_modeinfo; }

    // A random stream id of `bits` bits (16 or 32) from the C library's
    // rand(), never 0: 0 means "no stream".
    static quint32 draw_stream_id(int bits = 16);
    // Replaces rand() for the stream ids (nullptr restores it). For tests.
    using RandomSource = int (*)();
    static void set_random_source(RandomSource source);
    // One value of rand(), or of the test's source: the same draw the
    // stream ids come from, for a client's other random fields.
    static int random_value();

signals:
    void update(Mode::MODEINFO);
    void update_log(QString);
    void update_output_level(unsigned short);

public slots:
    virtual void set_dmr_params(uint8_t essid, QString password, QString lat, QString lon,
                                QString loc, QString desc, QString freq, QString url,
                                QString swid, QString pkgid, QString dmropts);
    virtual void set_iax_params(QString username, QString password, QString credential,
                                QString hostname, QString host, int port);
    virtual void send_disconnect();
    virtual void hostname_lookup(QHostInfo info);
    virtual void mmdvm_direct_connect();

    // The timers, socket and devices run these (connected by member pointer).
    // Receive tick: takes one codec frame from the queue, decodes it by the
    // dongle or the software codec, plays it; ends playback once the stream
    // is over and the queue drained.
    virtual void process_rx_data();
    // Transmit tick: one block of capture, encoded, through send_frame.
    virtual void transmit();
    // Keepalive tick; the base sends nothing.
    virtual void send_ping();
    // The dongle has an encoded frame: it joins the transmit codec queue.
    virtual void get_ambe();
    // A frame from the modem; the base drops it.
    virtual void process_modem_data(QByteArray frame);
    // Drains the socket: each datagram from the peer goes to process_datagram.
    void process_udp();

    virtual void start_tx();
    virtual void stop_tx();
    virtual void toggle_tx(bool on);
    virtual void in_audio_vol_changed(qreal v);
    virtual void out_audio_vol_changed(qreal v);
    virtual void usrtxt_changed(QString s) { m_txusrtxt = s; }

    void begin_connect();
    void host_lookup();
    void input_src_changed(int id, QString t);
    void agc_state_changed(int s);
    void swrx_state_changed(int s);
    void swtx_state_changed(int s);
    void mycall_changed(QString s) { m_txmycall = s; }
    void urcall_changed(QString s) { m_txurcall = s; }
    void rptr1_changed(QString s) { m_txrptr1 = s; }
    void rptr2_changed(QString s) { m_txrptr2 = s; }
    void module_changed(char m);
    void dst_changed(QString s) { m_refname = s; }
    void debug_changed(bool d) { m_debug = d; }
    void ambe_connect_status(bool ok);
    void mmdvm_connect_status(bool ok);
    bool load_vocoder_plugin();

protected:
    // Rules of the shared receive tick that differ between clients.
    struct RxRules {
        quint32 timeout_ticks = 50;            // ticks without a frame before RxLost
        const char *timeout_line = "RX stream timeout ";
        const char *stopped_line = "playback stopped";
        int modem_pace_ticks = 1;              // one modem frame per this many ticks
        int modem_frame_ms = 0;                // > 0: instead, one modem frame per this
                                               // many ms of ticks at the tick's period
        int modem_drain_bytes = 0;             // > 0: playback ends only once fewer
                                               // bytes wait for the modem, which are dropped
        int max_datagram = 0;                  // > 0: the read loop cuts datagrams at this
        int max_held_bytes = 0;                // > 0: while transmitting the receive queue
                                               // keeps at most this, dropping the oldest
    };

    // One datagram from the peer (already filtered and dumped).
    virtual void process_datagram(const QByteArray &d);
    // The client's send path for one transmit frame: voice while the
    // transmit flag is up, the end of the over once it is down.
    virtual void send_frame(uint8_t *frame);
    // Bytes of one received codec frame in the receive codec queue.
    virtual int rx_frame_bytes() const;
    // One received frame to samples: by the dongle when hwrx, else by the
    // software codec; returns the samples made (0: none this tick).
    virtual int decode_rx_frame(uint8_t *frame, int16_t *pcm);

    // Runs the teardown when the object's deletion comes due, whoever asked.
    bool event(QEvent *e) override;

    // The peer is the first address of info: opens the socket and wires its
    // read loop. False (and nothing opened) when the lookup gave no address.
    bool open_socket(const QHostInfo &info);
    // Link set-up once the peer accepted: status Connected, the software
    // AMBE vocoder (when the client uses it), the three timers (only the
    // keepalive started, at ping_period_ms; 0 for none) and the audio engine.
    void setup_link(int ping_period_ms, bool ambe_software = true);
    // The part of it without a peer: the receive and transmit timers (not
    // started) and the audio engine; no keepalive, the status left alone.
    void setup_local_link();
    // Sends one datagram to the peer, with the debug dump; to the host's
    // port, or to `port` when it is not 0. The dump hides the bytes from
    // `secret_from` on.
    void send_datagram(const QByteArray &d, const char *prefix = "SEND:", quint16 port = 0,
                       int secret_from = -1);
    // One transmit frame through send_frame, then the over's end (transmit
    // timer and capture stop) when the transmit flag was down, else the
    // frame counter's step. The transmit tick sends its frames through here.
    void send_tx_frame(uint8_t *frame);
    // The watchdog has just reported the current stream lost; the base
    // does nothing more.
    virtual void rx_stream_lost();
    // The form of a datagram the debug dump shows: a client hides its
    // secrets here; the base shows it whole.
    virtual QByteArray dump_view(const QByteArray &d) const { return d; }
    // Emits update with a copy of the record. A receive event (RxStart,
    // RxEnd, RxLost) goes out once: later copies of the same event carry
    // RxActive, so the controller logs each event one time.
    void report();
    // A receive event: stream_state and stream_time set, and a new event
    // for report().
    void mark_rx(StreamState s);
    // Our transmission is in the record (TxLocal or TxModem, with the
    // transmit flag up): receive states do not overwrite it.
    bool tx_in_record() const
    {
        return m_tx && (m_modeinfo.stream_state == TxLocal || m_modeinfo.stream_state == TxModem);
    }
    bool link_up() const { return m_modeinfo.status == Connected && m_txtimer; }

    // Receive stream bookkeeping. A frame of stream sid: false when it
    // begins a new stream (the client then reads its parties and calls
    // begin_rx_stream); a frame of another id cuts off the current stream.
    bool stream_continues(quint32 sid);
    // A new stream: its id, playback started, the receive tick running at
    // the receive period, RxStart.
    void begin_rx_stream(quint32 sid);
    // Codec bytes of a frame of the current stream, for the receive tick.
    void queue_rx_frame(const char *data, int n);
    // The stream's end frame arrived: RxEnd reported, no stream current.
    void end_rx_stream(const char *line);
    // A whole frame for the modem, written by the receive tick's pacing;
    // dropped when no modem is open.
    void queue_modem(const QByteArray &frame);

    // The dongle encodes the transmit tick's blocks (else the software codec).
    virtual bool tx_by_dongle() const;
    // Samples one transmit frame stands for.
    int tx_frame_samples() const;

    MODEINFO m_modeinfo;
    const protocols::Protocol *m_protocol = nullptr;
    QString m_mode;
    QUdpSocket *m_udp = nullptr;
    QHostAddress m_address;
    char m_module = 0;
    quint32 m_dmrid = 0;
    quint16 m_nxdnid = 0;
    QString m_refname;
    bool m_tx = false;
    quint16 m_txcnt = 0;
    quint8 m_ttsid = 0;
    QString m_ttstext;
    QString m_txmycall;
    QString m_txurcall;
    QString m_txrptr1;
    QString m_txrptr2;
    QString m_txusrtxt;
    QTimer *m_ping_timer = nullptr;
    QTimer *m_txtimer = nullptr;
    QTimer *m_rxtimer = nullptr;
    AudioEngine *m_audio = nullptr;
    QString m_audioin;
    QString m_audioout;
    bool m_mdirect = false;
    quint32 m_rxwatchdog = 0;
    quint8 m_attenuation = 1;
    quint8 m_rxtimerint = 20;
    quint8 m_txtimerint = 19;
    // Samples each transmit tick captures (several codec frames when the
    // client's datagram carries several).
    int m_tx_samples = 160;
    // The transmit tick reports the capture level times this; 0: the
    // client reports its transmit level itself.
    int m_tx_level_factor = 1;
    // start_tx started capture: the over's end stops it then, and only then.
    bool m_capturing = false;
    RxRules m_rx;
    QQueue<unsigned char> m_rxcodecq;
    QQueue<unsigned char> m_txcodecq;
    QQueue<unsigned char> m_rxmodemq;
    imbe_vocoder m_imbe;
    VocoderPlugin *m_vocoder_plugin = nullptr;
    // The software codec of the ticks, from the link set-up on.
    std::unique_ptr<VoiceCodec> m_codec;
    QString m_vocoder;
    QString m_modemport;
    SerialModem *m_modem = nullptr;
    SerialAMBE *m_ambedev = nullptr;
    std::atomic<bool> m_hwrx{false};
    std::atomic<bool> m_hwtx{false};
    bool m_ipv6 = false;
    bool m_rxInvert = false;
    bool m_txInvert = false;
    bool m_pttInvert = false;
    bool m_useCOSAsLockout = false;
    bool m_duplex = false;
    quint32 m_baud = 0;
    quint32 m_rxfreq = 0;
    quint32 m_txfreq = 0;
    quint32 m_txDelay = 0;
    float m_rxLevel = 0;
    float m_rfLevel = 0;
    quint32 m_ysfTXHang = 0;
    float m_cwIdTXLevel = 0;
    float m_dstarTXLevel = 0;
    float m_dmrTXLevel = 0;
    float m_ysfTXLevel = 0;
    float m_p25TXLevel = 0;
    float m_nxdnTXLevel = 0;
    float m_pocsagTXLevel = 0;
    float m_m17TXLevel = 0;
    bool m_debug = false;

private:
    // The teardown: unlink when the link is up, release what the mode owns.
    void shutdown();
    void release_owned();
    void open_devices();
    // The modem pacing of the receive tick.
    void pace_modem();
    // One transmit tick's frame into `frame`: false when nothing is sent
    // this tick. The transmit flag is down on return for the over's end.
    bool next_tx_frame(uint8_t *frame);
    // After the over's end frame: transmit timer and capture stop.
    void finish_over();
    bool capture_stalled();

    bool m_lookup_started = false;
    bool m_shut_down = false;
    int m_modem_pace = 0;
    int m_tx_stall_ms = 0;
    // Receive events marked, and the last one report() has sent.
    quint32 m_rx_event = 0;
    quint32 m_reported_event = 0;
};

Q_DECLARE_METATYPE(Mode::MODEINFO)

#endif // CORVANTIS_MODE_H
