// SPDX-License-Identifier: GPL-3.0-or-later
// The NXDN client on its worker thread against a fake reflector on 127.0.0.1.
//  - BM_NXDN_ReceiveLatency: a header, then a stream of voice datagrams of
//    real AMBE+2 frames (four each), one per 80 ms; for each voice datagram
//    the time from its send on the loopback to the moment its first frame's
//    samples were written to the audio sink (the client reports the output
//    level right after the write).
//  - BM_NXDN_TransmitSpacing: one local over of NXDN_BENCH_SECONDS (default
//    60) seconds; the intervals between the datagrams the reflector receives
//    before the end frame (mean, p99, max) and the drift of the over against
//    80 ms per datagram.
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <vector>

#include "audio.h"
#include "linkbench.h"
#include "md380.h"
#include "modelink.h"
#include "nxdn.h"
#include "testenv.h"

namespace {

using linkbench::signal_at;

constexpr quint16 TALKGROUP = 20;
constexpr quint16 SOURCE = 3120; // the other station

ModeLinkOptions options()
{
    ModeLinkOptions o;
    o.refname = QString::number(TALKGROUP);
    o.nxdnid = 4321;
    return o;
}

// The client on a thread of its own, linked to a reflector that echoes polls.
struct Client : ModeLink {
    Client() : ModeLink(Mode::create_mode(QStringLiteral("NXDN")), options())
    {
        linked = link("NXDNP", QByteArray(NXDN::POLL_SIZE, 'r'));
    }
    bool linked = false;
};

void BM_NXDN_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        // The voice datagrams, encoded before the clock starts.
        std::vector<QByteArray> voice;
        qint64 pos = 0;
        for (int k = 0; k < n; ++k) {
            uint8_t frames[NXDN::PAYLOAD_SIZE];
            for (int f = 0; f < NXDN::AMBE_FRAMES; ++f) {
                int16_t pcm[160];
                for (int16_t &s : pcm) {
                    s = signal_at(pos++);
                }
                md380_encode(frames + NXDN::AMBE_SIZE * f, pcm);
            }
            voice.push_back(NXDN::get_frame(SOURCE, TALKGROUP, quint16(k + 1), false, frames));
        }
        std::vector<qint64> written;
        linkbench::record_writes(c, written);
        c.peer.send(NXDN::get_frame(SOURCE, TALKGROUP, 0, false, nullptr));
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            linkbench::send_at(c.peer, t, k, 80, voice[size_t(k)], sent);
        }
        c.peer.send(NXDN::get_eot(SOURCE, TALKGROUP));
        testenv::wait_until([&] { return written.size() >= size_t(NXDN::AMBE_FRAMES * n); }, 3000);
        linkbench::report_latency(state, linkbench::latencies(sent, written, NXDN::AMBE_FRAMES));
    }
}
BENCHMARK(BM_NXDN_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

bool is_end(const QByteArray &d)
{
    return d.startsWith("NXDND") && d.size() == NXDN::FRAME_SIZE &&
           (uint8_t(d.at(NXDN::FLAGS_AT)) & NXDN::FLAG_TX_REL);
}

void BM_NXDN_TransmitSpacing(benchmark::State &state)
{
    // Four 20 ms blocks of audio per datagram; four 19 ms ticks without.
    linkbench::transmit_spacing<Client>(
        state, "NXDN_BENCH_SECONDS", is_end,
        [](const QByteArray &d) { return d.startsWith("NXDND") && !is_end(d); }, 80.0, 76.0);
}
BENCHMARK(BM_NXDN_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
