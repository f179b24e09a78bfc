// SPDX-License-Identifier: GPL-3.0-or-later
// The DPlus client on its worker thread against a fake reflector on a
// loopback address of its own (link on a system-chosen port, login on
// 20001).
//  - BM_REF_ReceiveLatency: a stream of software-vocoder frames, one voice
//    datagram per 20 ms; for each datagram the time from its send on the
//    loopback to the moment its samples were written to the audio sink
//    (the client reports the output level right after the write).
//  - BM_REF_TransmitSpacing: one local over of REF_BENCH_SECONDS (default
//    60) seconds; the intervals between the voice datagrams the reflector
//    receives (mean, p99, max) and the drift of the over against the
//    nominal period.
// The software vocoder's encode and decode time per frame is bench_ambe's.
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio.h"
#include "linkbench.h"
#include "fakepeer.h"
#include "modelink.h"
#include "ref.h"
#include "testenv.h"
#include "vocoder_plugin.h"

namespace {

using linkbench::signal_at;

ModeLinkOptions options(const QHostAddress &host)
{
    ModeLinkOptions o;
    o.refname = QStringLiteral("REF001");
    o.module = 'C';
    o.host = host;
    return o;
}

// The reflector's login side, made before the client that logs in there.
struct LoginPeer {
    std::unique_ptr<FakePeer> login = FakePeer::on_free_loopback(REF::LOGIN_PORT);
    QHostAddress where() const { return login ? login->address() : QHostAddress(); }
};

// The client on a thread of its own, linked and logged in.
struct Client : LoginPeer, ModeLink {
    Client() : ModeLink(new REF, options(where()))
    {
        if (!login) {
            return;
        }
        peer.reply_to(REF::link_datagram(true), REF::link_datagram(true));
        login->reply_to(QByteArray("\x1c\xc0\x04\x00", 4), QByteArray("\x08\xc0\x04\x00OKRW", 8));
        linked = wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; });
    }
    bool linked = false;
};

void BM_REF_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        std::vector<qint64> written;
        linkbench::watch_sink_writes(c.mode, &c.ctx, c.peer.clock(), written);
        const quint16 sid = 0x5151;
        const QByteArray fields = DStar::header_fields("REF001 C", "REF001 G", "CQCQCQ", "K1ABC");
        c.peer.send(REF::header_datagram(sid, DStar::radio_header(QByteArray(3, '\0'), fields)));
        VocoderPlugin enc;
        std::vector<qint64> sent;
        qint64 pos = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            int16_t pcm[160];
            for (int16_t &s : pcm) {
                s = signal_at(pos++);
            }
            uint8_t ambe[9] = {};
            enc.encode_2400x1200(pcm, ambe);
            const QByteArray d = REF::voice_datagram(sid, quint8(k % 21), ambe,
                                                     DStar::slow_data(k % 21, QByteArray(20, ' ')));
            testenv::wait_until([&] { return t.elapsed() >= k * 20; }, 100);
            sent.push_back(c.peer.clock().nsecsElapsed());
            c.peer.send(d);
        }
        c.peer.send(REF::end_datagram(sid, quint8(n % 21)));
        testenv::wait_until([&] { return written.size() >= size_t(n); }, 3000);
        linkbench::report_latency(state, linkbench::latencies(sent, written, 1));
    }
}
BENCHMARK(BM_REF_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_REF_TransmitSpacing(benchmark::State &state)
{
    linkbench::over_benchmark<Client>(
        state, "REF_BENCH_SECONDS", [&state](Client &c, bool fed, int seconds) {
        const QByteArray end_size(1, char(REF::END_DATAGRAM_SIZE));
        testenv::wait_until([&] { return c.peer.count(end_size) > 0; });
        // The voice datagrams (their first byte is their size).
        const auto r = c.peer.received(QByteArray(1, char(REF::VOICE_DATAGRAM_SIZE)));
        // 19 ms per tick without audio, 20 ms (the audio captured) with it.
        linkbench::report_spacing(state, linkbench::arrivals(r), fed ? 20.0 : 19.0, seconds);
    });
}
BENCHMARK(BM_REF_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
