// SPDX-License-Identifier: GPL-3.0-or-later
#include "passwordkeeper.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

PasswordKeeper::PasswordKeeper(QSettings *settings, const std::array<const char *, kCount> &keys,
                               const std::array<QString *, kCount> &values)
    : m_settings(settings)
{
    for (int i = 0; i < kCount; ++i) {
        Slot &s = m_slots[i];
        s.key = QString::fromLatin1(keys[i]);
        s.value = values[i];
        s.seen = *s.value;
        s.fallback.setSingleShot(true);
        s.fallback.setInterval(kFallbackMs);
        connect(&s.fallback, &QTimer::timeout, this, [this, &s] {
            if (s.dirty) {
                qDebug() << "credential store: no confirmation yet;" << s.key
                         << "kept in the settings file";
                put_in_file(s);
            }
        });
    }
}

// At exit no event loop runs any more. A value still to be stored gets one
// bounded wait in all, on the completion of its jobs (a read in flight, then
// the write that follows it), taken here directly; whatever is unconfirmed
// then goes into the settings file, so that nothing is lost. A read of an
// unchanged value is simply dropped.
PasswordKeeper::~PasswordKeeper()
{
    const QDeadlineTimer deadline(kFallbackMs);
    for (Slot &s : m_slots) {
        while (s.dirty && s.job && s.job->wait(deadline)) {
            s.job->detach();
            take_result(s);
        }
        if (s.job) {
            s.job->detach();
        }
        if (s.dirty) {
            put_in_file(s);
        }
    }
}

void PasswordKeeper::load(int i, const std::optional<QString> &file_value)
{
    Slot &s = m_slots[i];
    if (s.job) {
        return;
    }
    if (s.dirty) {
        // Not stored yet (the store failed or did not answer): try again.
        start_write(s);
        return;
    }
    if (file_value) {
        *s.value = file_value->simplified();
        s.seen = *s.value;
        want_write(s);
        return;
    }
    start_read(s);
}

void PasswordKeeper::save()
{
    for (Slot &s : m_slots) {
        if (*s.value != s.seen) {
            s.seen = *s.value;
            // A fallback copy in the file follows the newest value, so that
            // a later start never takes an older one from there.
            if (m_settings->contains(s.key)) {
                put_in_file(s);
            }
            want_write(s);
        } else if (s.dirty && !s.job) {
            start_write(s);
        }
    }
}

bool PasswordKeeper::settled() const
{
    for (const Slot &s : m_slots) {
        if (s.job || (s.dirty && !in_file(s))) {
            return false;
        }
    }
    return true;
}

// The value has to reach the store: written now, or when the job in flight
// for this key has finished. The fallback clock runs from the first value
// that is not confirmed.
void PasswordKeeper::want_write(Slot &s)
{
    s.dirty = true;
    if (!s.fallback.isActive() && !in_file(s)) {
        s.fallback.start();
    }
    if (!s.job) {
        start_write(s);
    }
}

void PasswordKeeper::start_write(Slot &s)
{
    const int i = int(&s - m_slots.data());
    s.job_writes = true;
    s.job_value = *s.value;
    s.job = m_store.write(s.key, s.job_value, this, [this, i] { job_finished(i); });
    qDebug() << "credential store: writing" << s.key;
}

void PasswordKeeper::start_read(Slot &s)
{
    const int i = int(&s - m_slots.data());
    s.job_writes = false;
    s.job = m_store.read(s.key, this, [this, i] { job_finished(i); });
    qDebug() << "credential store: reading" << s.key;
}

void PasswordKeeper::job_finished(int i)
{
    Slot &s = m_slots[i];
    if (s.job && s.job->result() != CredentialJob::Pending) {
        take_result(s);
    }
}

void PasswordKeeper::take_result(Slot &s)
{
    const CredentialStore::Job job = std::move(s.job);
    s.job.reset();
    if (s.job_writes) {
        write_finished(s, job->result());
    } else {
        read_finished(s, job->result(), job->value());
    }
}

void PasswordKeeper::read_finished(Slot &s, CredentialJob::Result r, const QString &text)
{
    if (s.dirty) {
        // The user set a newer value while the read was in flight: it wins.
        start_write(s);
        return;
    }
    if (r == CredentialJob::Failed) {
        // Unknown, so never written back: a save keeps what the store has.
        return;
    }
    if (*s.value != text) {
        *s.value = text;
        s.seen = text;
        emit changed();
    }
}

void PasswordKeeper::write_finished(Slot &s, CredentialJob::Result r)
{
    const bool newest = (*s.value == s.job_value);
    if (r == CredentialJob::Ok && newest) {
        s.dirty = false;
        s.fallback.stop();
        if (m_settings->contains(s.key)) {
            remove_from_file(s);
        }
        return;
    }
    if (newest) {
        // Failed: kept in the file; the next save tries again.
        put_in_file(s);
        return;
    }
    // A newer value came while this job was in flight.
    start_write(s);
}

// An empty value is kept as no entry at all.
void PasswordKeeper::put_in_file(Slot &s)
{
    if (s.value->isEmpty()) {
        remove_from_file(s);
        return;
    }
    m_settings->setValue(s.key, *s.value);
    flush();
}

void PasswordKeeper::remove_from_file(Slot &s)
{
    m_settings->remove(s.key);
    flush();
}

bool PasswordKeeper::in_file(const Slot &s) const
{
    if (s.value->isEmpty()) {
        return !m_settings->contains(s.key);
    }
    return m_settings->value(s.key).toString() == *s.value;
}

// The file can hold passwords now: written out, and owner read and write only.
void PasswordKeeper::flush()
{
    m_settings->sync();
    QFile::setPermissions(m_settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
