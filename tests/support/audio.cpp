// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv.h"

namespace testaudio {

// Records what the null sink plays by collecting raw samples from a parec child process, feeds the
// pipe source from a timer, and compares recorded audio with expected audio. Both classes rely on
// the event loop: SinkRecorder gathers bytes when QProcess signals them, and SourceFeeder tops up
// the pipe on each timer tick. A recorder has to be started before stop_when_played, whose
// zero-free result can go to played_in_order together with samples from decode_in_child, once
// those have been through without_zeros.
bool no_audio_expected()
{
    return qEnvironmentVariableIntValue("CORVANTIS_EXPECT_NO_AUDIO") != 0;
}

bool available()
{
    return testenv::have_pulse() && !no_audio_expected();
}

SinkRecorder::~SinkRecorder()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
}

bool SinkRecorder::start()
{
    m_data.clear();
    connect(&m_proc, &QProcess::readyReadStandardOutput, this,
            [this] { m_data.append(m_proc.readAllStandardOutput()); });
    m_proc.start(QStringLiteral("parec"),
                 {QStringLiteral("--device=%1.monitor").arg(sink_name()), QStringLiteral("--raw"),
                  QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                  QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    if (!m_proc.waitForStarted(3000)) {
        return false;
    }
    // Recording has begun once the first bytes of the monitor's silence arrive.
    return testenv::wait_until([this] { return !m_data.isEmpty(); }, 3000);
}

QVector<int16_t> SinkRecorder::stop()
{
    m_proc.terminate();
    m_proc.waitForFinished(3000);
    // Picks up output the readyRead handler has not moved yet. Reading drains the process buffer,
    // so no byte is appended twice.
    m_data.append(m_proc.readAllStandardOutput());
    QVector<int16_t> out(m_data.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Going through uint8_t stops a negative char from filling the high bits with ones. Bytes
        // 0xfe 0xff give lo 254 and hi 255, so 0xfffe, which is sample -2. An odd last byte has
        // been left out by the halved size.
        const auto lo = static_cast<uint8_t>(m_data.at(2 * i));
        const auto hi = static_cast<uint8_t>(m_data.at(2 * i + 1));
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return out;
}

QVector<int16_t> SinkRecorder::stop_when_played(qsizetype nonzero, int ms)
{
    testenv::wait_until([&] { return nonzero_samples() >= nonzero; }, ms);
    return without_zeros(stop());
}

qsizetype SinkRecorder::nonzero_samples() const
{
    qsizetype n = 0;
    // Works on raw bytes, so a sample such as 0x0100 counts although its low byte is zero. The i +
    // 1 bound skips a sample of which just one byte has arrived.
    for (qsizetype i = 0; i + 1 < m_data.size(); i += 2) {
        n += (m_data.at(i) != 0 || m_data.at(i + 1) != 0) ? 1 : 0;
    }
    return n;
}

SourceFeeder::SourceFeeder(std::function<int16_t(qint64)> sample, int lead_ms)
    : m_sample(std::move(sample)), m_lead_ms(lead_ms)
{
}

SourceFeeder::~SourceFeeder()
{
    stop();
}

bool SourceFeeder::start()
{
    const QByteArray path = qgetenv("CORVANTIS_PULSE_SOURCE_FIFO");
    if (path.isEmpty()) {
        return false;
    }
    // Read-write keeps the open from blocking and never sees "no reader".
    m_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
    if (m_fd < 0) {
        return false;
    }
    // The source stops reading its pipe while nobody records, so an earlier
    // feeder's unread samples may still wait there: drop them first.
    char junk[4096];
    // Ends when the empty pipe makes the non-blocking read fail. Without O_NONBLOCK this would
    // hang, because the descriptor is itself a writer and end of file would not come.
    while (::read(m_fd, junk, sizeof junk) > 0) {
    }
    m_clock.start();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &SourceFeeder::feed);
    m_timer->start(10);
    // Writes the lead at once instead of after the first tick: with 300 ms that is about 2400
    // samples.
    feed();
    return true;
}

void SourceFeeder::stop()
{
    if (m_timer) {
        m_timer->stop();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SourceFeeder::feed()
{
    // 8000 Hz is 8 samples per millisecond, so 10 ms after the start with a lead of 300 ms the
    // target is 310 * 8 = 2480 samples in total.
    const qint64 target = (m_clock.elapsed() + m_lead_ms) * 8;
    while (m_fd >= 0 && m_written < target) {
        int16_t block[160];
        const qint64 n = qMin<qint64>(160, target - m_written);
        for (qint64 i = 0; i < n; ++i) {
            // The index counts from the start of the feed. When the write below fails, m_written
            // stays put and the next tick asks for the same indices again, so the generator should
            // depend on the index alone.
            block[i] = m_sample(m_written + i);
        }
        const ssize_t w = ::write(m_fd, block, static_cast<size_t>(n) * 2);
        if (w <= 0) {
            return; // pipe full: try again on the next tick
        }
        // A partial write of an odd byte count cannot happen for a pipe below
        // PIPE_BUF; count whole samples only.
        m_written += w / 2;
    }
}

QVector<int16_t> without_zeros(const QVector<int16_t> &v)
{
    QVector<int16_t> out;
    out.reserve(v.size());
    for (int16_t s : v) {
        if (s != 0) {
            out.append(s);
        }
    }
    return out;
}

QVector<int16_t> decode_in_child(qsizetype samples, const std::function<void(int16_t *)> &decode)
{
    QVector<int16_t> out(samples);
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        decode(out.data());
        const char *b = reinterpret_cast<const char *>(out.constData());
        size_t left = size_t(out.size()) * 2;
        while (left > 0) {
            const ssize_t w = write(fds[1], b, left);
            if (w <= 0) {
                _exit(1);
            }
            b += w;
            left -= size_t(w);
        }
        // _exit skips the destructors and exit handlers inherited from the parent, which would
        // otherwise run a second time in the child.
        _exit(0);
    }
    // The parent must give up its write end, or the read below would wait forever if the child
    // died before writing everything.
    close(fds[1]);
    char *b = reinterpret_cast<char *>(out.data());
    size_t left = size_t(out.size()) * 2;
    while (pid > 0 && left > 0) {
        const ssize_t r = read(fds[0], b, left);
        if (r <= 0) {
            break;
        }
        b += r;
        left -= size_t(r);
    }
    close(fds[0]);
    int status = 0;
    // The failed fork is tested first because waitpid with -1 would wait for some other child. A
    // child that stopped early is still reaped here.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || left != 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    return out;
}

bool played_in_order(const QVector<int16_t> &played, const QVector<int16_t> &expected,
                     int head_loss, int tail_loss)
{
    const qsizetype probe = 32;
    if (played.size() < probe) {
        qWarning("played_in_order: only %lld samples played", static_cast<long long>(played.size()));
        return false;
    }
    qsizetype start = -1;
    // Looks for the smallest offset at which the first 32 played samples match, and that offset
    // fixes the alignment for the rest of the comparison.
    for (qsizetype o = 0; o <= head_loss && o + probe <= expected.size(); ++o) {
        if (std::equal(played.begin(), played.begin() + probe, expected.begin() + o)) {
            start = o;
            break;
        }
    }
    if (start < 0) {
        qWarning("played_in_order: the first played samples are not the start of the expected ones");
        return false;
    }
    const qsizetype n = qMin(played.size(), expected.size() - start);
    for (qsizetype i = 0; i < n; ++i) {
        if (played[i] != expected[start + i]) {
            qWarning("played_in_order: sample %lld is %d, expected %d", static_cast<long long>(i),
                     played[i], expected[start + i]);
            return false;
        }
    }
    if (played.size() > n) {
        qWarning("played_in_order: %lld samples more than expected",
                 static_cast<long long>(played.size() - n));
        return false;
    }
    // With 8000 expected samples, a start of 100 and 6500 played, the run ends at 6600, past the
    // limit of 8000 - 1600 = 6400, and passes.
    if (start + n < expected.size() - tail_loss) {
        qWarning("played_in_order: played %lld of %lld samples", static_cast<long long>(n),
                 static_cast<long long>(expected.size()));
        return false;
    }
    return true;
}


} // namespace testaudio
