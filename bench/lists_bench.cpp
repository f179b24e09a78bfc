// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and parsing a whole DMR id list, and one host list.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QMap>

#include "hostlists.h"
#include "idlists.h"
#include "listreader.h"

namespace {

// Each id is distinct and each callsign is K plus i in base 36: i = 35 gives KZ, i = 36 gives K10.
// The leading # line adds one line that is no entry.
QByteArray dmr_list(int lines)
{
    QByteArray data = "# id callsign name\n";
    for (int i = 0; i < lines; ++i) {
        data += QByteArray::number(1000000 + i) + "\tK" + QByteArray::number(i, 36).toUpper() +
                "\tFirstname\n";
    }
    return data;
}

void BM_DmrIdList(benchmark::State &state)
{
    QByteArray data = dmr_list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new buffer per pass starts reading at the beginning again, and a new map makes each
        // pass pay for inserting the ids instead of overwriting them.
        QBuffer b(&data);
        b.open(QIODevice::ReadOnly);
        QMap<quint32, QString> ids;
        QString line;
        while (listreader::read_line(b, &line)) {
            if (const auto id = idlists::parse_dmr_line(line)) {
                ids[id->first] = id->second;
            }
        }
        benchmark::DoNotOptimize(ids.size());
    }
    // Counts id lines without the header, so the reported rate is entries per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DmrIdList)->Arg(250000)->Unit(benchmark::kMillisecond);

void BM_YsfHostLine(benchmark::State &state)
{
    const QString line = "00001;Parrot;Echo test;parrot.example.org;42020;001;http://example.org";
    for (auto _ : state) {
        benchmark::DoNotOptimize(hostlists::parse_list_line("YSF", line, "example.net"));
    }
}
BENCHMARK(BM_YsfHostLine);

} // namespace

BENCHMARK_MAIN();
