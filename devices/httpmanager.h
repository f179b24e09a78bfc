// SPDX-License-Identifier: GPL-3.0-or-later
// HttpManager: one file download over HTTP on a thread of its own, saved in
// the configuration folder. DownloadThreads: the threads a controller started
// for its downloads, joined when the controller goes away.
#ifndef CORVANTIS_HTTPMANAGER_H
#define CORVANTIS_HTTPMANAGER_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class HttpManager : public QObject
{
    Q_OBJECT
public:
    // A stalled server must not hold a download thread: the transfer is
    // aborted after IDLE_TIMEOUT_MS without a byte, or TOTAL_TIMEOUT_MS in all.
    static constexpr int IDLE_TIMEOUT_MS = 30000;
    static constexpr int TOTAL_TIMEOUT_MS = 600000;
    // The body is held in memory whole; the id lists are the largest files.
    static constexpr qint64 MAX_BYTES = 64 * 1024 * 1024;

    // name: "/" and a list file's name, fetched from base_url + "/ar-dns" +
    // name; or, with url set, a full http or https URL saved under its last
    // path segment.
    HttpManager(QString name, bool url, QString base_url = QString());
    ~HttpManager() override;

    // File names (without folder) a URL download may never write, compared
    // case-insensitively: the settings file and the list files.
    void set_protected_names(const QStringList &names) { m_protected = names; }

    // Test hooks. set_limits changes the time-outs and the size limit of
    // downloads started afterwards (0 restores a default); set_fail_writes
    // makes every later save fail at its commit. live() counts downloaders
    // not yet deleted.
    static void set_limits(int idle_ms, int total_ms, qint64 max_bytes);
    static void set_fail_writes(bool fail);
    static int live() { return s_live.load(); }

signals:
    void file_downloaded(QString);

private slots:
    void process();
    void doRequest();
    void http_finished(QNetworkReply *reply);

private:
    QString target_name() const;
    bool save(const QByteArray &body, const QString &file);
    void finish();

    QString m_name;
    QString m_folder;
    QNetworkAccessManager *m_qnam = nullptr;
    bool m_url = false;
    QString m_base_url;
    QStringList m_protected;
    QTimer *m_deadline = nullptr;
    QPointer<QNetworkReply> m_reply;
    int m_idle_ms = IDLE_TIMEOUT_MS;
    int m_total_ms = TOTAL_TIMEOUT_MS;
    qint64 m_max_bytes = MAX_BYTES;
    bool m_fail_writes = false;

    static std::atomic<int> s_live;
};

// Owns the threads of the downloads one controller started. A thread deletes
// itself once finished; those still running when the owner is destroyed are
// stopped and joined, so no download outlives the controller.
class DownloadThreads : public QObject
{
    Q_OBJECT
public:
    explicit DownloadThreads(QObject *parent = nullptr) : QObject(parent) {}
    ~DownloadThreads() override;

    // Moves the downloader to a new thread (no parent) and wires its start
    // and deletion; the caller connects what it needs, then starts the
    // thread.
    QThread *add(HttpManager *http);

private:
    QList<QPointer<QThread>> m_threads;
};

#endif // CORVANTIS_HTTPMANAGER_H
