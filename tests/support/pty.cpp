// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Searches the table because a speed_t is a code that need not equal the rate: on Linux B9600 is
// 13. A speed that is not listed gives 0, the same result as B0.
uint32_t speed_to_baud(speed_t s)
{
    struct Entry {
        speed_t speed;
        uint32_t baud;
    };
    static const Entry table[] = {
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
        {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
        {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    };
    for (const Entry &e : table) {
        if (e.speed == s) {
            return e.baud;
        }
    }
    return 0;
}

} // namespace

Pty::Pty()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        return;
    }
    const char *name = nullptr;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        (name = ptsname(m_master)) == nullptr) {
        // Puts m_master back to -1, the value ok() tests, so a half-built Pty reports failure.
        close_master();
        return;
    }
    m_name = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0) {
        close_master();
        return;
    }
    // Raw from the start: no echo, no line editing, no output processing, so
    // that bytes pass unchanged even before the code under test opens the port.
    termios t{};
    if (tcgetattr(m_slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
    }
    // With a non-blocking master, read() and write() get EAGAIN instead of hanging, and so reach
    // their own deadline checks.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    close_master();
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
}

// May be called repeatedly: the -1 stops a second close, such as the destructor's after a test has
// already closed the master, and makes later reads and writes return at once.
void Pty::close_master()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool Pty::write(const QByteArray &data)
{
    if (m_master < 0) {
        return false;
    }
    const char *p = data.constData();
    qint64 left = data.size();
    QDeadlineTimer deadline(2000);
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, static_cast<size_t>(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // Checked only when a write made no progress, so data that keeps flowing may take longer
        // than the 2000 ms. A false return can follow a partial write.
        if (deadline.hasExpired()) {
            return false;
        }
        pollfd pfd{m_master, POLLOUT, 0};
        poll(&pfd, 1, 10);
    }
    return true;
}

QByteArray Pty::read(int timeout_ms, int want)
{
    QByteArray out;
    if (m_master < 0) {
        return out;
    }
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        char buf[4096];
        // Asks for no more than is still missing, so bytes beyond want stay queued for the next
        // call. With want 5000 and 4096 bytes already in out, room is 904.
        const size_t room = want > 0 ? static_cast<size_t>(qMin<qint64>(want - out.size(), sizeof buf))
                                     : sizeof buf;
        const ssize_t n = ::read(m_master, buf, room);
        if (n > 0) {
            out.append(buf, static_cast<int>(n));
            if (want > 0 && out.size() >= want) {
                return out;
            }
            // Goes straight back to reading without a look at the deadline, so even a timeout of 0
            // collects what is already waiting.
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return out;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            return out;
        }
        // Keep the event loop of the code under test running while waiting.
        const bool pump = QCoreApplication::instance() != nullptr &&
                          QThread::currentThread() == QCoreApplication::instance()->thread();
        if (pump) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        pollfd pfd{m_master, POLLIN, 0};
        // Sleeps in short slices, 5 ms when pumping so that Qt events get their turn, and never
        // beyond the time left: with 3 ms to go it waits 3.
        poll(&pfd, 1, static_cast<int>(qMin<qint64>(left, pump ? 5 : 50)));
    }
}

void Pty::drain(int quiet_ms)
{
    // Without a want, each read lasts the whole quiet_ms, so the loop ends after one full window
    // in which nothing arrived.
    while (!read(quiet_ms).isEmpty()) {
    }
}

// Terminal settings belong to the terminal, not to a descriptor, so m_slave shows what the code
// under test set through its own. If they can't be read, valid stays false.
Pty::LineSettings Pty::line_settings() const
{
    LineSettings s;
    termios t{};
    if (m_slave < 0 || tcgetattr(m_slave, &t) != 0) {
        return s;
    }
    s.valid = true;
    s.input_baud = speed_to_baud(cfgetispeed(&t));
    s.output_baud = speed_to_baud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
    }
    // PARENB says only that parity is on, not whether it is odd or even.
    s.parity = (t.c_cflag & PARENB) != 0;
    s.two_stop_bits = (t.c_cflag & CSTOPB) != 0;
    s.rtscts = (t.c_cflag & CRTSCTS) != 0;
    return s;
}
