// SPDX-License-Identifier: GPL-3.0-or-later
// The M17 client on its worker thread against a fake reflector on 127.0.0.1.
//  - BM_M17_ReceiveLatency: a 3200 bit/s stream of real Codec 2 frames, one
//    datagram per 40 ms; for each datagram the time from its send on the
//    loopback to the moment its first frame's samples were written to the
//    audio sink (the client reports the output level right after the write).
//  - BM_M17_TransmitSpacing: one local over of M17_BENCH_SECONDS (default 60)
//    seconds; the intervals between the datagrams the reflector receives
//    (mean, p99, max) and the drift of the over against the nominal period.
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
#include "linkbench.h"
#include "fakepeer.h"
#include "m17.h"
#include "modelink.h"
#include "testenv.h"

namespace {

using linkbench::signal_at;

// The client on a thread of its own, linked to the fake reflector.
struct Client : ModeLink {
    Client() : ModeLink(Mode::create_mode(QStringLiteral("M17"))) { linked = link("CONN", "ACKN"); }
    bool linked = false;
};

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
        QObject::connect(c.mode, &Mode::update_output_level, &c.ctx, [&](unsigned short) {
            written.push_back(c.peer.clock().nsecsElapsed());
        });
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
        std::vector<double> lat;
        for (int k = 0; k < n && size_t(2 * k) < written.size(); ++k) {
            lat.push_back(double(written[size_t(2 * k)] - sent[size_t(k)]) / 1e6);
        }
        linkbench::report_latency(state, lat);
    }
}
BENCHMARK(BM_M17_ReceiveLatency)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_M17_TransmitSpacing(benchmark::State &state)
{
    const int seconds = linkbench::over_seconds("M17_BENCH_SECONDS");
    for (auto _ : state) {
        testaudio::SourceFeeder feed(signal_at);
        const bool fed = testenv::have_pulse() && feed.start();
        Client c;
        if (!c.linked) {
            state.SkipWithError("no link");
            return;
        }
        linkbench::run_over(c.mode, seconds);
        testenv::wait_until([&] {
            const auto r = c.peer.received("M17 ");
            return !r.isEmpty() && (uint8_t(r.last().data[34]) & 0x80);
        });
        const auto r = c.peer.received("M17 ");
        std::vector<qint64> arrivals;
        for (qsizetype i = 0; i + 1 < r.size(); ++i) { // the last datagram ends the over
            arrivals.push_back(r[i].arrival_ns);
        }
        // 38 ms per tick without audio, 40 ms (the audio carried) with it.
        linkbench::report_spacing(state, arrivals, fed ? 40.0 : 38.0, seconds);
    }
}
BENCHMARK(BM_M17_TransmitSpacing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return linkbench::main(argc, argv);
}
