// SPDX-License-Identifier: GPL-3.0-or-later
// FakeIax: an IAX2 server (RFC 5456) on a FakePeer, for the tests of the
// IAX client and of the controller. Its frame builder and parser are its
// own. It registers users with an MD5 challenge (REGAUTH, REGACK), accepts
// calls to its node (AUTHREQ, ACCEPT, RINGING, ANSWER), sends PINGs, LAGRQs,
// voice, HANGUP and REJECT when told, and checks what a real server checks:
// each full frame's outgoing number (a gap is answered with VNAK, a repeat
// is acknowledged and not acted on), non-zero call numbers, increasing
// timestamps, and an ACK for each of its own frames. Variants demand or
// ignore call tokens, refuse, offer other authentication methods, drop the
// first copy of chosen frames or acknowledge nothing.
#ifndef CORVANTIS_FAKEIAX_H
#define CORVANTIS_FAKEIAX_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

class FakePeer;

class FakeIax : public QObject
{
    Q_OBJECT
public:
    // Frame types and the subclasses the tests look for.
    static constexpr uint8_t DTMF = 1, VOICE = 2, CONTROL = 4, IAX = 6, TEXT = 7;
    static constexpr uint8_t NEW = 1, PING = 2, PONG = 3, ACK = 4, HANGUP = 5, REJECT = 6,
                             ACCEPT = 7, AUTHREQ = 8, AUTHREP = 9, LAGRQ = 11, LAGRP = 12,
                             REGREQ = 13, REGAUTH = 14, REGACK = 15, REGREJ = 16, VNAK = 18,
                             CALLTOKEN = 40;
    static constexpr uint8_t RINGING = 3, ANSWER = 4, KEY = 12, UNKEY = 13;

    enum class Tokens { Ignore, Demand };

    struct Options {
        QString user = QStringLiteral("kc1tst");
        QString password = QStringLiteral("n0d3-s3cret");
        QString node = QStringLiteral("2500");
        // The web-transceiver credential a public call must present;
        // empty: calls go to a private node.
        QString credential;
        Tokens tokens = Tokens::Ignore;
        uint16_t regauth_methods = 2; // MD5
        bool authreq = true;          // a private call is challenged
        uint16_t authreq_methods = 2;
        bool regrej = false;          // every registration is refused
        bool reject = false;          // every call is refused
        bool answer = true;           // ACCEPT and RINGING are followed by ANSWER
        // Frames (type, subclass) whose first copy is lost on the way.
        QList<QPair<uint8_t, uint8_t>> drop_first;
    };

    // A frame from the client as the server saw it.
    struct Frame {
        bool full = true;
        uint16_t scall = 0;
        uint16_t dcall = 0;
        bool retransmit = false;
        uint32_t ts = 0;
        uint8_t oseq = 0;
        uint8_t iseq = 0;
        uint8_t type = 0;
        uint8_t subclass = 0;
        QByteArray body;
        QMap<uint8_t, QByteArray> ies; // IAX frames: element id to data (first one)
        QList<uint8_t> ie_order;       // the element ids in order
        bool dropped = false;          // lost on the way (drop_first)
        bool repeat = false;           // a copy of a frame already acted on
        bool acted = false;            // accepted in order and acted on
    };

    FakeIax(FakePeer &peer, const Options &o);
    explicit FakeIax(FakePeer &peer);
    ~FakeIax() override;

    // The server's own frame codec.
    static QByteArray full_frame(uint16_t scall, uint16_t dcall, uint32_t ts, uint8_t oseq,
                                 uint8_t iseq, uint8_t type, uint8_t subclass,
                                 const QByteArray &body, bool retransmit = false);
    static QByteArray ie(uint8_t id, const QByteArray &data);
    static bool parse(const QByteArray &d, Frame *f);
    static QByteArray md5_hex(const QByteArray &challenge, const QString &password);
    static QByteArray be16(uint16_t v);
    static QByteArray be32(uint32_t v);

    // Frames the server sends of itself, on the call.
    void ping();
    void lagrq();
    void hangup(const QByteArray &cause = "Normal Clearing");
    void reject_call(const QByteArray &cause = "Refused");
    void voice_full(const QByteArray &ulaw);
    void voice_mini(const QByteArray &ulaw);
    void text(const QByteArray &t);
    // The last frame it sent on the call, again, with the retransmission bit.
    void repeat_last();
    // A datagram as it is, to the client.
    void raw(const QByteArray &d);
    // A full frame on the call with the call's current numbers, which do
    // not advance (for frames the client is to drop).
    QByteArray on_call(uint8_t type, uint8_t subclass, const QByteArray &body) const;
    // The next frame on the call skips one sequence number.
    void skip_number()
    {
        if (m_call) {
            ++m_call->out;
        }
    }
    // Acknowledges nothing and answers nothing from now on.
    void set_silent(bool s) { m_silent = s; }
    Options &options() { return m_opt; }

    // Every frame received, in order; the full ones of a kind, all copies or
    // only those without the retransmission bit (a late ACK under load may
    // bring a timed resend, which Originals leaves out of an exact count).
    enum class Copies { All, Originals };
    const QList<Frame> &frames() const { return m_frames; }
    QList<Frame> frames(uint8_t type, uint8_t subclass, Copies copies = Copies::All) const;
    // The ones acted on.
    QList<Frame> acted(uint8_t type, uint8_t subclass) const;
    int count_acted(uint8_t type, uint8_t subclass) const
    {
        return static_cast<int>(acted(type, subclass).size());
    }
    // The frames the server sent, raw.
    const QList<QByteArray> &sent() const { return m_sent; }

    int registrations() const { return m_registrations; }
    bool call_up() const { return m_call_up; }
    bool call_closed() const { return m_call_closed; }
    bool keyed() const { return m_keyed; }
    const QByteArray &digits() const { return m_digits; }
    // The mu-law bytes of the mini frames received, in order.
    const QByteArray &mini_audio() const { return m_mini_audio; }
    int mini_frames() const { return m_mini_count; }
    int vnaks_sent() const { return m_vnaks; }
    int tokens_given() const { return m_tokens_given; }
    // The server's frames on the call and on the registration that no ACK
    // (or answer) has acknowledged.
    int unacked() const;
    // What a real server would have refused or found wrong.
    const QStringList &errors() const { return m_errors; }
    // The server's call number for the call, and the client's.
    uint16_t server_call() const { return m_call ? m_call->own : 0; }
    uint16_t client_call() const { return m_call ? m_call->peer : 0; }

signals:
    void frame_seen(const FakeIax::Frame &f);

private:
    struct Exchange {
        bool registration = false;
        uint16_t own = 0;  // the server's call number
        uint16_t peer = 0; // the client's
        uint8_t out = 0;
        uint8_t in = 0;
        qint64 start_ms = 0;
        uint32_t last_ts = 0;
        bool any_ts = false;
        uint32_t client_ts = 0;
        bool any_client_ts = false;
        QByteArray challenge;
        // The server's frames not yet acknowledged: number and timestamp.
        QList<QPair<uint8_t, uint32_t>> pending;
        QList<uint32_t> sent_ts;
        QByteArray last_sent;
    };

    QList<QByteArray> receive(const QByteArray &d);
    void handle(Exchange &x, const Frame &f, QList<QByteArray> &out);
    bool token_ok(const Frame &f, QList<QByteArray> &out);
    QByteArray send_on(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body,
                       bool wants_ack = true, qint64 ts = -1);
    QByteArray ack(Exchange &x, const Frame &f, uint8_t subclass = ACK);
    void send_now(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body);
    void accept_call(Exchange &x, QList<QByteArray> &out);
    void error(const QString &e) { m_errors.append(e); }
    Exchange *find(const Frame &f);
    qint64 now_ms() const;

    FakePeer &m_peer;
    Options m_opt;
    QList<Exchange *> m_exchanges;
    Exchange *m_call = nullptr;
    uint16_t m_next_callno = 0x0101;
    QList<Frame> m_frames;
    QList<QByteArray> m_sent;
    QList<QPair<uint8_t, uint8_t>> m_dropped_once;
    QByteArray m_token;
    int m_tokens_given = 0;
    int m_registrations = 0;
    bool m_call_up = false;
    bool m_call_closed = false;
    bool m_keyed = false;
    bool m_silent = false;
    QByteArray m_digits;
    QByteArray m_mini_audio;
    int m_mini_count = 0;
    int m_vnaks = 0;
    QList<uint32_t> m_ping_ts;
    QList<uint32_t> m_lagrq_ts;
    QStringList m_errors;
};

#endif // CORVANTIS_FAKEIAX_H
