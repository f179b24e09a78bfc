// SPDX-License-Identifier: GPL-3.0-or-later
// NXDN: client for NXDN reflectors. Links with a 17-byte poll that names the
// station and the talkgroup (the reflector name read as a number), repeats it
// every second, and carries AMBE+2 voice in 43-byte "NXDND" datagrams: a
// LICH byte, a 32-bit SACCH with its CRC-6 and 28 payload bytes, which hold
// two copies of the layer-3 call message in header and end frames and four
// 49-bit voice frames (80 ms) in voice frames.
#ifndef CORVANTIS_NXDN_H
#define CORVANTIS_NXDN_H

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "mode.h"

class NXDN : public Mode
{
    Q_OBJECT
public:
    static constexpr int POLL_SIZE = 17;
    static constexpr int FRAME_SIZE = 43;
    static constexpr int CALLSIGN_SIZE = 10;
    static constexpr int AMBE_SIZE = 7;
    static constexpr int AMBE_FRAMES = 4;
    static constexpr int PAYLOAD_SIZE = 28;
    static constexpr int HALF_SIZE = 14;
    static constexpr int SACCH_SIZE = 4;
    static constexpr int LAYER3_SIZE = 22;
    // Layer-3 bytes a header or end frame carries, twice.
    static constexpr int LAYER3_SENT = 14;
    // Where the datagram carries its fields.
    static constexpr int SRC_AT = 5, DST_AT = 7, FLAGS_AT = 9, LICH_AT = 10, SACCH_AT = 11,
                         PAYLOAD_AT = 15;
    // Flags byte: set in every frame sent; a VCALL header; the end (TX_REL).
    static constexpr uint8_t FLAG_SENT = 0x01, FLAG_VCALL = 0x04, FLAG_TX_REL = 0x08;
    static constexpr int PING_MS = 1000;
    // Receive ticks without a frame before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 25;

    // LICH fields.
    static constexpr uint8_t NXDN_LICH_RFCT_RDCH = 2;
    static constexpr uint8_t NXDN_LICH_USC_SACCH_NS = 0;
    static constexpr uint8_t NXDN_LICH_USC_SACCH_SS = 2;
    static constexpr uint8_t NXDN_LICH_STEAL_FACCH = 0;
    static constexpr uint8_t NXDN_LICH_STEAL_NONE = 3;
    static constexpr uint8_t NXDN_LICH_DIRECTION_INBOUND = 0;
    // Layer-3 message types.
    static constexpr uint8_t NXDN_MESSAGE_TYPE_VCALL = 1;
    static constexpr uint8_t NXDN_MESSAGE_TYPE_TX_REL = 8;
    static constexpr uint8_t SACCH_RAN = 1;

    NXDN();

    // --- control datagrams ---
    // The callsign in UTF-8, cut or blank-padded to exactly 10 bytes (whole
    // characters only).
    static QByteArray callsign_field(const QString &callsign);
    // 17 bytes: "NXDNP" (poll) or "NXDNU" (unlink), the callsign field and
    // the talkgroup's low 16 bits, big-endian.
    static QByteArray poll_datagram(const QString &callsign, quint32 talkgroup, bool unlink);
    // The reflector name as an unsigned decimal number, 0 when it is none.
    static quint32 talkgroup(const QString &refname);

    // --- LICH: rf channel type (bits 7-6), functional channel type (5-4),
    // option (3-2), direction (1), parity (0) ---
    static uint8_t set_lich_rfct(uint8_t lich, uint8_t rfct);
    static uint8_t set_lich_fct(uint8_t lich, uint8_t fct);
    static uint8_t set_lich_option(uint8_t lich, uint8_t option);
    static uint8_t set_lich_dir(uint8_t lich, uint8_t dir);
    // The LICH with its parity bit: 1 when the upper four bits are 8 or B.
    static uint8_t get_lich(uint8_t lich);
    static uint8_t get_lich_fct(uint8_t lich);

    // --- SACCH: structure (bits 0-1), RAN (2-7), 18 data bits (8-25),
    // CRC-6 (26-31) ---
    static void set_sacch_ran(uint8_t *sacch, uint8_t ran);
    static void set_sacch_struct(uint8_t *sacch, uint8_t structure);
    // The first 18 bits of data into bits 8 to 25.
    static void set_sacch_data(uint8_t *sacch, const uint8_t *data);
    // The 4 SACCH bytes with the CRC-6 of bits 0 to 25 in bits 26 to 31.
    static void get_sacch(const uint8_t *sacch, uint8_t *out);
    // CRC-6 (polynomial 0x27, register starting at 0x3F) of bits 0 to n - 1.
    static uint8_t crc6(const uint8_t *data, int nbits);
    // The CRC-6 of bits 0 to n - 1 written at bits n to n + 5.
    static void encode_crc6(uint8_t *data, uint8_t nbits);

    // --- layer-3 call message (22 work bytes) ---
    static void set_layer3_msgtype(uint8_t *l3, uint8_t type);
    static void set_layer3_srcid(uint8_t *l3, uint16_t id);
    static void set_layer3_dstid(uint8_t *l3, uint16_t id);
    static void set_layer3_grp(uint8_t *l3, bool group);
    static void set_layer3_blks(uint8_t *l3, uint8_t blocks);
    // n bits of the work bytes from bit `start` on, to bits 0 to n - 1 of out.
    static void layer3_encode(const uint8_t *l3, uint8_t *out, uint8_t n, uint8_t start);
    // A group call message of `type` from src to dst, no blocks.
    static void call_message(uint8_t *l3, uint8_t type, uint16_t src, uint16_t dst);

    // --- frames ---
    // The LICH of a sent frame: data channel, inbound, with parity.
    static uint8_t sent_lich(uint8_t fct, uint8_t option);
    // Bytes 10 to 42 of a header (VCALL) or end frame (TX_REL).
    static void encode_header(uint8_t *frame, uint16_t src, uint16_t dst, bool end);
    // Bytes 10 to 42 of voice frame `count` of an over: the SACCH piece of
    // the VCALL that count selects, and four network-order frames.
    static void encode_data(uint8_t *frame, uint16_t src, uint16_t dst, uint16_t count,
                            const uint8_t *ambe28);
    // The whole datagram: a header when count is 0, an end frame when `end`,
    // else voice frame `count` carrying ambe28 (ignored otherwise).
    static QByteArray get_frame(uint16_t src, uint16_t dst, uint16_t count, bool end,
                                const uint8_t *ambe28);
    static QByteArray get_eot(uint16_t src, uint16_t dst);

    // Four 7-byte frames into the 28 payload bytes: in each half, frames at
    // bits 0 to 48 and 49 to 97, and the second frame's bit 48 once more at
    // mask 0x20 of the half's byte 13 (first half) or byte 12 (second).
    static void pack_payload(uint8_t *payload, const uint8_t *ambe28);
    // The four frames back: half bits 0 to 48 and 49 to 97 only, each frame
    // with byte 6 holding bit 48 alone.
    static void unpack_payload(const uint8_t *payload, uint8_t *ambe28);

    // A 7-byte frame from network order to the dongle's, and back.
    static void interleave(uint8_t *frame);
    static void deinterleave_ambe(uint8_t *frame);

public slots:
    void hostname_lookup(QHostInfo info) override;
    // The keepalive: the poll.
    void send_ping() override;
    // The unlink when disconnect is true, else the poll.
    void send_ping(bool disconnect);
    void send_disconnect() override;

protected:
    void process_datagram(const QByteArray &d) override;
    // One transmit tick's frame: every fourth makes a datagram; with the
    // transmit flag down, the end frame.
    void send_frame(uint8_t *frame) override;
    void rx_stream_lost() override;

private:
    void poll_answered();
    void take_frame(const QByteArray &d);
    // A header or a stream joined late: playback and the receive tick start
    // unless the tick still runs, and RxStart.
    void rx_stream_start();
    void report_tx(uint16_t count);
    bool dongle_tx() const { return m_hwtx && m_ambedev; }
    bool dongle_rx() const { return m_hwrx && m_ambedev; }

    // The frames of the datagram being gathered, in network order.
    uint8_t m_txambe[PAYLOAD_SIZE] = {};
};

#endif // CORVANTIS_NXDN_H
