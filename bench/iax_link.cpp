// SPDX-License-Identifier: GPL-3.0-or-later
// The IAX2 client on its worker thread against the fake IAX2 server on
// 127.0.0.1, the call up with a private node.
//  - BM_IAX_ReceiveLatency: mini frames of mu-law, one per 20 ms; for each
//    the time from its send on the loopback to the moment its samples were
//    written to the audio sink (the client reports the output level right
//    after the write). Playback holds one frame back by design (it waits
//    until more than 160 samples are queued), which the figure includes.
//  - BM_IAX_TransmitSpacing: IAX_BENCH_SECONDS (default 60) of capture from
//    the session's pipe source; the intervals between the mini frames the
//    server receives (mean, p99, max) and their drift against the 19 ms
//    tick, the mean bytes a frame carries and the drift of the audio they
//    carry against the clock.
// Run it inside tools/test-session.sh: without the private PulseAudio
// there is no capture, and the client sends no voice.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

#include "audio.h"
#include "fakeiax.h"
#include "iax.h"
#include "iax_frame.h"
#include "linkbench.h"
#include "modelink.h"
#include "testenv.h"

namespace {

using linkbench::signal_at;

IAX *private_client()
{
    auto *c = new IAX;
    const FakeIax::Options o;
    c->set_iax_params(o.user, o.password, QString(), o.node, QStringLiteral("127.0.0.1"), 0);
    return c;
}

struct Client : ModeLink {
    Client() : ModeLink(private_client()), server(peer)
    {
        linked = wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    FakeIax server;
    bool linked = false;
};

void BM_IAX_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        Client c;
        if (!c.linked) {
            state.SkipWithError("no call");
            return;
        }
        std::vector<qint64> written;
        linkbench::record_writes(c, written);
        std::vector<qint64> sent;
        qint64 pos = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            QByteArray ulaw;
            for (int i = 0; i < IAX::SAMPLES; ++i) {
                ulaw += char(ulaw_encode(signal_at(pos++)));
            }
            testenv::wait_until([&] { return t.elapsed() >= k * 20; }, 100);
            sent.push_back(c.peer.clock().nsecsElapsed());
            c.server.voice_mini(ulaw);
        }
        // The last frame stays queued: playback waits for more than one.
        testenv::wait_until([&] { return written.size() >= size_t(n - 1); }, 3000);
        linkbench::report_latency(state, linkbench::latencies(sent, written, 1));
    }
}
BENCHMARK(BM_IAX_ReceiveLatency)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IAX_TransmitSpacing(benchmark::State &state)
{
    const int seconds = linkbench::over_seconds("IAX_BENCH_SECONDS");
    for (auto _ : state) {
        testaudio::SourceFeeder feed(signal_at);
        if (!testaudio::available() || !feed.start()) {
            state.SkipWithError("needs the test session's PulseAudio for capture");
            return;
        }
        Client c;
        if (!c.linked) {
            state.SkipWithError("no call");
            return;
        }
        // The node's first voice frame starts the client's transmit tick.
        c.server.voice_full(QByteArray(IAX::SAMPLES, '\xff'));
        QElapsedTimer t;
        t.start();
        testenv::wait_until([&] { return t.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
        std::vector<qint64> arrivals;
        qint64 samples = 0;
        qint64 last_samples = 0;
        for (const auto &d : c.peer.received()) {
            if (!iaxframe::is_full(d.data)) {
                arrivals.push_back(d.arrival_ns);
                last_samples = d.data.size() - iaxframe::MINI_HEADER;
                samples += last_samples;
            }
        }
        // One frame per 19 ms tick, each with the samples captured by then.
        linkbench::report_spacing(state, arrivals, double(IAX::TICK_MS), seconds);
        if (arrivals.size() > 1) {
            const double span_ms = double(arrivals.back() - arrivals.front()) / 1e6;
            state.counters["mean_bytes"] = double(samples) / double(arrivals.size());
            // The audio against the clock: what the frames before the last
            // carried (8 samples a millisecond) minus the time they took.
            state.counters["audio_drift_ms"] = double(samples - last_samples) / 8.0 - span_ms;
        }
    }
}
BENCHMARK(BM_IAX_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
