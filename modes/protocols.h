// SPDX-License-Identifier: GPL-3.0-or-later
// What differs per network protocol, in one table: the codec and how the
// AMBE dongle is used for it, the host list and its format, the modem mode,
// the input-volume divisor, and how the controller shows its streams. The
// controller, the mode base, the factory and the device drivers all read
// this table instead of comparing protocol names of their own; a new client
// is one row here plus its file pair.
#ifndef CORVANTIS_PROTOCOLS_H
#define CORVANTIS_PROTOCOLS_H

#include <QString>
#include <QStringView>

#include <cstdint>

namespace protocols {

// The voice codec a protocol carries on the network.
enum class Codec : uint8_t {
    Ambe2400,    // D-STAR AMBE 3600x2400, 9-byte frames
    Ambe2450Fec, // DMR AMBE+2 with its FEC, 9-byte frames
    Ambe2450,    // AMBE+2 voice bits only, 7-byte frames
    Imbe,        // IMBE 7200x4400, 11-byte frames
    Codec2,      // Codec 2, 8-byte frames
    Ulaw,        // G.711 mu-law
};

// What happens to a chosen AMBE dongle.
enum class Dongle : uint8_t {
    Never, // not opened; the connection goes on as if none were chosen
    Voice, // opened at the codec's rate and used for voice
    Idle,  // opened at the D-STAR rate, never given voice
};

// The modem mode the MMDVM driver enables.
enum class ModemMode : uint8_t { None, DStar, Dmr, Fusion, P25, Nxdn, M17 };

// Layout of the host list file.
enum class ListFormat : uint8_t {
    None,     // no list: custom host lines only
    DStar,    // name TAB address; the port is the protocol's default
    Fusion,   // id;name;description;address;port
    Fcs,      // room;name;server id;...: address from the FCS domain
    Dmr,      // name id address password port
    Numbered, // number address port, offered by numeric value
    M17,      // name,,address,ipv6,port
};

// Fields of a custom host line after its mode word.
enum class CustomHost : uint8_t {
    Plain,    // NAME ADDRESS PORT
    Password, // NAME ADDRESS PORT PASSWORD
    Account,  // NAME ADDRESS PORT USER PASSWORD
};

// Which texts of the status record make the six data lines.
enum class DataLines : uint8_t { None, DStar, Fusion, Dmr, P25, Nxdn, M17 };

// The receive log line after its event text.
enum class LogLine : uint8_t {
    StreamGateway, // stream id, source, and the second gateway as destination
    StreamDest,    // stream id, source, and the destination the stream carried
    Ids,           // source and destination ids
};

struct Protocol {
    const char *name;       // as the UI, the settings and the factory give it
    const char *mode_name;  // the client's protocol name, passed to the drivers
    const char *host_key;   // settings key of the host last chosen
    const char *list_file;  // host list in the configuration folder, or nullptr
    ListFormat list_format;
    uint16_t list_port;     // port of list hosts whose lines carry none, else 0
    CustomHost custom_host;
    Codec codec;
    Dongle dongle;
    bool modem_bridged;     // exchanges radio frames with a chosen modem
    bool modem_only;        // can work with the modem alone, without a network
    ModemMode modem_mode;
    uint8_t input_divisor;  // the input volume is divided by it; 0: the client's own
    bool sends_nxdn_id;     // the client sends the station's NXDN id
    DataLines lines;
    LogLine log;
    const char *labels[6];  // headings of the six data lines
};

// Every protocol, in the order the host lists are checked and fetched.
const Protocol *begin();
const Protocol *end();
int count();

// The row of a protocol name (compared exactly), or nullptr.
const Protocol *find(QStringView name);
// Position of a row in the table, -1 for nullptr.
int index_of(const Protocol *p);

// Bytes of one network codec frame.
int frame_bytes(Codec c);

} // namespace protocols

#endif // CORVANTIS_PROTOCOLS_H
