// SPDX-License-Identifier: GPL-3.0-or-later
// SerialModem: driver of an MMDVM radio modem on a serial port.
//
// Frames on the wire (both directions): E0, total length (3..255), command,
// payload. The driver asks for the firmware version, sends the frequency and
// configuration frames in the layout of the modem's protocol version (1 or
// 2), reports the acknowledged configuration and passes every other frame
// whole to the mode. It lives on the mode's thread; nothing here locks.
#ifndef CORVANTIS_SERIALMODEM_H
#define CORVANTIS_SERIALMODEM_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <cstdint>

constexpr uint8_t MMDVM_FRAME_START = 0xE0;

constexpr uint8_t MMDVM_GET_VERSION = 0x00;
constexpr uint8_t MMDVM_GET_STATUS = 0x01;
constexpr uint8_t MMDVM_SET_CONFIG = 0x02;
constexpr uint8_t MMDVM_SET_MODE = 0x03;
constexpr uint8_t MMDVM_SET_FREQ = 0x04;
constexpr uint8_t MMDVM_SEND_CWID = 0x0A;
constexpr uint8_t MMDVM_DSTAR_HEADER = 0x10;
constexpr uint8_t MMDVM_DSTAR_DATA = 0x11;
constexpr uint8_t MMDVM_DSTAR_LOST = 0x12;
constexpr uint8_t MMDVM_DSTAR_EOT = 0x13;
constexpr uint8_t MMDVM_DMR_DATA1 = 0x18;
constexpr uint8_t MMDVM_DMR_LOST1 = 0x19;
constexpr uint8_t MMDVM_DMR_DATA2 = 0x1A;
constexpr uint8_t MMDVM_DMR_LOST2 = 0x1B;
constexpr uint8_t MMDVM_DMR_SHORTLC = 0x1C;
constexpr uint8_t MMDVM_DMR_START = 0x1D;
constexpr uint8_t MMDVM_DMR_ABORT = 0x1E;
constexpr uint8_t MMDVM_YSF_DATA = 0x20;
constexpr uint8_t MMDVM_YSF_LOST = 0x21;
constexpr uint8_t MMDVM_P25_HDR = 0x30;
constexpr uint8_t MMDVM_P25_LDU = 0x31;
constexpr uint8_t MMDVM_P25_LOST = 0x32;
constexpr uint8_t MMDVM_NXDN_DATA = 0x40;
constexpr uint8_t MMDVM_NXDN_LOST = 0x41;
constexpr uint8_t MMDVM_M17_LINK_SETUP = 0x45;
constexpr uint8_t MMDVM_M17_STREAM = 0x46;
constexpr uint8_t MMDVM_M17_PACKET = 0x47;
constexpr uint8_t MMDVM_M17_LOST = 0x48;
constexpr uint8_t MMDVM_M17_EOT = 0x49;
constexpr uint8_t MMDVM_POCSAG_DATA = 0x50;
constexpr uint8_t MMDVM_FM_PARAMS1 = 0x60;
constexpr uint8_t MMDVM_FM_PARAMS2 = 0x61;
constexpr uint8_t MMDVM_FM_PARAMS3 = 0x62;
constexpr uint8_t MMDVM_ACK = 0x70;
constexpr uint8_t MMDVM_NAK = 0x7F;
constexpr uint8_t MMDVM_SERIAL = 0x80;
constexpr uint8_t MMDVM_TRANSPARENT = 0x90;
constexpr uint8_t MMDVM_QSO_INFO = 0x91;
constexpr uint8_t MMDVM_DEBUG1 = 0xF1;
constexpr uint8_t MMDVM_DEBUG2 = 0xF2;
constexpr uint8_t MMDVM_DEBUG3 = 0xF3;
constexpr uint8_t MMDVM_DEBUG4 = 0xF4;
constexpr uint8_t MMDVM_DEBUG5 = 0xF5;

constexpr uint8_t MODE_IDLE = 0;
constexpr uint8_t MODE_DSTAR = 1;
constexpr uint8_t MODE_DMR = 2;
constexpr uint8_t MODE_YSF = 3;
constexpr uint8_t MODE_P25 = 4;
constexpr uint8_t MODE_NXDN = 5;
constexpr uint8_t MODE_M17 = 7;
constexpr uint8_t MODE_CW = 0x62;
constexpr uint8_t MODE_LOCKOUT = 0x63;
constexpr uint8_t MODE_ERROR = 0x64;

class SerialModem : public QObject
{
    Q_OBJECT
public:
    static constexpr int POLL_MS = 19;
    static constexpr int MIN_FRAME = 3;  // start, length, command

    // protocol: the mode's protocol name; it picks the modem mode enabled in
    // the configuration.
    explicit SerialModem(QString protocol);
    ~SerialModem() override;

    // In this order: RX invert, TX invert, PTT invert, COS lockout, duplex.
    void set_modem_flags(bool rxInvert, bool txInvert, bool pttInvert, bool useCOSAsLockout,
                         bool duplex);
    void set_modem_params(quint32 baud, quint32 rxfreq, quint32 txfreq, quint32 txDelay,
                          float rxLevel, float rfLevel, quint32 ysfTXHang, float cwIdTXLevel,
                          float dstarTXLevel, float dmrTXLevel, float ysfTXLevel,
                          float p25TXLevel, float nxdnTXLevel, float pocsagTXLevel,
                          float m17TXLevel);
    // Opens the port, starts the poll and sends the version query. A port that
    // does not open emits connected(false) at once.
    void connect_to_serial(QString portname);
    // Writes one complete frame to the modem unchanged.
    void write(QByteArray frame);
    QString get_mmdvm_version() const { return m_version; }
    quint8 get_protocol_version() const { return m_protocol; }
    bool is_open() const { return m_serial != nullptr && m_serial->isOpen(); }

    // Byte conversions of the frequency and configuration frames. Levels are
    // percentages; out-of-range values saturate at 0 and 255.
    static uint8_t level_byte(float percent);
    static uint8_t time_byte(quint32 ms);
    static uint8_t offset_byte(int offset);

    // The frames the driver sends, as built from the current settings.
    QByteArray freq_frame() const;
    QByteArray config_frame() const;

public slots:
    void process_serial();
    void process_modem();
    void config_modem();
    void set_freq();
    void set_config();
    void set_mode(QString protocol);
    // Sends the mode frame E0 04 03 mode.
    void set_mode(uint8_t mode);
    // Appends bytes as if read from the port.
    void receive_serial(QByteArray data);

signals:
    void modem_ready();                  // the version query has been sent
    void connected(bool);                // true: configuration acknowledged; false: refused or port not opened
    void modem_data_ready(QByteArray);   // one whole frame other than version, ACK and NAK

private:
    void send(const QByteArray &frame);
    void handle_version(const QByteArray &frame);
    uint8_t flags_byte() const;
    uint8_t modes_byte() const;

    QSerialPort *m_serial = nullptr;
    QString m_version;
    quint8 m_protocol = 0;
    quint32 m_baud = 115200;
    QTimer *m_timer = nullptr;
    QByteArray m_serialdata;
    quint32 m_rxfreq = 0;
    quint32 m_txfreq = 0;
    quint32 m_one = 1;
    bool m_debug = false;  // configuration flag bit 3
    quint32 m_ysfTXHang = 0;
    quint32 m_spareByte1 = 0;
    quint32 m_spareByte2 = 0;
    quint32 m_five = 5;
    bool m_duplex = false;
    bool m_rxInvert = false;
    bool m_txInvert = false;
    bool m_pttInvert = false;
    quint32 m_txDelay = 0;
    quint32 m_zero = 0;
    float m_rxLevel = 0;
    float m_rfLevel = 0;
    float m_cwIdTXLevel = 0;
    float m_dstarTXLevel = 0;
    float m_dmrTXLevel = 0;
    float m_ysfTXLevel = 0;
    float m_p25TXLevel = 0;
    float m_nxdnTXLevel = 0;
    float m_pocsagTXLevel = 0;
    float m_m17TXLevel = 0;
    float m_spareLevel1 = 0;
    float m_spareLevel2 = 0;
    int m_spareOffset = 0;
    quint32 m_spareTime1 = 0;
    quint32 m_spareTime2 = 0;
    quint32 m_spareByte = 0;
    bool m_flagBit4 = false;
    bool m_useCOSAsLockout = false;
    bool m_dstarEnabled = false;
    bool m_dmrEnabled = false;
    bool m_ysfEnabled = false;
    bool m_p25Enabled = false;
    bool m_nxdnEnabled = false;
    bool m_sixthEnabled = false;
    bool m_seventhEnabled = false;
    bool m_m17Enabled = false;
    int m_rxDCOffset = 0;
    int m_txDCOffset = 0;
};

#endif // CORVANTIS_SERIALMODEM_H
