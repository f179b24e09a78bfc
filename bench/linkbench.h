// SPDX-License-Identifier: GPL-3.0-or-later
// What the protocol-client benchmarks over the loopback share: the test
// signal, paced sending and the receive latencies it gives, the statistics
// of a series of times, their report as counters, the local over of a
// given length, and main.
#ifndef CORVANTIS_LINKBENCH_H
#define CORVANTIS_LINKBENCH_H

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "audio.h"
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

// Notes in `written` the time (ns, on the peer's clock) of each block the
// client writes to the audio sink: it reports the output level right after
// each write.
inline void record_writes(ModeLink &c, std::vector<qint64> &written)
{
    QObject::connect(c.mode, &Mode::update_output_level, &c.ctx, [&c, &written](unsigned short) {
        written.push_back(c.peer.clock().nsecsElapsed());
    });
}

// Sends datagram k of a stream k × period_ms after `start`, noting its send
// time on the peer's clock in `sent`.
inline void send_at(FakePeer &peer, const QElapsedTimer &start, int k, int period_ms,
                    const QByteArray &d, std::vector<qint64> &sent)
{
    testenv::wait_until([&] { return start.elapsed() >= qint64(k) * period_ms; }, period_ms + 100);
    sent.push_back(peer.clock().nsecsElapsed());
    peer.send(d);
}

// Per datagram, ms from its send to the write of its first block, each
// datagram carrying `blocks` blocks; datagrams whose block never came are
// left out.
inline std::vector<double> latencies(const std::vector<qint64> &sent,
                                     const std::vector<qint64> &written, int blocks)
{
    std::vector<double> lat;
    for (size_t k = 0; k < sent.size() && k * size_t(blocks) < written.size(); ++k) {
        lat.push_back(double(written[k * size_t(blocks)] - sent[k]) / 1e6);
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

// The transmit benchmark: one local over of `env`'s seconds (60 without it)
// on a fresh Client (a ModeLink with `linked` once the link is up), with the
// session's pipe source fed in real time when there is one, else an over of
// silence on the ticks alone. Once the reflector has the datagram `is_end`
// marks, the spacing and drift of those `counts` takes, against fed_ms or
// unfed_ms per datagram.
template <typename Client>
void transmit_spacing(benchmark::State &state, const char *env,
                      const std::function<bool(const QByteArray &)> &is_end,
                      const std::function<bool(const QByteArray &)> &counts, double fed_ms,
                      double unfed_ms)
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
        if (!fed) {
            c.on_mode([&] { c.mode->input_src_changed(Mode::TTS1, QString()); });
        }
        run_over(c.mode, seconds);
        testenv::wait_until([&] {
            const auto &r = c.peer.received();
            return std::any_of(r.begin(), r.end(),
                               [&](const FakePeer::Datagram &d) { return is_end(d.data); });
        });
        std::vector<qint64> arrivals;
        for (const auto &d : c.peer.received()) {
            if (counts(d.data)) {
                arrivals.push_back(d.arrival_ns);
            }
        }
        report_spacing(state, arrivals, fed ? fed_ms : unfed_ms, seconds);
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
