// SPDX-License-Identifier: GPL-3.0-or-later
#include "credentialstore.h"

#include <QDebug>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <memory>

#include <qt6keychain/keychain.h>

namespace {

// What one job hands back; shared so a timed-out caller can leave safely.
struct JobState {
    QSemaphore done;
    CredentialStore::Result result = CredentialStore::Unavailable;
    QString value;
};

} // namespace

CredentialStore::CredentialStore(const QString &service, int timeout_ms)
    : m_service(service), m_timeout_ms(timeout_ms)
{
}

CredentialStore::~CredentialStore() = default;

// One thread for every store job of the process: the platform's secret
// service client binds itself to the event loop of the thread that first
// used it, so all jobs must run there. It lives until the process ends.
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

CredentialStore::Result CredentialStore::read(const QString &key, QString *value)
{
    return run(false, key, QString(), value);
}

CredentialStore::Result CredentialStore::write(const QString &key, const QString &value)
{
    return run(true, key, value, nullptr);
}

CredentialStore::Result CredentialStore::run(bool write, const QString &key, const QString &in,
                                             QString *out)
{
    // A store that once failed to answer in time is taken as hung for the
    // rest of the run, so one hang costs one time-out, not one per call.
    static bool hung = false;
    if (hung) {
        return Unavailable;
    }
    auto state = std::make_shared<JobState>();
    const QString service = m_service;
    QObject *context = job_context();
    QMetaObject::invokeMethod(context, [state, service, key, in, write, context]() {
        QKeychain::Job *job;
        if (write) {
            auto *w = new QKeychain::WritePasswordJob(service, context);
            w->setTextData(in);
            job = w;
        } else {
            job = new QKeychain::ReadPasswordJob(service, context);
        }
        job->setKey(key);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [state, write](QKeychain::Job *j) {
            if (j->error() == QKeychain::NoError) {
                state->result = CredentialStore::Ok;
                if (!write) {
                    state->value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
                }
            } else if (j->error() == QKeychain::EntryNotFound) {
                state->result = CredentialStore::NotFound;
            } else {
                qDebug() << "credential store:" << j->errorString();
                state->result = CredentialStore::Unavailable;
            }
            state->done.release();
        });
        job->start();
    }, Qt::QueuedConnection);
    if (!state->done.tryAcquire(1, m_timeout_ms)) {
        qDebug() << "credential store: no answer within" << m_timeout_ms
                 << "ms; not asked again in this run";
        hung = true;
        return Unavailable;
    }
    if (out != nullptr && state->result == Ok) {
        *out = state->value;
    }
    return state->result;
}
