// SPDX-License-Identifier: GPL-3.0-or-later
// XRF: client for DExtra reflectors. Links one module with an 11-byte
// datagram, keeps the link with a 9-byte poll every 3 s, and carries D-STAR
// voice as "DSVT" datagrams: a 56-byte header at the start of an over and
// 27-byte voice frames, the last one marked as the end. Every stream the
// reflector sends is played, also one entered without its header.
#ifndef CORVANTIS_XRF_H
#define CORVANTIS_XRF_H

#include "dstar.h"

class XRF : public DStar
{
    Q_OBJECT
public:
    static constexpr int LINK_SIZE = 11;
    static constexpr int POLL_SIZE = 9;
    static constexpr int ACK_SIZE = 14;
    static constexpr int HEADER_DATAGRAM_SIZE = 56;
    static constexpr int VOICE_DATAGRAM_SIZE = 27;
    static constexpr int PING_MS = 3000;
    // Receive ticks without a frame before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 100;

    XRF();

    // The station's callsign as the 8-byte field of the link datagrams:
    // UTF-8, cut at 8 and blank-padded.
    static QByteArray station_field(const QString &callsign);
    // callsign, module, module, 0x0B.
    static QByteArray link_datagram(const QString &callsign, char module);
    // callsign, module, blank, 0x00.
    static QByteArray unlink_datagram(const QString &callsign, char module);
    // callsign, 0x00.
    static QByteArray poll_datagram(const QString &callsign);
    // The reflector's acceptance: 14 bytes with "ACK" at 10 to 12.
    static bool is_ack(const QByteArray &d);
    // "DSVT" datagrams: the 56-byte header around a 41-byte radio header,
    // and one 27-byte voice frame (seq with the end mark when it is the last).
    static QByteArray header_datagram(quint16 sid, const QByteArray &header41);
    static QByteArray voice_datagram(quint16 sid, quint8 seq, const uint8_t *ambe9,
                                     const QByteArray &slow3);
    // The stream id of a "DSVT" datagram (bytes 12 and 13, big-endian).
    static quint16 stream_id(const QByteArray &d);

public slots:
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;
    void usrtxt_changed(QString s) override { m_usrtxt = s; }

protected:
    void process_datagram(const QByteArray &d) override;
    void send_frame(uint8_t *frame) override;
    QString tx_user_text() const override { return m_usrtxt; }

private:
    void process_header(const QByteArray &d);
    void process_voice(const QByteArray &d);
    // Playback and the receive tick, unless the tick already runs.
    void ensure_playing();

    QString m_usrtxt;
};

#endif // CORVANTIS_XRF_H
