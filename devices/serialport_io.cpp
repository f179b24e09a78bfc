// SPDX-License-Identifier: GPL-3.0-or-later
#include "serialport_io.h"

#include <QDebug>
#include <QSerialPortInfo>

namespace {

// The function-local static is built on first use, so an override can be set at any point of
// start-up. It is returned by reference so that setter and getter share one object; an empty
// function means no override.
std::function<QList<SerialPortEntry>()> &port_lister()
{
    static std::function<QList<SerialPortEntry>()> lister;
    return lister;
}

} // namespace

namespace serial_io {

QList<SerialPortEntry> available_ports()
{
    if (port_lister()) {
        return port_lister()();
    }
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry e;
        e.name = info.portName();
        e.location = info.systemLocation();
        e.description = info.description();
        e.manufacturer = info.manufacturer();
        e.serial_number = info.serialNumber();
        // The ids stay unset when the port reports none, which keeps a missing id apart from an id
        // of 0.
        if (info.hasVendorIdentifier()) {
            e.vendor_id = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            e.product_id = info.productIdentifier();
        }
        ports.append(e);
    }
    return ports;
}

void set_port_list_override(std::function<QList<SerialPortEntry>()> lister)
{
    port_lister() = std::move(lister);
}

SerialPortEntry find_port(const QString &name)
{
    const auto ports = available_ports();
    // The first match wins, so "ttyUSB0" and "/dev/ttyUSB0" find the same entry.
    for (const SerialPortEntry &e : ports) {
        if (e.name == name || e.location == name) {
            return e;
        }
    }
    SerialPortEntry e;
    e.name = name;
    e.location = name;
    return e;
}

bool open_port(QSerialPort *port, const QString &name, qint32 baud)
{
    port->setPortName(name);
    port->setBaudRate(baud, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setStopBits(QSerialPort::OneStop);
    port->setParity(QSerialPort::NoParity);
    port->setFlowControl(QSerialPort::NoFlowControl);
    return port->open(QIODevice::ReadWrite);
}

void watch_errors(QSerialPort *port, const char *who)
{
    // The port is also the context object, so the connection ends with it. The pointer who is
    // kept, not its text, and must stay valid as long as the port, as a string literal does.
    QObject::connect(port, &QSerialPort::errorOccurred, port,
                     [port, who](QSerialPort::SerialPortError error) {
                         switch (error) {
                         case QSerialPort::NoError:
                             // clearError() below itself emits errorOccurred with NoError; without
                             // this return the handler would call itself without end.
                             return;
                         case QSerialPort::ReadError:
                         case QSerialPort::ResourceError:
                             // Closing the port makes this test fail for the repeats, so the loss
                             // is logged once. The error text is read before close().
                             if (port->isOpen()) {
                                 qDebug().noquote() << who << "device lost:" << port->errorString();
                                 port->close();
                             }
                             break;
                         default:
                             break;
                         }
                         port->clearError();
                     });
}

} // namespace serial_io
