// SPDX-License-Identifier: GPL-3.0-or-later
// CredentialStore: the platform's secret store (through qtkeychain), used
// asynchronously. A read or write starts a job and returns at once; when the
// job finishes, a callback runs on the caller's thread through its event
// queue. Nothing waits for the store except an explicit, bounded wait on one
// job's completion, used at exit, when the caller runs no event loop.
//
// The jobs run on one private thread, not on the caller's: the secret
// service client binds itself to the event loop of the thread that first
// used it, so every job must run on one thread, and the exit wait can only
// see a job finish when another thread's event loop serves it.
#ifndef CORVANTIS_CREDENTIALSTORE_H
#define CORVANTIS_CREDENTIALSTORE_H

#include <QDeadlineTimer>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// The completion state of one store job, shared by the job thread (which
// fills it in once) and the caller (which reads it, or detaches from it).
class CredentialJob : public std::enable_shared_from_this<CredentialJob>
{
public:
    enum Result { Pending, Ok, NotFound, Failed };

    CredentialJob(QObject *receiver, std::function<void()> done);
    CredentialJob(const CredentialJob &) = delete;
    CredentialJob &operator=(const CredentialJob &) = delete;

    Result result() const;
    // The text a finished read found.
    QString value() const;
    // Blocks the calling thread until the job has finished or the deadline
    // has passed; true when it has finished.
    bool wait(QDeadlineTimer deadline) const;
    // After this returns the job's callback is never run, even when its
    // answer is already queued. Call it on the receiver's thread.
    void detach();

private:
    friend class CredentialStore;
    void finish(Result result, const QString &value);
    void deliver();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished;
    Result m_result = Pending;
    QString m_value;
    QObject *m_receiver;
    std::function<void()> m_done;
};

class CredentialStore
{
public:
    using Job = std::shared_ptr<CredentialJob>;

    explicit CredentialStore(const QString &service = QStringLiteral("corvantis"));

    // Start a job for key; done runs later on receiver's thread once the job
    // has finished, unless the job was detached first.
    Job read(const QString &key, QObject *receiver, std::function<void()> done) const;
    Job write(const QString &key, const QString &value, QObject *receiver,
              std::function<void()> done) const;

private:
    Job start(bool write, const QString &key, const QString &value, QObject *receiver,
              std::function<void()> done) const;
    static QObject *job_context();

    QString m_service;
};

#endif // CORVANTIS_CREDENTIALSTORE_H
