// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's settings: one INI file, user scope; the three network
// passwords live in the platform's credential store.
#include "corvantis.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// QSettings reads a hand-written value with an unquoted comma as a list; the
// text the user wrote is then taken from the file's own line.
QString raw_ini_value(const QString &file, const QString &key)
{
    QFile f(file);
    // A file that cannot be opened gives the same null string as a key that is not found;
    // read_setting passes it on and does not fall back to its default.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    QTextStream in(&f);
    // Lines ahead of the first section header count as [General]; the header of another section
    // turns matching off until [General] comes again.
    bool general = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QString t = line.trimmed();
        if (t.startsWith('[')) {
            general = (t == "[General]");
            continue;
        }
        if (!general) {
            continue;
        }
        const int eq = line.indexOf('=');
        // The test eq > 0 drops lines without '=' and lines with nothing before it. Splitting at
        // the first '=' keeps later ones in the value: "DMROPTS=a=1,b" has eq 7 and gives "a=1,b".
        // The first match wins, and the text comes back as written, with quotes, escapes and outer
        // blanks still in it.
        if (eq > 0 && line.left(eq).trimmed() == key) {
            return line.mid(eq + 1);
        }
    }
    return QString();
}

} // namespace

// The default stands in for a missing key only: an entry that is present but empty gives an empty
// string. Numbers and flags come through here as text too, and the caller converts them.
QString Corvantis::read_setting(const QString &key, const QString &def) const
{
    if (!m_settings->contains(key)) {
        return def;
    }
    const QVariant v = m_settings->value(key);
    // For example, DMROPTS=a,b comes back from QSettings as a list of two, and toString() on such
    // a list gives an empty string. Reading the line from the file again keeps the comma.
    if (v.typeId() == QMetaType::QStringList) {
        return raw_ini_value(m_settings->fileName(), key);
    }
    return v.toString();
}

// Just the exact text "true" counts, after trimming: "1", "yes" or "True" read as false even where
// def is true. def is used when the key is missing.
bool Corvantis::read_flag(const QString &key, bool def) const
{
    return read_setting(key, def ? "true" : "false").simplified() == "true";
}

// The passwords: kept in the credential store by the keeper, which updates
// the three values in place and announces a value a store answer brought.
void Corvantis::init_passwords()
{
    // Entry i of the first array belongs to entry i of the second, so the two have to be changed
    // together, along with kCount. The keeper reads through these pointers until its destructor,
    // where it may still write to m_settings; both must outlive it. This has to run before
    // process_settings, save_settings or passwords_settled, which use m_passwords without a null
    // test.
    m_passwords = std::make_unique<PasswordKeeper>(
        m_settings, std::array<const char *, PasswordKeeper::kCount>{"BMPASSWORD", "TGIFPASSWORD",
                                                                    "ASLPASSWORD"},
        std::array<QString *, PasswordKeeper::kCount>{&m_bm_password, &m_tgif_password,
                                                      &m_asl_password});
    connect(m_passwords.get(), &PasswordKeeper::changed, this, &Corvantis::update_settings);
}

bool Corvantis::passwords_settled() const
{
    return m_passwords->settled();
}

void Corvantis::write_setting(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
}

// The network endpoints: settings without a user interface, never written.
// Also read before the first list downloads, which start ahead of the
// other settings.
void Corvantis::read_endpoints()
{
    m_hostlist_url = read_setting("HOSTLISTURL", "https://hostfiles.example.org").simplified();
    m_fcs_domain = read_setting("FCSDOMAIN", "xreflector.net").simplified();
    m_asl_node_domain = read_setting("ASLNODEDOMAIN", "nodes.allstarlink.org").simplified();
    m_asl_portal_url = read_setting("ASLPORTALURL", "https://www.allstarlink.org").simplified();
    // The portal's public web-transceiver account, which IAX calls through.
    m_asl_public_user = read_setting("ASLPUBLICUSER", "vizaduz-public").simplified();
    m_asl_public_password = read_setting("ASLPUBLICPASSWORD", "vizaduz").simplified();
}

// Fills the members from the file, then applies the stored mode, and announces the result last so
// that listeners see a complete set. Passwords from the store can arrive after that; the keeper's
// changed() signal then emits update_settings again. Numeric texts that toUInt() or toInt() cannot
// parse, or that overflow, become 0 and not the default.
void Corvantis::process_settings()
{
    m_ipv6 = read_flag("IPV6", false);
    m_protocol = read_setting("MODE", QString()).simplified();
    for (const protocols::Protocol *p = protocols::begin(); p != protocols::end(); ++p) {
        m_saved_hosts[protocols::index_of(p)] =
            read_setting(QString::fromLatin1(p->host_key), QString()).simplified();
    }
    // Not simplified, so a module that is a blank is kept. Just the first byte counts: "B" gives
    // 'B', and an empty entry gives 0, which save_settings writes back as empty text.
    const QByteArray module = read_setting("MODULE", QString()).toUtf8();
    m_module = module.isEmpty() ? 0 : module.at(0);
    m_callsign = read_setting("CALLSIGN", QString()).simplified();
    m_dmrid = read_setting("DMRID", "0").simplified().toUInt();
    // Kept to eight bits: 258 & 0xff gives 2.
    m_essid = static_cast<quint8>(read_setting("ESSID", "0").simplified().toUInt() & 0xff);
    // A password found in the file moves to the store; the others are read
    // from the store, and arrive when it answers.
    for (int i = 0; i < PasswordKeeper::kCount; ++i) {
        const QString k = m_passwords->key(i);
        // The presence of the key decides, not its text: an entry in the file, even an empty one,
        // is passed on as a value to be stored, while nullopt lets the keeper ask the store.
        m_passwords->load(i, m_settings->contains(k) ? std::optional(read_setting(k, QString()))
                                                     : std::nullopt);
    }
    m_latitude = read_setting("DMRLAT", "0").simplified();
    m_longitude = read_setting("DMRLONG", "0").simplified();
    m_location = read_setting("DMRLOC", QString()).simplified();
    m_description = read_setting("DMRDESC", QString()).simplified();
    m_freq = read_setting("DMRFREQ", "438800000").simplified();
    m_url = read_setting("DMRURL", "https://www.qrz.com").simplified();
    m_swid = read_setting("DMRSWID", "20200922").simplified();
    m_pkgid = read_setting("DMRPKGID", "MMDVM_MMDVM_HS_Hat").simplified();
    m_dmropts = read_setting("DMROPTS", QString()).simplified();
    m_dmr_destid = read_setting("DMRTGID", "4000").simplified().toUInt();
    m_mycall = read_setting("MYCALL", QString()).simplified();
    m_urcall = read_setting("URCALL", "CQCQCQ").simplified();
    m_rptr1 = read_setting("RPTR1", QString()).simplified();
    m_rptr2 = read_setting("RPTR2", QString()).simplified();
    m_txtimeout = read_setting("TXTIMEOUT", "300").simplified().toInt();
    m_toggletx = read_flag("TXTOGGLE", true);
    m_usrtxt = read_setting("USRTXT", QString()).simplified();
    m_xrf2ref = read_flag("XRF2REF", false);
    // Left as written: simplified() would turn line breaks into single blanks and so join separate
    // host lines.
    m_localhosts = read_setting("LOCALHOSTS", QString());
    m_modemRxFreq = read_setting("ModemRxFreq", "438800000").simplified();
    m_modemTxFreq = read_setting("ModemTxFreq", "438800000").simplified();
    m_modemRxOffset = read_setting("ModemRxOffset", "0").simplified();
    m_modemTxOffset = read_setting("ModemTxOffset", "0").simplified();
    m_modemRxDCOffset = read_setting("ModemRxDCOffset", "0").simplified();
    m_modemTxDCOffset = read_setting("ModemTxDCOffset", "0").simplified();
    m_modemRxLevel = read_setting("ModemRxLevel", "50").simplified();
    m_modemTxLevel = read_setting("ModemTxLevel", "50").simplified();
    m_modemRFLevel = read_setting("ModemRFLevel", "100").simplified();
    m_modemTxDelay = read_setting("ModemTxDelay", "100").simplified();
    m_modemCWIdTxLevel = read_setting("ModemCWIdTxLevel", "50").simplified();
    m_modemDstarTxLevel = read_setting("ModemDstarTxLevel", "50").simplified();
    m_modemDMRTxLevel = read_setting("ModemDMRTxLevel", "50").simplified();
    m_modemYSFTxLevel = read_setting("ModemYSFTxLevel", "50").simplified();
    m_modemP25TxLevel = read_setting("ModemP25TxLevel", "50").simplified();
    m_modemNXDNTxLevel = read_setting("ModemNXDNTxLevel", "50").simplified();
    m_modemBaud = read_setting("ModemBaud", "115200").simplified();
    m_modemM17CAN = read_setting("ModemM17CAN", "0").simplified();
    m_modemTxInvert = read_flag("ModemTxInvert", true);
    m_modemRxInvert = read_flag("ModemRxInvert", false);
    m_modemPTTInvert = read_flag("ModemPTTInvert", false);
    read_endpoints();
    // The stored mode's hosts are loaded once the custom hosts and the
    // endpoints they use have been read.
    process_mode_change(m_protocol);
    // sync() comes first because it may create the file, and restrict_settings_file does nothing
    // while the file does not exist.
    m_settings->sync();
    restrict_settings_file();
    emit update_settings();
}

// The counterpart of process_settings: a key that is to survive a restart needs a line in both,
// with the same spelling and text form. The endpoint keys and LOCALHOSTS are read there but not
// written here.
void Corvantis::save_settings()
{
    const auto flag = [](bool b) { return QString(b ? "true" : "false"); };
    write_setting("IPV6", flag(m_ipv6));
    write_setting("MODE", m_protocol);
    for (const protocols::Protocol *p = protocols::begin(); p != protocols::end(); ++p) {
        write_setting(QString::fromLatin1(p->host_key),
                      m_saved_hosts.value(protocols::index_of(p)));
    }
    // The length is passed because m_module is one character without a terminator; 0 gives length
    // 0 and so an empty entry.
    write_setting("MODULE", QString::fromLatin1(&m_module, m_module ? 1 : 0));
    write_setting("CALLSIGN", m_callsign);
    write_setting("DMRID", QString::number(m_dmrid));
    write_setting("ESSID", QString::number(m_essid));
    // Passwords go through the keeper and not through write_setting, which would put them in the
    // file as plain text. The keeper does that itself only for a value the store has not
    // confirmed.
    m_passwords->save();
    write_setting("DMRTGID", QString::number(m_dmr_destid));
    write_setting("DMRLAT", m_latitude);
    write_setting("DMRLONG", m_longitude);
    write_setting("DMRLOC", m_location);
    write_setting("DMRDESC", m_description);
    write_setting("DMRFREQ", m_freq);
    write_setting("DMRURL", m_url);
    write_setting("DMRSWID", m_swid);
    write_setting("DMRPKGID", m_pkgid);
    write_setting("DMROPTS", m_dmropts);
    write_setting("MYCALL", m_mycall);
    write_setting("URCALL", m_urcall);
    write_setting("RPTR1", m_rptr1);
    write_setting("RPTR2", m_rptr2);
    write_setting("TXTIMEOUT", QString::number(m_txtimeout));
    write_setting("TXTOGGLE", flag(m_toggletx));
    write_setting("XRF2REF", flag(m_xrf2ref));
    write_setting("USRTXT", m_usrtxt);
    write_setting("ModemRxFreq", m_modemRxFreq);
    write_setting("ModemTxFreq", m_modemTxFreq);
    write_setting("ModemRxOffset", m_modemRxOffset);
    write_setting("ModemTxOffset", m_modemTxOffset);
    write_setting("ModemRxDCOffset", m_modemRxDCOffset);
    write_setting("ModemTxDCOffset", m_modemTxDCOffset);
    write_setting("ModemRxLevel", m_modemRxLevel);
    write_setting("ModemTxLevel", m_modemTxLevel);
    write_setting("ModemRFLevel", m_modemRFLevel);
    write_setting("ModemTxDelay", m_modemTxDelay);
    write_setting("ModemCWIdTxLevel", m_modemCWIdTxLevel);
    write_setting("ModemDstarTxLevel", m_modemDstarTxLevel);
    write_setting("ModemDMRTxLevel", m_modemDMRTxLevel);
    write_setting("ModemYSFTxLevel", m_modemYSFTxLevel);
    write_setting("ModemP25TxLevel", m_modemP25TxLevel);
    write_setting("ModemNXDNTxLevel", m_modemNXDNTxLevel);
    write_setting("ModemBaud", m_modemBaud);
    write_setting("ModemM17CAN", m_modemM17CAN);
    write_setting("ModemTxInvert", flag(m_modemTxInvert));
    write_setting("ModemRxInvert", flag(m_modemRxInvert));
    write_setting("ModemPTTInvert", flag(m_modemPTTInvert));
    m_settings->sync();
    restrict_settings_file();
}

// The settings file can hold passwords (custom host lines, or a password
// kept while the store is unavailable): owner read and write only.
void Corvantis::restrict_settings_file()
{
    QFile f(m_settings->fileName());
    if (f.exists()) {
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}
