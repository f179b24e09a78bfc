// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpmanager.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

// Fetches one file over HTTP on a worker thread and stores it in the configuration folder.
// DownloadThreads::add() ties a downloader to a new thread; once that starts, process() leads to
// doRequest(), which checks the target name and sends the request. A completed or aborted transfer
// ends in http_finished(), which checks the body and hands it to save(). finish() then stops the
// thread's event loop, and the thread's finished signal deletes both objects. Limits are copied at
// construction, so set_limits() has to run before that.
std::atomic<int> HttpManager::s_live{0};

namespace {

// Set and read on the controller's thread only: each downloader copies them
// when it is constructed.
int g_idle_ms = HttpManager::IDLE_TIMEOUT_MS;
int g_total_ms = HttpManager::TOTAL_TIMEOUT_MS;
qint64 g_max_bytes = HttpManager::MAX_BYTES;
bool g_fail_writes = false;

// A bare file name that cannot leave the folder or name the folder itself.
bool plain_file_name(const QString &f)
{
    if (f.isEmpty() || f == QLatin1String(".") || f == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : f) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace

HttpManager::HttpManager(QString name, bool url, QString base_url)
    : m_name(std::move(name)), m_url(url), m_base_url(std::move(base_url))
{
    ++s_live;
    // The manager is a child of this object so that moveToThread() takes it along to the worker
    // thread.
    m_qnam = new QNetworkAccessManager(this);
    connect(m_qnam, &QNetworkAccessManager::finished, this, &HttpManager::http_finished);
    m_folder = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/quorbellian";
    m_idle_ms = g_idle_ms;
    m_total_ms = g_total_ms;
    m_max_bytes = g_max_bytes;
    m_fail_writes = g_fail_writes;
}

HttpManager::~HttpManager()
{
    --s_live;
}

void HttpManager::set_limits(int idle_ms, int total_ms, qint64 max_bytes)
{
    // Zero or a negative value selects the default: set_limits(0, 5000, 0) gives 30 s idle, 5 s in
    // all and 64 MiB.
    g_idle_ms = idle_ms > 0 ? idle_ms : IDLE_TIMEOUT_MS;
    g_total_ms = total_ms > 0 ? total_ms : TOTAL_TIMEOUT_MS;
    g_max_bytes = max_bytes > 0 ? max_bytes : MAX_BYTES;
}

void HttpManager::set_fail_writes(bool fail)
{
    g_fail_writes = fail;
}

void HttpManager::process()
{
    // The slot is looked up by name at run time, so renaming doRequest() alone would still compile
    // but start no download.
    QMetaObject::invokeMethod(this, "doRequest");
}

// The name the file will be saved under, with its leading "/"; empty when
// the download must not be saved at all.
QString HttpManager::target_name() const
{
    QString name = m_name;
    if (m_url) {
        const QUrl url(m_name, QUrl::TolerantMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            return QString();
        }
        // Decoding comes first so that the comparison sees the name as it would be written:
        // "a%2Eb" is checked as "a.b".
        const QString file = url.fileName(QUrl::FullyDecoded);
        for (const QString &p : m_protected) {
            if (file.compare(p, Qt::CaseInsensitive) == 0) {
                return QString();
            }
        }
        name = "/" + file;
    }
    if (!name.startsWith(QLatin1Char('/')) || !plain_file_name(name.mid(1))) {
        return QString();
    }
    // Names with "_" are saved only as vocoder files.
    const QStringList parts = name.split(QLatin1Char('_'));
    // "/vocoder_x" splits into "/vocoder" and "x" and passes, "/my_list" is refused, and a name
    // without "_" is a single part that skips this test.
    if (parts.size() > 1 && parts.first() != QLatin1String("/vocoder")) {
        return QString();
    }
    return name;
}

void HttpManager::doRequest()
{
    const QString target = target_name();
    if (target.isEmpty()) {
        qDebug() << "http download refused: " << m_name;
        finish();
        return;
    }
    const QUrl url = m_url ? QUrl(m_name, QUrl::TolerantMode)
                           : QUrl(m_base_url + "/ar-dns" + m_name, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_idle_ms);
    m_reply = m_qnam->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > m_max_bytes && m_reply) {
            qDebug() << "http download too large: " << m_name;
            // abort() makes the manager emit finished with an error, so clean-up still goes
            // through http_finished().
            m_reply->abort();
        }
    });
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) {
            qDebug() << "http download timed out: " << m_name;
            m_reply->abort();
        }
    });
    // Arriving data does not restart this timer, so a server that trickles bytes and keeps the
    // transfer timeout from firing is still cut off. It is created on the worker thread because a
    // QTimer must be started on the thread it lives in.
    m_deadline->start(m_total_ms);
}

void HttpManager::http_finished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_deadline) {
        m_deadline->stop();
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "http_finished() error()" << reply->errorString();
        finish();
        return;
    }
    const QByteArray body = reply->readAll();
    // A body cut short, an empty one or one over the limit would replace a
    // good list with a broken one: the previous copy stays.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (body.isEmpty() || body.size() > m_max_bytes ||
        (length.isValid() && length.toLongLong() != body.size())) {
        qDebug() << "http_finished() incomplete body: " << m_name;
        finish();
        return;
    }
    const QString target = target_name();
    if (!target.isEmpty()) {
        const QString path = m_folder + target;
        if (save(body, path)) {
            // From here m_name is the saved name and no longer the URL, which target_name() would
            // refuse for a URL download: an object serves one download.
            m_name = target;
            emit file_downloaded(QFileInfo(path).fileName());
        }
    }
    finish();
}

// Writes through a temporary file that replaces the old copy only once the
// whole body is on disk.
bool HttpManager::save(const QByteArray &body, const QString &file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        qDebug() << "http download not saved: " << file << out.errorString();
        return false;
    }
    if (out.write(body) != body.size() || m_fail_writes) {
        // After cancelWriting(), commit() returns false, so a short write leaves through the
        // failure branch below and the old file stays.
        out.cancelWriting();
    }
    if (!out.commit()) {
        qDebug() << "http download not saved: " << file << out.errorString();
        return false;
    }
    return true;
}

void HttpManager::finish()
{
    // Stops the event loop of the calling thread, so it has to be called on the downloader's own
    // thread and not on the controller's.
    QThread::currentThread()->quit();
}

DownloadThreads::~DownloadThreads()
{
    for (const QPointer<QThread> &t : std::as_const(m_threads)) {
        if (t) {
            t->quit();
            // Destroying a QThread that is still running ends the program, so the delete has to
            // wait for this.
            t->wait();
            delete t.data();
        }
    }
}

QThread *DownloadThreads::add(HttpManager *http)
{
    auto *thread = new QThread;
    http->moveToThread(thread);
    connect(thread, SIGNAL(started()), http, SLOT(process()));
    connect(thread, &QThread::finished, http, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A thread that has deleted itself leaves a null QPointer; dropping those keeps the list from
    // growing with each download.
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
    return thread;
}
