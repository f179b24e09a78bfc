// SPDX-License-Identifier: GPL-3.0-or-later
#include "credentialstore.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

CredentialJob::CredentialJob(QObject *receiver, std::function<void()> done)
    : m_receiver(receiver), m_done(std::move(done))
{
}

CredentialJob::Result CredentialJob::result() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

QString CredentialJob::value() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
}

bool CredentialJob::wait(QDeadlineTimer deadline) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto finished = [this] { return m_result != Pending; };
    if (deadline.isForever()) {
        m_finished.wait(lock, finished);
        return true;
    }
    return m_finished.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), finished);
}

void CredentialJob::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver = nullptr;
    m_done = nullptr;
}

// Runs on the job thread. The answer is queued to the receiver while the
// lock is held, so a receiver that detached first is never posted to, and
// one destroyed after the post drops the queued answer with its events.
void CredentialJob::finish(Result result, const QString &value)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_value = value;
        if (m_receiver != nullptr) {
            QMetaObject::invokeMethod(
                m_receiver, [job = shared_from_this()] { job->deliver(); }, Qt::QueuedConnection);
        }
    }
    m_finished.notify_all();
}

// Runs on the receiver's thread, as detach() does.
void CredentialJob::deliver()
{
    std::function<void()> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done = m_done;
    }
    if (done) {
        done();
    }
}

CredentialStore::CredentialStore(const QString &service) : m_service(service)
{
}

// One thread for every store job of the process: the platform's secret
// service client binds itself to the event loop of the thread that first
// used it, so all jobs must run there. It lives until the process ends, as a
// job may still be waiting for its answer then.
QObject *CredentialStore::job_context()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName("credentials");
        auto *ctx = new QObject;
        ctx->moveToThread(thread);
        thread->start();
        return ctx;
    }();
    return context;
}

CredentialStore::Job CredentialStore::read(const QString &key, QObject *receiver,
                                           std::function<void()> done) const
{
    return start(false, key, QString(), receiver, std::move(done));
}

CredentialStore::Job CredentialStore::write(const QString &key, const QString &value,
                                            QObject *receiver, std::function<void()> done) const
{
    return start(true, key, value, receiver, std::move(done));
}

CredentialStore::Job CredentialStore::start(bool write, const QString &key, const QString &value,
                                            QObject *receiver, std::function<void()> done) const
{
    auto state = std::make_shared<CredentialJob>(receiver, std::move(done));
    const QString service = m_service;
    QObject *context = job_context();
    QMetaObject::invokeMethod(context, [state, service, key, value, write, context]() {
        QKeychain::Job *job;
        if (write) {
            auto *w = new QKeychain::WritePasswordJob(service, context);
            w->setTextData(value);
            job = w;
        } else {
            job = new QKeychain::ReadPasswordJob(service, context);
        }
        job->setKey(key);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        // The job is never deleted before it finishes: the store's client
        // still refers to it until it answers, however late.
        QObject::connect(job, &QKeychain::Job::finished, [state, write](QKeychain::Job *j) {
            if (j->error() == QKeychain::NoError) {
                state->finish(CredentialJob::Ok,
                              write ? QString()
                                    : static_cast<QKeychain::ReadPasswordJob *>(j)->textData());
            } else if (j->error() == QKeychain::EntryNotFound) {
                state->finish(CredentialJob::NotFound, QString());
            } else {
                qDebug() << "credential store:" << j->key() << j->errorString();
                state->finish(CredentialJob::Failed, QString());
            }
        });
        job->start();
    }, Qt::QueuedConnection);
    return state;
}
