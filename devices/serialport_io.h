// SPDX-License-Identifier: GPL-3.0-or-later
// Serial port plumbing shared by the AMBE dongle and the MMDVM modem drivers.
#ifndef CORVANTIS_SERIALPORT_IO_H
#define CORVANTIS_SERIALPORT_IO_H

#include <QList>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <optional>

// What the drivers need to know of one serial port of the system.
struct SerialPortEntry {
    QString name;         // port name, e.g. "ttyUSB0"
    QString location;     // system location, e.g. "/dev/ttyUSB0"
    QString description;  // e.g. "DV Dongle"
    QString manufacturer;
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
};

// Serial port plumbing shared by the dongle and the modem driver.
namespace serial_io {

// The ports of the system. Tests replace the list with set_port_list_override
// (a pseudo-terminal carries no description, so "DV Dongle" can only be chosen
// that way); an empty function restores the real list.
QList<SerialPortEntry> available_ports();
void set_port_list_override(std::function<QList<SerialPortEntry>()> lister);
// The entry whose port name or system location is name; an entry holding only
// the name when the system does not list it.
SerialPortEntry find_port(const QString &name);

// Sets name, baud (both directions), 8 data bits, 1 stop bit, no parity, no
// flow control, and opens for reading and writing.
bool open_port(QSerialPort *port, const QString &name, qint32 baud);

// A port whose device goes away reports a read or resource error, and Qt
// repeats it in a tight loop: close the port once and say so on the debug
// output. Other errors (raising RTS on a pseudo-terminal is not supported)
// are harmless and only cleared.
void watch_errors(QSerialPort *port, const char *who);

} // namespace serial_io

#endif // CORVANTIS_SERIALPORT_IO_H
