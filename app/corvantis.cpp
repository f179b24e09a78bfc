// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvantis.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QStandardPaths>
#include <QSysInfo>

Corvantis::Corvantis(QObject *parent) : QObject(parent)
{
    // Mode::update carries a MODEINFO from a worker thread to this object through a queued
    // connection, and Qt can queue an argument only when its type is registered.
    qRegisterMetaType<Mode::MODEINFO>("Mode::MODEINFO");
    m_connect_status = Mode::Disconnected;
    m_modelchange = false;
    m_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, "quorbellian",
                               "corvantis", this);
    init_passwords();
    // Set before check_host_files runs, since the list files live in this folder.
    m_config_path =
        QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/quorbellian";
    check_host_files();
    discover_devices();
    process_settings();
    const QPair<const char *, QString> platform[] = {
        {"CPU arch: ", QSysInfo::currentCpuArchitecture()},
        {"Build ABI: ", QSysInfo::buildAbi()},
        {"boot ID: ", QString::fromLatin1(QSysInfo::bootUniqueId())},
        {"Pretty name: ", QSysInfo::prettyProductName()},
        {"Type: ", QSysInfo::productType()},
        {"Version: ", QSysInfo::productVersion()},
        {"Kernel type: ", QSysInfo::kernelType()},
        {"Kernel version: ", QSysInfo::kernelVersion()},
        {"Software version: ", get_software_build()},
        {"OpenSSL: ", QSslSocket::supportsSsl() ? "true" : "false"},
    };
    for (const auto &line : platform) {
        qDebug().noquote().nospace() << line.first << line.second;
    }
}

Corvantis::~Corvantis()
{
    // This has to happen in the body, while m_modethread and the child objects still exist. It can
    // hold the exit for up to three seconds when the worker is slow to end.
    end_connection_at_exit();
}

// The configuration folder holds the settings file and the lists; custom host
// lines and passwords can be in it, so it is private to the user, and the
// settings file is made before QSettings would create it with wider rights.
void Corvantis::ensure_config_folder()
{
    QDir().mkpath(m_config_path);
    QFile::setPermissions(m_config_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
    const QString ini = m_settings->fileName();
    // On some platforms QSettings keeps its INI file outside m_config_path, so the folder of that
    // file is made as well.
    QDir().mkpath(QFileInfo(ini).absolutePath());
    // Only a missing file is opened: WriteOnly truncates, so opening an existing one would wipe
    // the saved settings.
    if (!QFile::exists(ini)) {
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly)) {
            f.close();
        }
    }
    restrict_settings_file();
}

void Corvantis::set_mycall(QString m)
{
    // The text is kept as well as announced, because a signal sent while no mode is connected
    // reaches none. start_mode emits the stored text again for each new mode; the other four
    // header texts below work the same way.
    m_mycall = m;
    save_settings();
    emit mycall_changed(m_mycall);
}

void Corvantis::set_urcall(QString u)
{
    m_urcall = u;
    save_settings();
    emit urcall_changed(m_urcall);
}

void Corvantis::set_rptr1(QString r)
{
    m_rptr1 = r;
    save_settings();
    emit rptr1_changed(m_rptr1);
    qDebug().noquote().nospace() << "rpt1 == " << m_rptr1;
}

void Corvantis::set_rptr2(QString r)
{
    m_rptr2 = r;
    save_settings();
    emit rptr2_changed(m_rptr2);
    qDebug().noquote().nospace() << "rpt2 == " << m_rptr2;
}

void Corvantis::set_usrtxt(QString u)
{
    m_usrtxt = u;
    save_settings();
    emit usrtxt_changed(m_usrtxt);
}

void Corvantis::set_dmrid(QString id)
{
    // Text that is not an unsigned number becomes 0, which get_dmrid shows as empty text and
    // process_connect refuses as below 250000.
    m_dmrid = id.simplified().toUInt();
    save_settings();
}

void Corvantis::set_dmrtgid(QString id)
{
    // Stored and saved without a signal: start_mode sends the value to a new DMR mode, while
    // tgid_text_changed tells a running one and stores nothing.
    m_dmr_destid = id.simplified().toUInt();
    save_settings();
}

void Corvantis::set_txtimeout(QString t)
{
    m_txtimeout = static_cast<int>(t.simplified().toUInt());
    save_settings();
}

void Corvantis::set_iaxport(QString p)
{
    m_iaxport = static_cast<int>(p.simplified().toUInt());
    save_settings();
}

void Corvantis::set_callsign(QString cs)
{
    // process_connect compares this with the first word of the DMR id entry exactly, case
    // included, so a stray space around it would refuse the connect.
    m_callsign = cs.simplified();
    save_settings();
}

void Corvantis::set_essid(QString essid)
{
    if (essid == "None") {
        m_essid = 0;
        return;
    }
    // Kept one above the number shown, which leaves 0 free for "None": "07" is stored as 8, and
    // get_essid turns 8 back into "07".
    m_essid = static_cast<quint8>((essid.simplified().toUInt() & 0xff) + 1);
    save_settings();
}

void Corvantis::set_module(QString m)
{
    const QByteArray b = m.toUtf8();
    // Only the first UTF-8 byte is kept, and empty text gives 0.
    m_module = b.isEmpty() ? 0 : b.at(0);
    save_settings();
    emit module_changed(m_module);
}

void Corvantis::set_dmr_pc(int pc)
{
    m_pc = pc;
    emit dmrpc_state_changed(m_pc);
}

void Corvantis::set_mmdvm_direct(bool mmdvm)
{
    // The flag is stored first, then the mode change runs again for the protocol already selected,
    // which reloads its hosts and announces the change.
    m_mdirect = mmdvm;
    process_mode_change(m_protocol);
}

void Corvantis::tgid_text_changed(QString s)
{
    emit dmr_tgid_changed(static_cast<int>(s.toUInt()));
}

void Corvantis::set_modemM17CAN(QString m)
{
    emit m17_can_changed(m.toInt());
}

void Corvantis::dtmf_send_clicked(QString dtmf)
{
    const QString s = dtmf.simplified();
    emit send_dtmf(s.toUtf8().left(s.size()));
}

void Corvantis::tts_changed(QString tts)
{
    if (tts == "Mic") {
        m_input_source = Mode::Mic;
    } else if (tts == "TTS1") {
        m_input_source = Mode::TTS1;
    } else if (tts == "TTS2") {
        m_input_source = Mode::TTS2;
    } else if (tts == "TTS3") {
        m_input_source = Mode::TTS3;
    } else {
        // A name outside the list falls back to the microphone.
        m_input_source = Mode::Mic;
    }
    emit input_source_changed(m_input_source, m_ttstxt);
}

void Corvantis::tts_text_changed(QString ttstxt)
{
    m_ttstxt = ttstxt;
    emit input_source_changed(m_input_source, m_ttstxt);
}

QString Corvantis::get_dmrid()
{
    return m_dmrid ? QString::number(m_dmrid) : QString();
}

QString Corvantis::get_dmrtgid()
{
    return m_dmr_destid ? QString::number(m_dmr_destid) : QString();
}

QString Corvantis::get_essid()
{
    if (m_essid == 0) {
        return QStringLiteral("None");
    }
    return QString("%1").arg(m_essid - 1, 2, 10, QChar('0'));
}

const protocols::Protocol *Corvantis::current_row() const
{
    return protocols::find(m_protocol);
}

QString Corvantis::saved_host() const
{
    // A protocol without a table row has no valid index, and value() then returns an empty string
    // where operator[] would not be allowed.
    return m_saved_hosts.value(protocols::index_of(current_row()));
}

QString Corvantis::saved_host_of(QStringView protocol) const
{
    return m_saved_hosts.value(protocols::index_of(protocols::find(protocol)));
}

void Corvantis::process_host_change(QString h)
{
    const int row = protocols::index_of(current_row());
    if (row >= 0) {
        m_saved_hosts[row] = h.simplified();
    }
    save_settings();
}

// A protocol of the table gets its labels and its hosts; another name only
// becomes the current protocol.
void Corvantis::process_mode_change(QString m)
{
    m_protocol = m;
    if (const protocols::Protocol *row = current_row()) {
        load_hosts(row);
        QString *labels[] = {&m_label1, &m_label2, &m_label3, &m_label4, &m_label5, &m_label6};
        for (int i = 0; i < 6; ++i) {
            *labels[i] = QString::fromLatin1(row->labels[i]);
        }
    }
    // Sent last, so a receiver that reads the protocol, labels and hosts in answer to it finds the
    // new ones.
    emit mode_changed();
}
