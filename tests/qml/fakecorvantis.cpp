// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakecorvantis.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// Stands in for the real controller in QML tests: one shared backend holds a log of calls and a
// map of canned return values, and the fake controller keeps no state in the code here. Setters
// and actions on the fake append their own name and arguments to the log, while getters look their
// own name up in the map. A test fills the map, drives the pages, then reads the log back through
// the backend. Creating a fake attaches it to the backend, so the test can reach the instance that
// the QML made. The backend also offers window, key, mouse and screenshot helpers built on QTest
// and Qt Quick.
FakeBackend *FakeBackend::instance()
{
    // Built on the first call and kept until the program ends, so the log and the values outlive
    // each fake controller, and callers must not delete the returned pointer.
    static FakeBackend backend;
    return &backend;
}

// Replaces the whole map instead of merging. A getter whose name is missing from the new map falls
// back to its type's default, even if an earlier call had set it.
void FakeBackend::setValues(const QVariantMap &v)
{
    m_values = v;
    emit valuesChanged();
}

QObject *FakeBackend::controller() const
{
    return m_controller.data();
}

// The latest fake to attach replaces the one before it; the log and the values carry over
// unchanged.
void FakeBackend::attach(FakeCorvantis *c)
{
    m_controller = c;
    emit controllerChanged();
}

void FakeBackend::record(const QString &name, const QVariantList &args)
{
    // An entry is one flat list with the name first and the arguments after it: set_slot(2)
    // becomes ["set_slot", 2]. The other log methods rely on the name being at index 0.
    QVariantList entry{name};
    entry.append(args);
    // The explicit QVariant keeps the entry as one nested element. Appending the list itself would
    // splice its items into the log, and the borders between calls would be lost.
    m_calls.append(QVariant(entry));
}

// Brings the backend back to an empty log and an empty map between tests. The attached controller
// stays as it is.
void FakeBackend::reset()
{
    // The log is emptied before the signal goes out, so calls made by handlers that react to
    // valuesChanged while this runs end up in the new log.
    m_calls.clear();
    setValues({});
}

// Changes one entry and leaves the others alone. The key is the getter's full name, such as
// "get_mode". The signal goes out even if the value is the same as before.
void FakeBackend::setValue(const QString &getter, const QVariant &v)
{
    m_values.insert(getter, v);
    emit valuesChanged();
}

// The level meter resets the level on its own every 420 ms; those calls are
// looked at through argsOf only.
static bool is_level_reset(const QVariant &call)
{
    // Matches on the name alone, whatever level was passed, so a deliberate set_output_level call
    // is filtered out as well. value(0) gives an invalid QVariant for an empty list instead of
    // failing.
    return call.toList().value(0).toString() == QLatin1String("set_output_level");
}

// Returns a filtered copy in call order, so a test can compare the complete list without level
// resets turning up at unpredictable places.
QVariantList FakeBackend::calls() const
{
    QVariantList out;
    for (const QVariant &c : m_calls) {
        if (!is_level_reset(c)) {
            out << c;
        }
    }
    return out;
}

QStringList FakeBackend::names() const
{
    QStringList out;
    // Goes through calls() and so inherits its filter. With set_slot, set_output_level and
    // press_tx logged, the result is ["set_slot", "press_tx"].
    for (const QVariant &c : calls()) {
        out << c.toList().value(0).toString();
    }
    return out;
}

// Returns one argument list per matching call, oldest first, so the size of the result is the
// number of calls. Two calls, set_slot(1) and set_slot(2), give [[1], [2]]; a call without
// arguments adds an empty list.
QVariantList FakeBackend::argsOf(const QString &name) const
{
    QVariantList out;
    // Reads the raw log and not calls(), which is what keeps set_output_level visible here.
    for (const QVariant &c : m_calls) {
        QVariantList l = c.toList();
        if (l.value(0).toString() == name) {
            // Strips the name so that only arguments remain. This works on a copy, so the log
            // itself is unchanged.
            l.removeFirst();
            out.append(QVariant(l));
        }
    }
    return out;
}

bool FakeBackend::waitExposed(QObject *window)
{
    auto *w = qobject_cast<QWindow *>(window);
    // The null check comes first, so an object that is not a window gives false at once. Otherwise
    // this runs the event loop until the window is exposed, or returns false when QTest's default
    // timeout runs out.
    return w && QTest::qWaitForWindowExposed(w);
}

// Makes the item lose its mouse grab in the middle of a press, as happens when another item takes
// the grab over. Objects that are not Qt Quick items are ignored.
void FakeBackend::ungrabMouse(QObject *item)
{
    if (auto *i = qobject_cast<QQuickItem *>(item)) {
        i->ungrabMouse();
    }
}

// Types the text as one press and release per character. The events go to the window, so the item
// that should receive them needs active focus first.
void FakeBackend::keyClicks(QObject *window, const QString &text)
{
    if (auto *w = qobject_cast<QWindow *>(window)) {
        for (const QChar ch : text) {
            // The char overload of keyClick takes a single Latin-1 character, so the text has to
            // stay within that set.
            QTest::keyClick(w, ch.toLatin1());
        }
    }
}

void FakeBackend::keyClick(QObject *window, int key)
{
    if (auto *w = qobject_cast<QWindow *>(window)) {
        // The cast selects the overload for key codes. A plain int would convert to char instead
        // and be cut short: Qt::Key_Return, 0x01000004, would become 4.
        QTest::keyClick(w, static_cast<Qt::Key>(key));
    }
}

// Saves a screenshot of the window and returns its path, or an empty string if the object is not a
// Qt Quick window, the grab is empty or the file cannot be written. The name is given without its
// extension, and an existing file of that name is overwritten.
QString FakeBackend::grab(QObject *window, const QString &name)
{
    auto *w = qobject_cast<QQuickWindow *>(window);
    if (!w) {
        return {};
    }
    // The temp directory is used only when the variable is not set at all.
    const QString dir = qEnvironmentVariable("CORVANTIS_BINARY_DIR", QDir::tempPath()) + "/test-output/qml";
    // Creates missing parent directories too and accepts ones that exist. Its result is not
    // checked here, because a missing directory makes the save below fail.
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    const QImage img = w->grabWindow();
    // The .png ending of the path is what tells QImage which format to write.
    return (!img.isNull() && img.save(path)) ? path : QString();
}

// Attaching here means that a fake created from QML registers itself, and the test can then get it
// from controller() without searching for it.
FakeCorvantis::FakeCorvantis(QObject *parent) : QObject(parent)
{
    FakeBackend::instance()->attach(this);
}

// A missing key gives an invalid QVariant, which the typed getters convert to an empty string,
// false, 0 or an empty list. A test therefore only needs to set the values it cares about.
QVariant FakeCorvantis::value(const char *getter) const
{
    return FakeBackend::instance()->values().value(QLatin1String(getter));
}

void FakeCorvantis::record(const char *name, const QVariantList &args)
{
    FakeBackend::instance()->record(QLatin1String(name), args);
}

// Stored in memory like the controller does, since the pages read them back.
void FakeCorvantis::set_modelchange(bool a)
{
    // Recorded before the value is stored, because storing emits valuesChanged and handlers may
    // make further calls; those then follow this one in the log.
    record("set_modelchange", {a});
    // Stored under the getter's name, not the setter's, since that is the key get_modelchange
    // looks up.
    FakeBackend::instance()->setValue("get_modelchange", a);
}

void FakeCorvantis::set_output_level(unsigned short a)
{
    // Logged like other calls, but visible to tests only through argsOf.
    record("set_output_level", {a});
    FakeBackend::instance()->setValue("get_output_level", a);
}

void FakeCorvantis::set_input_volume(double a)
{
    // Only recorded; unlike the output level, nothing is stored.
    record("set_input_volume", {a});
}

// Nothing is fetched and no completion is reported. The two arguments stay together, so argsOf
// returns one [a, u] pair per call.
void FakeCorvantis::download_file(const QString &a, bool u)
{
    record("download_file", {a, u});
}

// Answers inside the call as the controller does: the stored protocol's
// mode change first, then the request to re-read every stored value.
void FakeCorvantis::process_settings()
{
    // Logged before the signals, so calls that directly connected handlers make come after it.
    // Those handlers read through the getters, so the test has to fill in the values before this
    // runs.
    record("process_settings", {});
    emit mode_changed();
    emit update_settings();
}

unsigned short FakeCorvantis::get_output_level() const
{
    // An unset level reads as 0. The cast keeps the low 16 bits, so test values should stay within
    // 0 to 65535; 70000 would read as 4464.
    return static_cast<unsigned short>(value("get_output_level").toUInt());
}

// From here down to the getters, methods only record. The matching getter does not change: after
// set_callsign("A") get_callsign still returns what the test put in the map. A page that needs the
// new value back requires a setValue call from the test.
void FakeCorvantis::set_bm_password(const QString &a) { record("set_bm_password", {a}); }
void FakeCorvantis::set_tgif_password(const QString &a) { record("set_tgif_password", {a}); }
void FakeCorvantis::set_asl_password(const QString &a) { record("set_asl_password", {a}); }
void FakeCorvantis::set_latitude(const QString &a) { record("set_latitude", {a}); }
void FakeCorvantis::set_longitude(const QString &a) { record("set_longitude", {a}); }
void FakeCorvantis::set_location(const QString &a) { record("set_location", {a}); }
void FakeCorvantis::set_description(const QString &a) { record("set_description", {a}); }
void FakeCorvantis::set_freq(const QString &a) { record("set_freq", {a}); }
void FakeCorvantis::set_url(const QString &a) { record("set_url", {a}); }
void FakeCorvantis::set_swid(const QString &a) { record("set_swid", {a}); }
void FakeCorvantis::set_pkgid(const QString &a) { record("set_pkgid", {a}); }
void FakeCorvantis::set_dmr_options(const QString &a) { record("set_dmr_options", {a}); }
void FakeCorvantis::set_protocol(const QString &a) { record("set_protocol", {a}); }
void FakeCorvantis::set_modemRxFreq(const QString &a) { record("set_modemRxFreq", {a}); }
void FakeCorvantis::set_modemTxFreq(const QString &a) { record("set_modemTxFreq", {a}); }
void FakeCorvantis::set_modemRxOffset(const QString &a) { record("set_modemRxOffset", {a}); }
void FakeCorvantis::set_modemTxOffset(const QString &a) { record("set_modemTxOffset", {a}); }
void FakeCorvantis::set_modemRxDCOffset(const QString &a) { record("set_modemRxDCOffset", {a}); }
void FakeCorvantis::set_modemTxDCOffset(const QString &a) { record("set_modemTxDCOffset", {a}); }
void FakeCorvantis::set_modemRxLevel(const QString &a) { record("set_modemRxLevel", {a}); }
void FakeCorvantis::set_modemTxLevel(const QString &a) { record("set_modemTxLevel", {a}); }
void FakeCorvantis::set_modemRFLevel(const QString &a) { record("set_modemRFLevel", {a}); }
void FakeCorvantis::set_modemTxDelay(const QString &a) { record("set_modemTxDelay", {a}); }
void FakeCorvantis::set_modemCWIdTxLevel(const QString &a) { record("set_modemCWIdTxLevel", {a}); }
void FakeCorvantis::set_modemDstarTxLevel(const QString &a) { record("set_modemDstarTxLevel", {a}); }
void FakeCorvantis::set_modemDMRTxLevel(const QString &a) { record("set_modemDMRTxLevel", {a}); }
void FakeCorvantis::set_modemYSFTxLevel(const QString &a) { record("set_modemYSFTxLevel", {a}); }
void FakeCorvantis::set_modemP25TxLevel(const QString &a) { record("set_modemP25TxLevel", {a}); }
void FakeCorvantis::set_modemNXDNTxLevel(const QString &a) { record("set_modemNXDNTxLevel", {a}); }
void FakeCorvantis::set_modemBaud(const QString &a) { record("set_modemBaud", {a}); }
void FakeCorvantis::set_mycall(const QString &a) { record("set_mycall", {a}); }
void FakeCorvantis::set_urcall(const QString &a) { record("set_urcall", {a}); }
void FakeCorvantis::set_rptr1(const QString &a) { record("set_rptr1", {a}); }
void FakeCorvantis::set_rptr2(const QString &a) { record("set_rptr2", {a}); }
void FakeCorvantis::set_usrtxt(const QString &a) { record("set_usrtxt", {a}); }
void FakeCorvantis::set_dmrid(const QString &a) { record("set_dmrid", {a}); }
void FakeCorvantis::set_dmrtgid(const QString &a) { record("set_dmrtgid", {a}); }
void FakeCorvantis::set_txtimeout(const QString &a) { record("set_txtimeout", {a}); }
void FakeCorvantis::set_iaxport(const QString &a) { record("set_iaxport", {a}); }
void FakeCorvantis::set_callsign(const QString &a) { record("set_callsign", {a}); }
void FakeCorvantis::set_essid(const QString &a) { record("set_essid", {a}); }
void FakeCorvantis::set_module(const QString &a) { record("set_module", {a}); }
void FakeCorvantis::set_vocoder(const QString &a) { record("set_vocoder", {a}); }
void FakeCorvantis::set_modem(const QString &a) { record("set_modem", {a}); }
void FakeCorvantis::set_playback(const QString &a) { record("set_playback", {a}); }
void FakeCorvantis::set_capture(const QString &a) { record("set_capture", {a}); }
void FakeCorvantis::set_dst(const QString &a) { record("set_dst", {a}); }
// The recorded name repeats the method's name exactly, with or without a set_ prefix, and tests
// match on that text. Renaming a method means changing its string too.
void FakeCorvantis::tgid_text_changed(const QString &a) { record("tgid_text_changed", {a}); }
void FakeCorvantis::set_modemM17CAN(const QString &a) { record("set_modemM17CAN", {a}); }
void FakeCorvantis::dtmf_send_clicked(const QString &a) { record("dtmf_send_clicked", {a}); }
void FakeCorvantis::tts_changed(const QString &a) { record("tts_changed", {a}); }
void FakeCorvantis::tts_text_changed(const QString &a) { record("tts_text_changed", {a}); }
// Emits nothing, unlike process_settings. A test that needs the page to react to the new mode has
// to set the values and raise the signal itself.
void FakeCorvantis::process_mode_change(const QString &a) { record("process_mode_change", {a}); }
void FakeCorvantis::process_host_change(const QString &a) { record("process_host_change", {a}); }
void FakeCorvantis::update_custom_hosts(const QString &a) { record("update_custom_hosts", {a}); }
void FakeCorvantis::file_downloaded(const QString &a) { record("file_downloaded", {a}); }
void FakeCorvantis::url_downloaded(const QString &a) { record("url_downloaded", {a}); }
// The argument is logged as a bool, not as text, so tests should compare it with true or false.
void FakeCorvantis::set_toggletx(bool a) { record("set_toggletx", {a}); }
void FakeCorvantis::set_xrf2ref(bool a) { record("set_xrf2ref", {a}); }
void FakeCorvantis::set_ipv6(bool a) { record("set_ipv6", {a}); }
void FakeCorvantis::set_mmdvm_direct(bool a) { record("set_mmdvm_direct", {a}); }
void FakeCorvantis::set_swtx(bool a) { record("set_swtx", {a}); }
void FakeCorvantis::set_swrx(bool a) { record("set_swrx", {a}); }
void FakeCorvantis::set_agc(bool a) { record("set_agc", {a}); }
void FakeCorvantis::set_debug(bool a) { record("set_debug", {a}); }
void FakeCorvantis::m17_rate_changed(bool a) { record("m17_rate_changed", {a}); }
void FakeCorvantis::click_tx(bool a) { record("click_tx", {a}); }
void FakeCorvantis::set_dmr_pc(int a) { record("set_dmr_pc", {a}); }
void FakeCorvantis::set_slot(int a) { record("set_slot", {a}); }
void FakeCorvantis::set_cc(int a) { record("set_cc", {a}); }
// Press and release are separate entries, so names() shows whether both arrived and in which
// order.
void FakeCorvantis::press_tx() { record("press_tx", {}); }
void FakeCorvantis::release_tx() { record("release_tx", {}); }
// No connection is made and no status value changes; a test plays the result by setting values
// such as get_netstatustxt.
void FakeCorvantis::process_connect() { record("process_connect", {}); }
void FakeCorvantis::obtain_asl_wt_creds() { record("obtain_asl_wt_creds", {}); }
void FakeCorvantis::check_host_files() { record("check_host_files", {}); }
void FakeCorvantis::update_host_files() { record("update_host_files", {}); }
void FakeCorvantis::update_dmr_ids() { record("update_dmr_ids", {}); }
void FakeCorvantis::update_nxdn_ids() { record("update_nxdn_ids", {}); }
// The string getters convert whatever the map holds, so a number 5 set by a test reads as "5". The
// literal must match the method's name, because a mistyped key would quietly read as empty.
QString FakeCorvantis::get_label1() const { return value("get_label1").toString(); }
QString FakeCorvantis::get_label2() const { return value("get_label2").toString(); }
QString FakeCorvantis::get_label3() const { return value("get_label3").toString(); }
QString FakeCorvantis::get_label4() const { return value("get_label4").toString(); }
QString FakeCorvantis::get_label5() const { return value("get_label5").toString(); }
QString FakeCorvantis::get_label6() const { return value("get_label6").toString(); }
QString FakeCorvantis::get_data1() const { return value("get_data1").toString(); }
QString FakeCorvantis::get_data2() const { return value("get_data2").toString(); }
QString FakeCorvantis::get_data3() const { return value("get_data3").toString(); }
QString FakeCorvantis::get_data4() const { return value("get_data4").toString(); }
QString FakeCorvantis::get_data5() const { return value("get_data5").toString(); }
QString FakeCorvantis::get_data6() const { return value("get_data6").toString(); }
QString FakeCorvantis::get_ambestatustxt() const { return value("get_ambestatustxt").toString(); }
QString FakeCorvantis::get_mmdvmstatustxt() const { return value("get_mmdvmstatustxt").toString(); }
QString FakeCorvantis::get_netstatustxt() const { return value("get_netstatustxt").toString(); }
QString FakeCorvantis::get_mode() const { return value("get_mode").toString(); }
QString FakeCorvantis::get_host() const { return value("get_host").toString(); }
QString FakeCorvantis::get_callsign() const { return value("get_callsign").toString(); }
QString FakeCorvantis::get_bm_password() const { return value("get_bm_password").toString(); }
QString FakeCorvantis::get_tgif_password() const { return value("get_tgif_password").toString(); }
QString FakeCorvantis::get_asl_password() const { return value("get_asl_password").toString(); }
QString FakeCorvantis::get_latitude() const { return value("get_latitude").toString(); }
QString FakeCorvantis::get_longitude() const { return value("get_longitude").toString(); }
QString FakeCorvantis::get_location() const { return value("get_location").toString(); }
QString FakeCorvantis::get_description() const { return value("get_description").toString(); }
QString FakeCorvantis::get_freq() const { return value("get_freq").toString(); }
QString FakeCorvantis::get_url() const { return value("get_url").toString(); }
QString FakeCorvantis::get_swid() const { return value("get_swid").toString(); }
QString FakeCorvantis::get_pkgid() const { return value("get_pkgid").toString(); }
QString FakeCorvantis::get_dmr_options() const { return value("get_dmr_options").toString(); }
// Each host getter has its own key; none is derived from get_host or get_mode, so a test sets the
// ones its page reads.
QString FakeCorvantis::get_ref_host() const { return value("get_ref_host").toString(); }
QString FakeCorvantis::get_dcs_host() const { return value("get_dcs_host").toString(); }
QString FakeCorvantis::get_xrf_host() const { return value("get_xrf_host").toString(); }
QString FakeCorvantis::get_ysf_host() const { return value("get_ysf_host").toString(); }
QString FakeCorvantis::get_fcs_host() const { return value("get_fcs_host").toString(); }
QString FakeCorvantis::get_dmr_host() const { return value("get_dmr_host").toString(); }
QString FakeCorvantis::get_p25_host() const { return value("get_p25_host").toString(); }
QString FakeCorvantis::get_nxdn_host() const { return value("get_nxdn_host").toString(); }
QString FakeCorvantis::get_m17_host() const { return value("get_m17_host").toString(); }
QString FakeCorvantis::get_iax_host() const { return value("get_iax_host").toString(); }
QString FakeCorvantis::get_mycall() const { return value("get_mycall").toString(); }
QString FakeCorvantis::get_urcall() const { return value("get_urcall").toString(); }
QString FakeCorvantis::get_rptr1() const { return value("get_rptr1").toString(); }
QString FakeCorvantis::get_rptr2() const { return value("get_rptr2").toString(); }
QString FakeCorvantis::get_error_text() const { return value("get_error_text").toString(); }
QString FakeCorvantis::get_local_hosts() const { return value("get_local_hosts").toString(); }
QString FakeCorvantis::get_modemRxFreq() const { return value("get_modemRxFreq").toString(); }
QString FakeCorvantis::get_modemTxFreq() const { return value("get_modemTxFreq").toString(); }
QString FakeCorvantis::get_modemRxOffset() const { return value("get_modemRxOffset").toString(); }
QString FakeCorvantis::get_modemTxOffset() const { return value("get_modemTxOffset").toString(); }
QString FakeCorvantis::get_modemRxDCOffset() const { return value("get_modemRxDCOffset").toString(); }
QString FakeCorvantis::get_modemTxDCOffset() const { return value("get_modemTxDCOffset").toString(); }
QString FakeCorvantis::get_modemRxLevel() const { return value("get_modemRxLevel").toString(); }
QString FakeCorvantis::get_modemTxLevel() const { return value("get_modemTxLevel").toString(); }
QString FakeCorvantis::get_modemRFLevel() const { return value("get_modemRFLevel").toString(); }
QString FakeCorvantis::get_modemTxDelay() const { return value("get_modemTxDelay").toString(); }
QString FakeCorvantis::get_modemCWIdTxLevel() const { return value("get_modemCWIdTxLevel").toString(); }
QString FakeCorvantis::get_modemDstarTxLevel() const { return value("get_modemDstarTxLevel").toString(); }
QString FakeCorvantis::get_modemDMRTxLevel() const { return value("get_modemDMRTxLevel").toString(); }
QString FakeCorvantis::get_modemYSFTxLevel() const { return value("get_modemYSFTxLevel").toString(); }
QString FakeCorvantis::get_modemP25TxLevel() const { return value("get_modemP25TxLevel").toString(); }
QString FakeCorvantis::get_modemNXDNTxLevel() const { return value("get_modemNXDNTxLevel").toString(); }
QString FakeCorvantis::get_modemBaud() const { return value("get_modemBaud").toString(); }
QString FakeCorvantis::get_modemM17CAN() const { return value("get_modemM17CAN").toString(); }
QString FakeCorvantis::get_dmrid() const { return value("get_dmrid").toString(); }
QString FakeCorvantis::get_dmrtgid() const { return value("get_dmrtgid").toString(); }
QString FakeCorvantis::get_essid() const { return value("get_essid").toString(); }
QString FakeCorvantis::get_module() const { return value("get_module").toString(); }
QString FakeCorvantis::get_txtimeout() const { return value("get_txtimeout").toString(); }
// Taken from the map and not from the machine running the test, so a test can pose as another
// platform.
QString FakeCorvantis::get_platform() const { return value("get_platform").toString(); }
QString FakeCorvantis::get_arch() const { return value("get_arch").toString(); }
QString FakeCorvantis::get_build_abi() const { return value("get_build_abi").toString(); }
QString FakeCorvantis::get_software_build() const { return value("get_software_build").toString(); }
QString FakeCorvantis::get_monofont() const { return value("get_monofont").toString(); }
// A string in the map also converts: "false", "0" and the empty string read as false, other text
// as true.
bool FakeCorvantis::get_toggletx() const { return value("get_toggletx").toBool(); }
bool FakeCorvantis::get_ipv6() const { return value("get_ipv6").toBool(); }
bool FakeCorvantis::get_xrf2ref() const { return value("get_xrf2ref").toBool(); }
// Reads back what set_modelchange stored, until reset or setValues replaces the map.
bool FakeCorvantis::get_modelchange() const { return value("get_modelchange").toBool(); }
// A QStringList or a list of strings converts item by item, while a single string becomes a list
// with one entry.
QStringList FakeCorvantis::get_hosts() const { return value("get_hosts").toStringList(); }
QStringList FakeCorvantis::get_vocoders() const { return value("get_vocoders").toStringList(); }
QStringList FakeCorvantis::get_modems() const { return value("get_modems").toStringList(); }
QStringList FakeCorvantis::get_playbacks() const { return value("get_playbacks").toStringList(); }
QStringList FakeCorvantis::get_captures() const { return value("get_captures").toStringList(); }
