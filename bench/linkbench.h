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
#include <functional>
#include <vector>

#include "mode.h"
#include "modelink.h"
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

// Sends `datagrams` from the fake peer, one per `period_ms`, and returns for
// each the time in ms from its send on the loopback to the moment the
// first of its `frames` codec frames was written to the audio sink (the
// client reports the output level right after each write).
inline std::vector<double> paced_latency(ModeLink &c, const QList<QByteArray> &datagrams,
                                         int period_ms, int frames)
{
    std::vector<qint64> written;
    const auto conn = QObject::connect(c.mode, &Mode::update_output_level, &c.ctx,
                                       [&](unsigned short) {
                                           written.push_back(c.peer.clock().nsecsElapsed());
                                       });
    std::vector<qint64> sent;
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < datagrams.size(); ++k) {
        testenv::wait_until([&] { return t.elapsed() >= k * period_ms; }, period_ms + 60);
        sent.push_back(c.peer.clock().nsecsElapsed());
        c.peer.send(datagrams[k]);
    }
    const size_t n = sent.size();
    testenv::wait_until([&] { return written.size() >= size_t(frames) * n; }, 3000);
    QObject::disconnect(conn);
    std::vector<double> lat;
    for (size_t k = 0; k < n && size_t(frames) * k < written.size(); ++k) {
        lat.push_back(double(written[size_t(frames) * k] - sent[k]) / 1e6);
    }
    return lat;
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

// A local over of `seconds` on the client, then, once the peer has the
// datagram that ends it, the arrival times (ns) of the voice datagrams.
inline std::vector<qint64> over_arrivals(ModeLink &c, int seconds,
                                         const std::function<bool(const QByteArray &)> &is_end,
                                         const std::function<bool(const QByteArray &)> &is_voice)
{
    run_over(c.mode, seconds);
    testenv::wait_until([&] {
        const auto &r = c.peer.received();
        return std::any_of(r.begin(), r.end(), [&](const auto &d) { return is_end(d.data); });
    });
    std::vector<qint64> out;
    for (const auto &d : c.peer.received()) {
        if (is_voice(d.data)) {
            out.push_back(d.arrival_ns);
        }
    }
    return out;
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
