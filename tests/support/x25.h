// SPDX-License-Identifier: GPL-3.0-or-later
// The D-STAR header checksum computed the slow way, for tests to check the
// code's against.
#ifndef CORVANTIS_X25_H
#define CORVANTIS_X25_H

#include <QByteArray>

// CRC-16/X-25 bit by bit: reflected polynomial 0x8408, initial value and
// final XOR 0xFFFF.
inline quint16 x25(const QByteArray &d)
{
    quint16 crc = 0xFFFF;
    for (char c : d) {
        crc ^= static_cast<quint8>(c);
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
        }
    }
    return quint16(crc ^ 0xFFFF);
}

#endif // CORVANTIS_X25_H
