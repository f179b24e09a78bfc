// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the controller that the QML pages talk to. It has the
// controller's signals and public slots, records every slot call in order
// (getters excepted) and answers getters from a table that the tests fill.
// FakeBackend is what the tests see: the table, the record and the
// controller instance the window created.
#ifndef CORVANTIS_TESTS_FAKECORVANTIS_H
#define CORVANTIS_TESTS_FAKECORVANTIS_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Lets QML test cases watch what the pages ask of the controller and decide what it answers.
// tst_qml.cpp registers FakeCorvantis under the controller's own QML type name, so the window
// creates one just as it would the real class, and offers FakeBackend::instance() to the test
// cases as the singleton Fake. Slot calls from a page end up in the backend's record, and getter
// answers come from its table. Both belong to the backend and not to the window's controller, so
// they carry over from one test case to the next until reset() clears them.
class FakeCorvantis;

class FakeBackend : public QObject
{
    Q_OBJECT
    // Getter name -> value it returns, e.g. {"get_mode": "M17"}.
    Q_PROPERTY(QVariantMap values READ values WRITE setValues NOTIFY valuesChanged)
    Q_PROPERTY(QObject *controller READ controller NOTIFY controllerChanged)

public:
    static FakeBackend *instance();

    QVariantMap values() const { return m_values; }
    // QML assigns the whole map at once, as in Fake.values = {"get_mode": "M17"}, while setValue()
    // takes a single getter. A getter that a page reads while it is being created needs its entry
    // before that.
    void setValues(const QVariantMap &v);
    // Defined out of line because FakeCorvantis is still an incomplete type here, and turning its
    // pointer into a QObject pointer needs the full class.
    QObject *controller() const;
    // Neither this nor record() is a slot or invokable, so test cases written in QML cannot call
    // them; they are for C++ callers only.
    void attach(FakeCorvantis *c);
    void record(const QString &name, const QVariantList &args);

    // Clears the record and the getter table.
    Q_INVOKABLE void reset();
    // Drops the record but keeps the getter table, so a test can let the window start, forget the
    // start-up calls and then check the calls of one action alone.
    Q_INVOKABLE void clearCalls() { m_calls.clear(); }
    Q_INVOKABLE void setValue(const QString &getter, const QVariant &v);
    // Every call as [name, arg...], in order, leaving out the level meter's resets.
    Q_INVOKABLE QVariantList calls() const;
    // The names of the calls in order, leaving out the level meter's resets.
    Q_INVOKABLE QStringList names() const;
    // The argument lists of every call of one slot, in order.
    Q_INVOKABLE QVariantList argsOf(const QString &name) const;
    // Counts through argsOf(), so the two cannot disagree about which calls belong to a name.
    Q_INVOKABLE int count(const QString &name) const { return argsOf(name).size(); }
    // Waits until a window is on screen, as mouse and key events need.
    Q_INVOKABLE bool waitExposed(QObject *window);
    // Takes the mouse grab away from an item, as a cancelled press does.
    Q_INVOKABLE void ungrabMouse(QObject *item);
    // Types text, or one key, into the focused item of a window.
    Q_INVOKABLE void keyClicks(QObject *window, const QString &text);
    // The key is a plain int because QML hands over enum values such as Qt.Key_Return as numbers.
    Q_INVOKABLE void keyClick(QObject *window, int key);
    // Saves a picture of the window as <name>.png in the test output folder;
    // returns the file path, or the empty text on failure.
    Q_INVOKABLE QString grab(QObject *window, const QString &name);

signals:
    // Updates bindings on the values property itself. A getter call in QML registers no dependency
    // on the table, so a new value does not by itself make a page call that getter again.
    void valuesChanged();
    void controllerChanged();

private:
    QVariantMap m_values;
    QVariantList m_calls;
    // Does not own the controller. The pointer turns null by itself when the controller is
    // destroyed, for example together with its window, so it never dangles between two windows.
    QPointer<FakeCorvantis> m_controller;
};

// The declarations below are a contract that tst_interface.cpp checks against the real controller
// through the meta-object. Return types, names and argument types must match; parameter names and
// the bodies play no part. A signal or public slot added to Corvantis has to be added here too.
class FakeCorvantis : public QObject
{
    Q_OBJECT

public:
    // The parent needs its default, since qmlRegisterType() requires a type that can be built
    // without arguments.
    explicit FakeCorvantis(QObject *parent = nullptr);

signals:
    // Keep these in the controller's order: the interface test compares the signals as an unsorted
    // list and expects 32 of them. Swapping two lines fails it even though no name is missing.
    void input_source_changed(int, QString);
    void mode_changed();
    void module_changed(char);
    void slot_changed(int);
    void cc_changed(int);
    void update_data();
    void update_log(QString);
    void open_vocoder_dialog();
    void update_settings();
    // Main.qml both handles this signal and emits it itself, so its arrival does not prove that
    // the controller raised it.
    void connect_status_changed(int);
    void in_audio_vol_changed(double);
    void tx_pressed();
    void tx_released();
    void tx_clicked(bool);
    void dmrpc_state_changed(int);
    void dmr_tgid_changed(int);
    void m17_rate_changed(int);
    void m17_can_changed(int);
    void send_dtmf(QByteArray);
    void swtx_state_changed(int);
    void swrx_state_changed(int);
    // The window has handlers for this signal and swrx_state, not for the two similar ones ending
    // in _changed, so a test that wants the window to react must raise these.
    void swtx_state(int);
    void swrx_state(int);
    void agc_state_changed(int);
    void rptr1_changed(QString);
    void rptr2_changed(QString);
    void mycall_changed(QString);
    void urcall_changed(QString);
    void usrtxt_changed(QString);
    void dst_changed(QString);
    void debug_changed(bool);
    void update_devices();

public slots:
    // Unlike the signals, the slots may stand in any order, because the interface test sorts both
    // lists first. They must stay public, as other slots are left out of that comparison.
    void set_bm_password(const QString &a);
    void set_tgif_password(const QString &a);
    void set_asl_password(const QString &a);
    void set_latitude(const QString &a);
    void set_longitude(const QString &a);
    void set_location(const QString &a);
    void set_description(const QString &a);
    void set_freq(const QString &a);
    void set_url(const QString &a);
    void set_swid(const QString &a);
    void set_pkgid(const QString &a);
    void set_dmr_options(const QString &a);
    void set_protocol(const QString &a);
    void set_modemRxFreq(const QString &a);
    void set_modemTxFreq(const QString &a);
    void set_modemRxOffset(const QString &a);
    void set_modemTxOffset(const QString &a);
    void set_modemRxDCOffset(const QString &a);
    void set_modemTxDCOffset(const QString &a);
    void set_modemRxLevel(const QString &a);
    void set_modemTxLevel(const QString &a);
    void set_modemRFLevel(const QString &a);
    void set_modemTxDelay(const QString &a);
    void set_modemCWIdTxLevel(const QString &a);
    void set_modemDstarTxLevel(const QString &a);
    void set_modemDMRTxLevel(const QString &a);
    void set_modemYSFTxLevel(const QString &a);
    void set_modemP25TxLevel(const QString &a);
    void set_modemNXDNTxLevel(const QString &a);
    void set_modemBaud(const QString &a);
    void set_mycall(const QString &a);
    void set_urcall(const QString &a);
    void set_rptr1(const QString &a);
    void set_rptr2(const QString &a);
    void set_usrtxt(const QString &a);
    void set_dmrid(const QString &a);
    void set_dmrtgid(const QString &a);
    void set_txtimeout(const QString &a);
    void set_iaxport(const QString &a);
    void set_callsign(const QString &a);
    void set_essid(const QString &a);
    void set_module(const QString &a);
    void set_vocoder(const QString &a);
    void set_modem(const QString &a);
    void set_playback(const QString &a);
    void set_capture(const QString &a);
    void set_dst(const QString &a);
    void tgid_text_changed(const QString &a);
    void set_modemM17CAN(const QString &a);
    void dtmf_send_clicked(const QString &a);
    void tts_changed(const QString &a);
    void tts_text_changed(const QString &a);
    void process_mode_change(const QString &a);
    void process_host_change(const QString &a);
    void update_custom_hosts(const QString &a);
    void file_downloaded(const QString &a);
    void url_downloaded(const QString &a);
    void set_toggletx(bool a);
    void set_xrf2ref(bool a);
    void set_ipv6(bool a);
    void set_mmdvm_direct(bool a);
    void set_swtx(bool a);
    void set_swrx(bool a);
    void set_agc(bool a);
    void set_debug(bool a);
    // Overloads the signal m17_rate_changed(int), and only the argument type tells them apart: in
    // C++, passing true calls this slot while passing 1 emits the signal.
    void m17_rate_changed(bool a);
    void click_tx(bool a);
    void set_dmr_pc(int a);
    void set_slot(int a);
    void set_cc(int a);
    void set_modelchange(bool a);
    void set_output_level(unsigned short a);
    void set_input_volume(double a);
    // The default argument makes the meta-object list two methods, download_file(QString,bool) and
    // download_file(QString). Without the default the second one goes away and the interface test
    // fails.
    void download_file(const QString &a, bool u = false);
    void press_tx();
    void release_tx();
    void process_connect();
    void obtain_asl_wt_creds();
    void check_host_files();
    void update_host_files();
    void update_dmr_ids();
    void update_nxdn_ids();
    void process_settings();
    // Getters are slots so that QML can call them, also by a name held in a table, as
    // corvantis[name](). That name, such as "get_label1", is the key into the backend's table.
    QString get_label1() const;
    QString get_label2() const;
    QString get_label3() const;
    QString get_label4() const;
    QString get_label5() const;
    QString get_label6() const;
    QString get_data1() const;
    QString get_data2() const;
    QString get_data3() const;
    QString get_data4() const;
    QString get_data5() const;
    QString get_data6() const;
    QString get_ambestatustxt() const;
    QString get_mmdvmstatustxt() const;
    QString get_netstatustxt() const;
    QString get_mode() const;
    QString get_host() const;
    QString get_callsign() const;
    QString get_bm_password() const;
    QString get_tgif_password() const;
    QString get_asl_password() const;
    QString get_latitude() const;
    QString get_longitude() const;
    QString get_location() const;
    QString get_description() const;
    QString get_freq() const;
    QString get_url() const;
    QString get_swid() const;
    QString get_pkgid() const;
    QString get_dmr_options() const;
    QString get_ref_host() const;
    QString get_dcs_host() const;
    QString get_xrf_host() const;
    QString get_ysf_host() const;
    QString get_fcs_host() const;
    QString get_dmr_host() const;
    QString get_p25_host() const;
    QString get_nxdn_host() const;
    QString get_m17_host() const;
    QString get_iax_host() const;
    QString get_mycall() const;
    QString get_urcall() const;
    QString get_rptr1() const;
    QString get_rptr2() const;
    QString get_error_text() const;
    QString get_local_hosts() const;
    QString get_modemRxFreq() const;
    QString get_modemTxFreq() const;
    QString get_modemRxOffset() const;
    QString get_modemTxOffset() const;
    QString get_modemRxDCOffset() const;
    QString get_modemTxDCOffset() const;
    QString get_modemRxLevel() const;
    QString get_modemTxLevel() const;
    QString get_modemRFLevel() const;
    QString get_modemTxDelay() const;
    QString get_modemCWIdTxLevel() const;
    QString get_modemDstarTxLevel() const;
    QString get_modemDMRTxLevel() const;
    QString get_modemYSFTxLevel() const;
    QString get_modemP25TxLevel() const;
    QString get_modemNXDNTxLevel() const;
    QString get_modemBaud() const;
    QString get_modemM17CAN() const;
    QString get_dmrid() const;
    QString get_dmrtgid() const;
    QString get_essid() const;
    QString get_module() const;
    QString get_txtimeout() const;
    QString get_platform() const;
    QString get_arch() const;
    QString get_build_abi() const;
    QString get_software_build() const;
    QString get_monofont() const;
    bool get_toggletx() const;
    bool get_ipv6() const;
    bool get_xrf2ref() const;
    bool get_modelchange() const;
    // Return types are compared as well: with int here, the interface test would report one
    // missing and one extra entry for this getter.
    unsigned short get_output_level() const;
    QStringList get_hosts() const;
    QStringList get_vocoders() const;
    QStringList get_modems() const;
    QStringList get_playbacks() const;
    QStringList get_captures() const;

private:
    // Returns a QVariant because the getters differ in type: text, bool, unsigned short and string
    // lists. This and record() are not slots, so they stay out of the compared method lists.
    QVariant value(const char *getter) const;
    void record(const char *name, const QVariantList &args);
};

#endif
