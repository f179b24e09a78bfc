// SPDX-License-Identifier: GPL-3.0-or-later
// Mode: base of the network protocol clients. One object per connection,
// living on a worker thread of its own once the controller has started it.
#ifndef CORVANTIS_MODE_H
#define CORVANTIS_MODE_H

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QQueue>
#include <QString>

#include "imbe_vocoder.h"

class QTimer;
class QUdpSocket;
class AudioEngine;
class SerialAMBE;
class SerialModem;
class VocoderPlugin;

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

    Mode();
    ~Mode() override;

    // Factory by protocol name (compared exactly); null for an unknown name
    // or a client this build does not carry. The caller owns the object.
    static Mode *create_mode(const QString &protocol);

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
    bool get_hwrx() const { return m_hwrx; }
    bool get_hwtx() const { return m_hwtx; }

    // Helpers shared by the protocol clients.
    // A datagram is ours only when it comes from the peer; an address and its
    // IPv4-mapped IPv6 form count as the same.
    static bool same_host(const QHostAddress &a, const QHostAddress &b);
    bool is_peer(const QHostAddress &sender) const { return same_host(sender, m_address); }
    // "PREFIX: xx yy ..." on the debug output when the debug switch is on.
    static QString hex_dump(const char *prefix, const QByteArray &data);
    void debug_dump(const char *prefix, const QByteArray &data) const;
    const MODEINFO &modeinfo() const { return m_modeinfo; }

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

    void begin_connect();
    void host_lookup();
    void deleteLater();
    void input_src_changed(int id, QString t);
    void start_tx();
    void stop_tx();
    void toggle_tx(bool on);
    void in_audio_vol_changed(qreal v);
    void out_audio_vol_changed(qreal v);
    void agc_state_changed(int s);
    void swrx_state_changed(int s);
    void swtx_state_changed(int s);
    void mycall_changed(QString s) { m_txmycall = s; }
    void urcall_changed(QString s) { m_txurcall = s; }
    void rptr1_changed(QString s) { m_txrptr1 = s; }
    void rptr2_changed(QString s) { m_txrptr2 = s; }
    void usrtxt_changed(QString s) { m_txusrtxt = s; }
    void module_changed(char m);
    void dst_changed(QString s) { m_refname = s; }
    void debug_changed(bool d) { m_debug = d; }
    void ambe_connect_status(bool ok);
    void mmdvm_connect_status(bool ok);
    bool load_vocoder_plugin();

protected:
    // Link set-up once the peer accepted: status Connected, the software
    // AMBE vocoder (when the client uses it), the three timers (only the
    // keepalive started, at ping_period_ms), and the audio engine. The timers
    // run the client's slots of these names.
    void setup_link(int ping_period_ms, bool ambe_software = true);
    // Sends one datagram to the peer, with the debug dump.
    void send_datagram(const QByteArray &d, const char *prefix = "SEND:");
    bool link_up() const { return m_modeinfo.status == Connected && m_txtimer; }
    // Deletes the audio engine, device drivers, timers and software vocoder.
    void release_owned();

    MODEINFO m_modeinfo;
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
    QQueue<unsigned char> m_rxcodecq;
    QQueue<unsigned char> m_txcodecq;
    QQueue<unsigned char> m_rxmodemq;
    imbe_vocoder m_imbe;
    VocoderPlugin *m_vocoder_plugin = nullptr;
    QString m_vocoder;
    QString m_modemport;
    SerialModem *m_modem = nullptr;
    SerialAMBE *m_ambedev = nullptr;
    bool m_hwrx = false;
    bool m_hwtx = false;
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
    bool m_lookup_started = false;
};

Q_DECLARE_METATYPE(Mode::MODEINFO)

#endif // CORVANTIS_MODE_H
