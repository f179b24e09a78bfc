// SPDX-License-Identifier: GPL-3.0-or-later
// DStar: what the three D-STAR reflector clients (REF, XRF, DCS) share. The
// 41-byte radio header and its checksum, callsign fields, the slow-data
// channel of the 12-byte voice frame (sync, the 20-character message,
// filler), the frames exchanged with an MMDVM modem, and the instance side
// common to the clients: the transmit stream id, the relay of radio
// transmissions from the modem, the to-modem queue and the stream records.
// A client adds its datagrams: hostname_lookup, send_ping, send_disconnect,
// process_datagram and send_frame.
#ifndef CORVANTIS_DSTAR_H
#define CORVANTIS_DSTAR_H

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "mode.h"

class DStar : public Mode
{
    Q_OBJECT
public:
    static constexpr int HEADER_SIZE = 41; // radio header
    static constexpr int FIELDS_SIZE = 36; // RPT2, RPT1, UR, MY, suffix: header bytes 3..38
    static constexpr int AMBE_SIZE = 9, SLOW_SIZE = 3, VOICE_SIZE = 12, TEXT_SIZE = 20;
    static constexpr uint8_t END_MARK = 0x40;  // ORed into the sequence number of the last frame
    static constexpr int GPS_LINE_MAX = 256;   // longest GPS line collected from slow data
    static constexpr int PEER_TEXT_MAX = 64;
    // While transmitting, received frames wait up to 10 s for its end.
    static constexpr int MAX_HELD_BYTES = 500 * AMBE_SIZE;

    // --- pure table functions ---
    // Formats a callsign text in place: one word is blank-padded to 8
    // characters; of two or more words the first is padded to 7 and the
    // second appended.
    static void format_callsign(QString &s);
    // 8 bytes: the text in the local 8-bit encoding, cut at 8, blank-padded.
    static QByteArray callsign_field(const QString &s);
    // 20 bytes of slow-data message: the text in the local 8-bit encoding,
    // cut at 20 (never inside a character), blank-filled.
    static QByteArray user_text_bytes(const QString &s);
    // 41 bytes: the 3 flag bytes, the 36 field bytes and their checksum.
    static QByteArray radio_header(const QByteArray &flags3, const QByteArray &fields36);
    // 36 bytes: RPT2, RPT1, UR and MY as callsign fields and the 4-byte suffix.
    static QByteArray header_fields(const QString &rpt2, const QString &rpt1, const QString &ur,
                                    const QString &my, const QByteArray &suffix = "AMBE");
    // The 3 slow-data bytes sent with sequence number seq (0..20) for a
    // 20-byte message.
    static QByteArray slow_data(int seq, const QByteArray &text20);
    // Frames for the modem: the radio header (flags 40 00 00), one voice
    // frame (12 bytes), the end of the transmission.
    static QByteArray modem_header(const QByteArray &fields36);
    static QByteArray modem_voice(const char *frame12);
    static QByteArray modem_eot();
    // Text of a peer field up to its first zero byte (at most max bytes),
    // read as Latin-1, with control characters (< 0x20, 0x7F, 0x80-0x9F)
    // dropped.
    static QString peer_text(const char *p, int max);
    // The receive side of the slow-data message (sync, position, buffer).
    struct MessageRx {
        bool sync = false;
        int pos = 0;
        char buf[21] = {};
    };
    // One received voice frame's slow data (sequence number seq, bytes b[0..2]
    // as received); true, with *text set, when it completes the message.
    static bool decode_message(MessageRx &st, uint8_t seq, const uint8_t *b, QString *text);

public slots:
    // Formats MYCALL, URCALL, RPT1 and RPT2, then starts the over.
    void start_tx() override;
    // A frame from the modem: a radio header starts a relayed transmission,
    // voice frames go out at once, the radio's end or loss ends it. Every
    // frame runs the send path once; nothing happens before the link is up.
    void process_modem_data(QByteArray f) override;

protected:
    // protocol: the name of the client's protocol row; watchdog_ticks: the
    // receive ticks without a frame before a stream is lost; name: the
    // prefix of the client's debug lines ("REF", "XRF", "DCS").
    DStar(const QString &protocol, quint32 watchdog_ticks, const char *name);

    // The peer accepted the link: Mode::setup_link and the software vocoder
    // behind the ticks.
    void dstar_link_up(int ping_ms);
    // The user text sent as slow data (XRF and DCS keep their own).
    virtual QString tx_user_text() const { return m_txusrtxt; }
    // slow_data(seq) of the user text.
    QByteArray tx_slow_data(int seq) const;
    // The transmit stream id, drawn (never 0) when no over holds one.
    quint16 tx_stream_id();
    // A frame for the modem, queued only when a modem is open.
    // A stream lost to the watchdog still ends on the modem.
    void rx_stream_lost() override;
    // The record's parties from four consecutive 8-byte fields at rpt2:
    // RPT2 (gw2), RPT1 (gw), UR (dst), MY (src).
    void take_parties(const char *rpt2);
    // A receive state into the record, unless a transmission of ours is in
    // the record (TxLocal, TxModem while the transmit flag is up). The
    // events RxStart, RxEnd and RxLost are marked for report().
    void set_rx_state(StreamState s);
    // The received stream ended with its end frame: the debug line, the
    // watchdog reset, RxEnd reported, no stream current, and the end on
    // the modem.
    void finish_rx_stream(const char *line);
    // A datagram of the send path: sent, twice the capture level reported
    // (at most 65535), and the record.
    void sent(const QByteArray &d);
    // The record of a sent frame: src MYCALL, dst URCALL, gw RPT1, gw2 RPT2
    // and the stream id; only while a transmission of ours is in the record.
    void report_tx_parties(quint16 sid);
    // The over ended in send_frame: no transmit stream id; when a
    // transmission of ours is in the record, no stream and Idle.
    void over_ended();
    // "New stream from " MY " to " UR " id == " hex, on the debug output.
    void debug_new_stream(quint32 sid);

    quint16 m_txstreamid = 0;
    bool m_send_header = true; // REF and XRF: a header before the next frame
    MessageRx m_msgrx;         // XRF and DCS

private:
    QByteArray m_timeout_line;
    QByteArray m_stopped_line;
};

#endif // CORVANTIS_DSTAR_H
