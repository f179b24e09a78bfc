// SPDX-License-Identifier: GPL-3.0-or-later
// Pty: a pseudo-terminal for tests of serial-port code. The code under test
// opens slave_name() with QSerialPort; the test plays the device on the
// master side and reads back the line settings the code chose.
//
// The helper keeps a slave descriptor of its own, so the line settings can be
// read at any time and the master does not see a hang-up while the code
// under test reopens the port. Close the QSerialPort before destroying the
// Pty (or calling close_master()). Raising RTS on a pty is not supported:
// QSerialPort reports UnsupportedOperationError, which code under test must
// treat as harmless.
#ifndef CORVANTIS_PTY_H
#define CORVANTIS_PTY_H

#include <QByteArray>
#include <QString>

#include <cstdint>

class Pty
{
public:
    struct LineSettings {
        bool valid = false;
        uint32_t input_baud = 0;   // bits per second, 0 when unknown
        uint32_t output_baud = 0;
        int data_bits = 0;         // 5..8
        bool parity = false;
        bool two_stop_bits = false;
        bool rtscts = false;       // hardware flow control (CRTSCTS)
    };

    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return m_master >= 0; }
    QString slave_name() const { return m_name; }
    int master_fd() const { return m_master; }

    // Writes all of data to the master; false on failure.
    bool write(const QByteArray &data);
    // Reads what arrives within timeout_ms; returns as soon as want bytes
    // (when want > 0) have been read, else after the time is up. Called on
    // the application's main thread it keeps processing Qt events meanwhile,
    // so timers and readyRead of the code under test run.
    QByteArray read(int timeout_ms, int want = -1);
    // Reads exactly n bytes, waiting at most timeout_ms; fewer on time-out.
    QByteArray read_exactly(int n, int timeout_ms) { return read(timeout_ms, n); }
    // Drops everything the code under test has written so far.
    void drain(int quiet_ms = 20);

    LineSettings line_settings() const;

    // Closes the master: the slave side sees the device go away.
    void close_master();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_name;
};

#endif // CORVANTIS_PTY_H
