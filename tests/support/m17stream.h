// SPDX-License-Identifier: GPL-3.0-or-later
// Stream datagrams as an M17 reflector sends them, for tests that drive the
// real client (they link the modes layer).
#ifndef CORVANTIS_M17STREAM_H
#define CORVANTIS_M17STREAM_H

#include <QByteArray>
#include <QString>

#include "m17.h"

namespace m17stream {

// One 54-byte stream datagram from `src` to `dst` (module `module`) carrying
// two 3200 bit/s silence frames; `last` marks the end of the stream.
inline QByteArray frame(quint16 sid, quint16 fn, bool last = false,
                        const QString &src = QStringLiteral("AB2XY"),
                        const QString &dst = QStringLiteral("M17-LCL"), char module = 'C')
{
    QByteArray d("M17 ");
    d.append(char(sid >> 8)).append(char(sid & 0xff));
    uint8_t addr[6];
    M17::make_address(addr, dst, module);
    d.append(reinterpret_cast<const char *>(addr), 6);
    M17::make_address(addr, src, ' ');
    d.append(reinterpret_cast<const char *>(addr), 6);
    d.append(char(0x00)).append(char(0x05)); // stream, voice 3200
    d.append(14, '\0');
    const quint16 n = last ? quint16(fn | 0x8000) : fn;
    d.append(char(n >> 8)).append(char(n & 0xff));
    d.append(reinterpret_cast<const char *>(M17::SILENCE_3200), 8);
    d.append(reinterpret_cast<const char *>(M17::SILENCE_3200), 8);
    const uint16_t crc = M17::createCRC16(reinterpret_cast<const uint8_t *>(d.constData()), 52);
    d.append(char(crc >> 8)).append(char(crc & 0xff));
    return d;
}

} // namespace m17stream

#endif // CORVANTIS_M17STREAM_H
