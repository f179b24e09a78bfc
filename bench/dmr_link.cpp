// SPDX-License-Identifier: GPL-3.0-or-later
// The DMR client on its worker thread against a fake master on 127.0.0.1,
// logged in.
//  - BM_DMR_ReceiveLatency: a voice stream of AMBE+2 frames, one DMRD burst
//    per 60 ms; for each burst the time from its send on the loopback to the
//    moment its first frame's samples were written to the audio sink (the
//    client reports the output level right after each write).
//  - BM_DMR_TransmitSpacing: one local over of DMR_BENCH_SECONDS (default
//    60) seconds; the intervals between the DMRD datagrams the master
//    receives (mean, p99, max) and the drift of the over against 60 ms per
//    datagram (57 ms without an audio server: three 19 ms ticks).
//  - BM_DMR_ModemRelay: a stream of DMR_BENCH_SECONDS from the master with
//    an MMDVM modem (a fake one on a pseudo-terminal): the spacing and drift
//    of the 37-byte frames the modem receives, against 60 ms.
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <vector>

#include "audio.h"
#include "dmrtest.h"
#include "fakedevices.h"
#include "linkbench.h"

namespace {

using linkbench::signal_at;

struct Client : dmrtest::Link {
    explicit Client(const QString &modem = QString()) : Link(dmrtest::Station(), modem) {}
    bool up(const FakeModem *m = nullptr)
    {
        return (!m || testenv::wait_until([&] { return m->configured(); })) && login();
    }
};

// The master's stream: its header, then voice bursts of frames of the
// bench signal.
QByteArray stream_burst(int k, const QList<QByteArray> &frames)
{
    if (k == 0) {
        return dmrtest::dmrd(0, 1001, 91, 77, 0xA1, 0x5151, QByteArray(33, '\0'));
    }
    const int p = (k - 1) % 6;
    return dmrtest::dmrd(uint8_t(k), 1001, 91, 77, uint8_t(0x80 | (p == 0 ? 0x10 : p)), 0x5151,
                         dmrtest::voice_burst(frames[(k - 1) % frames.size()]));
}

void BM_DMR_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QList<QByteArray> frames = dmrtest::encode_bursts(n, signal_at);
    for (auto _ : state) {
        Client c;
        if (!c.up()) {
            state.SkipWithError("no login");
            return;
        }
        std::vector<qint64> written;
        linkbench::record_writes(c, written);
        // The header plays nothing: the voice bursts are datagrams 1 .. n.
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k <= n; ++k) {
            linkbench::send_at(c.peer, t, k, 60, stream_burst(k, frames), sent);
        }
        sent.erase(sent.begin());
        testenv::wait_until([&] { return written.size() >= size_t(3 * n); }, 3000);
        linkbench::report_latency(state, linkbench::latencies(sent, written, 3));
    }
}
BENCHMARK(BM_DMR_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DMR_TransmitSpacing(benchmark::State &state)
{
    const int seconds = linkbench::over_seconds("DMR_BENCH_SECONDS");
    for (auto _ : state) {
        testaudio::SourceFeeder feed(signal_at);
        const bool fed = testenv::have_pulse() && feed.start();
        Client c;
        if (!c.up()) {
            state.SkipWithError("no login");
            return;
        }
        linkbench::run_over(c.mode, seconds);
        testenv::wait_until([&] {
            const auto r = c.peer.received("DMRD");
            return !r.isEmpty() && uint8_t(r.last().data[15]) == 0xA2;
        });
        const auto r = c.peer.received("DMRD");
        std::vector<qint64> arrivals;
        for (qsizetype i = 0; i + 1 < r.size(); ++i) { // the terminator follows the release
            arrivals.push_back(r[i].arrival_ns);
        }
        linkbench::report_spacing(state, arrivals, fed ? 60.0 : 57.0, seconds);
    }
}
BENCHMARK(BM_DMR_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DMR_ModemRelay(benchmark::State &state)
{
    const int seconds = linkbench::over_seconds("DMR_BENCH_SECONDS");
    const int n = seconds * 1000 / 60;
    const QList<QByteArray> frames = dmrtest::encode_bursts(60, signal_at);
    for (auto _ : state) {
        FakeModem modem;
        Client c(modem.port());
        if (!c.up(&modem)) {
            state.SkipWithError("no login");
            return;
        }
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            linkbench::send_at(c.peer, t, k, 60, stream_burst(k, frames), sent);
        }
        modem.wait_frames(0x1A, n - 1, 10000);
        std::vector<qint64> arrivals;
        for (const auto &f : modem.frames(0x1A)) {
            arrivals.push_back(f.arrival_ns);
        }
        linkbench::report_spacing(state, arrivals, 60.0, seconds);
    }
}
BENCHMARK(BM_DMR_ModemRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
