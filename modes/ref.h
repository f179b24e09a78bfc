// SPDX-License-Identifier: GPL-3.0-or-later
// REF: client for DPlus reflectors. Links to a reflector module over UDP,
// logs in with the station's callsign on port 20001, keeps the link alive
// with a 3-byte poll every second, and carries D-STAR voice in
// length-prefixed "DSVT" datagrams: a 58-byte header before the first and
// every 21st voice frame, 29-byte voice frames and a 32-byte end. The slow
// data it receives gives the 20-character message and GPS text lines.
#ifndef CORVANTIS_REF_H
#define CORVANTIS_REF_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

#include "dstar.h"

class REF : public DStar
{
    Q_OBJECT
public:
    static constexpr int LINK_SIZE = 5;
    static constexpr int POLL_SIZE = 3;
    static constexpr int LOGIN_SIZE = 28;
    static constexpr int LOGIN_REPLY_SIZE = 8;
    static constexpr int HEADER_DATAGRAM_SIZE = 58;
    static constexpr int VOICE_DATAGRAM_SIZE = 29;
    static constexpr int END_DATAGRAM_SIZE = 32;
    // Where the datagrams carry the stream id, the sequence number, the
    // radio header's fields (RPT2, RPT1, UR, MY, suffix) and the voice frame.
    static constexpr int SID_AT = 14, SEQ_AT = 16, FIELDS_AT = 20, VOICE_AT = 17;
    // The login goes to this port of the reflector, whatever the host's.
    static constexpr quint16 LOGIN_PORT = 20001;
    static constexpr int PING_MS = 1000;
    // Receive ticks without a frame before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 50;

    REF();

    // --- datagrams ---
    // Link (on) or unlink: 05 00 18 00 01 / 00.
    static QByteArray link_datagram(bool on);
    // 28 bytes: 1C C0 04 00, the callsign upper-cased (6 bytes, zero-filled),
    // 10 zero bytes, "HS" and six digits from the random value.
    static QByteArray login_datagram(const QString &callsign, int random);
    // 03 60 00.
    static QByteArray poll_datagram();
    // The reflector's answer to the login (8 bytes; bytes 4..7 tell).
    enum class LoginReply { Ok, Busy, Refused };
    static LoginReply login_reply(const QByteArray &d8);
    // 58 bytes: the DSVT header prefix with stream id sid, then the 41-byte
    // radio header.
    static QByteArray header_datagram(quint16 sid, const QByteArray &header41);
    // 29 bytes: one voice frame with sequence number seq (0..20).
    static QByteArray voice_datagram(quint16 sid, quint8 seq, const uint8_t *ambe9,
                                     const QByteArray &slow3);
    // 32 bytes: the end of an over whose last frame had sequence number seq.
    static QByteArray end_datagram(quint16 sid, quint8 seq);
    // Bytes 1..5 are 80 "DSVT".
    static bool is_dsvt(const QByteArray &d);
    // The big-endian stream id at bytes 14..15 (0 for a shorter datagram).
    static quint16 stream_id(const QByteArray &d);
    // A 58-byte header is for this station when its RPT2 or RPT1 names the
    // reflector and module ("REF001 C"), blanks simplified.
    static bool header_for(const QByteArray &d58, const QString &refname, char module);

    // The receive side of the slow data: the message and GPS lines.
    struct SlowRx {
        bool sync = false;
        int pos = 0;
        char buf[21] = {};
        int gps_count = 0; // bytes left in the GPS block being read, 0: none
        int hdr_count = 0; // a header-data block is being read
        QByteArray gps;    // the GPS line being collected
    };
    // One received voice frame's slow data (sequence number seq, bytes
    // b[0..2] as received). A completed message goes to *message (cleaned
    // of control characters), each completed GPS line to *gps_lines (its
    // raw bytes, at most GPS_LINE_MAX of them). True when the frame
    // completed the message.
    static bool decode_slow_data(SlowRx &st, uint8_t seq, const uint8_t *b, QString *message,
                                 QList<QByteArray> *gps_lines);

public slots:
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;

protected:
    void process_datagram(const QByteArray &d) override;
    void send_frame(uint8_t *frame) override;

private:
    void login_answered(LoginReply r);
    void take_header(const QByteArray &d);
    void take_voice(const QByteArray &d);
    // A completed GPS line: standard error always, the Log when it is a
    // sentence (begins with '$').
    void gps_line(const QByteArray &line);

    SlowRx m_slowrx;
};

#endif // CORVANTIS_REF_H
