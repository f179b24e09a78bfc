// SPDX-License-Identifier: GPL-3.0-or-later
// IAX: client for AllStarLink nodes over IAX2 (RFC 5456). Registers with MD5
// challenge and response (refreshed every 60 s), calls the node, keeps the
// call alive, keys and unkeys the node's transmitter, sends DTMF and carries
// G.711 mu-law voice both ways. In the public web-transceiver case it calls
// at once with the portal credential and sends audio only while keyed.
//
// The registration and the call are two exchanges, each with its own call
// numbers, sequence numbers and timestamps. Reliable frames are kept until
// the node acknowledges them and resent on a doubling back-off.
#ifndef CORVANTIS_IAX_H
#define CORVANTIS_IAX_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QQueue>
#include <QString>

#include <cstdint>

#include "iax_frame.h"
#include "mode.h"

class QTimer;

class IAX : public Mode
{
    Q_OBJECT
public:
    static constexpr int PING_MS = 2000;
    static constexpr int REGISTRATION_MS = 60000;
    static constexpr int REFRESH_S = 60;
    static constexpr int TICK_MS = 19;
    static constexpr int SAMPLES = 160;
    // Received audio held at most (one second); the oldest make way.
    static constexpr int MAX_QUEUED_SAMPLES = 8000;
    // Resends of a reliable frame, the first after RETRY_MS, each next one
    // after twice the wait before it.
    static constexpr int RETRIES = 4;
    static constexpr int RETRY_MS = 250;
    // The teardown waits at most this for the acknowledgement of HANGUP.
    static constexpr int TEARDOWN_WAIT_MS = 2000;
    static const char *const HANGUP_CAUSE;
    static const char *const PUBLIC_USER;
    static const char *const PUBLIC_PASSWORD;

    IAX();

    // The node number of a node text: the simplified part before a single
    // '@'; a text with none or several is used whole.
    static QString node_number(const QString &node);
    // Elements of the frames; false when a text has more than 255 bytes.
    static bool regreq_ies(const QString &user, const QByteArray &md5, bool fresh,
                           const QByteArray &token, QByteArray *out);
    static bool new_ies(const QString &called, const QString &calling, const QString &name,
                        const QString &user, const QByteArray &token, QByteArray *out);
    static QByteArray pong_ies(uint32_t packets);
    // The 160 mu-law bytes of a block of samples, and back.
    static QByteArray ulaw_block(const int16_t *pcm, int n);
    static void ulaw_samples(const QByteArray &codes, int from, QQueue<int16_t> *out);

    // The public web-transceiver account (read by the controller from its
    // settings); the constructor sets the defaults. Before set_iax_params.
    void set_public_account(const QString &user, const QString &password);
    void set_iax_public_account(const QString &user, const QString &password) override
    {
        set_public_account(user, password);
    }
    // Shortens the resend back-off (tests).
    void set_retry_ms(int ms) { m_retry_ms = ms; }
    bool is_public() const { return m_public; }
    const QString &node() const { return m_node; }

public slots:
    // Account, credential, node text, server host and port (0: the port
    // given to init); the public case when user and password are the
    // public account's.
    void set_iax_params(QString username, QString password, QString credential,
                        QString hostname, QString host, int port) override;
    void hostname_lookup(QHostInfo info) override;
    void send_disconnect() override;
    void send_ping() override;
    void process_rx_data() override;
    void transmit() override;
    void start_tx() override;
    void stop_tx() override;
    void toggle_tx(bool tx) override;
    void send_registration(uint16_t dcall = 0);
    void send_call();
    void send_dtmf(QByteArray digits);

protected:
    void process_datagram(const QByteArray &d) override;
    QByteArray dump_view(const QByteArray &d) const override;
    bool event(QEvent *e) override;

private:
    // One frame sent and not yet acknowledged.
    struct Kept {
        QByteArray bytes;
        uint8_t oseq = 0;
        bool reliable = false;
        int tries = 0;
        qint64 due_ms = 0;
    };
    // A registration or a call: call numbers, sequence numbers, timestamps.
    struct Exchange {
        uint16_t own = 0;
        uint16_t peer = 0;
        uint8_t out = 0;  // number of the next full frame sent
        uint8_t in = 0;   // number of the next full frame expected
        qint64 start_ms = 0;
        uint32_t last_ts = 0;
        bool open = false;
        // The opening frame (REGREQ or NEW) carried the empty token element
        // and may be sent once more with the node's token.
        bool token_asked = false;
        QList<Kept> kept;
    };

    void send_call_auth();
    // ACK (or VNAK) of a received frame: its timestamp, the current numbers.
    void send_ack(Exchange &x, const iaxframe::Full &answered,
                  uint8_t subclass = iaxframe::ACK);
    void send_pong(const iaxframe::Full &ping);
    void send_lag_response(const iaxframe::Full &lagrq);
    void send_voice_frame(const int16_t *pcm, int n);
    void send_radio_key(bool key);
    void connected();

    // A full frame of the exchange with its next outgoing number, which then
    // advances (not for ACK and VNAK). Every such frame is kept for a VNAK
    // until acknowledged; reliable ones are also resent on the back-off.
    void send_full(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body,
                   bool reliable, uint32_t ts);
    // The exchange's next timestamp: the time since its start, at least
    // `at_least`, and always past the last one given (RFC 5456 wants them
    // increasing).
    uint32_t next_ts(Exchange &x, uint32_t at_least = 0);
    qint64 now_ms() const { return m_clock.elapsed(); }
    // The elements of the frame that opens the registration or the call,
    // with the node's token (empty: the empty element that asks for one).
    bool opening_ies(bool registration, const QByteArray &token, QByteArray *out);
    void send(const QByteArray &d);
    // The exchange a full frame is for, or nullptr.
    Exchange *exchange_of(const iaxframe::Full &f);
    // Kept frames the peer's incoming number acknowledges are dropped.
    static void acknowledged(Exchange &x, uint8_t iseq);
    void handle(Exchange &x, const iaxframe::Full &f, const QList<iaxframe::Element> &ies);
    void handle_token(Exchange &x, const QList<iaxframe::Element> &ies);
    void resend_due();
    void arm_resend();
    // A text element too long: the frame is not sent, the connection ends.
    void text_too_long(const char *frame);
    // The call or the attempt ends: status Disconnected, timers stopped.
    void end_call(const QString &line);
    void stop_timers();
    bool call_up() const { return m_modeinfo.status == Connected && m_txtimer != nullptr; }
    // The teardown's wait for the acknowledgement of the HANGUP.
    void await_hangup_ack();

    QString m_user;
    QString m_password;
    QString m_credential;
    QString m_node;
    QString m_server;
    int m_port = 0;
    QString m_public_user;
    QString m_public_password;
    bool m_public = false;

    uint16_t m_callno = 0;
    uint16_t m_regcallno = 0x7fff;
    QByteArray m_challenge;
    Exchange m_reg;
    Exchange m_call;
    QTimer *m_regtimer = nullptr;
    QTimer *m_resend_timer = nullptr;
    int m_retry_ms = RETRY_MS;
    // The high bits of the timestamp of the last voice frame sent: a
    // change sends a full voice frame (RFC 5456, mini frame timestamps).
    int64_t m_voice_epoch = -1;

    QElapsedTimer m_clock;
    // An end of the connection inside the datagram being handled has
    // already been reported.
    bool m_ended = false;
    QQueue<int16_t> m_rxaudio;
    bool m_keyed = false;
    uint32_t m_packets = 0;
};

#endif // CORVANTIS_IAX_H
