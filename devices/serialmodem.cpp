// SPDX-License-Identifier: GPL-3.0-or-later
#include "serialmodem.h"

#include <QDebug>
#include <QThread>

#include "protocols.h"
#include "serialport_io.h"

namespace {

// Talks to an MMDVM modem over a serial port: it asks for the version, sends frequencies and
// configuration, then passes other frames on to listeners. connect_to_serial() opens the port,
// starts a poll timer and sends the version query. Received bytes are merely buffered by
// process_serial(); process_modem() takes one frame off that buffer per timer tick. The version
// reply selects the layout of the configuration frame, and the modem's answer to that frame is
// reported through connected(). Mode, flags and parameters therefore have to be set before
// connecting.
inline unsigned char at(const QByteArray &b, int i)
{
    return static_cast<unsigned char>(b.at(i));
}

// Stores v low byte first in four bytes from pos: 433000000 is 0x19cf0e40 and is written as 40 0e
// cf 19.
void put_le32(QByteArray &b, int pos, quint32 v)
{
    for (int i = 0; i < 4; ++i) {
        b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

constexpr quint32 FREQ_POCSAG = 433000000;

} // namespace

SerialModem::SerialModem(QString protocol)
{
    set_mode(protocol);
    m_one = 1;
    m_five = 5;
    m_zero = 0;
    m_flagBit4 = false;
    m_seventhEnabled = false;
}

SerialModem::~SerialModem()
{
    if (m_serial != nullptr && m_serial->isOpen()) {
        m_serial->close();
    }
    delete m_timer;
    delete m_serial;
}

// This overload sends nothing: it records which mode bit modes_byte() will set in the next
// configuration frame. At most one mode ends up enabled, and an unknown protocol name switches
// them all off. The overload taking a byte sends a frame at once.
void SerialModem::set_mode(QString protocol)
{
    using protocols::ModemMode;
    const protocols::Protocol *p = protocols::find(protocol);
    const ModemMode m = p ? p->modem_mode : ModemMode::None;
    m_dstarEnabled = m == ModemMode::DStar;
    m_dmrEnabled = m == ModemMode::Dmr;
    m_ysfEnabled = m == ModemMode::Fusion;
    m_p25Enabled = m == ModemMode::P25;
    m_nxdnEnabled = m == ModemMode::Nxdn;
    m_sixthEnabled = false;
    m_m17Enabled = m == ModemMode::M17;
}

void SerialModem::set_mode(uint8_t mode)
{
    QByteArray frame(4, '\0');
    frame[0] = static_cast<char>(MMDVM_FRAME_START);
    // The length byte counts the whole frame, including the start byte and itself.
    frame[1] = 4;
    frame[2] = MMDVM_SET_MODE;
    frame[3] = static_cast<char>(mode);
    send(frame);
}

void SerialModem::set_modem_flags(bool rxInvert, bool txInvert, bool pttInvert,
                                  bool useCOSAsLockout, bool duplex)
{
    m_rxInvert = rxInvert;
    m_txInvert = txInvert;
    m_pttInvert = pttInvert;
    m_useCOSAsLockout = useCOSAsLockout;
    m_duplex = duplex;
    m_debug = false;
}

void SerialModem::set_modem_params(quint32 baud, quint32 rxfreq, quint32 txfreq, quint32 txDelay,
                                   float rxLevel, float rfLevel, quint32 ysfTXHang,
                                   float cwIdTXLevel, float dstarTXLevel, float dmrTXLevel,
                                   float ysfTXLevel, float p25TXLevel, float nxdnTXLevel,
                                   float pocsagTXLevel, float m17TXLevel)
{
    m_baud = baud;
    m_rxfreq = rxfreq;
    m_txfreq = txfreq;
    m_txDelay = txDelay;
    m_rxLevel = rxLevel;
    m_rfLevel = rfLevel;
    m_ysfTXHang = ysfTXHang;
    m_cwIdTXLevel = cwIdTXLevel;
    m_dstarTXLevel = dstarTXLevel;
    m_dmrTXLevel = dmrTXLevel;
    m_ysfTXLevel = ysfTXLevel;
    m_p25TXLevel = p25TXLevel;
    m_nxdnTXLevel = nxdnTXLevel;
    m_pocsagTXLevel = pocsagTXLevel;
    m_m17TXLevel = m17TXLevel;
}

void SerialModem::connect_to_serial(QString portname)
{
    m_serial = new QSerialPort;
    serial_io::watch_errors(m_serial, "MMDVM");
    // The port takes a signed rate, so the value is capped first; a larger unsigned one could turn
    // negative in the cast.
    const auto baud = static_cast<qint32>(qMin<quint32>(m_baud, 0x7fffffff));
    if (!serial_io::open_port(m_serial, portname, baud)) {
        qDebug() << "Error: Failed to open MMDVM device.";
        emit connected(false);
        return;
    }
    m_timer = new QTimer;
    connect(m_timer, &QTimer::timeout, this, &SerialModem::process_modem);
    // Started after the port has opened, so a failed open leaves no polling behind.
    m_timer->start(POLL_MS);
    connect(m_serial, &QSerialPort::readyRead, this, &SerialModem::process_serial);
    config_modem();
    m_serial->setRequestToSend(true);  // unsupported on some ports; not fatal
}

void SerialModem::send(const QByteArray &frame)
{
    if (m_serial == nullptr || !m_serial->isOpen()) {
        // Frames are dropped without notice while the port is closed, so callers need no check of
        // their own.
        return;
    }
    m_serial->write(frame);
    m_serial->flush();
}

void SerialModem::write(QByteArray frame)
{
    send(frame);
}

void SerialModem::config_modem()
{
    QByteArray query(3, '\0');
    query[0] = static_cast<char>(MMDVM_FRAME_START);
    query[1] = 3;
    query[2] = MMDVM_GET_VERSION;
    send(query);
    // Emitted once the query is written, before the modem has answered. The configuration follows
    // from handle_version(), because its layout depends on the protocol number in the reply.
    emit modem_ready();
}

void SerialModem::process_serial()
{
    if (m_serial != nullptr) {
        // Parsing is left to the timer, so a burst of frames is handed out one per tick instead of
        // all at once.
        m_serialdata.append(m_serial->readAll());
    }
}

void SerialModem::receive_serial(QByteArray data)
{
    m_serialdata.append(data);
}

void SerialModem::process_modem()
{
    // Skip to a start byte whose length byte can describe a frame; a length
    // below 3 cannot, so that start byte is dropped and the hunt goes on.
    for (;;) {
        if (m_serialdata.size() <= 2) {
            return;
        }
        const int start = m_serialdata.indexOf(static_cast<char>(MMDVM_FRAME_START));
        if (start < 0) {
            m_serialdata.clear();
            return;
        }
        m_serialdata.remove(0, start);
        if (m_serialdata.size() <= 2) {
            return;
        }
        // With the bytes start, 2, start, 4 the first length is too small: that start byte is
        // removed, and the next pass skips the 2 and settles on the second start byte.
        if (at(m_serialdata, 1) >= MIN_FRAME) {
            break;
        }
        m_serialdata.remove(0, 1);
    }
    const int length = at(m_serialdata, 1);
    // The length covers the whole frame, so no header size is added. The partial frame stays at
    // the front of the buffer for a later tick.
    if (m_serialdata.size() < length) {
        return;  // the rest of the frame is still to come
    }
    const QByteArray frame = m_serialdata.left(length);
    m_serialdata.remove(0, length);
    switch (at(frame, 2)) {
    case MMDVM_NAK:
        qDebug() << "Received MMDVM_NAK";
        // Byte 3 names the command being answered. A refusal of another command, such as the
        // frequency frame, is logged without reporting a failed connection; the length test guards
        // the read on a 3-byte frame.
        if (length >= 4 && at(frame, 3) == MMDVM_SET_CONFIG) {
            emit connected(false);
        }
        break;
    case MMDVM_ACK:
        qDebug() << "Received MMDVM_ACK";
        if (length >= 4 && at(frame, 3) == MMDVM_SET_CONFIG) {
            emit connected(true);
        }
        break;
    case MMDVM_GET_VERSION:
        handle_version(frame);
        break;
    default:
        // Listeners get the frame whole, with its start, length and type bytes.
        emit modem_data_ready(frame);
        break;
    }
}

void SerialModem::handle_version(const QByteArray &frame)
{
    // A reply without a protocol byte counts as 0, which leads config_frame() to the 26-byte
    // layout.
    m_protocol = frame.size() >= 4 ? at(frame, 3) : 0;
    const int text_from = m_protocol == 2 ? 23 : 4;
    m_version.clear();
    // The text starts at byte 23 for protocol 2 and at byte 4 otherwise; a frame that ends earlier
    // leaves the version empty.
    for (int i = text_from; i < frame.size(); ++i) {
        m_version.append(QChar(at(frame, i)));
    }
    qDebug().noquote() << "MMDVM Protocol " << int(m_protocol) << ": " << m_version;
    QThread::msleep(100);
    set_freq();
    QThread::msleep(100);
    // Has to come after m_protocol is set above, since config_frame() chooses its layout by it.
    set_config();
}

uint8_t SerialModem::level_byte(float percent)
{
    // Scales 0 to 100 percent to 0 to 255, with 0.5 added so that the cast rounds: 40 gives 102.5
    // and then 102, and 100 is capped at 255.
    const float v = percent * 2.55F + 0.5F;
    // The negated test also catches NaN, which "v <= 0" would let through to a cast with no
    // defined result.
    if (!(v > 0.0F)) {
        return 0;  // negative, zero or not a number
    }
    if (v >= 255.0F) {
        return 255;
    }
    return static_cast<uint8_t>(v);
}

uint8_t SerialModem::time_byte(quint32 ms)
{
    // One step is 10 ms, rounded down: 105 ms gives 10, and 2550 ms or more gives 255.
    return static_cast<uint8_t>(qMin<quint32>(ms / 10, 255));
}

uint8_t SerialModem::offset_byte(int offset)
{
    // Shifts a signed offset to an unsigned byte: -128 gives 0, 0 gives 128 and 127 gives 255.
    // Values outside that range wrap around.
    return static_cast<uint8_t>((offset + 128) & 0xff);
}

QByteArray SerialModem::freq_frame() const
{
    QByteArray f(17, '\0');
    f[0] = static_cast<char>(MMDVM_FRAME_START);
    f[1] = 17;
    f[2] = MMDVM_SET_FREQ;
    f[3] = 0;
    // The receive frequency fills bytes 4 to 7, the transmit frequency 8 to 11, the level byte 12
    // and the fixed POCSAG frequency 13 to 16, which makes up the 17 bytes.
    put_le32(f, 4, m_rxfreq);
    put_le32(f, 8, m_txfreq);
    f[12] = static_cast<char>(level_byte(m_rfLevel));
    put_le32(f, 13, FREQ_POCSAG);
    return f;
}

void SerialModem::set_freq()
{
    qDebug().noquote() << "set_freq() rx:tx == " << m_rxfreq << ":" << m_txfreq;
    send(freq_frame());
}

uint8_t SerialModem::flags_byte() const
{
    uint8_t f = 0;
    f |= m_rxInvert ? 0x01 : 0;
    f |= m_txInvert ? 0x02 : 0;
    f |= m_pttInvert ? 0x04 : 0;
    f |= m_debug ? 0x08 : 0;
    f |= m_flagBit4 ? 0x10 : 0;
    f |= m_useCOSAsLockout ? 0x20 : 0;
    // This bit is inverted: it is set for simplex. With just txInvert on and duplex off the byte
    // is 0x82.
    f |= m_duplex ? 0 : 0x80;
    return f;
}

uint8_t SerialModem::modes_byte() const
{
    uint8_t m = 0;
    m |= m_dstarEnabled ? 0x01 : 0;
    m |= m_dmrEnabled ? 0x02 : 0;
    m |= m_ysfEnabled ? 0x04 : 0;
    m |= m_p25Enabled ? 0x08 : 0;
    m |= m_nxdnEnabled ? 0x10 : 0;
    m |= m_sixthEnabled ? 0x20 : 0;
    m |= m_m17Enabled ? 0x40 : 0;
    return m;
}

QByteArray SerialModem::config_frame() const
{
    auto lv = [](float v) { return static_cast<char>(level_byte(v)); };
    auto tm = [](quint32 v) { return static_cast<char>(time_byte(v)); };
    auto of = [](int v) { return static_cast<char>(offset_byte(v)); };
    // Unlike the level and time helpers this one does not cap: it keeps the low 8 bits, so values
    // passed to it have to lie in 0 to 255.
    auto lo = [](quint32 v) { return static_cast<char>(v & 0xff); };
    if (m_protocol == 2) {
        // The zero fill matters: bytes 21, 22, 27, 28 and 35 to 39 are not assigned below and go
        // out as 0.
        QByteArray f(40, '\0');
        f[0] = static_cast<char>(MMDVM_FRAME_START);
        f[1] = 40;
        f[2] = MMDVM_SET_CONFIG;
        f[3] = static_cast<char>(flags_byte());
        f[4] = static_cast<char>(modes_byte());
        f[5] = static_cast<char>((m_sixthEnabled ? 0x01 : 0) | (m_seventhEnabled ? 0x02 : 0));
        f[6] = tm(m_txDelay);
        f[7] = 0;
        f[8] = of(m_txDCOffset);
        f[9] = of(m_rxDCOffset);
        f[10] = lv(m_rxLevel);
        f[11] = lv(m_cwIdTXLevel);
        f[12] = lv(m_dstarTXLevel);
        f[13] = lv(m_dmrTXLevel);
        f[14] = lv(m_ysfTXLevel);
        f[15] = lv(m_p25TXLevel);
        f[16] = lv(m_nxdnTXLevel);
        f[17] = lv(m_m17TXLevel);
        f[18] = lv(m_pocsagTXLevel);
        f[19] = lv(m_spareLevel1);
        f[20] = lv(m_spareLevel2);
        f[23] = lo(m_ysfTXHang);
        f[24] = lo(m_spareByte1);
        f[25] = lo(m_spareByte2);
        f[26] = lo(m_five);
        f[29] = lo(m_one);
        f[30] = lo(m_zero);
        f[31] = of(m_spareOffset);
        f[32] = tm(m_spareTime1);
        f[33] = tm(m_spareTime2);
        f[34] = lo(m_spareByte);
        return f;
    }
    // Protocol 1, also sent to a modem reporting any other version: it will
    // refuse what it does not understand.
    QByteArray f(26, '\0');
    // The two layouts share bytes 0 to 4 apart from the length and then diverge: the receive level
    // is byte 7 here and byte 10 above, the M17 level byte 24 here and byte 17 above. A new
    // setting needs its own offset in both.
    f[0] = static_cast<char>(MMDVM_FRAME_START);
    f[1] = 26;
    f[2] = MMDVM_SET_CONFIG;
    f[3] = static_cast<char>(flags_byte());
    f[4] = static_cast<char>(modes_byte());
    f[5] = tm(m_txDelay);
    f[6] = 0;
    f[7] = lv(m_rxLevel);
    f[8] = lv(m_cwIdTXLevel);
    f[9] = lo(m_one);
    f[10] = lo(m_zero);
    f[11] = static_cast<char>(0x80);
    f[12] = lv(m_dstarTXLevel);
    f[13] = lv(m_dmrTXLevel);
    f[14] = lv(m_ysfTXLevel);
    f[15] = lv(m_p25TXLevel);
    f[16] = of(m_txDCOffset);
    f[17] = of(m_rxDCOffset);
    f[18] = lv(m_nxdnTXLevel);
    f[19] = lo(m_ysfTXHang);
    f[20] = lv(m_pocsagTXLevel);
    f[21] = lv(m_spareLevel1);
    f[22] = lo(m_spareByte1);
    f[23] = lo(m_spareByte2);
    f[24] = lv(m_m17TXLevel);
    f[25] = lo(m_five);
    return f;
}

void SerialModem::set_config()
{
    // The result arrives later as an ACK or NAK naming this command, which process_modem() turns
    // into connected().
    send(config_frame());
}
