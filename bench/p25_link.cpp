// SPDX-License-Identifier: GPL-3.0-or-later
// The P25 client on its worker thread against a fake reflector on 127.0.0.1
// that echoes the poll.
//  - BM_P25_ReceiveLatency: a stream of real IMBE frames, one voice record
//    per 20 ms; for each record the time from its send on the loopback to
//    the moment its frame's samples were written to the audio sink (the
//    client reports the output level right after the write).
//  - BM_P25_TransmitSpacing: one local over of P25_BENCH_SECONDS (default
//    60) seconds; the intervals between the voice records the reflector
//    receives (mean, p99, max) and the drift of the over against 20 ms per
//    record (19 ms, the transmit tick, when no audio paces it).
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <vector>

#include "audio.h"
#include "imbe_vocoder.h"
#include "linkbench.h"
#include "modelink.h"
#include "p25.h"
#include "testenv.h"

namespace {

using linkbench::signal_at;

ModeLinkOptions station()
{
    ModeLinkOptions o;
    o.refname = QStringLiteral("10100");
    o.dmrid = 3120001;
    return o;
}

// The client on a thread of its own, linked by the reflector's echo.
struct Client : ModeLink {
    Client() : ModeLink(Mode::create_mode(QStringLiteral("P25")), station())
    {
        peer.set_script([](const QByteArray &d) {
            return !d.isEmpty() && uint8_t(d[0]) == P25::POLL ? QList<QByteArray>{d}
                                                               : QList<QByteArray>{};
        });
        linked = wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    bool linked = false;
};

void BM_P25_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        // The frames first: the encoder has state of its own only.
        QList<QByteArray> records;
        {
            imbe_vocoder enc;
            uint8_t imbe[IMBE_FRAME_BYTES];
            int16_t pcm[IMBE_FRAME_SAMPLES];
            qint64 pos = 0;
            for (int k = 0; k < n; ++k) {
                for (int16_t &s : pcm) {
                    s = signal_at(pos++);
                }
                enc.encode_4400(pcm, imbe);
                records.append(P25::voice_record(k % P25::CYCLE, imbe, 10100, 10999));
            }
        }
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        std::vector<qint64> written;
        linkbench::record_writes(c, written);
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < records.size(); ++k) {
            linkbench::send_at(c.peer, t, k, 20, records[k], sent);
        }
        testenv::wait_until([&] { return written.size() >= sent.size(); }, 3000);
        c.peer.send(P25::record_template(P25::TERMINATOR));
        linkbench::report_latency(state, linkbench::latencies(sent, written, 1));
    }
}
BENCHMARK(BM_P25_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool is_end(const QByteArray &d)
{
    return d.size() == P25::TERMINATOR_SIZE && uint8_t(d[0]) == P25::TERMINATOR;
}

void BM_P25_TransmitSpacing(benchmark::State &state)
{
    // Voice records only: not the polls, not the terminator. One 20 ms block
    // of audio per record; one 19 ms tick without.
    linkbench::transmit_spacing<Client>(
        state, "P25_BENCH_SECONDS", is_end,
        [](const QByteArray &d) { return d.size() > P25::POLL_SIZE && uint8_t(d[0]) != P25::TERMINATOR; },
        20.0, 19.0);
}
BENCHMARK(BM_P25_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
