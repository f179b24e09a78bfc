// SPDX-License-Identifier: GPL-3.0-or-later
// DCS: the D-STAR client for DCS reflectors. Links one module with a
// 519-byte datagram, keeps the link with a poll naming the reflector every
// 2 s, shows the reflector's status text, and carries voice both ways in
// 100-byte "0001" datagrams, each repeating the radio header's callsigns.
#ifndef CORVANTIS_DCS_H
#define CORVANTIS_DCS_H

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "dstar.h"

class DCS : public DStar
{
    Q_OBJECT
public:
    static constexpr int LINK_SIZE = 519;
    static constexpr int UNLINK_SIZE = 11;
    static constexpr int POLL_REPLY_SIZE = 22;
    static constexpr int ACK_SIZE = 14;
    static constexpr int STATUS_SIZE = 35;
    static constexpr int VOICE_DATAGRAM_SIZE = 100;
    // Longest datagram read; the rest of a longer one is dropped.
    static constexpr int MAX_DATAGRAM = 200;
    static constexpr quint32 RX_TIMEOUT_TICKS = 100;
    static constexpr int PING_MS = 2000;
    // Offsets in the voice datagram.
    static constexpr int FIELDS_AT = 7; // RPT2, RPT1, UR, MY, suffix
    static constexpr int SID_AT = 43;
    static constexpr int SEQ_AT = 45;
    static constexpr int AMBE_AT = 46;
    static constexpr int SLOW_AT = 55;
    static constexpr int COUNTER_AT = 58;
    // The AMBE bytes of the last datagram of a transmission.
    static const uint8_t END_PATTERN[AMBE_SIZE];

    DCS();

    // --- datagrams ---
    // callsign (8), module, module, 0x0B, 508 zero bytes.
    static QByteArray link_datagram(const QString &callsign, char module);
    // callsign (8), module, 0x20, 0x00.
    static QByteArray unlink_datagram(const QString &callsign, char module);
    // callsign (7), module, 0x00, reflector name, 0x00, module.
    static QByteArray poll_datagram(const QString &callsign, char module, const QString &refname);
    // The reflector's acknowledgement of the link: 14 bytes, "ACK" at 10.
    static bool is_ack(const QByteArray &d);
    // A status text datagram's text, up to its first zero byte, without
    // control characters.
    static QString status_text(const QByteArray &d);
    // A voice datagram of 100 bytes: the header fields (RPT2, RPT1, UR, MY,
    // suffix), the stream id, the sequence number, one voice frame and the
    // transmission's frame counter.
    static QByteArray voice_datagram(const QByteArray &fields36, quint16 sid, quint8 seq,
                                     const uint8_t *ambe9, const QByteArray &slow3,
                                     quint16 counter);
    // Makes a voice datagram the last of its transmission: the end mark in
    // its sequence number and the end pattern in place of the voice.
    static void mark_last(QByteArray &d);
    static bool is_voice(const QByteArray &d);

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
    void receive_voice(const QByteArray &d);

    QString m_usrtxt;
};

#endif // CORVANTIS_DCS_H
