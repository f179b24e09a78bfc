// SPDX-License-Identifier: GPL-3.0-or-later
// CredentialStore: the platform's secret store (through qtkeychain), used
// synchronously with a bounded wait. Jobs run on a private thread so that the
// caller's thread never spins a nested event loop while it waits, and a hung
// store cannot freeze the caller for longer than the time-out.
#ifndef CORVANTIS_CREDENTIALSTORE_H
#define CORVANTIS_CREDENTIALSTORE_H

#include <QString>

class QObject;

class CredentialStore
{
public:
    enum Result { Ok, NotFound, Unavailable };

    explicit CredentialStore(const QString &service = QStringLiteral("corvantis"),
                             int timeout_ms = 2000);
    ~CredentialStore();
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    Result read(const QString &key, QString *value);
    Result write(const QString &key, const QString &value);

private:
    Result run(bool write, const QString &key, const QString &in, QString *out);
    static QObject *job_context();

    QString m_service;
    int m_timeout_ms;
};

#endif // CORVANTIS_CREDENTIALSTORE_H
