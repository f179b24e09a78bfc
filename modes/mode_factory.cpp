// SPDX-License-Identifier: GPL-3.0-or-later
// Mode::create_mode: the protocol clients by name.
#include "mode.h"

#include <QHash>

#include "dcs.h"
#include "dmr.h"
#include "iax.h"
#include "m17.h"
#include "p25.h"
#include "nxdn.h"
#include "ref.h"
#include "xrf.h"
#include "ysf.h"

namespace {

// Each instantiation is a plain function with the Creator signature, so a client class can stand
// in the table as a pointer.
template <typename Client> Mode *make()
{
    return new Client();
}

struct Entry {
    const char *protocol;
    Mode::Creator create;
};

// The clients this build carries.
const Entry kClients[] = {
    {"M17", make<M17>},
    {"REF", make<REF>},
    {"XRF", make<XRF>},
    {"DCS", make<DCS>},
    {"P25", make<P25>},
    {"NXDN", make<NXDN>},
    {"DMR", make<DMR>},
    {"IAX", make<IAX>},
    {"YSF", make<YSF>},
    {"FCS", make<YSF>},
};

QHash<QString, Mode::Creator> &replacements()
{
    // Built on the first call, so no static initialisation elsewhere can reach it too early.
    static QHash<QString, Mode::Creator> r;
    return r;
}

} // namespace

Mode *Mode::create_mode(const QString &protocol)
{
    // value() gives a null pointer for a name without a replacement, and the search goes on to the
    // table. A replacement wins over the built-in client and may serve a name the table lacks.
    if (const Creator replaced = replacements().value(protocol)) {
        return replaced();
    }
    for (const Entry &e : kClients) {
        if (protocol == QLatin1String(e.protocol)) {
            return e.create();
        }
    }
    return nullptr;
}

Mode::Creator Mode::replace_client(const QString &protocol, Creator creator)
{
    // Read before the change below, which would overwrite or remove it.
    const Creator previous = replacements().value(protocol);
    if (creator) {
        replacements().insert(protocol, creator);
    } else {
        replacements().remove(protocol);
    }
    return previous;
}
