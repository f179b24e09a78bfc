// SPDX-License-Identifier: GPL-3.0-or-later
// Corvantis: the application controller the QML window instantiates. It owns
// the settings, host and id lists, device lists and downloads, performs
// connect and disconnect (one mode object on a worker thread per connection),
// relays push-to-talk and setting changes to the mode, and turns the mode's
// status records into display texts and log lines.
#ifndef CORVANTIS_H
#define CORVANTIS_H

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <QThread>
#include <memory>

#include "mode.h"
#include "passwordkeeper.h"

class QNetworkAccessManager;

// The members have no lock. A running mode lives on its worker thread and reports through
// connections whose context is this object, so the handlers run on this object's thread. In the
// other direction start_mode calls the mode directly only before the thread starts; later changes
// go to it as signals.
class Corvantis : public QObject
{
    Q_OBJECT
public:
    explicit Corvantis(QObject *parent = nullptr);
    ~Corvantis() override;

    // No credential store job in flight, and every password confirmed by
    // the store or kept in the settings file.
    bool passwords_settled() const;

signals:
    // start_mode connects this and most signals below by SIGNAL and SLOT text. Renaming one or
    // changing a parameter type therefore still compiles, and the connection fails only at run
    // time with a warning.
    void input_source_changed(int, QString);
    void mode_changed();
    void module_changed(char);
    // start_mode connects this for DMR alone, as it does cc_changed, dmrpc_state_changed and
    // dmr_tgid_changed. While another protocol runs, no mode receives them.
    void slot_changed(int);
    void cc_changed(int);
    // Shares its name with the private slot that takes a MODEINFO; this one has no argument and
    // only announces. A connect by member pointer has to choose the overload explicitly.
    void update_data();
    void update_log(QString);
    void open_vocoder_dialog();
    void update_settings();
    // The connect code sends 0 after a teardown, 1 when a connect has passed its checks, and 5
    // when a connect is refused or fails. Before a 5 the reason is already in m_error_text, so a
    // receiver can read get_error_text at once.
    void connect_status_changed(int c);
    void in_audio_vol_changed(qreal);
    // Press and release run the mode's start_tx and stop_tx, while tx_clicked runs its toggle_tx,
    // so a push-to-hold button and a latching one each have their own signals.
    void tx_pressed();
    void tx_released();
    void tx_clicked(bool);
    void dmrpc_state_changed(int);
    void dmr_tgid_changed(int);
    // Connected for M17 only, like m17_can_changed. The public slot of the same name takes a bool
    // and emits this one.
    void m17_rate_changed(int);
    void m17_can_changed(int);
    // Connected for IAX only, so tones sent while another protocol runs reach no mode.
    void send_dtmf(QByteArray);
    void swtx_state_changed(int);
    void swrx_state_changed(int);
    void swtx_state(int);
    void swrx_state(int);
    void agc_state_changed(int);
    void rptr1_changed(QString);
    void rptr2_changed(QString);
    void mycall_changed(QString);
    void urcall_changed(QString);
    void usrtxt_changed(QString);
    // Reaches a mode only when M17 was started with m_mdirect set; turning the flag on later does
    // not connect it to the mode already running.
    void dst_changed(QString);
    void debug_changed(bool);
    void update_devices();

public slots:
    // Stored text, saved.
    void set_bm_password(QString p) { m_bm_password = p; save_settings(); }
    void set_tgif_password(QString p) { m_tgif_password = p; save_settings(); }
    void set_asl_password(QString p) { m_asl_password = p; save_settings(); }
    void set_latitude(QString s) { m_latitude = s; save_settings(); }
    void set_longitude(QString s) { m_longitude = s; save_settings(); }
    void set_location(QString s) { m_location = s; save_settings(); }
    void set_description(QString s) { m_description = s; save_settings(); }
    void set_freq(QString s) { m_freq = s; save_settings(); }
    void set_url(QString s) { m_url = s; save_settings(); }
    void set_swid(QString s) { m_swid = s; save_settings(); }
    void set_pkgid(QString s) { m_pkgid = s; save_settings(); }
    void set_dmr_options(QString s) { m_dmropts = s; save_settings(); }
    // Stores the name and saves it, no more. Loading the hosts and labels of the protocol is the
    // work of process_mode_change.
    void set_protocol(QString s) { m_protocol = s; save_settings(); }
    void set_modemRxFreq(QString m) { m_modemRxFreq = m; save_settings(); }
    void set_modemTxFreq(QString m) { m_modemTxFreq = m; save_settings(); }
    void set_modemRxOffset(QString m) { m_modemRxOffset = m; save_settings(); }
    void set_modemTxOffset(QString m) { m_modemTxOffset = m; save_settings(); }
    void set_modemRxDCOffset(QString m) { m_modemRxDCOffset = m; save_settings(); }
    void set_modemTxDCOffset(QString m) { m_modemTxDCOffset = m; save_settings(); }
    void set_modemRxLevel(QString m) { m_modemRxLevel = m; save_settings(); }
    void set_modemTxLevel(QString m) { m_modemTxLevel = m; save_settings(); }
    void set_modemRFLevel(QString m) { m_modemRFLevel = m; save_settings(); }
    void set_modemTxDelay(QString m) { m_modemTxDelay = m; save_settings(); }
    void set_modemCWIdTxLevel(QString m) { m_modemCWIdTxLevel = m; save_settings(); }
    void set_modemDstarTxLevel(QString m) { m_modemDstarTxLevel = m; save_settings(); }
    void set_modemDMRTxLevel(QString m) { m_modemDMRTxLevel = m; save_settings(); }
    void set_modemYSFTxLevel(QString m) { m_modemYSFTxLevel = m; save_settings(); }
    void set_modemP25TxLevel(QString m) { m_modemP25TxLevel = m; save_settings(); }
    void set_modemNXDNTxLevel(QString m) { m_modemNXDNTxLevel = m; save_settings(); }
    void set_modemBaud(QString m) { m_modemBaud = m; save_settings(); }

    // Stored text, saved and announced.
    void set_mycall(QString m);
    void set_urcall(QString u);
    void set_rptr1(QString r);
    void set_rptr2(QString r);
    void set_usrtxt(QString u);

    // Stored numbers and flags, saved.
    void set_dmrid(QString id);
    void set_dmrtgid(QString id);
    void set_txtimeout(QString t);
    void set_iaxport(QString p);
    void set_toggletx(bool x) { m_toggletx = x; save_settings(); }
    void set_xrf2ref(bool x) { m_xrf2ref = x; save_settings(); }
    void set_ipv6(bool ipv6) { m_ipv6 = ipv6; save_settings(); }
    void set_callsign(QString cs);
    void set_essid(QString essid);
    void set_module(QString m);

    // Kept in memory only.
    void set_vocoder(QString vocoder) { m_vocoder = vocoder; }
    void set_modem(QString modem) { m_modem = modem; }
    void set_playback(QString playback) { m_playback = playback; }
    void set_capture(QString capture) { m_capture = capture; }
    void set_modelchange(bool b) { m_modelchange = b; }
    void set_output_level(unsigned short l) { m_outlevel = l; }
    void set_dmr_pc(int pc);
    void set_mmdvm_direct(bool mmdvm);

    // Relays.
    void set_slot(int s) { emit slot_changed(s); }
    void set_cc(int cc) { emit cc_changed(cc); }
    void set_swtx(bool swtx) { emit swtx_state_changed(swtx ? 1 : 0); }
    void set_swrx(bool swrx) { emit swrx_state_changed(swrx ? 1 : 0); }
    void set_agc(bool agc) { emit agc_state_changed(agc ? 1 : 0); }
    void set_dst(QString dst) { emit dst_changed(dst); }
    void set_debug(bool debug) { emit debug_changed(debug); }
    void tgid_text_changed(QString s);
    void set_modemM17CAN(QString m);
    // The conversion to int picks the signal overload. Passing the bool on as it is would call
    // this slot again, without end.
    void m17_rate_changed(bool r) { emit m17_rate_changed(r ? 1 : 0); }
    void set_input_volume(qreal v) { emit in_audio_vol_changed(v); }
    void press_tx() { emit tx_pressed(); }
    void release_tx() { emit tx_released(); }
    void click_tx(bool tx) { emit tx_clicked(tx); }
    void dtmf_send_clicked(QString dtmf);
    void tts_changed(QString tts);
    void tts_text_changed(QString ttstxt);

    // Getters.
    QString get_label1() { return m_label1; }
    QString get_label2() { return m_label2; }
    QString get_label3() { return m_label3; }
    QString get_label4() { return m_label4; }
    QString get_label5() { return m_label5; }
    QString get_label6() { return m_label6; }
    QString get_data1() { return m_data1; }
    QString get_data2() { return m_data2; }
    QString get_data3() { return m_data3; }
    QString get_data4() { return m_data4; }
    QString get_data5() { return m_data5; }
    QString get_data6() { return m_data6; }
    QString get_ambestatustxt() { return m_ambestatustxt; }
    QString get_mmdvmstatustxt() { return m_mmdvmstatustxt; }
    QString get_netstatustxt() { return m_netstatustxt; }
    QString get_mode() { return m_protocol; }
    // The address from the last connect, not the host chosen in the list: the getters for single
    // protocols, such as get_ref_host, return the saved host names.
    QString get_host() { return m_host; }
    QString get_callsign() { return m_callsign; }
    QString get_dmrid();
    QString get_essid();
    QString get_bm_password() { return m_bm_password; }
    QString get_tgif_password() { return m_tgif_password; }
    QString get_asl_password() { return m_asl_password; }
    QString get_latitude() { return m_latitude; }
    QString get_longitude() { return m_longitude; }
    QString get_location() { return m_location; }
    QString get_description() { return m_description; }
    QString get_freq() { return m_freq; }
    QString get_url() { return m_url; }
    QString get_swid() { return m_swid; }
    QString get_pkgid() { return m_pkgid; }
    QString get_dmr_options() { return m_dmropts; }
    QString get_dmrtgid();
    QString get_module() { return QString(QChar::fromLatin1(m_module)); }
    // The name has to match a row of the protocol table; without a match the result is an empty
    // string. The nine getters below depend on their names in the same way.
    QString get_ref_host() { return saved_host_of(u"REF"); }
    QString get_dcs_host() { return saved_host_of(u"DCS"); }
    QString get_xrf_host() { return saved_host_of(u"XRF"); }
    QString get_ysf_host() { return saved_host_of(u"YSF"); }
    QString get_fcs_host() { return saved_host_of(u"FCS"); }
    QString get_dmr_host() { return saved_host_of(u"DMR"); }
    QString get_p25_host() { return saved_host_of(u"P25"); }
    QString get_nxdn_host() { return saved_host_of(u"NXDN"); }
    QString get_m17_host() { return saved_host_of(u"M17"); }
    QString get_iax_host() { return saved_host_of(u"IAX"); }
    QString get_mycall() { return m_mycall; }
    QString get_urcall() { return m_urcall; }
    QString get_rptr1() { return m_rptr1; }
    QString get_rptr2() { return m_rptr2; }
    QString get_txtimeout() { return QString::number(m_txtimeout); }
    QString get_error_text() { return m_error_text; }
    QString get_local_hosts() { return m_localhosts; }
    QString get_modemRxFreq() { return m_modemRxFreq; }
    QString get_modemTxFreq() { return m_modemTxFreq; }
    QString get_modemRxOffset() { return m_modemRxOffset; }
    QString get_modemTxOffset() { return m_modemTxOffset; }
    QString get_modemRxDCOffset() { return m_modemRxDCOffset; }
    QString get_modemTxDCOffset() { return m_modemTxDCOffset; }
    QString get_modemRxLevel() { return m_modemRxLevel; }
    QString get_modemTxLevel() { return m_modemTxLevel; }
    QString get_modemRFLevel() { return m_modemRFLevel; }
    QString get_modemTxDelay() { return m_modemTxDelay; }
    QString get_modemCWIdTxLevel() { return m_modemCWIdTxLevel; }
    QString get_modemDstarTxLevel() { return m_modemDstarTxLevel; }
    QString get_modemDMRTxLevel() { return m_modemDMRTxLevel; }
    QString get_modemYSFTxLevel() { return m_modemYSFTxLevel; }
    QString get_modemP25TxLevel() { return m_modemP25TxLevel; }
    QString get_modemNXDNTxLevel() { return m_modemNXDNTxLevel; }
    QString get_modemBaud() { return m_modemBaud; }
    QString get_modemM17CAN() { return m_modemM17CAN; }
    bool get_toggletx() { return m_toggletx; }
    bool get_ipv6() { return m_ipv6; }
    bool get_xrf2ref() { return m_xrf2ref; }
    bool get_modelchange() { return m_modelchange; }
    unsigned short get_output_level() { return m_outlevel; }
    QStringList get_hosts() { return m_hostsmodel; }
    QStringList get_vocoders() { return m_vocoders; }
    QStringList get_modems() { return m_modems; }
    QStringList get_playbacks() { return m_playbacks; }
    QStringList get_captures() { return m_captures; }
    QString get_platform() { return QSysInfo::kernelType(); }
    QString get_arch() { return QSysInfo::currentCpuArchitecture(); }
    QString get_build_abi() { return QSysInfo::buildAbi(); }
    QString get_software_build() { return QStringLiteral("31614vu"); }
    QString get_monofont() { return QStringLiteral("monospace"); }

    // Operations.
    void process_connect();
    void process_mode_change(QString m);
    void process_host_change(QString h);
    // Returns before the login has an outcome. On success process_connect is called again,
    // provided the link is still down and the protocol is still IAX; a failure ends in
    // connect_failed if the link is down. A call made while a login runs does nothing.
    void obtain_asl_wt_creds();
    void process_settings();
    void check_host_files();
    void update_host_files();
    void update_custom_hosts(QString h);
    void update_dmr_ids();
    void update_nxdn_ids();
    void download_file(QString f, bool u = false);
    void file_downloaded(QString f);
    void url_downloaded(QString url);

private slots:
    void discover_devices();
    void process_dstar_hosts(QString m);
    void process_ysf_hosts();
    void process_fcs_rooms();
    void process_dmr_hosts();
    void process_p25_hosts();
    void process_nxdn_hosts();
    void process_m17_hosts();
    void process_iax_hosts();
    void process_dmr_ids();
    void process_nxdn_ids();
    void save_settings();
    void update_data(Mode::MODEINFO info);
    void updatelog(QString s) { emit update_log(s); }
    // Only stores the level and emits nothing, so a display has to ask get_output_level for it.
    void update_output_level(unsigned short l) { m_outlevel = l; }

private:
    QString read_setting(const QString &key, const QString &def) const;
    bool read_flag(const QString &key, bool def) const;
    void write_setting(const QString &key, const QString &value);
    void init_passwords();
    void restrict_settings_file();
    void ensure_config_folder();
    // Packs up to ten bytes as base-40 digits, the first character lowest: with A as 1 and B as 2,
    // "AB" gives 2 * 40 + 1 = 81. A character outside the alphabet, lower case included, counts as
    // 0, the same as a space.
    static quint64 blocked_code(const QString &callsign);
    // Compares the packed code with each entry of the fixed list. process_connect answers a match
    // with status 5 and an empty error text, so the user is given no reason.
    static bool is_blocked(const QString &callsign);
    // The table row of the current protocol, or nullptr.
    const protocols::Protocol *current_row() const;
    // The saved host of the current protocol, and of a named one.
    QString saved_host() const;
    QString saved_host_of(QStringView protocol) const;
    // process_connect calls this when a connection is up or being made, which makes the same call
    // both connect and disconnect. It does not wait for the worker: m_worker_running stays true
    // until the thread has finished, and a new connect queues behind it.
    void teardown();
    void release_mode();
    void start_after_previous(const QStringList &fields);
    // Expects no worker to be running and m_generation to be counted up already, because
    // connect_records captures it. The mode is configured and its signals connected before the
    // stored texts are emitted, or it would miss them; the thread starts last. If no mode can be
    // created, no thread is made.
    void start_mode(const QStringList &fields);
    // Starts the waiting connect only when it is still the latest one. Zero is tested apart
    // because it means that nothing waits.
    void worker_finished();
    void connect_records(Mode *mode);
    // Stores the text before the signal goes out, since receivers read it then. It releases no
    // mode.
    void connect_failed(const QString &text);
    void end_connection_at_exit();
    // The AllStarLink web login (its own file): needed when no credential
    // is held for the current ASL password.
    bool asl_login_needed() const;
    void asl_login_failed(const QString &why);
    // Uses deleteLater because it is called from the handlers of the manager's own replies, which
    // are its children and would be destroyed in the middle of their signal. Clearing m_qnam at
    // once allows the next login; a second call does nothing.
    void end_asl_login();
    void update_status_texts(const Mode::MODEINFO &info);
    void update_data_lines(const Mode::MODEINFO &info);
    void clear_data_lines();
    void log_stream_event(const Mode::MODEINFO &info);
    void link_up(const Mode::MODEINFO &info);

    // Connection in progress.
    int m_connect_status = Mode::Disconnected;
    // The thread object deletes itself after it has finished, and QPointer then turns null, so the
    // exit code cannot reach a dead thread.
    QPointer<QThread> m_modethread;
    // Cleared as soon as release_mode has asked for the deletion, although the mode may still be
    // closing its link on the worker thread. Null here does not mean that the connection has
    // ended.
    QPointer<Mode> m_mode;
    // Counts the connects; a mode's records carry the count of the connect
    // that made it, and only the latest connect's are handled.
    quint64 m_generation = 0;
    // The worker thread has started and its finished signal has not arrived.
    bool m_worker_running = false;
    // A connect waiting for that signal: its generation (0: none) and the
    // fields of its host entry.
    quint64 m_waiting_generation = 0;
    // Meaningful only while m_waiting_generation is not 0; it is not emptied afterwards.
    QStringList m_waiting_fields;
    // The saved host name, used as the key into m_hostmap. For DMR its first letters also decide
    // which password is sent.
    QString m_hostname;
    // Holds the whole entry for a moment, then just the address: "somehost,62031,word" leaves
    // "somehost" here and 62031 in m_port. DMR reads the third field as a password, IAX as a user
    // name.
    QString m_host;
    int m_port = 0;
    QString m_error_text;

    // Station identity.
    QString m_callsign;
    // A connect needs at least 250000 here, and the entry of m_dmrids under this number has to
    // begin with m_callsign.
    quint32 m_dmrid = 0;
    quint32 m_dmr_destid = 0;
    quint8 m_essid = 0;
    // Not saved when set; start_mode sends it to each new DMR mode.
    int m_pc = 0;
    char m_module = 0;
    // Chooses both the mode object and the table row. It may hold a name without a row, so users
    // of current_row have to handle nullptr.
    QString m_protocol;
    QString m_latitude;
    QString m_longitude;
    QString m_location;
    QString m_description;
    QString m_freq;
    QString m_url;
    QString m_swid;
    QString m_pkgid;
    QString m_dmropts;

    // Passwords and credentials.
    QString m_bm_password;
    // When not empty, replaces the password in the host entry for DMR hosts whose name starts with
    // "TGIF". m_bm_password does the same for names starting with "BM".
    QString m_tgif_password;
    QString m_asl_password;
    // Given to the IAX mode at its start. While it is empty, an IAX connect begins with the web
    // login.
    QString m_asl_wt_creds;
    // The password as it was when the login began, not when it ended. If the user changes
    // m_asl_password meanwhile, the two differ and the next IAX connect logs in again.
    QString m_asl_wt_creds_password;

    // Saved host per protocol.
    QStringList m_saved_hosts = QStringList(protocols::count()); // by table row

    // D-STAR header texts.
    QString m_mycall;
    QString m_urcall;
    QString m_rptr1;
    QString m_rptr2;
    QString m_usrtxt;

    // Transmit and link options.
    int m_txtimeout = 0;
    bool m_toggletx = false;
    bool m_xrf2ref = false;
    // Passed to each new mode. For M17 it also selects the third field of the host entry as the
    // address, unless that field is missing or "none".
    bool m_ipv6 = false;
    // With a row marked modem_only, lets a connect go ahead without a usable host entry, which
    // otherwise ends in "Invalid host selection".
    bool m_mdirect = false;
    int m_iaxport = 0;

    // Devices.
    QString m_vocoder;
    // An entry of the form "description:location". The part after the first colon, up to a second
    // one, becomes the port: "Modem:ttyACM0" gives "ttyACM0". "None" or text without a colon gives
    // an empty port.
    QString m_modem;
    QString m_playback;
    QString m_capture;
    QStringList m_vocoders;
    QStringList m_modems;
    QStringList m_playbacks;
    QStringList m_captures;
    unsigned short m_outlevel = 0;

    // Modem parameters.
    QString m_modemRxFreq;
    // Compared with the receive frequency to choose duplex: different numbers mean duplex. The
    // offsets are left out of that comparison, so unequal offsets alone keep simplex.
    QString m_modemTxFreq;
    // Added to the frequency as a signed number when a mode starts: 433000000 with "-150" gives
    // 432999850. Text that is not a number counts as 0.
    QString m_modemRxOffset;
    QString m_modemTxOffset;
    QString m_modemRxDCOffset;
    QString m_modemTxDCOffset;
    QString m_modemRxLevel;
    QString m_modemTxLevel;
    QString m_modemRFLevel;
    QString m_modemTxDelay;
    QString m_modemCWIdTxLevel;
    QString m_modemDstarTxLevel;
    QString m_modemDMRTxLevel;
    QString m_modemYSFTxLevel;
    QString m_modemP25TxLevel;
    QString m_modemNXDNTxLevel;
    QString m_modemBaud;
    QString m_modemM17CAN;
    bool m_modemTxInvert = false;
    bool m_modemRxInvert = false;
    bool m_modemPTTInvert = false;

    // Lists.
    QMap<quint32, QString> m_dmrids;
    // Callsigns by id, so finding a station's own id means walking the values. The map is ordered,
    // and the lowest id listed for the callsign wins; without one the station sends 0.
    QMap<quint16, QString> m_nxdnids;
    // Host name to a comma-separated entry that begins with address and port. An unknown name
    // yields an empty entry with too few fields, which process_connect refuses unless the modem
    // works alone.
    QMap<QString, QString> m_hostmap;
    QStringList m_hostsmodel;
    QStringList m_customhosts;
    QString m_localhosts;

    // Display.
    QString m_label1, m_label2, m_label3, m_label4, m_label5, m_label6;
    QString m_data1, m_data2, m_data3, m_data4, m_data5, m_data6;
    QString m_ambestatustxt;
    QString m_mmdvmstatustxt;
    QString m_netstatustxt;

    // UI state.
    bool m_modelchange = false;
    int m_input_source = 0;
    QString m_ttstxt;

    // Infrastructure.
    QSettings *m_settings = nullptr;
    QString m_config_path;
    bool m_update_host_files = false;
    // Keeps the passwords above in the credential store; destroyed before
    // them and before the settings.
    std::unique_ptr<PasswordKeeper> m_passwords;
    // Endpoints (read-only settings).
    QString m_hostlist_url;
    QString m_fcs_domain;
    QString m_asl_node_domain;
    // Request paths that begin with a slash are appended to this text as it stands. The login
    // refuses it unless it is https, or http on a loopback host.
    QString m_asl_portal_url;
    QString m_asl_public_user;
    QString m_asl_public_password;
    // The running web login's manager; null while none runs.
    QNetworkAccessManager *m_qnam = nullptr;

    // Lists and downloads.
    void read_endpoints();
    // The path of a list file in the configuration folder; empty, after
    // asking for its download, when the file is missing.
    QString list_path(const QString &file);
    // Rebuilds the host map and host list of a protocol's row from its list
    // file and the custom host lines (both empty for nullptr).
    void load_hosts(const protocols::Protocol *row);
    class DownloadThreads *m_download_threads = nullptr;
    QStringList m_downloading; // list names whose download is running
};

#endif // CORVANTIS_H
