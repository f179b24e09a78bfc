// SPDX-License-Identifier: GPL-3.0-or-later
// M17: client for M17 reflectors. Links to one module over UDP, answers the
// keepalive and carries Codec 2 voice (3200 or 1600 bit/s) as 54-byte stream
// datagrams in both directions.
#ifndef CORVANTIS_M17_H
#define CORVANTIS_M17_H

#include "mode.h"

#include <cstdint>

#include "M17Convolution.h"

class Codec2Voice;

class M17 : public Mode
{
    Q_OBJECT
public:
    static constexpr int STREAM_SIZE = 54;
    static constexpr int PAYLOAD_SIZE = 16;
    static constexpr int C2_FRAME_BYTES = 8;
    static constexpr int MAX_FRAME_SAMPLES = 320;
    // Receive ticks without a frame before a stream counts as lost.
    static constexpr quint32 RX_TIMEOUT_TICKS = 50;
    static const uint8_t SILENCE_3200[C2_FRAME_BYTES];
    static const uint8_t SILENCE_1600[C2_FRAME_BYTES];

    M17();

    // Base-40 callsigns. encode: NUL-terminated text (at most 9 characters,
    // buffer of at least 10 bytes) to its 6-byte value in the first 6 bytes.
    // decode: the 6-byte value back to text (buffer of at least 10 bytes);
    // a value of 40^9 or more leaves the buffer unchanged.
    static void encode_callsign(uint8_t *callsign);
    static void decode_callsign(uint8_t *callsign);
    // The 6-byte address of `name` cut or padded with blanks to 8 characters,
    // followed by `suffix` as the ninth.
    static void make_address(uint8_t *out, const QString &name, char suffix);
    // Display text of a 6-byte address: the callsign; "@ALL" for the
    // broadcast address; "0x" and its 12 hex digits for any other value that
    // does not decode.
    static QString address_text(const uint8_t *address);

    static uint16_t createCRC16(const uint8_t *in, uint32_t nBytes);
    static void encodeCRC16(uint8_t *in, uint32_t nBytes);
    static bool checkCRC16(const uint8_t *in, uint32_t nBytes);

    // Codec rate: true 3200 bit/s, false 1600 bit/s. Changing it starts a
    // fresh codec. Needs the codec, which exists once the link is up.
    void set_mode(bool m);
    bool get_mode() const;
    // One codec frame: 160 samples (3200) or 320 (1600) <-> 8 bytes.
    void encode_c2(int16_t *pcm, uint8_t *out);
    void decode_c2(int16_t *pcm, uint8_t *in);

    // Air frames. A radio frame is 48 bytes: 2 sync bytes, then 368 coded
    // bits; a modem frame is E0 34, the command, 00 and the radio frame.
    static constexpr int LSF_SIZE = 30;
    static constexpr int LICH_SIZE = 6;
    static constexpr int RADIO_FRAME_SIZE = 48;
    static constexpr int MODEM_FRAME_SIZE = 52;
    static constexpr uint8_t MMDVM_M17_LINK_SETUP = 0x45;
    static constexpr uint8_t MMDVM_M17_STREAM = 0x46;
    static constexpr uint8_t MMDVM_M17_LOST = 0x48;
    static constexpr uint8_t MMDVM_M17_EOT = 0x49;
    static const uint8_t M17_LINK_SETUP_SYNC_BYTES[2];
    static const uint8_t M17_STREAM_SYNC_BYTES[2];
    static const uint8_t SCRAMBLER[RADIO_FRAME_SIZE];

    // The 368 bits after the sync, bit i to bit (45 i + 92 i^2) mod 368; the
    // permutation is its own inverse. The sync bytes are copied.
    static void interleave(const uint8_t *in, uint8_t *out);
    // Bytes 2 to 47 XORed with the scrambler; bytes 0 and 1 of out untouched.
    static void decorrelate(const uint8_t *in, uint8_t *out);
    // A 6-byte LICH fragment as four 12-bit words, most significant first.
    static void splitFragmentLICH(const uint8_t *data, uint32_t &frag1, uint32_t &frag2,
                                  uint32_t &frag3, uint32_t &frag4);
    // Four 12-bit words back into 6 bytes.
    static void combineFragmentLICH(uint32_t frag1, uint32_t frag2, uint32_t frag3,
                                    uint32_t frag4, uint8_t *data);
    // Four 24-bit Golay words into 12 bytes.
    static void combineFragmentLICHFEC(uint32_t frag1, uint32_t frag2, uint32_t frag3,
                                       uint32_t frag4, uint8_t *data);
    // The LSF of a stream datagram: its bytes 6 to 33 and their CRC.
    static QByteArray make_lsf(const QByteArray &datagram);
    // Fragment n (0 to 5) of an LSF: its bytes 5n to 5n + 4 and n << 5.
    static QByteArray lich_fragment(const QByteArray &lsf, int n);
    // The 12-byte Golay-coded form of a fragment.
    static QByteArray encode_lich(const QByteArray &fragment);
    // The four Golay words of a coded LICH decoded into the fragment; false
    // (fragment untouched) when any word does not decode.
    static bool decode_lich(const uint8_t *coded, uint8_t *fragment);
    // Radio frames before interleaving: a link setup frame of an LSF; a
    // stream frame of a fragment and the frame number with payload (18 bytes).
    static QByteArray link_setup_frame(const QByteArray &lsf);
    static QByteArray stream_frame(const QByteArray &fragment, const QByteArray &fn_payload);
    // A radio frame interleaved, decorrelated and put in the modem envelope.
    static QByteArray modem_frame(uint8_t command, const QByteArray &radio);

public slots:
    void rate_changed(int r) { m_c2rate = static_cast<uint32_t>(r); }
    void can_changed(int c);
    void hostname_lookup(QHostInfo info) override;
    void send_ping() override;
    void send_disconnect() override;
    void toggle_tx(bool tx) override;
    void start_tx() override;
    // A stream datagram over the air: a link setup frame first when a
    // stream starts, then a stream frame, into the to-modem queue.
    void send_modem_data(QByteArray d);
    // Modem-only operation: the codec, the ticks and the audio engine, no
    // reflector; Connected when a modem port is chosen.
    void mmdvm_direct_connect() override;
    // One frame from the modem: a radio over relayed to the reflector, or
    // played in modem-only operation.
    void process_modem_data(QByteArray frame) override;

protected:
    void process_datagram(const QByteArray &d) override;
    void send_frame(uint8_t *payload) override;

private:
    void handle_stream(const QByteArray &d);
    // One stream datagram of the current over.
    QByteArray stream_datagram(uint16_t type, uint16_t frame, const uint8_t *payload) const;
    void report_tx(uint16_t frame);
    // The reflector's address: its name and the module letter.
    void reflector_address(uint8_t *out) const;
    // A stream datagram over the air; `first` adds the link setup frame.
    void air_stream(const QByteArray &d, bool first);
    // A datagram of a local over: to the reflector, or to the air in
    // modem-only operation.
    void send_over(const QByteArray &d, bool first, const char *prefix);
    void radio_end();
    void radio_lsf(const uint8_t *frame);
    void radio_stream(const uint8_t *frame);
    void relay_radio(uint16_t fn, const uint8_t *payload);
    void play_radio(uint16_t fn, const uint8_t *payload, uint32_t ber);
    Codec2Voice *codec() const;

    uint32_t m_c2rate = 1;
    uint32_t m_can = 0;
    uint8_t m_ownaddr[6] = {};
    // Transmit stream id of the current over (0 between overs).
    uint16_t m_txstreamid = 0;
    // Towards the air: the LSF the stream frames carry, and the fragment
    // counter (0 to 5), which runs on from one over to the next.
    QByteArray m_air_lsf;
    int m_air_fragment = 0;
    // From the air: the over's stream id (0: none), its LSF, the LSF being
    // assembled from the LICH fragments, and whether the LSF checks.
    uint16_t m_radio_sid = 0;
    uint8_t m_radio_lsf[LSF_SIZE] = {};
    uint8_t m_lich_assembly[LSF_SIZE] = {};
    bool m_lsf_valid = false;
    CM17Convolution m_conv;
};

#endif // CORVANTIS_M17_H
