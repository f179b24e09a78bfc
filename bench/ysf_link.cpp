// SPDX-License-Identifier: GPL-3.0-or-later
// The System Fusion client on its worker thread against a fake YSF reflector
// on 127.0.0.1.
//  - BM_YSF_ReceiveLatency: a V/D mode 2 stream of real AMBE+2 frames, one
//    datagram (five frames) per 100 ms; for each datagram the time from its
//    send on the loopback to the moment its first frame's samples were
//    written to the audio sink.
//  - BM_YSF_TransmitSpacing: one local over of YSF_BENCH_SECONDS (default 60)
//    seconds; the intervals between the datagrams the reflector receives
//    (mean, p99, max) and the drift of the over against 100 ms per datagram.
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <vector>

#include "audio.h"
#include "linkbench.h"
#include "md380.h"
#include "modelink.h"
#include "testenv.h"
#include "ysf.h"
#include "ysfstream.h"

namespace {

using linkbench::signal_at;

struct Client : ModeLink {
    Client() : ModeLink(Mode::create_mode(QStringLiteral("YSF")))
    {
        linked = link("YSFP", "YSFPREFLECTOR ");
    }
    bool linked = false;
};

void BM_YSF_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        // The stream's frames, coded before the clock starts.
        QList<QByteArray> frames;
        frames.append(ysfstream::csd_frame(0, "CQCQCQ    AB1CDE    ", "AB1CDE    AB1CDE    "));
        qint64 pos = 0;
        for (int k = 0; k < n; ++k) {
            QList<QByteArray> ambe;
            for (int f = 0; f < 5; ++f) {
                int16_t pcm[160];
                for (int16_t &s : pcm) {
                    s = signal_at(pos++);
                }
                QByteArray a(7, '\0');
                md380_encode(reinterpret_cast<uint8_t *>(a.data()), pcm);
                ambe.append(a);
            }
            frames.append(ysfstream::vd2_frame(uint8_t(k % 7), "AB1CDE    ", ambe));
        }
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        std::vector<qint64> written;
        linkbench::record_writes(c, written);
        c.peer.send(ysfstream::ysfd("GW1", "AB1CDE", frames.first()));
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            linkbench::send_at(c.peer, t, k, 100, ysfstream::ysfd("GW1", "AB1CDE", frames[k + 1]), sent);
        }
        c.peer.send(ysfstream::ysfd("GW1", "AB1CDE",
                                    ysfstream::csd_frame(2, "CQCQCQ    AB1CDE    ",
                                                         "AB1CDE    AB1CDE    ")));
        testenv::wait_until([&] { return written.size() >= size_t(5 * n); }, 5000);
        linkbench::report_latency(state, linkbench::latencies(sent, written, 5));
    }
}
BENCHMARK(BM_YSF_ReceiveLatency)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The terminator: byte 34 carries the end flag in its low bit.
bool is_end(const QByteArray &d)
{
    return d.startsWith("YSFD") && d.size() > 34 && (uint8_t(d.at(34)) & 1);
}

void BM_YSF_TransmitSpacing(benchmark::State &state)
{
    // Five 20 ms blocks of audio per datagram; five 19 ms ticks without.
    linkbench::transmit_spacing<Client>(
        state, "YSF_BENCH_SECONDS", is_end,
        [](const QByteArray &d) { return d.startsWith("YSFD") && !is_end(d); }, 100.0, 95.0);
}
BENCHMARK(BM_YSF_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
