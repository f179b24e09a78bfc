// SPDX-License-Identifier: GPL-3.0-or-later
// The application window: tab bar, five pages, three dialogs, the controller
// instance and the one place where the controller's signals reach the screen.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Dialogs
import org.quorbellian.corvantis 1.0

ApplicationWindow {
    id: window
    objectName: "window"
    visible: true
    width: 340
    height: 480
    title: "Corvantis"

    palette.window: "#252424"
    palette.button: "#252424"
    palette.buttonText: "white"
    palette.base: "black"
    palette.text: "white"
    palette.windowText: "white"
    palette.highlight: "steelblue"

    // Per protocol: the getter of its saved host and the Main tab controls it shows.
    readonly property var modeControls: ({
        "REF":  { host: "get_ref_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
        "DCS":  { host: "get_dcs_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
        "XRF":  { host: "get_xrf_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
        "YSF":  { host: "get_ysf_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
        "FCS":  { host: "get_fcs_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
        "DMR":  { host: "get_dmr_host",  module: false, dmr: true,  caption: "TGID", tgid: true,  can: false, priv: true,  dtmf: false, gain: 0.5 },
        "P25":  { host: "get_p25_host",  module: false, dmr: false, caption: "TGID", tgid: true,  can: false, priv: false, dtmf: false, gain: 0.5 },
        "NXDN": { host: "get_nxdn_host", module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
        "M17":  { host: "get_m17_host",  module: true,  dmr: false, caption: "CAN",  tgid: false, can: true,  priv: false, dtmf: false, gain: 0.5 },
        "IAX":  { host: "get_iax_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: true,  gain: 0.5 }
    })

    // Selects the entry equal to text, or nothing when the list lacks it.
    function selectEntry(combo, text) {
        combo.currentIndex = combo.find(text, Qt.MatchExactly | Qt.MatchCaseSensitive)
    }

    function fillDeviceCombos() {
        settingsTab.comboVocoder.model = corvantis.get_vocoders()
        settingsTab.comboModem.model = corvantis.get_modems()
        settingsTab.comboPlayback.model = corvantis.get_playbacks()
        settingsTab.comboCapture.model = corvantis.get_captures()
    }

    // A tab button drawn in the highlight colour while its page is shown.
    component PageButton: TabButton {
        id: pageButton
        padding: 10
        background: Rectangle { color: pageButton.TabBar.index === bar.currentIndex ? "steelblue" : "#353535" }
    }

    // Modeless: opening one returns at once and the window stays usable.
    MessageDialog {
        id: errorDialog
        objectName: "errorDialog"
        modality: Qt.NonModal
        title: "Error"
    }

    MessageDialog {
        id: updateDialog
        objectName: "updateDialog"
        modality: Qt.NonModal
        title: "Updating..."
        text: "Check log tab for details"
    }

    MessageDialog {
        id: vocoderDialog
        objectName: "vocoderDialog"
        modality: Qt.NonModal
        title: "No vocoder found"
        text: "No hardware or software vocoder found for this mode. You can still connect, but you will not RX or TX any audio. See the project website (url on the About tab) for info on loading a sw vocoder, or use a USB AMBE dongle (and an OTG adapter on Android devices)"
    }

    TabBar {
        id: bar
        objectName: "bar"
        width: parent.width
        currentIndex: swiper.currentIndex
        background: Rectangle { color: "steelblue" }

        PageButton { id: mainButton; objectName: "mainButton"; text: "Main" }
        PageButton { id: settingsButton; objectName: "settingsButton"; text: "Settings" }
        PageButton { id: logButton; objectName: "logButton"; text: "Log" }
        PageButton { id: hostsButton; objectName: "hostsButton"; text: "Hosts" }
        PageButton { id: aboutButton; objectName: "aboutButton"; text: "About" }
    }

    SwipeView {
        id: swiper
        objectName: "swiper"
        x: 0
        y: 50
        width: parent.width
        height: parent.height - 50
        currentIndex: bar.currentIndex
        interactive: false

        MainTab {
            id: mainTab
            objectName: "mainTab"
        }
        SettingsTab {
            id: settingsTab
            objectName: "settingsTab"
        }
        LogTab {
            id: logTab
            objectName: "logTab"
        }
        HostsTab {
            id: hostsTab
            objectName: "hostsTab"
        }
        AboutTab {
            objectName: "aboutTab"
        }
    }

    Corvantis {
        id: corvantis
        objectName: "corvantis"
    }

    Connections {
        target: corvantis

        Component.onCompleted: {
            mainTab.comboMode.loaded = true
            corvantis.process_settings()
            fillDeviceCombos()
            var mono = corvantis.get_monofont()
            mainTab.data1.font.family = mono
            mainTab.data2.font.family = mono
            mainTab.data3.font.family = mono
            mainTab.data4.font.family = mono
            mainTab.data5.font.family = mono
            mainTab.data6.font.family = mono
        }

        function onSwtx_state(s) {
            mainTab.swtxBox.checked = (s !== 0)
            mainTab.swtxBox.enabled = (s === 0)
        }

        function onSwrx_state(s) {
            mainTab.swrxBox.checked = (s !== 0)
            mainTab.swrxBox.enabled = (s === 0)
        }

        function onMycall_changed(s) { settingsTab.mycallEdit.text = s }
        function onUrcall_changed(s) { settingsTab.urcallEdit.text = s }
        function onRptr1_changed(s) { settingsTab.rptr1Edit.text = s }
        function onRptr2_changed(s) { settingsTab.rptr2Edit.text = s }

        function onUpdate_devices() { fillDeviceCombos() }

        function onMode_changed() {
            mainTab.label1.text = corvantis.get_label1()
            mainTab.label2.text = corvantis.get_label2()
            mainTab.label3.text = corvantis.get_label3()
            mainTab.label4.text = corvantis.get_label4()
            mainTab.label5.text = corvantis.get_label5()
            mainTab.label6.text = corvantis.get_label6()

            corvantis.set_modelchange(true)
            mainTab.comboHost.model = corvantis.get_hosts()
            corvantis.set_modelchange(false)

            var mode = corvantis.get_mode()
            selectEntry(mainTab.comboMode, mode)

            var c = modeControls[mode]
            if (c === undefined)
                return
            mainTab.comboHost.visible = true
            selectEntry(mainTab.comboHost, corvantis[c.host]())
            mainTab.comboModule.visible = c.module
            if (mode === "M17")
                selectEntry(mainTab.comboModule, corvantis.get_module())
            mainTab.comboSlot.visible = c.dmr
            mainTab.comboCC.visible = c.dmr
            if (c.caption !== "")
                mainTab.element3.text = c.caption
            mainTab.element3.visible = (c.caption !== "")
            mainTab.dmrtgidEdit.visible = c.tgid
            mainTab.comboM17CAN.visible = c.can
            mainTab.privateBox.visible = c.priv
            mainTab.dtmflabel.visible = c.dtmf
            mainTab.editIAXDTMF.visible = c.dtmf
            mainTab.dtmfsendbutton.visible = c.dtmf
            mainTab.sliderMicGain.value = c.gain
        }

        function onUpdate_data() {
            mainTab.data1.text = corvantis.get_data1()
            mainTab.data2.text = corvantis.get_data2()
            mainTab.data3.text = corvantis.get_data3()
            mainTab.data4.text = corvantis.get_data4()
            mainTab.data5.text = corvantis.get_data5()
            mainTab.data6.text = corvantis.get_data6()
            mainTab.ambestatus.text = corvantis.get_ambestatustxt()
            mainTab.mmdvmstatus.text = corvantis.get_mmdvmstatustxt()
            mainTab.netstatus.text = corvantis.get_netstatustxt()
            mainTab.uitimer.rxcnt++
        }

        function onUpdate_settings() {
            settingsTab.ipv6.checked = corvantis.get_ipv6()
            settingsTab.xrf2ref.checked = corvantis.get_xrf2ref()
            settingsTab.toggleTX.checked = corvantis.get_toggletx()

            var c = modeControls[corvantis.get_mode()]
            if (c !== undefined)
                selectEntry(mainTab.comboHost, corvantis[c.host]())
            selectEntry(mainTab.comboModule, corvantis.get_module())

            settingsTab.callsignEdit.text = corvantis.get_callsign()
            settingsTab.dmridEdit.text = corvantis.get_dmrid()
            selectEntry(settingsTab.comboEssid, corvantis.get_essid())
            settingsTab.bmpwEdit.text = corvantis.get_bm_password()
            settingsTab.tgifpwEdit.text = corvantis.get_tgif_password()
            settingsTab.aslpwEdit.text = corvantis.get_asl_password()
            settingsTab.latEdit.text = corvantis.get_latitude()
            settingsTab.lonEdit.text = corvantis.get_longitude()
            settingsTab.locEdit.text = corvantis.get_location()
            settingsTab.descEdit.text = corvantis.get_description()
            settingsTab.urlEdit.text = corvantis.get_url()
            settingsTab.swidEdit.text = corvantis.get_swid()
            settingsTab.pkgidEdit.text = corvantis.get_pkgid()
            settingsTab.dmroptsEdit.text = corvantis.get_dmr_options()
            mainTab.dmrtgidEdit.text = corvantis.get_dmrtgid()
            settingsTab.mycallEdit.text = corvantis.get_mycall()
            settingsTab.urcallEdit.text = corvantis.get_urcall()
            settingsTab.rptr1Edit.text = corvantis.get_rptr1()
            settingsTab.rptr2Edit.text = corvantis.get_rptr2()
            settingsTab.txtimerEdit.text = corvantis.get_txtimeout()

            settingsTab.modemRXFreqEdit.text = corvantis.get_modemRxFreq()
            settingsTab.modemTXFreqEdit.text = corvantis.get_modemTxFreq()
            settingsTab.modemRXOffsetEdit.text = corvantis.get_modemRxOffset()
            settingsTab.modemTXOffsetEdit.text = corvantis.get_modemTxOffset()
            settingsTab.modemRXDCOffsetEdit.text = corvantis.get_modemRxDCOffset()
            settingsTab.modemTXDCOffsetEdit.text = corvantis.get_modemTxDCOffset()
            settingsTab.modemRXLevelEdit.text = corvantis.get_modemRxLevel()
            settingsTab.modemTXLevelEdit.text = corvantis.get_modemTxLevel()
            settingsTab.modemRFLevelEdit.text = corvantis.get_modemRFLevel()
            settingsTab.modemTXDelayEdit.text = corvantis.get_modemTxDelay()
            settingsTab.modemCWIdTXLevelEdit.text = corvantis.get_modemCWIdTxLevel()
            settingsTab.modemDStarTXLevelEdit.text = corvantis.get_modemDstarTxLevel()
            settingsTab.modemDMRTXLevelEdit.text = corvantis.get_modemDMRTxLevel()
            settingsTab.modemYSFTXLevelEdit.text = corvantis.get_modemYSFTxLevel()
            settingsTab.modemP25TXLevelEdit.text = corvantis.get_modemP25TxLevel()
            settingsTab.modemNXDNTXLevelEdit.text = corvantis.get_modemNXDNTxLevel()
            settingsTab.modemBaudEdit.text = corvantis.get_modemBaud()

            hostsTab.hostsTextEdit.text = corvantis.get_local_hosts()
        }

        function onUpdate_log(s) { logTab.logText.append(s) }

        function onOpen_vocoder_dialog() { vocoderDialog.open() }

        function onConnect_status_changed(c) {
            var m = mainTab
            if (c === 0) {
                if (m.buttonTX.tx) {
                    m.buttonTX.tx = false
                    corvantis.tx_clicked(false)
                    m.txtimer.stop()
                    m.btntxt.text = "TX"
                    m.btntxt.color = "black"
                }
                m.connectbutton.text = "Connect"
                m.comboMode.enabled = true
                m.comboHost.enabled = true
                m.comboModule.enabled = true
                m.buttonTX.enabled = false
                m.btntxt.color = "steelblue"
                m.data1.text = ""
                m.data2.text = ""
                m.data3.text = ""
                m.data4.text = ""
                m.data5.text = ""
                m.data6.text = ""
                m.netstatus.text = "Not connected"
            } else if (c === 1 || c === 2) {
                m.connectbutton.text = (c === 1) ? "Connecting" : "Disconnect"
                m.comboMode.enabled = false
                m.comboHost.enabled = false
                m.comboModule.enabled = (m.comboMode.currentText === "REF")
                if (c === 1)
                    return
                var mode = m.comboMode.currentText
                if (mode === "YSF" || mode === "FCS") {
                    settingsTab.m171600.checked = true
                } else if (mode === "M17") {
                    if (settingsTab.mmdvmBox.checked) {
                        m.comboModule.enabled = true
                        m.comboHost.enabled = true
                    }
                    settingsTab.m173200.checked = true
                }
                m.buttonTX.enabled = true
                m.btntxt.color = "black"
                m.agcBox.checked = true
                corvantis.set_debug(settingsTab.debugBox.checked)
            } else if (c === 5) {
                var e = corvantis.get_error_text()
                errorDialog.text = (e === "") ? "Banned!" : e
                errorDialog.open()
                corvantis.connect_status_changed(0)
            }
        }
    }
}
