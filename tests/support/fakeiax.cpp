// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakeiax.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include "fakepeer.h"

namespace {

// Acts as the server end of an IAX session: receive, installed as the FakePeer's script, parses
// each client datagram, checks its numbers and timestamps and returns the replies. It finds or
// opens an Exchange for the pair of call numbers, settles acknowledgements, and hands a frame to
// handle when it carries the next expected sequence number. handle runs registration, call setup
// and the in-call frames. send_on numbers and stamps both these replies and the full frames a test
// sends through ping, text and the like. Client mistakes are reported through error, mostly
// without stopping the exchange.
uint8_t at(const QByteArray &d, int i)
{
    return static_cast<uint8_t>(d.at(i));
}

uint16_t get16(const QByteArray &d, int i)
{
    return static_cast<uint16_t>((at(d, i) << 8) | at(d, i + 1));
}

// ACK and VNAK take no sequence number and carry the timestamp of the frame
// they answer, as PONG and LAGRP do.
bool numberless(uint8_t type, uint8_t subclass)
{
    return type == FakeIax::IAX && (subclass == FakeIax::ACK || subclass == FakeIax::VNAK);
}

bool echoes_ts(uint8_t type, uint8_t subclass)
{
    return numberless(type, subclass) ||
           (type == FakeIax::IAX && (subclass == FakeIax::PONG || subclass == FakeIax::LAGRP));
}

// a is one of the 128 numbers before b.
bool before(uint8_t a, uint8_t b)
{
    // Sequence numbers wrap at 256, so the distance is taken modulo 256. With a = 254 and b = 1 it
    // is 2, so a comes before b; equal numbers give 255 and do not.
    return static_cast<uint8_t>(b - a - 1) < 128;
}

} // namespace

FakeIax::FakeIax(FakePeer &peer, const Options &o) : m_peer(peer), m_opt(o)
{
    m_peer.set_script([this](const QByteArray &d) { return receive(d); });
}

FakeIax::FakeIax(FakePeer &peer) : FakeIax(peer, Options()) {}

FakeIax::~FakeIax()
{
    // The script holds a pointer to this object, so it must be removed before the object goes
    // away.
    m_peer.set_script(nullptr);
    qDeleteAll(m_exchanges);
}

QByteArray FakeIax::be16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xff);
    return b;
}

QByteArray FakeIax::be32(uint32_t v)
{
    return be16(uint16_t(v >> 16)) + be16(uint16_t(v & 0xffff));
}

QByteArray FakeIax::full_frame(uint16_t scall, uint16_t dcall, uint32_t ts, uint8_t oseq,
                               uint8_t iseq, uint8_t type, uint8_t subclass,
                               const QByteArray &body, bool retransmit)
{
    // The top bit of the first word marks a full frame and that of the second a retransmission:
    // call 5 to call 7, sent again, starts 80 05 80 07.
    QByteArray d = be16(uint16_t(0x8000 | scall)) +
                   be16(uint16_t((retransmit ? 0x8000 : 0) | (dcall & 0x7fff))) + be32(ts);
    d += char(oseq);
    d += char(iseq);
    d += char(type);
    d += char(subclass);
    return d + body;
}

QByteArray FakeIax::ie(uint8_t id, const QByteArray &data)
{
    // The size has to fit one byte, so data may be at most 255 bytes. ie(9, be32(4)) gives 09 04
    // 00 00 00 04.
    return QByteArray(1, char(id)) + QByteArray(1, char(data.size())) + data;
}

bool FakeIax::parse(const QByteArray &d, Frame *f)
{
    if (d.size() < 4) {
        return false;
    }
    f->full = (at(d, 0) & 0x80) != 0;
    f->scall = get16(d, 0) & 0x7fff;
    if (!f->full) {
        f->ts = get16(d, 2);
        f->body = d.mid(4);
        return true;
    }
    if (d.size() < 12) {
        return false;
    }
    f->retransmit = (at(d, 2) & 0x80) != 0;
    f->dcall = get16(d, 2) & 0x7fff;
    f->ts = (uint32_t(get16(d, 4)) << 16) | get16(d, 6);
    f->oseq = at(d, 8);
    f->iseq = at(d, 9);
    f->type = at(d, 10);
    f->subclass = at(d, 11);
    f->body = d.mid(12);
    if (f->type != IAX) {
        return true;
    }
    for (int i = 0; i < f->body.size();) {
        // The first test makes sure the length byte exists before the second reads it. An element
        // running past the end makes the whole datagram malformed; a length of 0 is accepted.
        if (i + 2 > f->body.size() || i + 2 + at(f->body, i + 1) > f->body.size()) {
            return false;
        }
        const uint8_t id = at(f->body, i);
        const int len = at(f->body, i + 1);
        // For a repeated element the first value is kept, while ie_order lists every occurrence.
        if (!f->ies.contains(id)) {
            f->ies.insert(id, f->body.mid(i + 2, len));
        }
        f->ie_order.append(id);
        i += 2 + len;
    }
    return true;
}

QByteArray FakeIax::md5_hex(const QByteArray &challenge, const QString &password)
{
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(challenge);
    h.addData(password.toUtf8());
    return h.result().toHex();
}

qint64 FakeIax::now_ms() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

QList<FakeIax::Frame> FakeIax::frames(uint8_t type, uint8_t subclass, Copies copies) const
{
    QList<Frame> out;
    for (const Frame &f : m_frames) {
        if (f.full && f.type == type && f.subclass == subclass
            && (copies == Copies::All || !f.retransmit)) {
            out.append(f);
        }
    }
    return out;
}

QList<FakeIax::Frame> FakeIax::acted(uint8_t type, uint8_t subclass) const
{
    QList<Frame> out;
    for (const Frame &f : frames(type, subclass)) {
        if (f.acted) {
            out.append(f);
        }
    }
    return out;
}

int FakeIax::unacked() const
{
    int n = 0;
    for (const Exchange *x : m_exchanges) {
        n += int(x->pending.size());
    }
    return n;
}

FakeIax::Exchange *FakeIax::find(const Frame &f)
{
    for (Exchange *x : m_exchanges) {
        // The numbers are mirrored: the client's destination is this side's own number, and its
        // source is the peer's.
        if (x->own == f.dcall && x->peer == f.scall) {
            return x;
        }
    }
    return nullptr;
}

QByteArray FakeIax::send_on(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body,
                            bool wants_ack, qint64 ts)
{
    uint32_t t = 0;
    if (ts >= 0) {
        t = uint32_t(ts);
    } else {
        t = uint32_t(now_ms() - x.start_ms);
        // Keeps the exchange's own timestamps strictly rising. Three frames built within
        // millisecond 5 get 5, 6 and 7. Echoed timestamps bypass this and leave last_ts alone.
        if (x.any_ts && t <= x.last_ts) {
            t = x.last_ts + 1;
        }
        x.last_ts = t;
        x.any_ts = true;
    }
    const QByteArray d = full_frame(x.own, x.peer, t, x.out, x.in, type, subclass, body);
    m_sent.append(d);
    // ACK and VNAK carry the current number without using it up. They also stay out of last_sent,
    // so repeat_last repeats a numbered frame.
    if (!numberless(type, subclass)) {
        if (wants_ack) {
            // Number and timestamp are both stored because the client can acknowledge by either:
            // its incoming number covers all earlier frames, an ACK names one timestamp.
            x.pending.append({x.out, t});
        }
        x.sent_ts.append(t);
        ++x.out;
        x.last_sent = d;
    }
    return d;
}

QByteArray FakeIax::ack(Exchange &x, const Frame &f, uint8_t subclass)
{
    return send_on(x, IAX, subclass, QByteArray(), false, f.ts);
}

void FakeIax::send_now(Exchange &x, uint8_t type, uint8_t subclass, const QByteArray &body)
{
    m_peer.send(send_on(x, type, subclass, body));
}

void FakeIax::ping()
{
    if (m_call) {
        send_now(*m_call, IAX, PING, QByteArray());
        // send_on has just put the PING's timestamp in last_ts; handle later looks for it here
        // when a PONG comes back.
        m_ping_ts.append(m_call->last_ts);
    }
}

void FakeIax::lagrq()
{
    if (m_call) {
        send_now(*m_call, IAX, LAGRQ, QByteArray());
        m_lagrq_ts.append(m_call->last_ts);
    }
}

void FakeIax::hangup(const QByteArray &cause)
{
    if (m_call) {
        send_now(*m_call, IAX, HANGUP, ie(22, cause));
        m_call_up = false;
    }
}

void FakeIax::reject_call(const QByteArray &cause)
{
    if (m_call) {
        send_now(*m_call, IAX, REJECT, ie(22, cause));
        m_call_up = false;
    }
}

void FakeIax::voice_full(const QByteArray &ulaw)
{
    if (m_call) {
        send_now(*m_call, VOICE, 4, ulaw);
    }
}

void FakeIax::voice_mini(const QByteArray &ulaw)
{
    if (m_call) {
        // A mini frame has room for the low 16 bits of the time, so 70000 ms is sent as 4464.
        const auto ts = uint16_t((now_ms() - m_call->start_ms) & 0xffff);
        m_peer.send(be16(m_call->own & 0x7fff) + be16(ts) + ulaw);
    }
}

void FakeIax::text(const QByteArray &t)
{
    if (m_call) {
        send_now(*m_call, TEXT, 0, t);
    }
}

void FakeIax::raw(const QByteArray &d)
{
    m_peer.send(d);
}

QByteArray FakeIax::on_call(uint8_t type, uint8_t subclass, const QByteArray &body) const
{
    if (!m_call) {
        return QByteArray();
    }
    // Builds the frame from the call's current numbers without sending it or advancing them, so
    // the next regular frame will carry the same outgoing number.
    return full_frame(m_call->own, m_call->peer, uint32_t(now_ms() - m_call->start_ms),
                      m_call->out, m_call->in, type, subclass, body);
}

void FakeIax::repeat_last()
{
    if (m_call && !m_call->last_sent.isEmpty()) {
        QByteArray d = m_call->last_sent;
        // Byte 2 is the high byte of the destination word, whose top bit marks a retransmission.
        // Sequence numbers and timestamp stay those of the first sending.
        d[2] = char(at(d, 2) | 0x80);
        m_peer.send(d);
    }
}

// True lets receive open an exchange. An empty token element is answered with a fresh token and
// still gives false, so the client has to send its opening frame again with that token. A new
// token replaces the previous one.
bool FakeIax::token_ok(const Frame &f, QList<QByteArray> &out)
{
    if (m_opt.tokens == Tokens::Ignore) {
        return true;
    }
    if (!f.ies.contains(54)) {
        return false; // refused without a word, as a server that demands tokens does
    }
    const QByteArray given = f.ies.value(54);
    if (given.isEmpty()) {
        m_token = QByteArray::number(QRandomGenerator::global()->generate()) + "?" +
                  QByteArray::number(now_ms());
        ++m_tokens_given;
        // No call exists yet: the reply has no call number of its own.
        const QByteArray d = full_frame(0, f.scall, f.ts, 0, 1, IAX, CALLTOKEN, ie(54, m_token));
        m_sent.append(d);
        out.append(d);
        return false;
    }
    return given == m_token;
}

QList<QByteArray> FakeIax::receive(const QByteArray &d)
{
    QList<QByteArray> out;
    Frame f;
    if (!parse(d, &f)) {
        error(QStringLiteral("malformed datagram: %1").arg(QString::fromLatin1(d.toHex())));
        return out;
    }
    // Stores a copy of the frame, so the dropped, acted and repeat flags have to be set before
    // this is called.
    const auto keep = [&] {
        m_frames.append(f);
        emit frame_seen(f);
    };
    if (!f.full) {
        if (!m_silent && m_call && f.scall == m_call->peer) {
            m_mini_audio += f.body;
            ++m_mini_count;
            f.acted = true;
        }
        keep();
        return out;
    }
    const QPair<uint8_t, uint8_t> kind(f.type, f.subclass);
    // Each listed kind is lost once: its first frame is recorded but gets no answer, and the next
    // one of that kind goes through.
    if (m_opt.drop_first.contains(kind) && !m_dropped_once.contains(kind)) {
        m_dropped_once.append(kind);
        f.dropped = true;
        keep();
        return out;
    }
    if (m_silent) {
        keep();
        return out;
    }

    const bool opening = f.type == IAX && (f.subclass == NEW || f.subclass == REGREQ) && f.dcall == 0;
    Exchange *x = find(f);
    if (opening && x == nullptr) {
        if (!token_ok(f, out)) {
            keep();
            return out;
        }
        x = new Exchange;
        x->registration = (f.subclass == REGREQ);
        x->own = m_next_callno++;
        x->peer = f.scall;
        x->start_ms = now_ms();
        m_exchanges.append(x);
        if (f.oseq != 0 || f.iseq != 0) {
            error(QStringLiteral("opening frame with numbers %1/%2").arg(f.oseq).arg(f.iseq));
        }
    }
    if (x == nullptr) {
        // No such call: a real server drops it.
        keep();
        return out;
    }
    if (f.scall == 0) {
        error(QStringLiteral("source call number 0"));
    }
    if (f.retransmit) {
        bool seen = false;
        for (const Frame &g : m_frames) {
            // The incoming number and the destination are left out because they may have moved on
            // since the first sending. A frame lost through drop_first still counts as sent, since
            // it was recorded.
            seen = seen || (g.full && g.scall == f.scall && g.oseq == f.oseq && g.ts == f.ts &&
                            g.type == f.type && g.subclass == f.subclass && g.body == f.body);
        }
        if (!seen) {
            error(QStringLiteral("retransmission of a frame never sent: %1/%2 ts %3")
                      .arg(f.type).arg(f.subclass).arg(f.ts));
        }
    } else if (!echoes_ts(f.type, f.subclass)) {
        // Timestamps must rise strictly, except on frames that echo one of the server's.
        if (x->any_client_ts && f.ts <= x->client_ts) {
            error(QStringLiteral("timestamp %1 of %2/%3 not past %4")
                      .arg(f.ts).arg(f.type).arg(f.subclass).arg(x->client_ts));
        }
        x->client_ts = f.ts;
        x->any_client_ts = true;
    }
    // With 3 frames sent, an incoming number of 3 or 1 gives 0 or 2 and is fine, while 4 gives 255
    // and is an error.
    if (static_cast<uint8_t>(x->out - f.iseq) >= 128) {
        error(QStringLiteral("incoming number %1 past the %2 frames sent").arg(f.iseq).arg(x->out));
    }
    // The client's incoming number acknowledges every frame before it.
    for (qsizetype i = x->pending.size(); i-- > 0;) {
        // Walking backwards keeps the indices still to be visited valid after a removal.
        if (before(x->pending[i].first, f.iseq)) {
            x->pending.removeAt(i);
        }
    }
    if (numberless(f.type, f.subclass)) {
        if (f.subclass == ACK) {
            if (!x->sent_ts.contains(f.ts)) {
                error(QStringLiteral("ACK with timestamp %1 answers no frame").arg(f.ts));
            }
            for (qsizetype i = x->pending.size(); i-- > 0;) {
                if (x->pending[i].second == f.ts) {
                    x->pending.removeAt(i);
                }
            }
        }
        keep();
        return out;
    }
    // If 5 is expected, 3 is a repeat and is acknowledged again in case the first ACK was lost. 7
    // means a gap and is answered with VNAK, whose incoming number 5 tells the client where to
    // resume.
    if (f.oseq != x->in) {
        if (before(f.oseq, x->in)) {
            f.repeat = true;
            out.append(ack(*x, f));
        } else {
            ++m_vnaks;
            out.append(ack(*x, f, VNAK));
        }
        keep();
        return out;
    }
    // Must come before handle, so that the incoming number in its replies already acknowledges
    // this frame.
    ++x->in;
    f.acted = true;
    keep();
    handle(*x, f, out);
    return out;
}

void FakeIax::accept_call(Exchange &x, QList<QByteArray> &out)
{
    out.append(send_on(x, IAX, ACCEPT, ie(9, be32(4))));
    out.append(send_on(x, CONTROL, RINGING, QByteArray()));
    // Without the answer option the call stays ringing and m_call_up is left as it was.
    if (m_opt.answer) {
        out.append(send_on(x, CONTROL, ANSWER, QByteArray()));
        m_call_up = true;
    }
}

void FakeIax::handle(Exchange &x, const Frame &f, QList<QByteArray> &out)
{
    const QByteArray challenge = QByteArray::number(QRandomGenerator::global()->bounded(100000000, 999999999));
    if (f.type == IAX && f.subclass == REGREQ && x.registration) {
        // Registration takes two REGREQs on one exchange. The first, without element 16, stores
        // and sends the challenge; the second must bring the MD5 of that challenge and the
        // password. A wrong user is refused before either step.
        if (f.ies.value(6) != m_opt.user.toUtf8() || m_opt.regrej) {
            out.append(send_on(x, IAX, REGREJ, ie(22, "Registration Refused")));
        } else if (!f.ies.contains(16)) {
            x.challenge = challenge;
            out.append(send_on(x, IAX, REGAUTH,
                               ie(6, m_opt.user.toUtf8()) + ie(14, be16(m_opt.regauth_methods)) +
                                   ie(15, challenge)));
        } else if (f.ies.value(16) == md5_hex(x.challenge, m_opt.password)) {
            ++m_registrations;
            out.append(send_on(x, IAX, REGACK, ie(6, m_opt.user.toUtf8()) + ie(19, be16(60))));
        } else {
            out.append(send_on(x, IAX, REGREJ, ie(22, "Registration Refused")));
        }
        return;
    }
    if (f.type == IAX && f.subclass == NEW && !x.registration) {
        // The test-driven senders act on this exchange from here on, even if the call is rejected
        // below. A later NEW takes its place.
        m_call = &x;
        m_call_closed = false;
        const bool pub = !m_opt.credential.isEmpty();
        // With a credential set, element 1 must be "s" and the node moves to element 2; otherwise
        // the node is element 1 and the user is checked. A missing element reads as empty, so it
        // fails the fixed comparisons.
        const bool ok = f.ies.value(11) == be16(2) && f.ies.value(9) == be32(4) &&
                        (pub ? f.ies.value(1) == "s" && f.ies.value(2) == m_opt.node.toUtf8() &&
                                   f.ies.value(4) == m_opt.credential.toUtf8()
                             : f.ies.value(1) == m_opt.node.toUtf8() &&
                                   f.ies.value(6) == m_opt.user.toUtf8());
        if (!ok || m_opt.reject) {
            out.append(send_on(x, IAX, REJECT, ie(22, "No authority found")));
        } else if (!pub && m_opt.authreq) {
            x.challenge = challenge;
            out.append(send_on(x, IAX, AUTHREQ,
                               ie(6, m_opt.user.toUtf8()) + ie(14, be16(m_opt.authreq_methods)) +
                                   ie(15, challenge)));
        } else {
            accept_call(x, out);
        }
        return;
    }
    if (f.type == IAX && f.subclass == AUTHREP) {
        if (f.ies.value(16) == md5_hex(x.challenge, m_opt.password)) {
            accept_call(x, out);
        } else {
            out.append(send_on(x, IAX, REJECT, ie(22, "Authentication failed")));
        }
        return;
    }
    if (f.type == IAX && f.subclass == PING) {
        // The PONG echoes the PING's timestamp and acknowledges it through its incoming number, so
        // no separate ACK follows.
        out.append(send_on(x, IAX, PONG, QByteArray(), true, f.ts));
        return;
    }
    if (f.type == IAX && f.subclass == PONG && !m_ping_ts.contains(f.ts)) {
        error(QStringLiteral("PONG with timestamp %1 answers no PING").arg(f.ts));
    }
    if (f.type == IAX && f.subclass == LAGRP && !m_lagrq_ts.contains(f.ts)) {
        error(QStringLiteral("LAGRP with timestamp %1 answers no LAGRQ").arg(f.ts));
    }
    // The branches above return early because their replies acknowledge the frame already. What
    // reaches this point needs an explicit ACK, including a PONG or LAGRP just reported as an
    // error.
    out.append(ack(x, f));
    if (f.type == IAX && f.subclass == HANGUP) {
        m_call_up = false;
        m_call_closed = true;
    } else if (f.type == CONTROL && (f.subclass == KEY || f.subclass == UNKEY)) {
        m_keyed = (f.subclass == KEY);
    } else if (f.type == DTMF) {
        // The digit travels in the subclass byte, so the body is not looked at.
        m_digits += char(f.subclass);
    }
}
