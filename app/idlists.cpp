// SPDX-License-Identifier: GPL-3.0-or-later
// Id lists, list downloads and the device lists of the controller.
#include "idlists.h"

#include <QFileInfo>
#include <QStringList>

#include "audioengine.h"
#include "corvantis.h"
#include "hostlists.h"
#include "httpmanager.h"
#include "listreader.h"
#include "serialambe.h"

namespace idlists {

namespace {

// Only the first used fields count, so an overlong column that is never read does not reject the
// line. The size test in the loop keeps a short line from being indexed past its end.
bool bounded(const QStringList &f, int used)
{
    for (int i = 0; i < used && i < f.size(); ++i) {
        if (f[i].size() > MAX_FIELD) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::pair<quint32, QString>> parse_dmr_line(const QString &line)
{
    if (line.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    const QStringList f = line.simplified().split(QLatin1Char(' '));
    // Only a line of exactly three words has its last two joined: "1234 CALL NAME" gives "CALL -
    // NAME". With two words, or more than three, the second word alone is the text.
    const bool with_name = f.size() == 3;
    if (f.size() < 2 || !bounded(f, with_name ? 3 : 2)) {
        return std::nullopt;
    }
    const QString text = with_name ? f[1] + " - " + f[2] : f[1];
    return std::make_pair(f[0].toUInt(), text);
}

std::optional<std::pair<quint16, QString>> parse_nxdn_line(const QString &line)
{
    if (line.startsWith(QLatin1Char('#'))) {
        return std::nullopt;
    }
    const QStringList f = line.simplified().split(QLatin1Char(','));
    if (f.size() < 2 || !bounded(f, 2)) {
        return std::nullopt;
    }
    // The mask keeps the low 16 bits to fit the key type, so 70000 becomes 4464.
    return std::make_pair(static_cast<quint16>(f[0].toUInt() & 0xffff), f[1]);
}

} // namespace idlists

namespace {

// Adds every usable line of an id list to its map.
template <typename Key, typename Parse>
void parse_ids(const QString &path, QMap<Key, QString> &map, Parse parse)
{
    // The path is empty when list_path found no file and requested it; the map then keeps what it
    // holds.
    if (path.isEmpty()) {
        return;
    }
    listreader::for_each_line(path, [&](const QString &line) {
        if (const auto id = parse(line)) {
            // For a repeated id the last line wins. The map is not cleared beforehand, so ids
            // absent from the file keep their earlier text.
            map[id->first] = id->second;
        }
    });
}

} // namespace

void Corvantis::process_dmr_ids()
{
    parse_ids(list_path(QString::fromLatin1(idlists::DMR_FILE)), m_dmrids, idlists::parse_dmr_line);
}

void Corvantis::process_nxdn_ids()
{
    parse_ids(list_path(QString::fromLatin1(idlists::NXDN_FILE)), m_nxdnids,
              idlists::parse_nxdn_line);
}

// The lists in use stay until the new copies have arrived whole: the
// download replaces each file only on success, and its arrival parses it.
void Corvantis::update_dmr_ids()
{
    download_file("/" + QString::fromLatin1(idlists::DMR_FILE));
    // A request for the DMR ids thus refreshes both id lists.
    update_nxdn_ids();
}

void Corvantis::update_nxdn_ids()
{
    download_file("/" + QString::fromLatin1(idlists::NXDN_FILE));
}

// With u false this fetches one of the program's own lists, tracked in m_downloading and parsed by
// file_downloaded on arrival. With u true there is no duplicate check, and url_downloaded only
// logs the result.
void Corvantis::download_file(QString f, bool u)
{
    // A list already on its way is not asked for twice.
    if (!u && m_downloading.contains(f)) {
        return;
    }
    if (!m_download_threads) {
        m_download_threads = new DownloadThreads(this);
    }
    auto *http = new HttpManager(f, u, m_hostlist_url);
    if (u) {
        // Collects the names of the host lists, the id lists and the settings file, which are
        // handed to the download before its thread starts.
        QStringList kept = hostlists::list_files();
        kept << QString::fromLatin1(idlists::DMR_FILE) << QString::fromLatin1(idlists::NXDN_FILE)
             << QFileInfo(m_settings->fileName()).fileName();
        http->set_protected_names(kept);
    }
    connect(http, &HttpManager::file_downloaded, this,
            u ? &Corvantis::url_downloaded : &Corvantis::file_downloaded);
    QThread *thread = m_download_threads->add(http);
    if (!u) {
        m_downloading.append(f);
        // The name is released when the thread finishes, not when a file arrives, so a failed
        // download can be requested again. Connecting before the start ensures the signal is not
        // missed.
        connect(thread, &QThread::finished, this, [this, f] { m_downloading.removeAll(f); });
    }
    thread->start(QThread::InheritPriority);
}

void Corvantis::file_downloaded(QString f)
{
    emit update_log("Updated " + f);
    // The empty test matters because list_file returns an empty name for a protocol without a
    // list, which an empty f would match. Lists of other protocols are not loaded here; load_hosts
    // reads them from disk when it runs for their row.
    if (!f.isEmpty() && f == hostlists::list_file(m_protocol)) {
        load_hosts(current_row());
    }
    if (f == QLatin1String(idlists::DMR_FILE)) {
        process_dmr_ids();
    } else if (f == QLatin1String(idlists::NXDN_FILE)) {
        process_nxdn_ids();
    }
}

void Corvantis::url_downloaded(QString url)
{
    emit update_log("Downloaded " + url);
}

void Corvantis::discover_devices()
{
    m_playbacks = QStringList{QStringLiteral("OS Default")};
    m_captures = QStringList{QStringLiteral("OS Default")};
    m_vocoders = QStringList{QStringLiteral("Software vocoder")};
    m_modems = QStringList{QStringLiteral("None")};
    m_playbacks += AudioEngine::discover_audio_devices(1);
    m_captures += AudioEngine::discover_audio_devices(0);
    const QMap<QString, QString> ports = SerialAMBE::discover_devices();
    // Iterating a QMap yields its values, not its keys. Each port is offered both as a vocoder and
    // as a modem.
    for (const QString &port : ports) {
        m_vocoders.append(port);
        m_modems.append(port);
    }
    // Emitted last, so that listeners find all four lists complete.
    emit update_devices();
}
