// SPDX-License-Identifier: GPL-3.0-or-later
// Mode::create_mode: the protocol clients by name.
#include "mode.h"

#include "m17.h"

Mode *Mode::create_mode(const QString &protocol)
{
    if (protocol == QLatin1String("M17")) {
        return new M17();
    }
    return nullptr;
}
