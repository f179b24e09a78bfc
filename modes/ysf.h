// SPDX-License-Identifier: GPL-3.0-or-later
// YSF: client for System Fusion reflectors and FCS rooms (a reflector name
// beginning "FCS"). Links, keeps the link alive and carries the 120-byte
// System Fusion frame in a "YSFD" datagram (YSF) or a 130-byte datagram
// ending with the room (FCS): V/D mode 2 voice (AMBE+2) both ways, voice
// full rate (IMBE) received, and sent when rate_changed asks for it. With an
// MMDVM modem every received frame goes to the air and every radio frame to
// the reflector.
#ifndef CORVANTIS_YSF_H
#define CORVANTIS_YSF_H

#include "mode.h"

#include <array>
#include <cstdint>
#include <string>

#include "YSFFICH.h"

class YSF : public Mode
{
    Q_OBJECT
public:
    static constexpr int YSF_FRAME_LENGTH_BYTES = 120;
    static constexpr int YSF_SYNC_LENGTH_BYTES = 5;
    static constexpr int YSF_FICH_LENGTH_BYTES = 25;
    static constexpr uint32_t YSF_CALLSIGN_LENGTH = 10;
    static constexpr int YSFD_SIZE = 155;  // "YSFD" datagram, frame at byte 35
    static constexpr int FCS_SIZE = 130;   // FCS datagram, frame at byte 0
    static constexpr int YSFD_FRAME = 35;
    static constexpr int BLOCKS = 30;      // first byte of the five blocks
    static constexpr int MODEM_FRAME_SIZE = 124;
    static constexpr uint8_t MMDVM_YSF_DATA = 0x20;

    static constexpr uint8_t YSF_FI_HEADER = 0;
    static constexpr uint8_t YSF_FI_COMMUNICATIONS = 1;
    static constexpr uint8_t YSF_FI_TERMINATOR = 2;
    static constexpr uint8_t YSF_FI_TEST = 3;
    static constexpr uint8_t YSF_DT_VD_MODE1 = 0;
    static constexpr uint8_t YSF_DT_DATA_FR_MODE = 1;
    static constexpr uint8_t YSF_DT_VD_MODE2 = 2;
    static constexpr uint8_t YSF_DT_VOICE_FR_MODE = 3;
    static constexpr uint8_t YSF_CM_GROUP1 = 0;
    static constexpr uint8_t YSF_CM_GROUP2 = 1;
    static constexpr uint8_t YSF_CM_INDIVIDUAL = 3;
    static constexpr uint8_t YSF_MR_DIRECT = 0;
    static constexpr uint8_t YSF_MR_NOT_BUSY = 1;
    static constexpr uint8_t YSF_MR_BUSY = 2;
    static constexpr uint8_t YSF_SYNC_OK = 1;

    static const uint8_t YSF_SYNC_BYTES[YSF_SYNC_LENGTH_BYTES];
    static const std::array<uint8_t, 20> WHITENING_DATA;
    static const std::array<uint8_t, 180> scramble_code;
    static const std::array<uint16_t, 180> INTERLEAVE_TABLE_9_20;
    static const std::array<uint16_t, 100> INTERLEAVE_TABLE_5_20;
    static const std::array<uint16_t, 104> INTERLEAVE_TABLE_26_4;
    static const std::array<uint16_t, 144> IMBE_INTERLEAVE;

    YSF();

    // ---- datagrams (whole byte arrays) ----
    // "YSFP" / "YSFU" and the callsign blank-padded to 10 (a longer one whole).
    static QByteArray poll(const QString &callsign);
    static QByteArray unlink(const QString &callsign);
    // "PING", the callsign blank-padded to 6, the whole reflector name and
    // seven zero bytes.
    static QByteArray fcs_ping(const QString &callsign, const QString &refname);
    static QByteArray fcs_close();
    // The 100-byte information datagram sent once after the first reply.
    static QByteArray fcs_info();
    // The first 8 bytes of the reflector name, zero-filled.
    static QByteArray fcs_room(const QString &refname);
    // The callsign cut or blank-padded to 10 characters.
    static QByteArray callsign_field(const QString &callsign);
    // A 120-byte frame in its envelope: FCS with the room, or "YSFD" with
    // the callsign as gateway and source, "ALL" and byte 34.
    static QByteArray envelope(const uint8_t *frame, bool fcs, const QByteArray &room,
                               const QString &callsign, uint8_t byte34);
    // Offset of the frame in a voice datagram, -1 when it is none: 35 in a
    // 155-byte "YSFD", 0 in a 130-byte datagram on an FCS link.
    static int frame_offset(const QByteArray &d, bool fcs_link);
    // True when the reflector name picks the FCS family.
    static bool is_fcs_name(const QString &refname);

    // ---- frame coding ----
    // 20 bytes into the first (CSD1) or second (CSD2) half of every block.
    static void writeDataFRModeData1(const uint8_t *data, uint8_t *frame);
    static void writeDataFRModeData2(const uint8_t *data, uint8_t *frame);
    // CSD1 of a frame (bytes 0-8 of the blocks) back to 20 bytes; false
    // (out untouched) when its CRC fails.
    static bool readDataFRModeData1(const uint8_t *frame, uint8_t *out);
    // The V/D mode 1 data channel of the blocks (byte 30 on): 20 bytes.
    static bool decode_vd1(const uint8_t *blocks, uint8_t *out);
    // The V/D mode 2 data channel of the blocks: 10 bytes.
    static bool decode_vd2(const uint8_t *blocks, uint8_t *out);
    // The data channel and five 7-byte AMBE+2 frames (network order, or the
    // dongle's when dongle_order) into the five blocks of a frame.
    static void writeVDMode2Data(uint8_t *frame, const uint8_t *dch, const uint8_t *ambe,
                                 bool dongle_order = false);
    // 49 one-bit entries to the 13-byte voice channel.
    static void generate_vch_vd2(const uint8_t *bits, uint8_t *vch);
    static void ysf_scramble(uint8_t *bits, int len);
    // The five 7-byte AMBE+2 frames of a V/D mode 2 frame (network order).
    static void read_vd2_voice(const uint8_t *frame, uint8_t *ambe);
    // One 11-byte IMBE frame into an 18-byte block and back.
    static void encode_imbe(uint8_t *block, const uint8_t *imbe);
    static void decode_imbe(const uint8_t *block, uint8_t *imbe);
    // 114 bits of the VW pseudo-noise for u0, one per entry.
    static void vw_noise(uint32_t u0, uint8_t *bits);
    // A 7-byte frame from network order to the dongle's, in place.
    static void interleave(uint8_t *frame);
    // The 10-byte data channel sent in V/D mode 2 frames of number fn.
    static QByteArray dch_text(int fn, const QString &callsign);

    void set_fcs_mode(bool on, std::string room);

    // The datagram being built (for tests): 155 or 130 bytes.
    QByteArray tx_datagram() const;
    void encode_header(bool terminator);
    void encode_dv2();
    void encode_vw();

public slots:
    void rate_changed(int r) { m_vw = (r != 0); }
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;
    void process_modem_data(QByteArray frame) override;

protected:
    void process_datagram(const QByteArray &d) override;
    void send_frame(uint8_t *frame) override;
    int rx_frame_bytes() const override;
    int decode_rx_frame(uint8_t *frame, int16_t *pcm) override;
    // VW frames are always coded in software.
    bool tx_by_dongle() const override { return Mode::tx_by_dongle() && !m_vw; }

private:
    bool is_fcs() const { return is_fcs_name(m_refname); }
    // The link request, which is also the keepalive, of the family.
    QByteArray link_poll() const;
    void link_up_reply();
    void voice_datagram(const QByteArray &d, int offset);
    // A stream begins with this frame: record, playback and receive tick.
    void rx_stream_start(const char *line);
    void decode_header(const uint8_t *frame);
    void decode_dn(const uint8_t *frame);
    void decode_vw(const uint8_t *frame);
    // One tagged frame for the receive tick.
    void queue_voice(uint8_t tag, const uint8_t *frame, int n);
    // Envelope, sync and FICH of a transmitted frame into m_txbuf; returns
    // the frame's first byte.
    uint8_t *begin_tx_frame(uint8_t fi, uint8_t fn, uint8_t byte34);
    void send_tx_datagram();

    uint8_t m_rxfi = 0;
    uint8_t m_txbuf[YSFD_SIZE] = {};
    uint8_t m_txframes[55] = {};
    CYSFFICH m_fich;
    bool m_fcs = false;
    QByteArray m_fcsroom;
    bool m_vw = false;
    // Radio frames relayed to the reflector.
    uint16_t m_modem_count = 0;
};

#endif // CORVANTIS_YSF_H
