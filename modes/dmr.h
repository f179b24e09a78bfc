// SPDX-License-Identifier: GPL-3.0-or-later
// DMR: client for DMR masters over the repeater-to-master protocol. Logs in
// with a salted SHA-256 digest, sends the station configuration (and the
// options text when there is one), pings every 5 s and carries AMBE+2 voice
// as 55-byte DMRD datagrams, each with one 33-byte DMR burst, both ways.
// With an MMDVM modem it is a one-slot hotspot: bursts from the master go
// over the air on slot 2 and bursts from the air go to the master.
//
// The burst coding (sync, EMB, embedded LC, voice LC header and terminator)
// lives in dmr_burst.cpp.
#ifndef CORVANTIS_DMR_H
#define CORVANTIS_DMR_H

#include "mode.h"

#include <array>
#include <cstdint>

#include "cbptc19696.h"

class DMR : public Mode
{
    Q_OBJECT
public:
    static constexpr int DMRD_SIZE = 55;
    static constexpr int BURST_SIZE = 33;
    static constexpr int BURST_OFFSET = 20;
    static constexpr int AMBE_FRAME = 9;
    static constexpr int AMBE_BUFFER = 27;
    static constexpr int MODEM_FRAME_SIZE = 37;
    static constexpr int RPTC_TEXT = 294;
    static constexpr int RPTC_SIZE = 302;
    static constexpr int PING_MS = 5000;
    // Receive ticks without a burst before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 100;

    // Burst types.
    static constexpr uint8_t DT_VOICE_LC_HEADER = 0x01;
    static constexpr uint8_t DT_TERMINATOR_WITH_LC = 0x02;
    static constexpr uint8_t DT_VOICE_SYNC = 0xF0;
    static constexpr uint8_t DT_VOICE = 0xF1;
    // The full LC's parity is masked by the burst type.
    static constexpr uint8_t VOICE_LC_HEADER_CRC_MASK = 0x96;
    static constexpr uint8_t TERMINATOR_WITH_LC_CRC_MASK = 0x99;
    static constexpr uint8_t crc_mask(uint8_t type)
    {
        return type == DT_VOICE_LC_HEADER ? VOICE_LC_HEADER_CRC_MASK : TERMINATOR_WITH_LC_CRC_MASK;
    }
    // Type bytes of the modem frames.
    static constexpr uint8_t DMR_SYNC_AUDIO = 0x20;
    static constexpr uint8_t DMR_SYNC_DATA = 0x40;

    static const uint8_t MS_SOURCED_AUDIO_SYNC[7];
    static const uint8_t MS_SOURCED_DATA_SYNC[7];
    static const uint8_t SYNC_MASK[7];
    // Entry i: the QR (16,7,6) code word of the seven EMB bits i.
    static const std::array<uint32_t, 128> ENCODING_TABLE_1676;

    DMR();

    // ---- datagrams (ids 32 bits big-endian) ----
    static QByteArray rptl(quint32 repeater_id);
    // RPTK: the SHA-256 of the four salt bytes followed by the password's
    // whole UTF-8 form.
    static QByteArray rptk(quint32 repeater_id, const QByteArray &salt, const QString &password);
    // The 294-character station configuration.
    struct Config {
        QString callsign, latitude, longitude, location, description, frequency, url, swid, pkgid;
    };
    static QByteArray config_text(const Config &c);
    // RPTC: the configuration text; always RPTC_SIZE bytes (a longer text
    // is cut, as a 10-digit frequency makes it).
    static QByteArray rptc(quint32 repeater_id, const Config &c);
    static QByteArray rpto(quint32 repeater_id, const QString &options);
    static QByteArray rptping(quint32 repeater_id);
    static QByteArray rptcl(quint32 repeater_id);
    // The master's replies; a datagram shorter than a keyword never matches.
    static bool is_nak(const QByteArray &d);
    static bool is_mstcl(const QByteArray &d);
    static bool is_rptack(const QByteArray &d);
    static bool is_mstpong(const QByteArray &d);
    static bool is_dmrd(const QByteArray &d);
    // The salt of the first RPTACK: bytes 6 to 9; empty when it is shorter.
    static QByteArray salt_of(const QByteArray &rptack);
    // Repeater id of a login: the DMR id, or with ESSID n (essid = n + 1)
    // the DMR id with n appended as two digits.
    static quint32 repeater_id_for(quint32 dmrid, uint8_t essid);

    // ---- bursts ----
    // Three 9-byte AMBE+2 frames into a voice burst and back; the middle
    // field of the burst is left alone.
    static void ambe_to_burst(const uint8_t *ambe, uint8_t *burst);
    static void burst_to_ambe(const uint8_t *burst, uint8_t *ambe);
    // The 37-byte frame that hands a burst to the modem on slot 2.
    static QByteArray modem_frame(uint8_t type, const uint8_t *burst);
    // The modem type byte of a received DMRD burst (flags byte 15).
    static uint8_t modem_type(uint8_t flags);

    // The burst coding, on `burst` or on the burst of the transmit frame.
    void addDMRDataSync(uint8_t *burst, bool bs);
    void addDMRAudioSync(uint8_t *burst, bool bs);
    void encode_header(uint8_t type);
    void get_eot();
    void encode_data();
    void full_lc_encode(uint8_t *burst, uint8_t type);
    void get_slot_data(uint8_t *burst);
    void lc_get_data(uint8_t *lc) const;
    void lc_get_data(bool *bits) const;
    void encode_embedded_data();
    uint8_t get_embedded_data(uint8_t *burst, uint8_t n) const;
    void get_emb_data(uint8_t *burst, uint8_t lcss) const;
    static void encode_qr1676(uint8_t *emb);
    static void encode16114(bool *row);
    static void bitsToByteBE(const bool *bits, uint8_t &byte);
    static void byteToBitsBE(uint8_t byte, bool *bits);

    // The datagram being built and the burst in it.
    const uint8_t *tx_frame() const { return m_txframe; }
    uint8_t *tx_burst() { return m_txframe + BURST_OFFSET; }
    uint8_t burst_type() const { return m_dmrtype; }
    quint32 repeater_id() const { return m_repeater_id; }
    quint32 tx_stream_id() const { return m_txstreamid; }
    // Writes bytes 0-19 and 53-54 of the transmit frame from the fields.
    void build_frame();

public slots:
    void set_dmr_params(uint8_t essid, QString password, QString lat, QString lon, QString loc,
                        QString desc, QString freq, QString url, QString swid, QString pkgid,
                        QString dmropts) override;
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;
    void process_modem_data(QByteArray frame) override;
    void dmr_tgid_changed(int id) { m_txdstid = static_cast<quint32>(id); }
    void dmrpc_state_changed(int p) { m_flco = p ? 3 : 0; }
    void cc_changed(int cc) { m_cc = static_cast<uint8_t>(cc); }
    void slot_changed(int s) { m_slot = static_cast<uint8_t>(s + 1); }

protected:
    void process_datagram(const QByteArray &d) override;
    // One 9-byte frame of the transmit tick: three make a datagram; with
    // the transmit flag down the over's terminator goes out.
    void send_frame(uint8_t *frame) override;

private:
    void login_step(const QByteArray &d);
    void connection_setup();
    // A DMRD datagram from the master while the link is up.
    void handle_dmrd(const QByteArray &d);
    // The datagram of one burst of a local over: header, voice or terminator.
    void send_burst();
    // The transmit frame as built, to the master.
    void send_txframe();

    quint32 m_repeater_id = 0;
    QString m_password;
    Config m_config;
    QString m_options;
    quint32 m_srcid = 0;
    quint32 m_txdstid = 0;
    quint32 m_txstreamid = 0;
    uint8_t m_slot = 2;
    uint8_t m_cc = 1;
    uint8_t m_ambe[AMBE_BUFFER] = {};
    int m_ambe_fill = 0;
    uint8_t m_txframe[DMRD_SIZE] = {};
    uint8_t m_dmrtype = 0;
    // Voice sequence (0 to 5) of the voice burst being sent.
    uint8_t m_voice_seq = 0;
    // Bursts of the current over after its header.
    quint32 m_dmrcnt = 0;
    quint32 m_flco = 0;
    CBPTC19696 m_bptc;
    // The 128 embedded bits of the current LC, read out column by column.
    bool m_embedded[128] = {};
};

#endif // CORVANTIS_DMR_H
