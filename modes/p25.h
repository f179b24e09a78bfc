// SPDX-License-Identifier: GPL-3.0-or-later
// P25: client for P25 reflectors. Links with an 11-byte poll that carries
// the callsign, repeats it every 5 s as the keepalive, and carries IMBE
// voice as a cycle of 18 voice records (types 0x62 to 0x73, one 11-byte
// frame of 20 ms each) closed by a 17-byte terminator (0x80). The
// talkgroup is the reflector name read as a number; the source id is the
// station's DMR id.
#ifndef CORVANTIS_P25_H
#define CORVANTIS_P25_H

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "mode.h"

class P25 : public Mode
{
    Q_OBJECT
public:
    static constexpr int POLL_SIZE = 11;
    static constexpr int CALLSIGN_SIZE = 10;
    static constexpr int TERMINATOR_SIZE = 17;
    static constexpr uint8_t POLL = 0xF0;
    static constexpr uint8_t UNLINK = 0xF1;
    static constexpr uint8_t FIRST_VOICE = 0x62;
    static constexpr uint8_t LAST_VOICE = 0x73;
    static constexpr uint8_t TERMINATOR = 0x80;
    // Voice records in one cycle (two link data units of nine).
    static constexpr int CYCLE = LAST_VOICE - FIRST_VOICE + 1;
    static constexpr int PING_MS = 5000;
    // Receive ticks without a record before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 50;

    P25();

    // --- datagrams ---
    // The callsign's UTF-8 form cut or blank-padded to 10 bytes.
    static QByteArray callsign_field(const QString &callsign);
    // 11 bytes: 0xF0 (poll) or 0xF1 (unlink) and the callsign field.
    static QByteArray poll_datagram(const QString &callsign);
    static QByteArray unlink_datagram(const QString &callsign);
    // The template of a record type, its IMBE bytes zero: the voice records
    // 0x62 to 0x73 and the terminator 0x80; empty for any other type.
    static QByteArray record_template(uint8_t type);
    // Where a record type carries its IMBE frame; -1 when it carries none
    // (the terminator and unknown types).
    static int imbe_offset(uint8_t type);
    // The nine link-control bytes a voice over sends (bytes 1 to 3 of the
    // records 0x64, 0x65 and 0x66): zero, talkgroup and source id, 24 bits
    // each, big-endian.
    static QByteArray link_control(quint32 talkgroup, quint32 source);
    // Their Reed-Solomon (24,12,13) parity, nine bytes: bytes 1 to 3 of the
    // records 0x67, 0x68 and 0x69.
    static QByteArray link_control_parity(const QByteArray &lc9);
    // The voice record of cycle position `step` (0 to 17: 0x62 to 0x73) of
    // a local over, with its IMBE frame, talkgroup and source id.
    static QByteArray voice_record(int step, const uint8_t *imbe, quint32 talkgroup,
                                   quint32 source);
    // The IMBE frame of a received voice record into imbe[11], bytes past
    // the record's end as zero; false (imbe untouched) for any record that
    // is not voice.
    static bool record_imbe(const QByteArray &record, uint8_t *imbe);
    // Bytes 1 to 3 of a record, big-endian, bytes past its end as zero.
    static quint32 record_id(const QByteArray &record);
    // The talkgroup of a reflector name: its decimal number, 0 when it is
    // not one.
    static int talkgroup_of(const QString &refname);

public slots:
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;
    // Stored only: the talkgroup of an over is the reflector name's.
    void dmr_tgid_changed(uint32_t id) { m_dmr_tgid = id; }

protected:
    void process_datagram(const QByteArray &d) override;
    void send_frame(uint8_t *imbe) override;

private:
    void poll_reply();
    void take_record(const QByteArray &d);

    int m_talkgroup = 0;
    quint32 m_dmr_tgid = 0;
    // Position in the record cycle of the over; every over starts at 0.
    int m_step = 0;
};

#endif // CORVANTIS_P25_H
