// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols.h"

#include <iterator>

namespace protocols {

namespace {

// clang-format off
const Protocol kTable[] = {
    {"REF", "REF", "REFHOST", "dplus.txt", ListFormat::DStar, 20001, CustomHost::Plain,
     Codec::Ambe2400, Dongle::Voice, true, false, ModemMode::DStar, 5, false,
     DataLines::DStar, LogLine::StreamGateway,
     {"MYCALL", "URCALL", "RPTR1", "RPTR2", "Stream ID", "User txt"}},
    {"XRF", "XRF", "XRFHOST", "dextra.txt", ListFormat::DStar, 30001, CustomHost::Plain,
     Codec::Ambe2400, Dongle::Voice, true, false, ModemMode::DStar, 5, false,
     DataLines::DStar, LogLine::StreamGateway,
     {"MYCALL", "URCALL", "RPTR1", "RPTR2", "Stream ID", "User txt"}},
    {"DCS", "DCS", "DCSHOST", "dcs.txt", ListFormat::DStar, 30051, CustomHost::Plain,
     Codec::Ambe2400, Dongle::Voice, true, false, ModemMode::DStar, 5, false,
     DataLines::DStar, LogLine::StreamGateway,
     {"MYCALL", "URCALL", "RPTR1", "RPTR2", "Stream ID", "User txt"}},
    {"YSF", "YSF", "YSFHOST", "YSFHosts.txt", ListFormat::Fusion, 0, CustomHost::Plain,
     Codec::Ambe2450, Dongle::Voice, true, false, ModemMode::Fusion, 5, false,
     DataLines::Fusion, LogLine::StreamGateway,
     {"Gateway", "Callsign", "Dest", "Type", "Path", "Frame#"}},
    {"FCS", "YSF", "FCSHOST", "FCSHosts.txt", ListFormat::Fcs, 62500, CustomHost::Plain,
     Codec::Ambe2450, Dongle::Voice, true, false, ModemMode::Fusion, 5, false,
     DataLines::Fusion, LogLine::StreamGateway,
     {"Gateway", "Callsign", "Dest", "Type", "Path", "Frame#"}},
    {"DMR", "DMR", "DMRHOST", "DMRHosts.txt", ListFormat::Dmr, 0, CustomHost::Password,
     Codec::Ambe2450Fec, Dongle::Voice, true, false, ModemMode::Dmr, 5, false,
     DataLines::Dmr, LogLine::Ids,
     {"Callsign", "SrcID", "DestID", "GWID", "Info", ""}},
    {"P25", "P25", "P25HOST", "P25Hosts.txt", ListFormat::Numbered, 0, CustomHost::Plain,
     Codec::Imbe, Dongle::Never, false, false, ModemMode::P25, 2, false,
     DataLines::P25, LogLine::Ids,
     {"Callsign", "SrcID", "DestID", "GWID", "Seq#", ""}},
    {"NXDN", "NXDN", "NXDNHOST", "NXDNHosts.txt", ListFormat::Numbered, 0, CustomHost::Plain,
     Codec::Ambe2450, Dongle::Voice, false, false, ModemMode::Nxdn, 5, true,
     DataLines::Nxdn, LogLine::Ids,
     {"Callsign", "SrcID", "DestID", "GWID", "Seq#", ""}},
    {"M17", "M17", "M17HOST", "M17Hosts-full.csv", ListFormat::M17, 0, CustomHost::Plain,
     Codec::Codec2, Dongle::Never, true, true, ModemMode::M17, 1, false,
     DataLines::M17, LogLine::StreamDest,
     {"SrcID", "DstID", "Type", "Frame#", "StreamID", ""}},
    {"IAX", "", "IAXHOST", nullptr, ListFormat::None, 0, CustomHost::Account,
     Codec::Ulaw, Dongle::Idle, false, false, ModemMode::None, 0, false,
     DataLines::None, LogLine::StreamGateway,
     {"", "", "", "", "", ""}},
};
// clang-format on

} // namespace

// Together with end() this lets callers walk the table in its written order. The table has static
// storage, so pointers into it stay valid while the program runs.
const Protocol *begin()
{
    return std::begin(kTable);
}

// One past the last entry: a bound for loops, not to be dereferenced.
const Protocol *end()
{
    return std::end(kTable);
}

int count()
{
    // Taken from the array itself, so adding or removing a row needs no change here.
    return static_cast<int>(std::size(kTable));
}

// A linear search with an exact, case-sensitive comparison, so "ysf" does not match "YSF". The
// first match wins, and the result points into the table itself. A name not found gives null,
// which callers must check before use.
const Protocol *find(QStringView name)
{
    for (const Protocol &p : kTable) {
        if (name == QLatin1String(p.name)) {
            return &p;
        }
    }
    return nullptr;
}

int index_of(const Protocol *p)
{
    // Null gives -1, so the result of find() can be passed on unchecked. Any other pointer must
    // come from this table, because subtracting pointers into different arrays is undefined. The
    // first row gives 0 and the last count() - 1.
    return p ? static_cast<int>(p - std::begin(kTable)) : -1;
}

// Bytes one coded voice frame takes in memory, which is whole bytes even where the codec's frame
// is not.
int frame_bytes(Codec c)
{
    switch (c) {
    case Codec::Ambe2400:
    case Codec::Ambe2450Fec:
        return 9;
    case Codec::Ambe2450:
        // A frame of 49 bits needs seven bytes, since six hold only 48; seven bits stay unused.
        return 7;
    case Codec::Imbe:
        return 11;
    case Codec::Codec2:
        return 8;
    case Codec::Ulaw:
        // One byte per sample: 160 samples are 20 ms at 8 kHz.
        return 160;
    }
    // Reached only by a value outside the cases. The switch has no default, so a compiler that
    // checks enum switches can point out a codec added without its size.
    return 0;
}

} // namespace protocols
