// SPDX-License-Identifier: GPL-3.0-or-later
#include "iax.h"

#include <QDebug>
#include <QEvent>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include "audioengine.h"

using namespace iaxframe;

const char *const IAX::HANGUP_CAUSE = "BuhBye Larkwynds";
const char *const IAX::PUBLIC_USER = "vizaduz-public";
const char *const IAX::PUBLIC_PASSWORD = "vizaduz";

namespace {

// Frames that acknowledge or ask again; they take no sequence number.
bool takes_no_number(uint8_t type, uint8_t subclass)
{
    // CALLTOKEN is not in this list, so process_datagram has to test for it before it calls this.
    return type == TYPE_IAX && (subclass == ACK || subclass == VNAK || subclass == INVAL ||
                           subclass == TXCNT || subclass == TXACC);
}

QString cause_of(const QList<Element> &ies)
{
    const Element *c = find_ie(ies, IE_CAUSE);
    // Empty when the node gave no cause, so callers can append the result to their line
    // unconditionally.
    return c ? QStringLiteral(": ") + QString::fromUtf8(c->data) : QString();
}

} // namespace

IAX::IAX()
    : Mode(QStringLiteral("IAX")), m_public_user(QString::fromLatin1(PUBLIC_USER)),
      m_public_password(QString::fromLatin1(PUBLIC_PASSWORD))
{
    m_clock.start();
}

QString IAX::node_number(const QString &node)
{
    // Cuts at the separator when there is exactly one: "1234@host" gives "1234". A text with none,
    // or with two or more, comes back unchanged and untrimmed.
    return node.count(QLatin1Char('@')) == 1 ? node.section(QLatin1Char('@'), 0, 0).simplified()
                                             : node;
}

// Builds both REGREQs. The opening one has no MD5 result and, with fresh set, a call token
// element, which is empty at first to ask for a token. The answer to a challenge has the result
// and no token element. On false a text did not fit and *out is incomplete, so it must not be
// sent.
bool IAX::regreq_ies(const QString &user, const QByteArray &md5, bool fresh,
                     const QByteArray &token, QByteArray *out)
{
    out->clear();
    if (!add_ie(*out, IE_USERNAME, user.toUtf8())) {
        return false;
    }
    if (!md5.isEmpty()) {
        add_ie(*out, IE_MD5_RESULT, md5);
    }
    add_ie(*out, IE_REFRESH, u16(REFRESH_S));
    return !fresh || add_ie(*out, IE_CALLTOKEN, token);
}

bool IAX::new_ies(const QString &called, const QString &calling, const QString &name,
                  const QString &user, const QByteArray &token, QByteArray *out)
{
    out->clear();
    add_ie(*out, IE_VERSION, u16(2));
    // The first text that does not fit stops the chain. FORMAT is still added after that, but the
    // result is false and the caller must discard *out.
    const bool texts = add_ie(*out, IE_CALLED_NUMBER, called.toUtf8()) &&
                       add_ie(*out, IE_CALLING_NUMBER, calling.toUtf8()) &&
                       add_ie(*out, IE_CALLING_NAME, name.toUtf8()) &&
                       add_ie(*out, IE_USERNAME, user.toUtf8());
    add_ie(*out, IE_FORMAT, u32(FORMAT_ULAW));
    return texts && add_ie(*out, IE_CALLTOKEN, token);
}

// The packet count is the one live figure; jitter, loss, delay, dropped and out-of-order are
// constants.
QByteArray IAX::pong_ies(uint32_t packets)
{
    QByteArray ies;
    add_ie(ies, IE_RR_JITTER, u32(0));
    // The loss value goes out in the byte order of the sender's machine,
    // as the nodes expect it: 01 00 00 00.
    add_ie(ies, IE_RR_LOSS, QByteArray::fromHex("01000000"));
    add_ie(ies, IE_RR_PKTS, u32(packets));
    add_ie(ies, IE_RR_DELAY, u16(0));
    add_ie(ies, IE_RR_DROPPED, u32(0));
    add_ie(ies, IE_RR_OOO, u32(0));
    return ies;
}

QByteArray IAX::ulaw_block(const int16_t *pcm, int n)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<char>(ulaw_encode(pcm[i]));
    }
    return out;
}

void IAX::ulaw_samples(const QByteArray &codes, int from, QQueue<int16_t> *out)
{
    for (int i = from; i < codes.size(); ++i) {
        out->enqueue(ulaw_decode(static_cast<int8_t>(codes.at(i))));
    }
    // Drops the oldest samples, so when the network delivers faster than playback drains, the
    // delay stays bounded and the newest audio survives.
    while (out->size() > MAX_QUEUED_SAMPLES) {
        out->dequeue();
    }
}

// Affects m_public at the next set_iax_params, which does the comparison, so call this first.
void IAX::set_public_account(const QString &user, const QString &password)
{
    m_public_user = user;
    m_public_password = password;
}

void IAX::set_iax_params(QString username, QString password, QString credential,
                         QString hostname, QString host, int port)
{
    m_user = username;
    m_password = password;
    m_credential = credential;
    m_node = node_number(hostname);
    m_server = host;
    m_port = port;
    m_public = (m_user == m_public_user && m_password == m_public_password);
}

// ---- sending ----

void IAX::send(const QByteArray &d)
{
    send_datagram(d, "SEND:", static_cast<quint16>(m_port));
}

// Gives each numbered frame of an exchange a later timestamp than the one before. With last_ts at
// 100 and the clock at 98 the result is 103. at_least lets a caller ask for a later time than the
// clock shows.
uint32_t IAX::next_ts(Exchange &x, uint32_t at_least)
{
    uint32_t t = std::max(static_cast<uint32_t>(now_ms() - x.start_ms), at_least);
    if (t <= x.last_ts) {
        t = x.last_ts + 3;
    }
    x.last_ts = t;
    return t;
}

// Builds, sends and records one full frame. Each one carries x.in as iseq, so it also acknowledges
// what the peer has sent so far. Timestamps are the caller's business: next_ts for new frames, 0
// for an opening frame, the peer's own value for replies.
void IAX::send_full(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body,
                    bool reliable, uint32_t ts)
{
    Full f;
    f.scall = x.own;
    f.dcall = x.peer;
    f.ts = ts;
    f.oseq = x.out;
    f.iseq = x.in;
    f.type = type;
    f.subclass = subclass;
    f.body = body;
    const QByteArray d = build_full(f);
    send(d);
    // Any full voice frame tells the node the high timestamp bits, including the silent one sent
    // from handle(), so the mini frames after it can rely on them.
    if (type == TYPE_VOICE) {
        m_voice_epoch = ts >> 16;
    }
    if (takes_no_number(type, subclass)) {
        return;
    }
    // A peer that acknowledges nothing must not grow the list without end:
    // beyond half the number space the oldest unreliable frames go.
    while (x.kept.size() >= 128) {
        const auto it = std::find_if(x.kept.begin(), x.kept.end(),
                                     [](const Kept &k) { return !k.reliable; });
        // Only reliable frames are left. They are not sacrificed, so the list may pass 128 here.
        if (it == x.kept.end()) {
            break;
        }
        x.kept.erase(it);
    }
    // Unreliable frames are kept too, because a VNAK can ask for them; the resend timer passes
    // over them. The number stored is the one in the datagram, so x.out advances afterwards.
    x.kept.append({d, x.out, reliable, 0, now_ms() + m_retry_ms});
    ++x.out;
    if (reliable) {
        arm_resend();
    }
}

// Echoes the timestamp of the answered frame, bypassing next_ts, so last_ts stays as it was. With
// VNAK as subclass the iseq sent, x.in, names the first frame that is missing. ACKs on the call
// feed the packet count reported in PONG.
void IAX::send_ack(Exchange &x, const Full &answered, uint8_t subclass)
{
    if (&x == &m_call && subclass == ACK) {
        ++m_packets;
    }
    send_full(x, TYPE_IAX, subclass, QByteArray(), false, answered.ts);
}

// Used for the first attempt with an empty token and again by handle_token with the real one, so
// both opening frames carry the same texts. A public call dials "s" and passes the node as the
// calling number; otherwise the node is the number called.
bool IAX::opening_ies(bool registration, const QByteArray &token, QByteArray *out)
{
    if (registration) {
        return regreq_ies(m_user, QByteArray(), true, token, out);
    }
    if (m_public) {
        return new_ies(QStringLiteral("s"), m_node, m_credential, m_user, token, out);
    }
    return new_ies(m_node, QString(), m_modeinfo.callsign, m_user, token, out);
}

// With dcall 0 this starts a new registration exchange; otherwise it answers the challenge stored
// in m_challenge, within the current exchange and with its sequence numbers running on.
void IAX::send_registration(uint16_t dcall)
{
    QByteArray ies;
    if (dcall == 0) {
        // Registration numbers count down and call numbers count up. After 1 comes 0x7ffe, so 0,
        // which stands for an unknown peer number, is not used as our own.
        if (--m_regcallno == 0) {
            m_regcallno = 0x7ffe;
        }
        m_challenge.clear();
        // Replacing the exchange also forgets unacknowledged frames of the previous registration,
        // so they are not resent under the old number.
        m_reg = Exchange();
        m_reg.own = m_regcallno;
        m_reg.open = true;
        m_reg.token_asked = true;
        m_reg.start_ms = now_ms();
        if (!opening_ies(true, QByteArray(), &ies)) {
            text_too_long("REGREQ");
            return;
        }
        send_full(m_reg, TYPE_IAX, REGREQ, ies, true, 0);
        return;
    }
    m_reg.peer = dcall;
    if (!regreq_ies(m_user, md5_response(m_challenge, m_password), false, QByteArray(), &ies)) {
        text_too_long("REGREQ");
        return;
    }
    send_full(m_reg, TYPE_IAX, REGREQ, ies, true, next_ts(m_reg));
}

void IAX::send_call()
{
    if (m_public) {
        // Ends a call the node may still hold from before.
        QByteArray ies;
        add_ie(ies, IE_CAUSE, HANGUP_CAUSE);
        // Sent as unreliable because m_call is replaced just below, which discards any kept copy.
        // Without an earlier call there is no start time to count from, hence timestamp 0.
        send_full(m_call, TYPE_IAX, HANGUP, ies, false, m_callno == 0 ? 0 : next_ts(m_call));
    }
    // Call numbers have 15 bits, as the top bit of the field is a flag in IAX2 headers. 0x7fff is
    // followed by 1.
    if (++m_callno > 0x7fff) {
        m_callno = 1;
    }
    m_call = Exchange();
    m_call.own = m_callno;
    m_call.open = true;
    m_call.token_asked = true;
    m_call.start_ms = now_ms();
    // No timestamp has -1 as its high bits, so the first voice frame of the call goes out full.
    m_voice_epoch = -1;
    QByteArray ies;
    if (!opening_ies(false, QByteArray(), &ies)) {
        text_too_long("NEW");
        return;
    }
    send_full(m_call, TYPE_IAX, NEW, ies, true, 0);
}

// m_challenge is shared with the registration, so handle() stores the call's challenge immediately
// before calling this.
void IAX::send_call_auth()
{
    QByteArray ies;
    add_ie(ies, IE_MD5_RESULT, md5_response(m_challenge, m_password));
    send_full(m_call, TYPE_IAX, AUTHREP, ies, true, next_ts(m_call));
}

void IAX::send_ping()
{
    if (call_up()) {
        send_full(m_call, TYPE_IAX, PING, QByteArray(), true, next_ts(m_call));
    }
}

// The PONG repeats the timestamp of the PING, which lets the node work out the round trip.
void IAX::send_pong(const Full &ping)
{
    send_full(m_call, TYPE_IAX, PONG, pong_ies(m_packets), false, ping.ts);
}

void IAX::send_lag_response(const Full &lagrq)
{
    send_full(m_call, TYPE_IAX, LAGRP, QByteArray(), false, lagrq.ts);
}

void IAX::send_radio_key(bool key)
{
    send_full(m_call, TYPE_CONTROL, key ? KEY : UNKEY, QByteArray(), true, next_ts(m_call));
}

void IAX::send_voice_frame(const int16_t *pcm, int n)
{
    const auto ts = static_cast<uint32_t>(now_ms() - m_call.start_ms);
    const QByteArray audio = ulaw_block(pcm, n);
    // The first voice frame, and the first after the low 16 bits of the
    // timestamp wrap, go as full frames: the node learns the high bits.
    if (m_voice_epoch != static_cast<int64_t>(ts >> 16)) {
        send_full(m_call, TYPE_VOICE, FORMAT_ULAW, audio, false, next_ts(m_call, ts));
        return;
    }
    send(build_mini(m_call.own, static_cast<uint16_t>(ts & 0xffff), audio));
}

void IAX::send_dtmf(QByteArray digits)
{
    if (!call_up()) {
        return;
    }
    const auto base = static_cast<uint32_t>(now_ms() - m_call.start_ms);
    for (int k = 0; k < digits.size(); ++k) {
        // One reliable frame per digit, with timestamps 3 ms apart to keep their order: three
        // digits at 1000 ms get 1003, 1006 and 1009, unless the exchange has already used later
        // times.
        send_full(m_call, TYPE_DTMF, static_cast<uint8_t>(digits.at(k)), QByteArray(), true,
                  next_ts(m_call, base + 3u * static_cast<uint32_t>(k + 1)));
    }
}

// Ends the whole connection, not just the frame at hand, so callers return right after it.
void IAX::text_too_long(const char *frame)
{
    end_call(QStringLiteral("IAX: %1 not sent: a text for it is longer than 255 bytes")
                 .arg(QLatin1String(frame)));
}

// ---- resending ----

void IAX::arm_resend()
{
    if (m_resend_timer == nullptr) {
        return;
    }
    qint64 next = -1;
    // One single-shot timer serves both exchanges and is set for the earliest reliable frame due
    // in either.
    for (const Exchange *x : {&m_reg, &m_call}) {
        for (const Kept &k : x->kept) {
            if (k.reliable && (next < 0 || k.due_ms < next)) {
                next = k.due_ms;
            }
        }
    }
    if (next < 0) {
        m_resend_timer->stop();
        return;
    }
    // An overdue frame gives 0 rather than a negative interval, so it goes on the next pass of the
    // event loop.
    m_resend_timer->start(static_cast<int>(std::max<qint64>(0, next - now_ms())));
}

void IAX::resend_due()
{
    const qint64 now = now_ms();
    for (Exchange *x : {&m_reg, &m_call}) {
        for (Kept &k : x->kept) {
            if (!k.reliable || k.due_ms > now) {
                continue;
            }
            // end_call empties the lists being iterated here, so the function must return at once
            // and not reach arm_resend.
            if (k.tries >= RETRIES) {
                end_call(QStringLiteral("IAX: the node acknowledged nothing after %1 tries: "
                                        "the connection ends")
                             .arg(RETRIES + 1));
                return;
            }
            // Same numbers and timestamp, the retransmission bit set.
            send(as_retransmission(k.bytes));
            ++k.tries;
            // The wait doubles with each try. With m_retry_ms at 1000, a frame goes again after
            // 1000 ms, then 2000 ms later, then 4000 ms later.
            k.due_ms = now + (static_cast<qint64>(m_retry_ms) << k.tries);
        }
    }
    arm_resend();
}

void IAX::acknowledged(Exchange &x, uint8_t iseq)
{
    // The peer expects iseq next: every frame of the 128 numbers before it
    // has arrived.
    x.kept.erase(std::remove_if(x.kept.begin(), x.kept.end(),
                                [iseq](const Kept &k) {
                                    // The cast makes this work across the wrap at 256. With iseq
                                    // 5, frame 4 gives 0 and is dropped, while frame 5 gives 255
                                    // and stays. With iseq 2, frame 254 gives 3 and is dropped.
                                    return static_cast<uint8_t>(iseq - k.oseq - 1) < 128;
                                }),
                 x.kept.end());
}

// ---- receiving ----

IAX::Exchange *IAX::exchange_of(const Full &f)
{
    // Matches on our own call number. A closed exchange matches nothing, so datagrams that arrive
    // after end_call are ignored.
    if (m_reg.open && f.dcall == m_reg.own) {
        return &m_reg;
    }
    if (m_call.open && f.dcall == m_call.own) {
        return &m_call;
    }
    return nullptr;
}

void IAX::process_datagram(const QByteArray &d)
{
    // end_call sets this after making its own report, which keeps the end of this function from
    // reporting the same event twice.
    m_ended = false;
    if (!is_full(d)) {
        const int src = mini_source(d);
        if (src < 0) {
            return;
        }
        // Voice before the call is up is not queued.
        if (call_up() && src == m_call.peer) {
            ulaw_samples(d, MINI_HEADER, &m_rxaudio);
        }
        report();
        return;
    }
    Full f;
    QList<Element> ies;
    // Only IAX frames have information elements as their body; in a voice frame the body is audio
    // and must not be parsed as such.
    if (!parse_full(d, &f) || (f.type == TYPE_IAX && !parse_ies(f.body, &ies))) {
        return;
    }
    Exchange *x = exchange_of(f);
    if (x == nullptr) {
        return;
    }
    // Done for every full frame that belongs to an exchange, repeats included, since the iseq is
    // news even when the frame is not.
    acknowledged(*x, f.iseq);
    arm_resend();
    // Handled ahead of the sequence check, and x->in is not advanced, because a token restarts the
    // exchange from zero.
    if (f.type == TYPE_IAX && f.subclass == CALLTOKEN) {
        handle_token(*x, ies);
    } else if (takes_no_number(f.type, f.subclass)) {
        if (f.subclass == VNAK) {
            // The peer missed the frame it names: everything from it on
            // goes again, in order, with the numbers it had.
            for (const Kept &k : x->kept) {
                // acknowledged() has already removed what came before the named frame, so the
                // whole remaining list is what the peer lacks. Unreliable frames go too.
                send(as_retransmission(k.bytes));
            }
        }
    } else if (f.oseq != x->in) {
        // The difference is taken modulo 256. With x->in at 10, frame 8 gives 254 and is a repeat,
        // while frame 12 gives 2 and means that 10 and 11 are missing.
        if (static_cast<uint8_t>(f.oseq - x->in) >= 128) {
            send_ack(*x, f); // a repeat: acknowledged again, not acted on
        } else {
            send_ack(*x, f, VNAK); // a gap: the missing frames are asked for
        }
    } else {
        // Must precede handle(): the replies sent there carry x->in as iseq, and the old value
        // would not acknowledge this frame.
        ++x->in;
        x->peer = f.scall;
        handle(*x, f, ies);
    }
    if (!m_ended) {
        report();
    }
}

void IAX::handle_token(Exchange &x, const QList<Element> &ies)
{
    const Element *token = find_ie(ies, IE_CALLTOKEN);
    // token_asked is cleared once a token has been used, so a repeated CALLTOKEN cannot restart an
    // exchange already under way.
    if (!x.token_asked || token == nullptr || token->data.isEmpty()) {
        return;
    }
    // The opening frame once more, with the token, as the first frame of a
    // fresh exchange.
    const bool registration = (&x == &m_reg);
    QByteArray body;
    if (!opening_ies(registration, token->data, &body)) {
        text_too_long(registration ? "REGREQ" : "NEW");
        return;
    }
    x.token_asked = false;
    x.peer = 0;
    x.out = 0;
    x.in = 0;
    // Removes the first, tokenless opening frame, which would otherwise be resent alongside the
    // new one. Our own call number stays the same.
    x.kept.clear();
    x.start_ms = now_ms();
    x.last_ts = 0;
    send_full(x, TYPE_IAX, registration ? REGREQ : NEW, body, true, 0);
}

// Reached by new frames in sequence only. Each path answers: with an ACK, or with a numbered frame
// whose iseq acknowledges just as well, as after REGAUTH and AUTHREQ.
void IAX::handle(Exchange &x, const Full &f, const QList<Element> &ies)
{
    const bool registration = (&x == &m_reg);
    if (f.type == TYPE_IAX) {
        switch (f.subclass) {
        case REGAUTH: {
            const Element *challenge = find_ie(ies, IE_CHALLENGE);
            const int methods = ie_u16(find_ie(ies, IE_AUTHMETHODS));
            // The sign is checked first because -1 has every bit set and would pass the MD5 test.
            if (registration && challenge && methods >= 0 && (methods & AUTH_MD5)) {
                m_challenge = challenge->data;
                send_registration(f.scall);
            } else {
                send_ack(x, f);
            }
            return;
        }
        case REGACK:
            send_ack(x, f);
            // The first acceptance places the call. Later ones answer the periodic refresh and
            // find the call already open.
            if (registration && m_modeinfo.status == Connecting && !m_call.open) {
                qDebug() << "send_call() called";
                send_call();
            }
            return;
        case REGREJ:
            send_ack(x, f);
            // A refused refresh leaves a running call alone; before the call is up there is
            // nothing to save and the attempt ends.
            if (call_up()) {
                emit update_log(QStringLiteral("IAX registration refresh refused") + cause_of(ies));
            } else {
                end_call(QStringLiteral("IAX registration refused") + cause_of(ies));
            }
            return;
        case AUTHREQ: {
            const Element *challenge = find_ie(ies, IE_CHALLENGE);
            if (!registration && challenge && ie_u16(find_ie(ies, IE_AUTHMETHODS)) == AUTH_MD5) {
                // The AUTHREP takes the place of an ACK, so the count that send_ack would have
                // made is made here.
                ++m_packets;
                m_challenge = challenge->data;
                send_call_auth();
            } else {
                send_ack(x, f);
            }
            return;
        }
        case REJECT:
            send_ack(x, f);
            end_call(QStringLiteral("IAX call rejected by the node") + cause_of(ies));
            return;
        case HANGUP:
            send_ack(x, f);
            end_call(QStringLiteral("IAX call ended by the node") + cause_of(ies));
            return;
        case PING:
            send_ack(x, f);
            send_pong(f);
            return;
        case LAGRQ:
            send_ack(x, f);
            send_lag_response(f);
            return;
        default:
            // ACCEPT, PONG, LAGRP and the rest: acknowledged.
            send_ack(x, f);
            return;
        }
    }
    send_ack(x, f);
    if (registration) {
        return;
    }
    // Requiring Connecting keeps a second ANSWER, or an ANSWER after RINGING, from setting up the
    // link again.
    if (f.type == TYPE_CONTROL && m_modeinfo.status == Connecting &&
        (f.subclass == ANSWER || (f.subclass == RINGING && m_public))) {
        connected();
    } else if (f.type == TYPE_VOICE && f.subclass == FORMAT_ULAW && call_up()) {
        // Early media (before the call is up) is acknowledged only.
        ulaw_samples(f.body, 0, &m_rxaudio);
        // Answers each full voice frame with a full frame of silence; 0xff is the mu-law code for
        // zero.
        send_full(m_call, TYPE_VOICE, FORMAT_ULAW, QByteArray(SAMPLES, '\xff'), false,
                  next_ts(m_call));
        // A running timer is left alone, as start() would begin its interval anew.
        if (!m_txtimer->isActive()) {
            m_txtimer->start(TICK_MS);
        }
    }
}

// ---- the call ----

void IAX::hostname_lookup(QHostInfo info)
{
    if (!open_socket(info)) {
        return;
    }
    // Created before anything is sent, because arm_resend does nothing while this pointer is null
    // and the opening frame would not be scheduled for resending.
    m_resend_timer = new QTimer(this);
    m_resend_timer->setSingleShot(true);
    connect(m_resend_timer, &QTimer::timeout, this, &IAX::resend_due);
    m_regtimer = new QTimer(this);
    // The public account calls straight away. Any other registers first, and REGACK then triggers
    // the call; the timer renews the registration.
    if (m_public) {
        connect(m_regtimer, &QTimer::timeout, this, &IAX::send_call);
        send_call();
    } else {
        connect(m_regtimer, &QTimer::timeout, this, [this] { send_registration(0); });
        send_registration(0);
        m_regtimer->start(REGISTRATION_MS);
    }
}

void IAX::connected()
{
    m_txtimerint = TICK_MS;
    m_rxtimerint = TICK_MS;
    setup_link(PING_MS, false);
    m_rxtimer->start(TICK_MS);
    m_audio->start_playback();
    m_audio->set_input_buffer_size(640);
    m_audio->start_capture();
    m_modeinfo.sw_vocoder_loaded = true;
}

void IAX::process_rx_data()
{
    // Plays whole blocks and waits until more than one block is queued; with exactly SAMPLES
    // waiting, this tick does nothing.
    if (m_audio == nullptr || m_rxaudio.size() <= SAMPLES) {
        return;
    }
    int16_t pcm[SAMPLES];
    for (int16_t &s : pcm) {
        s = m_rxaudio.dequeue();
    }
    m_audio->write(pcm, SAMPLES);
    emit update_output_level(m_audio->level());
}

void IAX::transmit()
{
    if (m_audio == nullptr) {
        return;
    }
    int16_t pcm[SAMPLES];
    // Read on each tick even when nothing will be sent, so captured audio does not pile up.
    // Without the public account voice goes out whether keyed or not.
    const int n = m_audio->read(pcm);
    if (n > 0 && (!m_public || m_keyed)) {
        send_voice_frame(pcm, n);
    }
}

void IAX::start_tx()
{
    if (!call_up()) {
        return;
    }
    send_radio_key(true);
    qDebug() << "start_tx() ";
    int16_t pcm[SAMPLES];
    // Discards audio captured before the key was pressed, so the over does not begin with old
    // sound.
    while (m_audio->read(pcm) > 0) {
    }
    m_keyed = true;
}

void IAX::stop_tx()
{
    if (!call_up()) {
        return;
    }
    m_keyed = false;
    send_radio_key(false);
}

void IAX::toggle_tx(bool tx)
{
    if (!call_up()) {
        return;
    }
    qDebug() << "IAXCodec::toggle_tx(bool tx) == " << tx;
    tx ? start_tx() : stop_tx();
}

void IAX::stop_timers()
{
    // Timers not created yet are null, for instance when the call ends early.
    for (QTimer *t : {m_ping_timer, m_txtimer, m_rxtimer, m_regtimer, m_resend_timer}) {
        if (t) {
            t->stop();
        }
    }
}

// Local teardown only: it sends nothing, so a handler acknowledges the node's frame before calling
// it. Closing both exchanges makes exchange_of reject later datagrams.
void IAX::end_call(const QString &line)
{
    m_modeinfo.status = Disconnected;
    stop_timers();
    m_reg.kept.clear();
    m_call.kept.clear();
    m_reg.open = false;
    m_call.open = false;
    m_keyed = false;
    qDebug().noquote() << line;
    emit update_log(line);
    report();
    m_ended = true;
}

QByteArray IAX::dump_view(const QByteArray &d) const
{
    // On public calls the credential travels as the calling name and would otherwise be readable
    // in the debug dump.
    return masked(d, m_credential.toUtf8());
}

bool IAX::event(QEvent *e)
{
    // None of the client's own timers may fire while the teardown runs.
    if (e->type() == QEvent::DeferredDelete) {
        for (QTimer *t : {m_regtimer, m_resend_timer}) {
            if (t) {
                t->stop();
            }
        }
    }
    // Must still be passed on, since the deletion itself happens in QObject's handling of this
    // event.
    return Mode::event(e);
}

void IAX::send_disconnect()
{
    if (m_udp) {
        // waitForReadyRead emits readyRead, and a connected slot would consume the datagrams that
        // await_hangup_ack reads itself.
        disconnect(m_udp, nullptr, this, nullptr);
    }
    stop_timers();
    QByteArray ies;
    add_ie(ies, IE_CAUSE, HANGUP_CAUSE);
    send_full(m_call, TYPE_IAX, HANGUP, ies, true, next_ts(m_call));
    await_hangup_ack();
}

void IAX::await_hangup_ack()
{
    // The thread's event loop has ended: the socket is read here directly,
    // and the HANGUP resent on its back-off until the node acknowledges it.
    QElapsedTimer waited;
    waited.start();
    const auto pending = [this] {
        return std::any_of(m_call.kept.begin(), m_call.kept.end(),
                           [](const Kept &k) { return k.reliable; });
    };
    // Stops when no reliable frame is left, when the time is up, or when resend_due gives up and
    // end_call closes the call.
    while (m_udp && m_call.open && pending() && waited.elapsed() < TEARDOWN_WAIT_MS) {
        qint64 due = TEARDOWN_WAIT_MS - waited.elapsed();
        for (const Kept &k : m_call.kept) {
            if (k.reliable) {
                // Sleeps no longer than the next resend or the end of the total wait, whichever
                // comes first. A due time already past skips the wait and goes to resend_due.
                due = std::min(due, k.due_ms - now_ms());
            }
        }
        if (due > 0 && m_udp->waitForReadyRead(static_cast<int>(due))) {
            while (m_udp->hasPendingDatagrams()) {
                // pendingDatagramSize can return -1, which must not become a buffer size.
                QByteArray buf(static_cast<int>(std::max<qint64>(m_udp->pendingDatagramSize(), 0)),
                               '\0');
                QHostAddress sender;
                if (m_udp->readDatagram(buf.data(), buf.size(), &sender) < 0) {
                    break;
                }
                Full f;
                // Frames from other senders or for the registration are ignored. Of the rest just
                // the iseq is used; nothing is answered any more.
                if (is_peer(sender) && parse_full(buf, &f) && exchange_of(f) == &m_call) {
                    debug_dump("RECV:", buf);
                    acknowledged(m_call, f.iseq);
                }
            }
        } else {
            resend_due();
        }
    }
}
