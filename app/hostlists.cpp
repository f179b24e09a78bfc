// SPDX-License-Identifier: GPL-3.0-or-later
// Host lists: the list file formats, the custom host lines, and the
// controller's host map and host list for the current protocol.
#include "hostlists.h"

#include <QFileInfo>

#include "corvantis.h"
#include "listreader.h"

namespace hostlists {

namespace {

using protocols::CustomHost;
using protocols::ListFormat;
using protocols::Protocol;

// parse_list_line drops a DMR list line whose first word equals one of these; the comparison is
// exact and case-sensitive.
const char *const kDmrGateways[] = {"DMRGateway", "DMR2YSF", "DMR2NXDN"};
const char *const kDirect[] = {"ALL", "UNLINK", "ECHO", "INFO"};

// Tabs and line breaks fall into this category too, so no name or field that passes can hold one.
bool has_control(const QString &s)
{
    for (const QChar c : s) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

// A comma is allowed here, unlike in good_field, because the name is kept beside the entry and is
// not joined into it.
bool good_name(const QString &s)
{
    return !s.isEmpty() && s.size() <= MAX_NAME && !has_control(s);
}

// One field of an entry: it must not add fields of its own.
bool good_field(const QString &s)
{
    return !s.isEmpty() && s.size() <= MAX_FIELD && !s.contains(QLatin1Char(',')) &&
           !has_control(s);
}

// The digit test comes first because toUInt alone would also take a leading sign, and isDigit
// accepts digits of other scripts, which the bound at '9' shuts out. An empty text passes the loop
// but leaves ok false; "0" and "65536" fail the range. Outer spaces are ignored for the number,
// while good_field still judges the text as given.
bool good_port(const QString &s)
{
    bool ok = false;
    const QString t = s.trimmed();
    for (const QChar c : t) {
        if (!c.isDigit() || c.unicode() > '9') {
            return false;
        }
    }
    const uint port = t.toUInt(&ok);
    return ok && port > 0 && port <= 65535 && good_field(s);
}

// The name and entry fields of one line, or nothing when any is unusable.
std::optional<Host> make_host(const QString &name, const QString &address, const QString &port,
                              const QStringList &rest = {})
{
    if (!good_name(name) || !good_field(address) || !good_port(port)) {
        return std::nullopt;
    }
    // Address, port and extras are joined in a fixed order: "host", "4200" and {"a", "b"} give
    // "host,4200,a,b".
    QString entry = address + "," + port;
    for (const QString &f : rest) {
        // One bad extra discards the whole host; leaving out just that field would move the later
        // ones to the wrong position.
        if (!good_field(f)) {
            return std::nullopt;
        }
        entry += "," + f;
    }
    return Host{name, entry};
}

} // namespace

QStringList list_files()
{
    QStringList files;
    for (const Protocol *p = protocols::begin(); p != protocols::end(); ++p) {
        if (p->list_file) {
            files.append(QString::fromLatin1(p->list_file));
        }
    }
    return files;
}

QString list_file(const QString &protocol)
{
    const Protocol *row = protocols::find(protocol);
    return row && row->list_file ? QString::fromLatin1(row->list_file) : QString();
}

std::optional<Host> parse_list_line(const Protocol &row, const QString &line,
                                    const QString &fcs_domain)
{
    // This tests the raw line, so a '#' after leading spaces does not mark a comment.
    if (line.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    // The port of list lines that carry none.
    const QString port = QString::number(row.list_port);
    // Runs of whitespace become one space here, which lets the space-separated formats split
    // without empty fields. The tab and semicolon formats split the raw line instead, since this
    // step would turn their tabs into spaces.
    const QString s = line.simplified();
    switch (row.list_format) {
    case ListFormat::None:
        return std::nullopt;
    case ListFormat::DStar: {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 2) {
            return std::nullopt;
        }
        return make_host(f[0].simplified(), f[1].simplified(), port);
    }
    case ListFormat::Fusion: {
        // Columns two, four and five are used: "1;Room;x;host;42000" gives the name "Room" and the
        // entry "host,42000".
        const QStringList f = line.split(QLatin1Char(';'));
        if (f.size() < 5) {
            return std::nullopt;
        }
        return make_host(f[1].simplified(), f[3], f[4]);
    }
    case ListFormat::Fcs: {
        const QStringList f = line.split(QLatin1Char(';'));
        // The third column must be checked here: if it were empty, the address would become "."
        // plus the domain, which make_host would accept.
        if (f.size() < 5 || f[1].simplified() == QLatin1String("nn") || f[2].isEmpty()) {
            return std::nullopt;
        }
        // With the domain "example.net", "FCS00101;Room;FCS00101;x;y" gives the name "FCS00101 -
        // Room" and the address "fcs001.example.net". The port comes from the protocol row.
        return make_host(f[0].simplified() + " - " + f[1].simplified(),
                         f[2].left(6).toLower() + "." + fcs_domain, port);
    }
    case ListFormat::Dmr: {
        const QStringList f = s.split(QLatin1Char(' '));
        if (f.size() < 5) {
            return std::nullopt;
        }
        for (const char *g : kDmrGateways) {
            if (f[0] == QLatin1String(g)) {
                return std::nullopt;
            }
        }
        // The last two columns change places, as an entry has its port second: "A 0 host pw 62031"
        // gives "host,62031,pw".
        return make_host(f[0], f[2], f[4], {f[3]});
    }
    case ListFormat::Numbered: {
        const QStringList f = s.split(QLatin1Char(' '));
        if (f.size() < 3) {
            return std::nullopt;
        }
        return make_host(f[0], f[1], f[2]);
    }
    case ListFormat::M17: {
        const QStringList f = s.split(QLatin1Char(','));
        if (f.size() < 5) {
            return std::nullopt;
        }
        // Connect reads an IPv6 column of "none" as no IPv6 address; an
        // empty one means the same.
        const QString ipv6 = f[3].isEmpty() ? QStringLiteral("none") : f[3];
        return make_host(f[0], f[2], f[4], {ipv6});
    }
    }
    // Each case above returns, so only a format value without a case gets here.
    return std::nullopt;
}

std::optional<Host> parse_list_line(const QString &protocol, const QString &line,
                                    const QString &fcs_domain)
{
    const Protocol *row = protocols::find(protocol);
    return row ? parse_list_line(*row, line, fcs_domain) : std::nullopt;
}

std::optional<Host> parse_custom_line(const Protocol &row, const QString &line,
                                      const QString &asl_node_domain)
{
    const QStringList w = line.simplified().split(QLatin1Char(' '));
    // Mode, name, address and port make four words; a password makes five, a user and password
    // six. Words beyond the needed number are ignored.
    const int needed = row.custom_host == CustomHost::Account    ? 6
                       : row.custom_host == CustomHost::Password ? 5
                                                                 : 4;
    // The size test must come first, as it guards the indexing here and below. The custom text can
    // mix lines of several protocols, and the exact match on the first word picks those of this
    // row.
    if (w.size() < needed || w[0] != QLatin1String(row.name)) {
        return std::nullopt;
    }
    switch (row.custom_host) {
    case CustomHost::Plain:
        break;
    case CustomHost::Password:
        return make_host(w[1], w[2], w[3], {w[4]});
    case CustomHost::Account: {
        // An address of "wt" stands for the node's name in the node domain.
        const QString address =
            w[2] == QLatin1String("wt") ? w[1] + "." + asl_node_domain : w[2];
        // With the node domain "nodes.example", "MODE 1234 wt 4569 user pw" gives the name "1234"
        // and the entry "1234.nodes.example,4569,user,pw".
        return make_host(w[1], address, w[3], {w[4], w[5]});
    }
    }
    return make_host(w[1], w[2], w[3]);
}

std::optional<Host> parse_custom_line(const QString &protocol, const QString &line,
                                      const QString &asl_node_domain)
{
    const Protocol *row = protocols::find(protocol);
    return row ? parse_custom_line(*row, line, asl_node_domain) : std::nullopt;
}

QStringList host_order(const QMap<QString, QString> &hosts, const Protocol *row)
{
    const QStringList names = hosts.keys();
    if (!row || row->list_format != ListFormat::Numbered) {
        return names;
    }
    // Of names with the same value the last in text order is offered.
    QMap<qint64, QString> by_value;
    // The keys arrive in text order, so "10" precedes "9" until the map sorts them by value. "010"
    // and "10" share the value 10, and the later "10" replaces "010". A name that is no number
    // counts as 0.
    for (const QString &n : names) {
        by_value[n.toLongLong()] = n;
    }
    return by_value.values();
}

QStringList host_order(const QMap<QString, QString> &hosts, const QString &protocol)
{
    return host_order(hosts, protocols::find(protocol));
}

} // namespace hostlists

// An empty result means the file is absent and its download has been requested. Callers just stop
// then; file_downloaded loads the list once it arrives.
QString Corvantis::list_path(const QString &file)
{
    const QString path = m_config_path + "/" + file;
    if (!QFileInfo(path).isFile()) {
        download_file("/" + file);
        return QString();
    }
    return path;
}

// Both containers are cleared first, so hosts of the previous protocol never remain. A missing
// list or a failed read returns before the custom lines are added and leaves the model empty.
// Sources are applied in order, list file, custom lines, direct destinations, and a later one
// replaces an earlier entry of the same name.
void Corvantis::load_hosts(const protocols::Protocol *row)
{
    m_hostmap.clear();
    m_hostsmodel.clear();
    if (row == nullptr) {
        return;
    }
    if (row->list_file) {
        const QString path = list_path(QString::fromLatin1(row->list_file));
        if (path.isEmpty()) {
            return;
        }
        const bool read = listreader::for_each_line(path, [&](const QString &line) {
            if (const auto h = hostlists::parse_list_line(*row, line, m_fcs_domain)) {
                m_hostmap[h->name] = h->entry;
            }
        });
        if (!read) {
            return;
        }
    }
    m_customhosts = m_localhosts.split(QLatin1Char('\n'));
    for (const QString &line : std::as_const(m_customhosts)) {
        if (const auto h = hostlists::parse_custom_line(*row, line, m_asl_node_domain)) {
            m_hostmap[h->name] = h->entry;
        }
    }
    // Working with the modem alone, the destinations need no network host.
    if (row->modem_only && m_mdirect) {
        for (const char *d : hostlists::kDirect) {
            m_hostmap[QString::fromLatin1(d)] = QString::fromLatin1(d);
        }
    }
    // The model is built last because it must reflect the finished map.
    m_hostsmodel = hostlists::host_order(m_hostmap, row);
}

// A name that is unknown or belongs to another list format leaves the current hosts untouched.
void Corvantis::process_dstar_hosts(QString m)
{
    const protocols::Protocol *row = protocols::find(m);
    if (row && row->list_format == protocols::ListFormat::DStar) {
        load_hosts(row);
    }
}

void Corvantis::process_ysf_hosts()
{
    load_hosts(protocols::find(u"YSF"));
}

void Corvantis::process_fcs_rooms()
{
    load_hosts(protocols::find(u"FCS"));
}

void Corvantis::process_dmr_hosts()
{
    load_hosts(protocols::find(u"DMR"));
}

void Corvantis::process_p25_hosts()
{
    load_hosts(protocols::find(u"P25"));
}

void Corvantis::process_nxdn_hosts()
{
    load_hosts(protocols::find(u"NXDN"));
}

void Corvantis::process_m17_hosts()
{
    load_hosts(protocols::find(u"M17"));
}

void Corvantis::process_iax_hosts()
{
    load_hosts(protocols::find(u"IAX"));
}

// The text is synced before restrict_settings_file runs, then read back into m_localhosts. The
// hosts on offer do not change here; load_hosts splits the new text the next time it runs.
void Corvantis::update_custom_hosts(QString h)
{
    m_settings->setValue("LOCALHOSTS", h);
    m_settings->sync();
    restrict_settings_file();
    m_localhosts = read_setting("LOCALHOSTS", QString());
}

void Corvantis::check_host_files()
{
    ensure_config_folder();
    // The constructor checks the lists, and so downloads them, before
    // process_settings has read the endpoints.
    read_endpoints();
    for (const QString &file : hostlists::list_files()) {
        if (m_update_host_files || !QFileInfo(m_config_path + "/" + file).isFile()) {
            download_file("/" + file);
        }
    }
    // These go through list_path, so an id file is fetched only when it is missing, even if
    // m_update_host_files is set; an existing one is just parsed again.
    process_dmr_ids();
    process_nxdn_ids();
    // Clearing the flag makes a forced refresh last for one pass; later checks fetch only missing
    // files.
    m_update_host_files = false;
}

void Corvantis::update_host_files()
{
    m_update_host_files = true;
    check_host_files();
}
