// SPDX-License-Identifier: GPL-3.0-or-later
#include "iax_frame.h"

#include <QCryptographicHash>

#include <algorithm>

#include <cstdlib>

// Converts between the raw bytes of IAX2 datagrams and the fields the client works with, and
// companding of voice samples to and from mu-law. On receipt the top bit tells full frames from
// mini frames, parse_full splits the header and parse_ies walks the body; for sending, add_ie
// grows a body that build_full puts behind a header. Multi-byte numbers are big-endian. Nothing
// here keeps state, and the byte readers check no bounds, so each caller tests the size first.
uint8_t ulaw_encode(int16_t sample)
{
    constexpr int BIAS = 33;
    constexpr int CLIP = 8191;
    // In int: the magnitude of -32768 does not fit 16 bits.
    const int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    // The bias gives every value a set bit at position 5 or above, so sample 0 becomes 33 and
    // falls in segment 0. The clip keeps the top bit at 12 or below, so the segment fits its three
    // bits.
    const int biased = std::min(std::abs(s) + BIAS, CLIP);
    int top = 12;
    while (top > 5 && (biased & (1 << top)) == 0) {
        --top;
    }
    const int segment = top - 5;
    const int mantissa = (biased >> (top - 4)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

int16_t ulaw_decode(int8_t code)
{
    const int c = ~static_cast<uint8_t>(code) & 0xff;
    const int segment = (c >> 4) & 0x07;
    const int mantissa = c & 0x0f;
    // Example: sample 100 is biased to 133, segment 2 and mantissa 0, and is sent as 0xDF. Here
    // that inverts to 0x20 and gives (33 << 2) - 33 = 99.
    const int magnitude = ((2 * mantissa + 33) << segment) - 33;
    return static_cast<int16_t>((c & 0x80) ? -magnitude : magnitude);
}

namespace iaxframe {

namespace {

uint8_t at(const QByteArray &d, int i)
{
    return static_cast<uint8_t>(d.at(i));
}

uint16_t be16(const QByteArray &d, int i)
{
    return static_cast<uint16_t>((at(d, i) << 8) | at(d, i + 1));
}

} // namespace

bool is_full(const QByteArray &d)
{
    return !d.isEmpty() && (at(d, 0) & 0x80) != 0;
}

QByteArray u16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(v >> 8);
    b[1] = static_cast<char>(v & 0xff);
    return b;
}

QByteArray u32(uint32_t v)
{
    return u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v & 0xffff));
}

QByteArray build_full(const Full &f)
{
    QByteArray d;
    d.reserve(FULL_HEADER + f.body.size());
    d += u16(static_cast<uint16_t>(0x8000 | (f.scall & 0x7fff)));
    d += u16(static_cast<uint16_t>((f.retransmit ? 0x8000 : 0) | (f.dcall & 0x7fff)));
    d += u32(f.ts);
    d += static_cast<char>(f.oseq);
    d += static_cast<char>(f.iseq);
    d += static_cast<char>(f.type);
    d += static_cast<char>(f.subclass);
    d += f.body;
    return d;
}

bool parse_full(const QByteArray &d, Full *f)
{
    if (d.size() < FULL_HEADER || !is_full(d)) {
        return false;
    }
    f->scall = be16(d, 0) & 0x7fff;
    f->retransmit = (at(d, 2) & 0x80) != 0;
    f->dcall = be16(d, 2) & 0x7fff;
    // The high half is widened before the shift; as a promoted int, a value from 0x8000 up would
    // be shifted into the sign bit.
    f->ts = (static_cast<uint32_t>(be16(d, 4)) << 16) | be16(d, 6);
    f->oseq = at(d, 8);
    f->iseq = at(d, 9);
    f->type = at(d, 10);
    f->subclass = at(d, 11);
    f->body = d.mid(FULL_HEADER);
    return true;
}

QByteArray build_mini(uint16_t scall, uint16_t ts, const QByteArray &audio)
{
    return u16(scall & 0x7fff) + u16(ts) + audio;
}

int mini_source(const QByteArray &d)
{
    if (d.size() < MINI_HEADER || is_full(d)) {
        return -1;
    }
    return be16(d, 0);
}

QByteArray as_retransmission(const QByteArray &d)
{
    QByteArray r = d;
    if (r.size() >= FULL_HEADER) {
        r[2] = static_cast<char>(at(r, 2) | 0x80);
    }
    return r;
}

bool add_ie(QByteArray &ies, uint8_t id, const QByteArray &data)
{
    if (data.size() > MAX_IE) {
        return false;
    }
    ies += static_cast<char>(id);
    ies += static_cast<char>(data.size());
    ies += data;
    return true;
}

bool parse_ies(const QByteArray &body, QList<Element> *out)
{
    out->clear();
    int i = 0;
    while (i < body.size()) {
        if (i + 2 > body.size()) {
            return false;
        }
        const int len = at(body, i + 1);
        if (i + 2 + len > body.size()) {
            return false;
        }
        // Elements read before a malformed one stay in the list, so the return value decides
        // whether it may be used. An empty body is valid and gives an empty list.
        out->append({at(body, i), body.mid(i + 2, len)});
        i += 2 + len;
    }
    return true;
}

const Element *find_ie(const QList<Element> &ies, uint8_t id)
{
    for (const Element &e : ies) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

int ie_u16(const Element *e)
{
    return (e && e->data.size() == 2) ? be16(e->data, 0) : -1;
}

QByteArray md5_response(const QByteArray &challenge, const QString &password)
{
    return QCryptographicHash::hash(challenge + password.toUtf8(), QCryptographicHash::Md5)
        .toHex();
}

QByteArray masked(const QByteArray &d, const QByteArray &secret)
{
    Full f;
    QList<Element> ies;
    if (!parse_full(d, &f) || f.type != TYPE_IAX || !parse_ies(f.body, &ies)) {
        return d;
    }
    QByteArray out = d.left(FULL_HEADER);
    for (const Element &e : ies) {
        const bool hide = e.id == IE_MD5_RESULT || (!secret.isEmpty() && e.data.contains(secret));
        // The stars keep the element's length, so the sizes in the dump match the real frame. The
        // append can't fail, as a parsed element has at most 255 bytes.
        add_ie(out, e.id, hide ? QByteArray(e.data.size(), '*') : e.data);
    }
    return out;
}

} // namespace iaxframe
