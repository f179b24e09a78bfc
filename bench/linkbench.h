// SPDX-License-Identifier: GPL-3.0-or-later
// What the protocol-client benchmarks over the loopback share: the test
// signal, the statistics of a series of times, their report as counters,
// the local over of a given length, and main.
#ifndef CORVANTIS_LINKBENCH_H
#define CORVANTIS_LINKBENCH_H

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio.h"
#include "fakepeer.h"
#include "mode.h"
#include "testenv.h"

namespace linkbench {

inline int16_t signal_at(qint64 i)
{
    const double t = double(i) / 8000.0;
    return static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 300.0 * t) *
                                (0.6 + 0.4 * std::sin(2 * M_PI * 2.0 * t)));
}

struct Stats {
    double mean = 0, p50 = 0, p99 = 0, max = 0;
};

inline Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    for (double x : v) {
        s.mean += x;
    }
    s.mean /= double(v.size());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(std::ceil(0.99 * double(v.size()))) - 1)];
    s.max = v.back();
    return s;
}

// Times on `clock` of the blocks the client writes to the audio sink: it
// reports the output level right after each write.
inline void watch_sink_writes(Mode *mode, QObject *ctx, const QElapsedTimer &clock,
                              std::vector<qint64> &written)
{
    QObject::connect(mode, &Mode::update_output_level, ctx,
                     [&clock, &written](unsigned short) { written.push_back(clock.nsecsElapsed()); });
}

// The arrival times of datagrams, leaving out the last `skip_last` (the
// end of an over).
inline std::vector<qint64> arrivals(const QList<FakePeer::Datagram> &r, int skip_last = 0)
{
    std::vector<qint64> out;
    for (qsizetype i = 0; i + skip_last < r.size(); ++i) {
        out.push_back(r[i].arrival_ns);
    }
    return out;
}

// Per datagram, ms from its send to the write of its first block, each
// datagram carrying `blocks` of them.
inline std::vector<double> latencies(const std::vector<qint64> &sent,
                                     const std::vector<qint64> &written, size_t blocks)
{
    std::vector<double> lat;
    for (size_t k = 0; k < sent.size() && blocks * k < written.size(); ++k) {
        lat.push_back(double(written[blocks * k] - sent[k]) / 1e6);
    }
    return lat;
}

// Receive latencies in ms, one per datagram.
inline void report_latency(benchmark::State &state, const std::vector<double> &lat)
{
    const Stats s = stats(lat);
    state.SetIterationTime(s.mean / 1e3);
    state.counters["mean_ms"] = s.mean;
    state.counters["p50_ms"] = s.p50;
    state.counters["p99_ms"] = s.p99;
    state.counters["max_ms"] = s.max;
    state.counters["datagrams"] = double(lat.size());
    state.counters["pulse_session"] = testenv::have_pulse() ? 1 : 0;
}

// The arrival times (ns) of an over's datagrams: their spacing, and the
// drift of the over against `nominal_ms` per datagram.
inline void report_spacing(benchmark::State &state, const std::vector<qint64> &arrival_ns,
                           double nominal_ms, int seconds)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < arrival_ns.size(); ++i) {
        gaps.push_back(double(arrival_ns[i] - arrival_ns[i - 1]) / 1e6);
    }
    const Stats s = stats(gaps);
    const double span =
        arrival_ns.size() > 1 ? double(arrival_ns.back() - arrival_ns.front()) / 1e6 : 0;
    state.SetIterationTime(s.mean / 1e3);
    state.counters["mean_ms"] = s.mean;
    state.counters["p99_ms"] = s.p99;
    state.counters["max_ms"] = s.max;
    state.counters["datagrams"] = double(arrival_ns.size());
    state.counters["drift_ms"] = span - nominal_ms * double(gaps.size());
    state.counters["nominal_ms"] = nominal_ms;
    state.counters["seconds"] = seconds;
}

// The over's length: the environment variable's seconds, 60 without it.
inline int over_seconds(const char *env)
{
    const int s = qEnvironmentVariableIntValue(env);
    return s > 0 ? s : 60;
}

// A local over of `seconds` on the client's own transmit timer.
inline void run_over(Mode *mode, int seconds)
{
    QMetaObject::invokeMethod(mode, "toggle_tx", Qt::QueuedConnection, Q_ARG(bool, true));
    QElapsedTimer t;
    t.start();
    testenv::wait_until([&] { return t.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    QMetaObject::invokeMethod(mode, "toggle_tx", Qt::QueuedConnection, Q_ARG(bool, false));
}

// A benchmark of one local over of the environment variable's seconds on a
// fresh Client (linked in its constructor, which sets `linked`), the
// microphone fed with the test signal when the session's PulseAudio runs;
// report(client, fed, seconds) then reads what the peer received.
template <typename Client, typename Report>
void over_benchmark(benchmark::State &state, const char *env, Report report)
{
    const int seconds = over_seconds(env);
    for (auto _ : state) {
        testaudio::SourceFeeder feed(signal_at);
        const bool fed = testenv::have_pulse() && feed.start();
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        run_over(c.mode, seconds);
        report(c, fed, seconds);
    }
}

inline int main(int argc, char **argv)
{
    // The client's debug lines would swamp the report.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Mode::MODEINFO>();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

} // namespace linkbench

#endif // CORVANTIS_LINKBENCH_H
