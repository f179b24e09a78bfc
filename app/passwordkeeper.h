// SPDX-License-Identifier: GPL-3.0-or-later
// PasswordKeeper: keeps the controller's network passwords in the credential
// store, with the owner-only settings file as the fallback, without ever
// waiting for the store on the caller's thread.
//
// Per password there is at most one store job in flight. A value the store
// has not confirmed within two seconds is put into the settings file, and
// leaves it once a later write is confirmed; a failed write leaves it there
// too and the next save tries again. A read answer takes the controller's
// value unless the user has set a newer one meanwhile, which is written
// instead. At exit the values still to be stored get one short bounded wait
// in all, and a value unconfirmed then goes into the file.
#ifndef CORVANTIS_PASSWORDKEEPER_H
#define CORVANTIS_PASSWORDKEEPER_H

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <optional>

#include "credentialstore.h"

class QSettings;

class PasswordKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCount = 3;
    // How long a write may go unconfirmed before the value is put into the
    // settings file; also the whole wait for writes at exit.
    static constexpr int kFallbackMs = 2000;

    // keys name the passwords in the store and in the settings file; values
    // are the controller's variables, which the keeper reads and updates.
    PasswordKeeper(QSettings *settings, const std::array<const char *, kCount> &keys,
                   const std::array<QString *, kCount> &values);
    ~PasswordKeeper() override;

    QString key(int i) const { return m_slots[i].key; }
    // Takes password i from the settings file when it is there (file_value,
    // as written) and moves it to the store, or else starts reading it from
    // the store. A password with a job in flight or a value not yet stored
    // is left as it is.
    void load(int i, const std::optional<QString> &file_value);
    // Writes each password the user changed, and retries each one the store
    // has not confirmed yet.
    void save();
    // No job in flight, and every value confirmed by the store or kept in
    // the settings file.
    bool settled() const;

signals:
    // A value was taken from the store's answer.
    void changed();

private:
    struct Slot {
        QString key;
        QString *value = nullptr;
        QString seen;       // *value when the keeper last looked, to tell a user change
        bool dirty = false; // *value still has to be confirmed by the store
        CredentialStore::Job job;
        bool job_writes = false;
        QString job_value;  // the text the write in flight writes
        QTimer fallback;    // puts an unconfirmed value into the file
    };

    void want_write(Slot &s);
    void start_write(Slot &s);
    void start_read(Slot &s);
    void job_finished(int i);
    void take_result(Slot &s);
    void read_finished(Slot &s, CredentialJob::Result r, const QString &text);
    void write_finished(Slot &s, CredentialJob::Result r);
    void put_in_file(Slot &s);
    void remove_from_file(Slot &s);
    bool in_file(const Slot &s) const;
    void flush();

    QSettings *m_settings;
    CredentialStore m_store;
    std::array<Slot, kCount> m_slots;
};

#endif // CORVANTIS_PASSWORDKEEPER_H
