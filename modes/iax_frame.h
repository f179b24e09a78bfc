// SPDX-License-Identifier: GPL-3.0-or-later
// IAX2 (RFC 5456) frames on byte arrays: full and mini frames, information
// elements walked as bounded TLVs, the MD5 challenge response, the masked
// form of a frame for the debug output, and G.711 mu-law.
#ifndef CORVANTIS_IAX_FRAME_H
#define CORVANTIS_IAX_FRAME_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// G.711 mu-law on 14-bit magnitudes, without scaling from or to 16 bits.
uint8_t ulaw_encode(int16_t sample);
int16_t ulaw_decode(int8_t code);

namespace iaxframe {

// Frame types (byte 10 of a full frame).
enum Type : uint8_t { TYPE_DTMF = 1, TYPE_VOICE = 2, TYPE_CONTROL = 4, TYPE_IAX = 6, TYPE_TEXT = 7 };

// Subclasses of the IAX type.
enum Command : uint8_t {
    NEW = 1,
    PING = 2,
    PONG = 3,
    ACK = 4,
    HANGUP = 5,
    REJECT = 6,
    ACCEPT = 7,
    AUTHREQ = 8,
    AUTHREP = 9,
    INVAL = 10,
    LAGRQ = 11,
    LAGRP = 12,
    REGREQ = 13,
    REGAUTH = 14,
    REGACK = 15,
    REGREJ = 16,
    VNAK = 18,
    TXCNT = 24,
    TXACC = 25,
    CALLTOKEN = 40,
};

// Subclasses of the control type.
enum Control : uint8_t { RINGING = 3, ANSWER = 4, KEY = 12, UNKEY = 13 };

// Information element ids.
enum Ie : uint8_t {
    IE_CALLED_NUMBER = 1,
    IE_CALLING_NUMBER = 2,
    IE_CALLING_NAME = 4,
    IE_USERNAME = 6,
    IE_FORMAT = 9,
    IE_VERSION = 11,
    IE_AUTHMETHODS = 14,
    IE_CHALLENGE = 15,
    IE_MD5_RESULT = 16,
    IE_REFRESH = 19,
    IE_CAUSE = 22,
    IE_RR_JITTER = 46,
    IE_RR_LOSS = 47,
    IE_RR_PKTS = 48,
    IE_RR_DELAY = 49,
    IE_RR_DROPPED = 50,
    IE_RR_OOO = 51,
    IE_CALLTOKEN = 54,
};

constexpr int FULL_HEADER = 12;
constexpr int MINI_HEADER = 4;
constexpr uint32_t FORMAT_ULAW = 4;
constexpr uint16_t AUTH_MD5 = 2;
constexpr int MAX_IE = 255;

struct Full {
    uint16_t scall = 0; // 15 bits
    uint16_t dcall = 0; // 15 bits
    bool retransmit = false;
    uint32_t ts = 0;
    uint8_t oseq = 0;
    uint8_t iseq = 0;
    uint8_t type = 0;
    uint8_t subclass = 0;
    QByteArray body; // the information elements, or the voice bytes
};

struct Element {
    uint8_t id = 0;
    QByteArray data;
};

// Bit 15 of the first two bytes: a full frame.
bool is_full(const QByteArray &d);
QByteArray build_full(const Full &f);
// False for a datagram that is not a full frame of at least 12 bytes.
bool parse_full(const QByteArray &d, Full *f);
// Source call number (bit 15 clear), low 16 bits of the timestamp, audio.
QByteArray build_mini(uint16_t scall, uint16_t ts, const QByteArray &audio);
// The 15-bit source call number of a mini frame of at least 4 bytes, else -1.
int mini_source(const QByteArray &d);
// A full frame's bytes with the retransmission bit set.
QByteArray as_retransmission(const QByteArray &d);

// One element appended; false (nothing appended) when data has more than
// 255 bytes.
bool add_ie(QByteArray &ies, uint8_t id, const QByteArray &data);
QByteArray u16(uint16_t v);
QByteArray u32(uint32_t v);
// The elements in order; false when one runs past the end.
bool parse_ies(const QByteArray &body, QList<Element> *out);
// The first element of `id`, or nullptr.
const Element *find_ie(const QList<Element> &ies, uint8_t id);
// A 2-byte big-endian element value, or -1.
int ie_u16(const Element *e);

// Lower-case hex of MD5(challenge followed by the password's UTF-8 bytes).
QByteArray md5_response(const QByteArray &challenge, const QString &password);

// A frame as the debug output may show it: the MD5 result and every element
// holding `secret` (when it is not empty) replaced by '*'.
QByteArray masked(const QByteArray &d, const QByteArray &secret);

} // namespace iaxframe

#endif // CORVANTIS_IAX_FRAME_H
