// SPDX-License-Identifier: GPL-3.0-or-later
// The host list formats: one line of a protocol's list file, or one custom
// host line typed by the user, gives a display name and its host entry (the
// entry's fields joined by ","). Every field is bounded; a line that would
// give an entry connect cannot read is skipped.
#ifndef CORVANTIS_HOSTLISTS_H
#define CORVANTIS_HOSTLISTS_H

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "protocols.h"

namespace hostlists {

struct Host {
    QString name;
    QString entry;
};

// Longest display name and longest entry field kept.
constexpr int MAX_NAME = 128;
constexpr int MAX_FIELD = 255;

// The host list files of the protocol table, in the order they are checked
// and fetched.
QStringList list_files();

// The list file of a protocol ("REF" gives "dplus.txt"); empty for "IAX",
// whose hosts are the custom lines alone, and for unknown names.
QString list_file(const QString &protocol);

// One line of a protocol's list file, without its line end, read by the
// row's list format.
std::optional<Host> parse_list_line(const protocols::Protocol &row, const QString &line,
                                    const QString &fcs_domain);
std::optional<Host> parse_list_line(const QString &protocol, const QString &line,
                                    const QString &fcs_domain);

// One custom host line: MODE NAME ADDRESS PORT [PASSWORD | USER PASSWORD],
// the fields after the port as the row's custom host form has them.
std::optional<Host> parse_custom_line(const protocols::Protocol &row, const QString &line,
                                      const QString &asl_node_domain);
std::optional<Host> parse_custom_line(const QString &protocol, const QString &line,
                                      const QString &asl_node_domain);

// The names the host box offers: in text order, and for the numbered list
// format (P25, NXDN) by numeric value with one name per value.
QStringList host_order(const QMap<QString, QString> &hosts, const protocols::Protocol *row);
QStringList host_order(const QMap<QString, QString> &hosts, const QString &protocol);

} // namespace hostlists

#endif // CORVANTIS_HOSTLISTS_H
