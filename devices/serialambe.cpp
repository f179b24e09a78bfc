// SPDX-License-Identifier: GPL-3.0-or-later
#include "serialambe.h"

#include <QDebug>
#include <QSerialPortInfo>
#include <QThread>

#include <cstdio>

#include "protocols.h"

namespace {

// Drives an AMBE vocoder dongle: packets are built here and written to the serial port, and
// replies are cut out of the byte stream and queued. connect_to_serial() opens the port and calls
// config_ambe(), which sets the codec rate and the frame length that decode() and the packet
// checks rely on. Received bytes collect in m_serialdata until parse() finds whole packets;
// encoded frames go to m_frames and decoded speech to m_audio, where get_ambe() and get_audio()
// fetch them. The port description decides which of the two dongle formats is used, so it has to
// be known before the port is opened.
const char AMBE3000_PARITY_DISABLE[] = {0x61, 0x00, 0x04, 0x00, 0x3f, 0x00, 0x2f, 0x14};
const char AMBE3000_PRODID[] = {0x61, 0x00, 0x01, 0x00, 0x30};
const char AMBE3000_VERSION[] = {0x61, 0x00, 0x01, 0x00, 0x31};
const char AMBE3000_2450_1150[] = {0x61, 0x00, 0x0d, 0x00, 0x0a, 0x04, 0x31, 0x07, 0x54,
                                   0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6f, 0x48};
const char AMBE3000_2450_0000[] = {0x61, 0x00, 0x0d, 0x00, 0x0a, 0x04, 0x31, 0x07, 0x54,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x31};
const char AMBE2000_2400_1200[] = {0x61, 0x00, 0x0d, 0x00, 0x0a, 0x01, 0x30, 0x07, 0x63,
                                   0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48};
const char AMBE2020[] = {0x05, 0x00, 0x18, 0x00, 0x01};
const char AMBE3000_SPEECH_HEADER[] = {0x61, 0x01, 0x43, 0x02, 0x40, 0x00, static_cast<char>(0xa0)};
const char DV_DECODE_HEADER[] = {0x32, static_cast<char>(0xa0), static_cast<char>(0xec), 0x13,
                                 0x00, 0x00, 0x30, 0x10, 0x01, 0x00, 0x00, 0x00,
                                 0x30, 0x42, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, static_cast<char>(0xff), 0x00};
const char DV_AUDIO_HEADER[] = {0x42, static_cast<char>(0x81)};

// A decode request is the 24-byte header, 9 frame bytes and 17 zeros, 50 in all. An audio packet
// is its 2-byte header and 160 samples of 2 bytes, 322 in all.
constexpr int DV_DECODE_SIZE = 50;
constexpr int DV_AUDIO_SIZE = 322;

template <std::size_t N>
QByteArray bytes(const char (&a)[N])
{
    // The length comes from the array type because the tables contain zero bytes; a constructor
    // that looks for a terminator would stop at the first of them.
    return QByteArray(a, static_cast<int>(N));
}

inline unsigned char at(const QByteArray &b, int i)
{
    // Plain char may be signed: without the cast a byte such as 0xa0 would read as -96 and spoil
    // comparisons and length sums.
    return static_cast<unsigned char>(b.at(i));
}

} // namespace

// ---------------------------------------------------------------------------
// SerialAMBE

SerialAMBE::SerialAMBE(QString protocol) : m_mode(std::move(protocol)) {}

SerialAMBE::~SerialAMBE()
{
    if (m_serial != nullptr && m_serial->isOpen()) {
        m_serial->close();
    }
    // The port was created without a parent, so nothing else deletes it.
    delete m_serial;
}

QMap<QString, QString> SerialAMBE::discover_devices()
{
    QMap<QString, QString> devices;
    const auto ports = serial_io::available_ports();
    for (const SerialPortEntry &e : ports) {
        devices[e.location] = e.description + ":" + e.location;
    }
    return devices;
}

void SerialAMBE::connect_to_serial(QString portname)
{
    const protocols::Protocol *p = protocols::find(m_mode);
    if ((p && p->dongle == protocols::Dongle::Never) || portname.isEmpty()) {
        return;
    }
    const SerialPortEntry info = serial_io::find_port(portname);
    auto text = [](const QString &s) { return s.isEmpty() ? QStringLiteral("N/A") : s; };
    auto id = [](const std::optional<quint16> &v) {
        return v ? QString::number(*v, 16) : QStringLiteral("N/A");
    };
    const QString dump = "Port: " + portname + "\n" + "Location: " + info.location + "\n" +
                         "Description: " + text(info.description) + "\n" +
                         "Manufacturer: " + text(info.manufacturer) + "\n" +
                         "Serial number: " + text(info.serial_number) + "\n" +
                         "Vendor Identifier: " + id(info.vendor_id) + "\n" +
                         "Product Identifier: " + id(info.product_id) + "\n";
    fputs(dump.toLocal8Bit().constData(), stderr);
    fflush(stderr);

    // is_dvdongle() compares this text, so it must be set before the baud rate is chosen below and
    // before config_ambe() picks its packets.
    m_description = info.description;
    m_serial = new QSerialPort;
    serial_io::watch_errors(m_serial, "AMBE");
    if (!serial_io::open_port(m_serial, portname, is_dvdongle() ? DVDONGLE_BAUD : AMBE3000_BAUD)) {
        qDebug() << "Error: Failed to open device.";
        // The closed port object is kept after a failure; send() and config_ambe() test for an
        // open port and do nothing, and the destructor frees it.
        emit connected(false);
        return;
    }
    connect(m_serial, &QSerialPort::readyRead, this, &SerialAMBE::process_serial);
    config_ambe();
}

void SerialAMBE::send(const QByteArray &packet)
{
    if (m_serial == nullptr || !m_serial->isOpen()) {
        return;
    }
    m_serial->write(packet);
    m_serial->flush();
}

void SerialAMBE::config_ambe()
{
    if (!is_open()) {
        return;
    }
    if (!is_dvdongle()) {
        m_serial->setFlowControl(QSerialPort::HardwareControl);
        m_serial->setRequestToSend(true);  // unsupported on some ports; not fatal
        send(bytes(AMBE3000_PARITY_DISABLE));
        // The pauses block this thread, about 300 ms in total, so the replies are normally parsed
        // after this method has returned to the event loop.
        QThread::msleep(100);
        send(bytes(AMBE3000_PRODID));
        QThread::msleep(100);
        send(bytes(AMBE3000_VERSION));
        QThread::msleep(100);
    }
    // The codec's rate for voice; a dongle that carries no voice, and a
    // name the table does not hold, get the D-STAR rate.
    const protocols::Protocol *p = protocols::find(m_mode);
    // find() can return null for an unknown name. voice is then false, and the tests below rely on
    // that to keep p from being dereferenced.
    const bool voice = p && p->dongle == protocols::Dongle::Voice;
    QByteArray rate;
    if (voice && p->codec == protocols::Codec::Ambe2450Fec) {
        rate = bytes(AMBE3000_2450_1150);
        // The frame length has to match the rate being set: handle_packet() drops channel packets
        // of another size, and decode() reads this many bytes from its caller.
        m_framelen = 9;
    } else if (voice && p->codec == protocols::Codec::Ambe2450) {
        rate = bytes(AMBE3000_2450_0000);
        m_framelen = 7;
    } else {
        rate = is_dvdongle() ? bytes(AMBE2020) : bytes(AMBE2000_2400_1200);
        m_framelen = 9;
    }
    send(rate);
    // Tells that the commands were sent, not that they were accepted; the answer to the rate
    // packet arrives later and is reported by connected().
    emit ambedev_ready();
}

void SerialAMBE::process_serial()
{
    if (m_serial == nullptr) {
        return;
    }
    m_serialdata.append(m_serial->readAll());
    parse();
}

void SerialAMBE::receive_serial(QByteArray data)
{
    m_serialdata.append(data);
    parse();
}

void SerialAMBE::parse()
{
    m_pending_ready = 0;
    if (is_dvdongle()) {
        parse_dvdongle();
    } else {
        parse_ambe3000();
    }
    // One data_ready for every frame the slot can take; the count is reset
    // first so that a slot that reads more than once is not fed twice.
    int owed = m_pending_ready;
    m_pending_ready = 0;
    while (owed-- > 0) {
        emit data_ready();
    }
}

void SerialAMBE::parse_ambe3000()
{
    for (;;) {
        const int start = m_serialdata.indexOf(static_cast<char>(START_BYTE));
        if (start < 0) {
            m_serialdata.clear();
            return;
        }
        m_serialdata.remove(0, start);
        if (m_serialdata.size() < HEADER_SIZE) {
            return;
        }
        // The length is sent high byte first and does not count the 4 header bytes: 01 42 means
        // 322 payload bytes and a packet of 326.
        const int length = (at(m_serialdata, 1) << 8) | at(m_serialdata, 2);
        const int type = at(m_serialdata, 3);
        // A start byte can also turn up inside data. For 61 61 00 01 00 the first attempt reads a
        // length of 0x6100, which is over the limit; one byte is dropped and the second attempt
        // reads a length of 1. The upper bound also keeps a false header from holding up the
        // stream while thousands of bytes are awaited.
        if (type > Speech || length == 0 || length > MAX_PAYLOAD) {
            // Not a packet header: hunt for the next start byte.
            m_serialdata.remove(0, 1);
            continue;
        }
        const int total = HEADER_SIZE + length;
        if (m_serialdata.size() < total) {
            // The header stays in the buffer, so the next read resumes at the same packet.
            return;
        }
        const QByteArray packet = m_serialdata.left(total);
        m_serialdata.remove(0, total);
        handle_packet(packet);
    }
}

void SerialAMBE::handle_packet(const QByteArray &packet)
{
    // Every read below stays inside the packet; a packet that does not have
    // the shape its type calls for is dropped.
    const int length = packet.size() - HEADER_SIZE;
    switch (at(packet, 3)) {
    case Control:
        handle_control(packet);
        break;
    case Channel:
        // The payload is two field bytes and the frame: with 9-byte frames the length must be 11,
        // with 7-byte frames 9. The frame starts at offset 6, after the header and those two
        // bytes.
        if (length == m_framelen + 2 && at(packet, 4) == 0x01) {
            m_frames.enqueue(packet.mid(6, m_framelen));
            ++m_pending_ready;
        } else {
            qDebug() << "AMBE3000: malformed channel packet dropped";
        }
        break;
    case Speech:
        if (length == 2 + 2 * SAMPLES && at(packet, 4) == 0x00 && at(packet, 5) == SAMPLES) {
            std::array<int16_t, SAMPLES> block{};
            for (int i = 0; i < SAMPLES; ++i) {
                // Samples arrive high byte first: ff fe becomes 0xfffe, which is -2 as a signed
                // sample. The last index read is 7 + 2 * 159 = 325, the final byte of a 326-byte
                // packet.
                block[static_cast<std::size_t>(i)] = static_cast<int16_t>(
                    (at(packet, 6 + 2 * i) << 8) | at(packet, 7 + 2 * i));
            }
            // Speech does not add to m_pending_ready, so for these dongles data_ready announces
            // encoded frames and a user of get_audio() has to poll.
            m_audio.enqueue(block);
        } else {
            qDebug() << "AMBE3000: malformed speech packet dropped";
        }
        break;
    default:
        break;
    }
}

void SerialAMBE::handle_control(const QByteArray &packet)
{
    const int length = packet.size() - HEADER_SIZE;
    if (length < 2) {
        return;  // a reply carries at least its field and one byte
    }
    const unsigned char field = at(packet, 4);
    const bool ok = at(packet, 5) == 0;
    // Texts end with one byte (a terminator) that is not kept.
    const QString text = QString::fromLatin1(packet.constData() + 5, length - 2);
    switch (field) {
    case 0x3f:
        qDebug() << (ok ? "AMBE3000 Parity disabled" : "ERROR: AMBE3000 Parity not disabled");
        break;
    case 0x30:
        m_ambeprodid = text;
        qDebug().noquote() << "PRODID == " << m_ambeprodid;
        break;
    case 0x31:
        m_ambeverstr = text;
        qDebug().noquote() << "VERSTRING == " << m_ambeverstr;
        break;
    case 0x0a:
        if (ok) {
            qDebug() << "AMBE3000 Rate set";
        } else {
            qDebug() << "ERROR: AMBE3000 Rate not set";
        }
        // The rate packet is the last one config_ambe() sends, so its answer stands for the
        // outcome of the whole set-up.
        emit connected(ok);
        break;
    default:
        break;
    }
}

void SerialAMBE::parse_dvdongle()
{
    // The DV Dongle's replies are recognised and taken whole; their contents
    // are not used. Anything else is skipped a byte at a time.
    const QByteArray audio = bytes(DV_AUDIO_HEADER);
    const QByteArray reply = bytes(DV_DECODE_HEADER).left(4);
    // Each pass removes a whole reply, drops one byte or returns to wait. A lone 0x42 could begin
    // an audio header, so it is kept; 42 00 matches neither header, so the 0x42 is dropped and the
    // test repeats from the next byte. Once 4 bytes are there, both headers can be judged fully
    // and waiting longer would not help.
    for (;;) {
        if (m_serialdata.startsWith(audio)) {
            if (m_serialdata.size() < DV_AUDIO_SIZE) {
                return;
            }
            m_serialdata.remove(0, DV_AUDIO_SIZE);
            ++m_pending_ready;
        } else if (m_serialdata.startsWith(reply)) {
            if (m_serialdata.size() < DV_DECODE_SIZE) {
                return;
            }
            m_serialdata.remove(0, DV_DECODE_SIZE);
            ++m_pending_ready;
        } else if (m_serialdata.size() >= reply.size() ||
                   (!audio.startsWith(m_serialdata) && !reply.startsWith(m_serialdata))) {
            if (m_serialdata.isEmpty()) {
                return;
            }
            m_serialdata.remove(0, 1);
        } else {
            return;  // a possible header still arriving
        }
    }
}

void SerialAMBE::decode(const unsigned char *frame)
{
    if (is_dvdongle()) {
        QByteArray request = bytes(DV_DECODE_HEADER);
        // The request holds 9 frame bytes; a shorter frame is padded with zeros.
        const int n = qMin<int>(m_framelen, 9);
        request.append(reinterpret_cast<const char *>(frame), n);
        // The padding brings the request to its fixed 50 bytes: 24 + 9 leaves 17 zeros, and a
        // 7-byte frame leaves 19.
        request.append(QByteArray(DV_DECODE_SIZE - request.size(), '\0'));
        send(request);
        QByteArray audio = bytes(DV_AUDIO_HEADER);
        audio.append(QByteArray(DV_AUDIO_SIZE - audio.size(), '\0'));
        send(audio);
        return;
    }
    QByteArray packet;
    packet.reserve(6 + m_framelen);
    packet.append(static_cast<char>(START_BYTE));
    packet.append('\0');
    // Low byte of the length: the two field bytes plus the frame, so 11 or 9. The high byte before
    // it can stay zero because the sum is far below 256.
    packet.append(static_cast<char>(m_framelen + 2));
    packet.append(static_cast<char>(Channel));
    packet.append('\x01');
    packet.append(static_cast<char>(m_framelen == 7 ? 49 : 72));
    packet.append(reinterpret_cast<const char *>(frame), m_framelen);
    send(packet);
}

void SerialAMBE::encode(const int16_t *samples)
{
    QByteArray packet = bytes(AMBE3000_SPEECH_HEADER);
    packet.reserve(packet.size() + 2 * SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        // The unsigned copy makes the shift and mask work on the bit pattern: -2 is 0xfffe and
        // goes out as ff fe, the same order handle_packet() reads.
        const auto s = static_cast<uint16_t>(samples[i]);
        packet.append(static_cast<char>(s >> 8));
        packet.append(static_cast<char>(s & 0xff));
    }
    send(packet);
}

bool SerialAMBE::get_ambe(unsigned char *frame)
{
    if (m_frames.isEmpty()) {
        return false;
    }
    const QByteArray f = m_frames.dequeue();
    // Copies the frame at its queued size without knowing the size of the target, so the caller's
    // buffer must hold frame_length() bytes.
    std::copy(f.cbegin(), f.cend(), reinterpret_cast<char *>(frame));
    return true;
}

bool SerialAMBE::get_audio(int16_t *samples)
{
    if (m_audio.isEmpty()) {
        return false;
    }
    const auto block = m_audio.dequeue();
    std::copy(block.cbegin(), block.cend(), samples);
    return true;
}

void SerialAMBE::clear_queue()
{
    // Bytes not yet parsed are the start of a packet still arriving; keeping
    // them keeps the framing, so its rest is taken whole when it comes.
    m_frames.clear();
    m_audio.clear();
}
