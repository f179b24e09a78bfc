// SPDX-License-Identifier: GPL-3.0-or-later
// SerialAMBE: driver of an AMBE vocoder dongle on a serial port.
//
// Two kinds of dongle are handled: AMBE-3000 based dongles (460800 baud,
// RTS/CTS flow control, packet format 61 LL LL TT fields...) and the older
// DV Dongle (230400 baud, recognised by its port description "DV Dongle"),
// of which only the configuration and the decode request are supported.
//
// The driver lives on the thread of the mode that created it; nothing here
// locks.
#ifndef CORVANTIS_SERIALAMBE_H
#define CORVANTIS_SERIALAMBE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QSerialPort>
#include <QString>
#include <QVector>

#include "serialport_io.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>


class SerialAMBE : public QObject
{
    Q_OBJECT
public:
    // Packet types (byte 3) and sizes of the AMBE-3000 packet format.
    static constexpr unsigned char START_BYTE = 0x61;
    static constexpr int HEADER_SIZE = 4;             // start, length (2), type
    static constexpr int MAX_PAYLOAD = 0x142;         // largest packet: a speech reply
    static constexpr int SAMPLES = 160;
    static constexpr int AMBE3000_BAUD = 460800;
    static constexpr int DVDONGLE_BAUD = 230400;
    enum PacketType : unsigned char { Control = 0, Channel = 1, Speech = 2 };

    // protocol: the mode's protocol name ("REF", "DMR", "YSF", ...); it picks
    // the codec rate.
    explicit SerialAMBE(QString protocol);
    ~SerialAMBE() override;

    // Each serial port's system location mapped to "description:location".
    static QMap<QString, QString> discover_devices();

    // Opens and configures the dongle. Nothing for "P25", "M17" or an empty
    // port name. A port that does not open emits connected(false) at once.
    void connect_to_serial(QString portname);

    // Sends one codec frame (frame_length() bytes) to be decoded.
    void decode(const unsigned char *frame);
    // Sends 160 samples to be encoded.
    void encode(const int16_t *samples);
    // Takes one encoded frame (frame_length() bytes); false when none waits.
    bool get_ambe(unsigned char *frame);
    // Takes one decoded block of 160 samples; false when none waits.
    bool get_audio(int16_t *samples);
    // Drops every frame and block waiting, and received bytes up to the
    // packet being received (framing is kept, so a reply still in flight is
    // taken whole and cannot block later ones).
    void clear_queue();

    QString get_ambe_description() const { return m_description; }
    QString get_ambe_prodid() const { return m_ambeprodid; }
    QString get_ambe_verstring() const { return m_ambeverstr; }
    quint8 frame_length() const { return m_framelen; }
    bool is_open() const { return m_serial != nullptr && m_serial->isOpen(); }

public slots:
    void config_ambe();
    void process_serial();
    // Appends bytes as if read from the port and parses them.
    void receive_serial(QByteArray data);

signals:
    void connected(bool);  // rate reply: true accepted, false refused or port not opened
    void data_ready();     // once for every encoded frame that can be taken
    void ambedev_ready();  // the configuration has been sent

private:
    bool is_dvdongle() const { return m_description == QLatin1String("DV Dongle"); }
    void send(const QByteArray &packet);
    void parse();
    void parse_ambe3000();
    void parse_dvdongle();
    void handle_packet(const QByteArray &packet);
    void handle_control(const QByteArray &packet);

    QSerialPort *m_serial = nullptr;
    QString m_description;
    QString m_mode;
    QString m_ambeverstr;
    QString m_ambeprodid;
    quint8 m_framelen = 9;
    QByteArray m_serialdata;                              // received, not yet a whole packet
    QQueue<QByteArray> m_frames;                          // encoded frames from the dongle
    QQueue<std::array<int16_t, SAMPLES>> m_audio;         // decoded blocks from the dongle
    int m_pending_ready = 0;                              // data_ready owed for this read
};

#endif // CORVANTIS_SERIALAMBE_H
