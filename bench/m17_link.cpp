// SPDX-License-Identifier: GPL-3.0-or-later
// The M17 client on its worker thread against a fake reflector on 127.0.0.1.
//  - BM_M17_ReceiveLatency: a 3200 bit/s stream of real Codec 2 frames, one
//    datagram per 40 ms; for each datagram the time from its send on the
//    loopback to the moment its first frame's samples were written to the
//    audio sink (the client reports the output level right after the write).
//  - BM_M17_TransmitSpacing: one local over of M17_BENCH_SECONDS (default 60)
//    seconds; the intervals between the datagrams the reflector receives
//    (mean, p99, max) and the drift of the over against the nominal period.
//  - BM_M17_ModemRelay/3200 and /1600: a stream of M17_BENCH_SECONDS from the
//    reflector with an MMDVM modem (a fake one on a pseudo-terminal): the
//    time from each datagram's send to its stream frame reaching the modem
//    (lat_*), and the spacing and drift of the modem's stream frames.
//  - BM_M17_DirectOverSpacing: a local over in modem-only operation; the
//    spacing and drift of the stream frames the modem receives.
// Run it inside tools/test-session.sh to go through the private PulseAudio
// (the microphone is then the session's pipe source, fed in real time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <codec2/codec2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio.h"
#include "fakedevices.h"
#include "linkbench.h"
#include "fakepeer.h"
#include "m17.h"
#include "modelink.h"
#include "testenv.h"

namespace {

using linkbench::signal_at;

ModeLinkOptions with_modem(const QString &port, bool direct)
{
    ModeLinkOptions o;
    o.modem = port;
    o.mmdvm_direct = direct;
    return o;
}

// The client on a thread of its own, linked to the fake reflector, or with
// a modem, or on the modem alone.
struct Client : ModeLink {
    Client() : ModeLink(Mode::create_mode(QStringLiteral("M17"))) { linked = link("CONN", "ACKN"); }
    Client(const FakeModem &m, bool direct)
        : ModeLink(Mode::create_mode(QStringLiteral("M17")), with_modem(m.port(), direct))
    {
        linked = testenv::wait_until([&] { return m.configured(); }) &&
                 (direct ? wait_update([](const Mode::MODEINFO &i) { return i.status == Mode::Connected; })
                         : link("CONN", "ACKN"));
    }
    bool linked = false;
};

// Arrival times of the modem's frames of one command.
std::vector<qint64> modem_arrivals(const FakeModem &m, uint8_t command)
{
    std::vector<qint64> out;
    for (const auto &f : m.frames(command)) {
        out.push_back(f.arrival_ns);
    }
    return out;
}

QByteArray be16(uint16_t v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xff));
}

void BM_M17_ReceiveLatency(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        // Each level report follows one frame written to the sink; with two
        // frames per datagram, report 2k belongs to datagram k.
        std::vector<qint64> written;
        linkbench::watch_sink_writes(c.mode, &c.ctx, c.peer.clock(), written);
        CODEC2 *enc = codec2_create(CODEC2_MODE_3200);
        std::vector<qint64> sent;
        const QByteArray ref = QByteArray::fromHex("06096af9baed");
        const QByteArray src = QByteArray::fromHex("1202bccecaed");
        qint64 pos = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            QByteArray payload(16, '\0');
            short pcm[160];
            for (int f = 0; f < 2; ++f) {
                for (short &s : pcm) {
                    s = signal_at(pos++);
                }
                codec2_encode(enc, reinterpret_cast<unsigned char *>(payload.data()) + 8 * f, pcm);
            }
            const uint16_t fn = uint16_t(k | (k == n - 1 ? 0x8000 : 0));
            QByteArray d = "M17 " + be16(0x5151) + ref + src + be16(0x0005) +
                           QByteArray(14, '\0') + be16(fn) + payload;
            d += be16(M17::createCRC16(reinterpret_cast<const uint8_t *>(d.constData()) + 6, 28));
            testenv::wait_until([&] { return t.elapsed() >= k * 40; }, 100);
            sent.push_back(c.peer.clock().nsecsElapsed());
            c.peer.send(d);
        }
        testenv::wait_until([&] { return written.size() >= size_t(2 * n); }, 3000);
        codec2_destroy(enc);
        linkbench::report_latency(state, linkbench::latencies(sent, written, 2));
    }
}
BENCHMARK(BM_M17_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_M17_TransmitSpacing(benchmark::State &state)
{
    linkbench::over_benchmark<Client>(
        state, "M17_BENCH_SECONDS", [&state](Client &c, bool fed, int seconds) {
        testenv::wait_until([&] {
            const auto r = c.peer.received("M17 ");
            return !r.isEmpty() && (uint8_t(r.last().data[34]) & 0x80);
        });
        // The last datagram ends the over; 38 ms per tick without audio,
        // 40 ms (the audio carried) with it.
        linkbench::report_spacing(state, linkbench::arrivals(c.peer.received("M17 "), 1),
                                  fed ? 40.0 : 38.0, seconds);
    });
}
BENCHMARK(BM_M17_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_M17_ModemRelay(benchmark::State &state)
{
    const bool r3200 = state.range(0) == 3200;
    const int seconds = linkbench::over_seconds("M17_BENCH_SECONDS");
    const int n = seconds * 25;
    for (auto _ : state) {
        FakeModem modem;
        Client c(modem, false);
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        const QByteArray ref = QByteArray::fromHex("06096af9baed");
        const QByteArray src = QByteArray::fromHex("1202bccecaed");
        std::vector<qint64> sent;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < n; ++k) {
            const uint16_t fn = uint16_t(k | (k == n - 1 ? 0x8000 : 0));
            QByteArray d = "M17 " + be16(0x6161) + ref + src + be16(r3200 ? 0x0005 : 0x0007) +
                           QByteArray(14, '\0') + be16(fn) + QByteArray(16, char(k));
            d += be16(M17::createCRC16(reinterpret_cast<const uint8_t *>(d.constData()) + 6, 28));
            testenv::wait_until([&] { return t.elapsed() >= k * 40; }, 100);
            sent.push_back(modem.now_ns());
            c.peer.send(d);
        }
        modem.wait_frames(0x46, n, 10000);
        const std::vector<qint64> arrivals = modem_arrivals(modem, 0x46);
        linkbench::report_spacing(state, arrivals, 40.0, seconds);
        std::vector<double> lat;
        for (size_t k = 0; k < arrivals.size() && k < sent.size(); ++k) {
            lat.push_back(double(arrivals[k] - sent[k]) / 1e6);
        }
        const linkbench::Stats s = linkbench::stats(lat);
        state.counters["lat_mean_ms"] = s.mean;
        state.counters["lat_p99_ms"] = s.p99;
        state.counters["lat_max_ms"] = s.max;
    }
}
BENCHMARK(BM_M17_ModemRelay)->Arg(3200)->Arg(1600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_M17_DirectOverSpacing(benchmark::State &state)
{
    const int seconds = linkbench::over_seconds("M17_BENCH_SECONDS");
    for (auto _ : state) {
        testaudio::SourceFeeder feed(signal_at);
        const bool fed = testenv::have_pulse() && feed.start();
        FakeModem modem;
        Client c(modem, true);
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        linkbench::run_over(c.mode, seconds);
        testenv::wait_until([&] { return c.snapshot().stream_state == Mode::Idle; }, 5000);
        // Two 19 ms ticks per frame without audio, 40 ms (the audio carried) with it.
        linkbench::report_spacing(state, modem_arrivals(modem, 0x46), fed ? 40.0 : 38.0, seconds);
    }
}
BENCHMARK(BM_M17_DirectOverSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
