// SPDX-License-Identifier: GPL-3.0-or-later
// The id list formats: "DMRIDs.dat" (blank-separated: id, callsign, name)
// and "NXDN.csv" (comma-separated: id, callsign, ...). Fields are bounded.
#ifndef CORVANTIS_IDLISTS_H
#define CORVANTIS_IDLISTS_H

#include <QString>

#include <optional>
#include <utility>

namespace idlists {

inline const char DMR_FILE[] = "DMRIDs.dat";
inline const char NXDN_FILE[] = "NXDN.csv";

// Longest id text kept; a longer field makes the line unusable.
constexpr int MAX_FIELD = 64;

// One line, without its line end: the id and its text, or nothing for a
// comment or a line that cannot be used.
std::optional<std::pair<quint32, QString>> parse_dmr_line(const QString &line);
std::optional<std::pair<quint16, QString>> parse_nxdn_line(const QString &line);

} // namespace idlists

#endif // CORVANTIS_IDLISTS_H
