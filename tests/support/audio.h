// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the private PulseAudio server of the test session: record what
// reaches the null sink (through its monitor, with parec) and feed the pipe
// source with a generated signal at the real-time rate.
#ifndef CORVANTIS_TEST_AUDIO_H
#define CORVANTIS_TEST_AUDIO_H

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QVector>

#include <cstdint>
#include <functional>

class QTimer;

namespace testaudio {

// The test runs without a reachable sound server on purpose (the "no
// device" variants of the audio suites set CORVANTIS_EXPECT_NO_AUDIO).
bool no_audio_expected();
// The session's PulseAudio runs and the test is to use it.
bool available();

// Name of the session's null sink and of the pipe source.
inline const char *sink_name() { return "corvantis_sink"; }
inline const char *source_name() { return "corvantis_source"; }

// Records the null sink's monitor as 8000 Hz mono s16le.
class SinkRecorder : public QObject
{
    Q_OBJECT
public:
    ~SinkRecorder() override;
    // Starts parec and waits until it records; false when it could not start.
    bool start();
    // Stops the recording and returns every sample received.
    QVector<int16_t> stop();
    qsizetype samples() const { return m_data.size() / 2; }
    // Of those, the samples that are not zero (what played, without the
    // sink's silence).
    qsizetype nonzero_samples() const;
    // The tail of playback reaches the monitor late: waits (up to `ms`) until
    // `nonzero` samples that are not zero have arrived, then stops and
    // returns what played without the zeros. A short recording only costs
    // the wait; the caller's comparison decides.
    QVector<int16_t> stop_when_played(qsizetype nonzero, int ms = 5000);

private:
    QProcess m_proc;
    QByteArray m_data;
};

// Writes sample(i), i = 0, 1, 2 ..., into the pipe source's FIFO, keeping
// `lead_ms` ahead of real time, from the event loop of the calling thread.
class SourceFeeder : public QObject
{
    Q_OBJECT
public:
    explicit SourceFeeder(std::function<int16_t(qint64)> sample, int lead_ms = 300);
    ~SourceFeeder() override;
    bool start();
    void stop();
    qint64 written() const { return m_written; }

private slots:
    void feed();

private:
    std::function<int16_t(qint64)> m_sample;
    int m_lead_ms;
    int m_fd = -1;
    qint64 m_written = 0;
    QElapsedTimer m_clock;
    QTimer *m_timer = nullptr;
};

// Runs `decode` in a forked child on a buffer of `samples` samples and
// returns what it wrote, handed back through a pipe (empty on failure).
// The codecs keep process-wide state (random sequences, flags): a child
// forked at the right moment decodes from the state the client will start
// from, and leaves the parent's untouched.
QVector<int16_t> decode_in_child(qsizetype samples, const std::function<void(int16_t *)> &decode);

// The samples of `v` without its zero samples: playback underruns and the
// sink's idle time insert zeros, which this comparison ignores.
QVector<int16_t> without_zeros(const QVector<int16_t> &v);

// True when `played` is one unbroken run of `expected` that begins within
// `head_loss` samples of its start (a new stream's first milliseconds may
// not reach the monitor) and ends within `tail_loss` samples of its end
// (stopping playback drops what is buffered). Both without zeros. Reports
// the first difference on the warning output.
bool played_in_order(const QVector<int16_t> &played, const QVector<int16_t> &expected,
                     int head_loss = 400, int tail_loss = 1600);

} // namespace testaudio

#endif // CORVANTIS_TEST_AUDIO_H
