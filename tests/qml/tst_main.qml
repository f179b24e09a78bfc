// SPDX-License-Identifier: GPL-3.0-or-later
// The window: start-up, the handlers of the controller's signals, the tab bar.
import QtQuick
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "Main"

    function extraValues() {
        return {
            "get_callsign": "AB1CD", "get_dmrid": "3100001", "get_essid": "05",
            "get_bm_password": "bm-secret", "get_tgif_password": "tgif-secret", "get_asl_password": "asl-secret",
            "get_latitude": "51.5", "get_longitude": "-0.1", "get_location": "London", "get_description": "Hotspot",
            "get_url": "https://example.org/ab1cd", "get_swid": "20200922", "get_pkgid": "MMDVM_MMDVM_HS_Hat",
            "get_dmr_options": "TS2=91", "get_dmrtgid": "4000",
            "get_mycall": "AB1CD", "get_urcall": "CQCQCQ", "get_rptr1": "AB1CD  B", "get_rptr2": "REF030 C",
            "get_txtimeout": "180", "get_ipv6": true, "get_xrf2ref": true, "get_toggletx": true,
            "get_modemRxFreq": "438800001", "get_modemTxFreq": "438800002", "get_modemRxOffset": "3",
            "get_modemTxOffset": "4", "get_modemRxDCOffset": "5", "get_modemTxDCOffset": "6",
            "get_modemRxLevel": "7", "get_modemTxLevel": "8", "get_modemRFLevel": "9", "get_modemTxDelay": "10",
            "get_modemCWIdTxLevel": "11", "get_modemDstarTxLevel": "12", "get_modemDMRTxLevel": "13",
            "get_modemYSFTxLevel": "14", "get_modemP25TxLevel": "15", "get_modemNXDNTxLevel": "16",
            "get_modemBaud": "460800",
            "get_local_hosts": "REF REF999 10.0.0.1 20001\nM17  M17-TST 10.0.0.2 17000"
        }
    }

    SignalSpy { id: txClickedSpy; signalName: "tx_clicked" }
    SignalSpy { id: statusSpy; signalName: "connect_status_changed" }

    function test_window() {
        compare(win.width, 340)
        compare(win.height, 480)
        compare(win.title, "Corvantis")
        compare(swiper.y, 50)
        compare(swiper.height, 430)
        compare(swiper.interactive, false)
        compare(mainTab.width, 340)
        compare(mainTab.height, 430)
        compare(Qt.colorEqual(win.palette.window, "#252424"), true)
        compare(Qt.colorEqual(win.palette.base, "black"), true)
        compare(Qt.colorEqual(win.palette.highlight, "steelblue"), true)
        var errorDialog = findChild(win, "errorDialog")
        var updateDialog = findChild(win, "updateDialog")
        var vocoderDialog = findChild(win, "vocoderDialog")
        compare(errorDialog.title, "Error")
        compare(updateDialog.title, "Updating...")
        compare(updateDialog.text, "Check log tab for details")
        compare(vocoderDialog.title, "No vocoder found")
        verify(vocoderDialog.text.indexOf("You can still connect, but you will not RX or TX any audio.") > 0)
    }

    function test_startup_reads_settings() {
        // The mode combo's gate opened before process_settings: the mode
        // selected inside that call already reaches the controller.
        var n = Fake.names()
        var ps = n.indexOf("process_settings")
        verify(ps >= 0)
        verify(n.indexOf("process_mode_change") > ps)
        compare(argsOf("process_mode_change")[0][0], "REF")
        compare(mainTab.comboMode.currentText, "REF")
        compare(mainTab.comboHost.currentText, "REF030")
        compare(mainTab.comboModule.currentText, "C")

        compare(settingsTab.comboVocoder.count, 2)
        compare(settingsTab.comboVocoder.textAt(1), "USB dongle:/dev/ttyUSB0")
        compare(settingsTab.comboModem.textAt(1), "MMDVM HS:/dev/ttyACM0")
        compare(settingsTab.comboPlayback.textAt(1), "Speaker")
        compare(settingsTab.comboCapture.textAt(1), "Headset mic")
        compare(mainTab.data1.font.family, "DejaVu Sans Mono")
        compare(mainTab.data6.font.family, "DejaVu Sans Mono")

        compare(settingsTab.ipv6.checked, true)
        compare(settingsTab.xrf2ref.checked, true)
        compare(settingsTab.toggleTX.checked, true)
        compare(settingsTab.callsignEdit.text, "AB1CD")
        compare(settingsTab.dmridEdit.text, "3100001")
        compare(settingsTab.comboEssid.currentText, "05")
        compare(settingsTab.bmpwEdit.text, "bm-secret")
        compare(settingsTab.tgifpwEdit.text, "tgif-secret")
        compare(settingsTab.aslpwEdit.text, "asl-secret")
        compare(settingsTab.latEdit.text, "51.5")
        compare(settingsTab.lonEdit.text, "-0.1")
        compare(settingsTab.locEdit.text, "London")
        compare(settingsTab.descEdit.text, "Hotspot")
        compare(settingsTab.urlEdit.text, "https://example.org/ab1cd")
        compare(settingsTab.swidEdit.text, "20200922")
        compare(settingsTab.pkgidEdit.text, "MMDVM_MMDVM_HS_Hat")
        compare(settingsTab.dmroptsEdit.text, "TS2=91")
        compare(mainTab.dmrtgidEdit.text, "4000")
        compare(settingsTab.mycallEdit.text, "AB1CD")
        compare(settingsTab.urcallEdit.text, "CQCQCQ")
        compare(settingsTab.rptr1Edit.text, "AB1CD  B")
        compare(settingsTab.rptr2Edit.text, "REF030 C")
        compare(settingsTab.txtimerEdit.text, "180")
        compare(settingsTab.usrtxtEdit.text, "")

        var modem = [["modemRXFreqEdit", "438800001"], ["modemTXFreqEdit", "438800002"],
                     ["modemRXOffsetEdit", "3"], ["modemTXOffsetEdit", "4"],
                     ["modemRXDCOffsetEdit", "5"], ["modemTXDCOffsetEdit", "6"],
                     ["modemRXLevelEdit", "7"], ["modemTXLevelEdit", "8"],
                     ["modemRFLevelEdit", "9"], ["modemTXDelayEdit", "10"],
                     ["modemCWIdTXLevelEdit", "11"], ["modemDStarTXLevelEdit", "12"],
                     ["modemDMRTXLevelEdit", "13"], ["modemYSFTXLevelEdit", "14"],
                     ["modemP25TXLevelEdit", "15"], ["modemNXDNTXLevelEdit", "16"],
                     ["modemBaudEdit", "460800"]]
        for (var i = 0; i < modem.length; ++i)
            compare(settingsTab[modem[i][0]].text, modem[i][1], modem[i][0])
        compare(hostsTab.hostsTextEdit.text, "REF REF999 10.0.0.1 20001\nM17  M17-TST 10.0.0.2 17000")
    }

    function test_mode_table_data() {
        // mode, saved-host getter, module, dmr combos, caption, tgid, can, private, dtmf, gain
        return [
            { tag: "REF",  mode: "REF",  getter: "get_ref_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
            { tag: "DCS",  mode: "DCS",  getter: "get_dcs_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
            { tag: "XRF",  mode: "XRF",  getter: "get_xrf_host",  module: true,  dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.0 },
            { tag: "YSF",  mode: "YSF",  getter: "get_ysf_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
            { tag: "FCS",  mode: "FCS",  getter: "get_fcs_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
            { tag: "DMR",  mode: "DMR",  getter: "get_dmr_host",  module: false, dmr: true,  caption: "TGID", tgid: true,  can: false, priv: true,  dtmf: false, gain: 0.5 },
            { tag: "P25",  mode: "P25",  getter: "get_p25_host",  module: false, dmr: false, caption: "TGID", tgid: true,  can: false, priv: false, dtmf: false, gain: 0.5 },
            { tag: "NXDN", mode: "NXDN", getter: "get_nxdn_host", module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: false, gain: 0.5 },
            { tag: "M17",  mode: "M17",  getter: "get_m17_host",  module: true,  dmr: false, caption: "CAN",  tgid: false, can: true,  priv: false, dtmf: false, gain: 0.5 },
            { tag: "IAX",  mode: "IAX",  getter: "get_iax_host",  module: false, dmr: false, caption: "",     tgid: false, can: false, priv: false, dtmf: true,  gain: 0.5 }
        ]
    }

    function test_mode_table(row) {
        var hosts = ["First", "Second " + row.mode, "Third"]
        Fake.setValue("get_mode", row.mode)
        Fake.setValue("get_hosts", hosts)
        Fake.setValue(row.getter, hosts[1])
        Fake.setValue("get_module", "D")
        Fake.setValue("get_label1", row.mode === "IAX" ? "" : "Lbl1 " + row.mode)
        Fake.setValue("get_label6", "Lbl6 " + row.mode)
        Fake.clearCalls()
        corvantis.mode_changed()

        var m = mainTab
        compare(m.label1.text, row.mode === "IAX" ? "" : "Lbl1 " + row.mode)
        compare(m.label6.text, "Lbl6 " + row.mode)
        compare(m.comboMode.currentText, row.mode)
        compare(m.comboHost.model, hosts)
        compare(m.comboHost.visible, true)
        compare(m.comboHost.currentText, hosts[1])
        compare(m.comboModule.visible, row.module)
        if (row.mode === "M17")
            compare(m.comboModule.currentText, "D")
        compare(m.comboSlot.visible, row.dmr)
        compare(m.comboCC.visible, row.dmr)
        compare(m.element3.visible, row.caption !== "")
        if (row.caption !== "")
            compare(m.element3.text, row.caption)
        compare(m.dmrtgidEdit.visible, row.tgid)
        compare(m.comboM17CAN.visible, row.can)
        compare(m.privateBox.visible, row.priv)
        compare(m.dtmflabel.visible, row.dtmf)
        compare(m.editIAXDTMF.visible, row.dtmf)
        compare(m.dtmfsendbutton.visible, row.dtmf)
        compare(m.sliderMicGain.value, row.gain)

        // The host list is replaced under the model-change guard; the only
        // host choice stored is the saved host selected afterwards.
        var n = Fake.names()
        verify(n.indexOf("set_modelchange") >= 0)
        compare(argsOf("set_modelchange"), [[true], [false]])
        var hostChanges = argsOf("process_host_change")
        compare(hostChanges.length, 1)
        compare(hostChanges[0][0], hosts[1])
        verify(n.lastIndexOf("set_modelchange") < n.indexOf("process_host_change"))
    }

    function test_mode_unknown_changes_nothing_further() {
        corvantis.mode_changed()     // REF: module shown, slider 0.0
        mainTab.sliderMicGain.value = 0.3
        Fake.setValue("get_mode", "ZZZ")
        Fake.setValue("get_hosts", ["H1"])
        corvantis.mode_changed()
        compare(mainTab.comboMode.currentIndex, -1)
        compare(mainTab.comboMode.displayText, "Mode...")
        compare(mainTab.comboHost.model, ["H1"])
        compare(mainTab.comboModule.visible, true)
        compare(mainTab.sliderMicGain.value, 0.3)
    }

    function test_mic_gain_follows_mode() {
        Fake.setValue("get_mode", "M17")
        Fake.clearCalls()
        corvantis.mode_changed()
        compare(argsOf("set_input_volume"), [[0.5]])
        compare(findChild(mainTab, "micgain_label").text, "Mic 50.0")
        Fake.setValue("get_mode", "DCS")
        Fake.clearCalls()
        corvantis.mode_changed()
        compare(argsOf("set_input_volume"), [[0.0]])
        compare(findChild(mainTab, "micgain_label").text, "Mic 0.0")
    }

    function test_saved_host_missing_leaves_placeholder() {
        Fake.setValue("get_ref_host", "REF999")
        corvantis.mode_changed()
        compare(mainTab.comboHost.currentIndex, -1)
        compare(mainTab.comboHost.displayText, "Host...")
    }

    function test_update_data() {
        var rx = mainTab.uitimer.rxcnt
        Fake.setValue("get_data1", "<b>AB1CD</b>")
        Fake.setValue("get_data2", "<img src=\"http://192.0.2.1/x.png\">")
        Fake.setValue("get_data3", "D3")
        Fake.setValue("get_data4", "D4")
        Fake.setValue("get_data5", "D5")
        Fake.setValue("get_data6", "<a href=\"x\">link</a>")
        Fake.setValue("get_ambestatustxt", "AMBE <i>x</i>")
        Fake.setValue("get_mmdvmstatustxt", "MMDVM 1.2")
        Fake.setValue("get_netstatustxt", "Connected to M17-TST")
        corvantis.update_data()
        compare(mainTab.data1.text, "<b>AB1CD</b>")
        compare(mainTab.data2.text, "<img src=\"http://192.0.2.1/x.png\">")
        compare(mainTab.data3.text, "D3")
        compare(mainTab.data6.text, "<a href=\"x\">link</a>")
        compare(mainTab.ambestatus.text, "AMBE <i>x</i>")
        compare(mainTab.mmdvmstatus.text, "MMDVM 1.2")
        compare(mainTab.netstatus.text, "Connected to M17-TST")
        compare(mainTab.uitimer.rxcnt, rx + 1)

        // Peer and list data are never read as markup.
        var shown = [mainTab.data1, mainTab.data2, mainTab.data3, mainTab.data4, mainTab.data5, mainTab.data6,
                     mainTab.label1, mainTab.label2, mainTab.label3, mainTab.label4, mainTab.label5, mainTab.label6,
                     mainTab.ambestatus, mainTab.mmdvmstatus, mainTab.netstatus, mainTab.element3]
        for (var i = 0; i < shown.length; ++i)
            compare(shown[i].textFormat, Text.PlainText, shown[i].objectName)
        // A plain text with markup lays out as its characters, one line.
        verify(mainTab.data2.implicitWidth > mainTab.data3.implicitWidth * 5)
    }

    function test_header_signals_fill_settings() {
        corvantis.mycall_changed("N0CALL")
        corvantis.urcall_changed("UR")
        corvantis.rptr1_changed("R1")
        corvantis.rptr2_changed("M17-TST C")
        compare(settingsTab.mycallEdit.text, "N0CALL")
        compare(settingsTab.urcallEdit.text, "UR")
        compare(settingsTab.rptr1Edit.text, "R1")
        compare(settingsTab.rptr2Edit.text, "M17-TST C")
    }

    function test_sw_state_data() {
        return [{ tag: "forced", s: 1, checked: true, enabled: false },
                { tag: "free", s: 0, checked: false, enabled: true }]
    }

    function test_sw_state(row) {
        corvantis.swtx_state(row.s)
        corvantis.swrx_state(row.s)
        compare(mainTab.swtxBox.checked, row.checked)
        compare(mainTab.swtxBox.enabled, row.enabled)
        compare(mainTab.swrxBox.checked, row.checked)
        compare(mainTab.swrxBox.enabled, row.enabled)
    }

    function test_update_devices() {
        Fake.setValue("get_vocoders", ["V1", "V2", "V3"])
        Fake.setValue("get_modems", ["M1"])
        Fake.setValue("get_playbacks", ["P1", "P2"])
        Fake.setValue("get_captures", ["C1"])
        corvantis.update_devices()
        compare(settingsTab.comboVocoder.model, ["V1", "V2", "V3"])
        compare(settingsTab.comboModem.model, ["M1"])
        compare(settingsTab.comboPlayback.model, ["P1", "P2"])
        compare(settingsTab.comboCapture.model, ["C1"])
    }

    function test_log_and_vocoder_dialog() {
        corvantis.update_log("first <b>line</b>")
        corvantis.update_log("second")
        compare(logTab.logText.text, "first <b>line</b>\nsecond")
        var d = findChild(win, "vocoderDialog")
        compare(d.visible, false)
        corvantis.open_vocoder_dialog()
        tryCompare(d, "visible", true)
    }

    function test_status_connecting_and_connected_data() {
        return [
            { tag: "REF connecting", mode: "REF", c: 1, text: "Connecting", module: true },
            { tag: "DCS connecting", mode: "DCS", c: 1, text: "Connecting", module: false },
            { tag: "REF connected", mode: "REF", c: 2, text: "Disconnect", module: true },
            { tag: "YSF connected", mode: "YSF", c: 2, text: "Disconnect", module: false },
            { tag: "M17 connected", mode: "M17", c: 2, text: "Disconnect", module: false },
            { tag: "M17 direct", mode: "M17", c: 2, text: "Disconnect", module: true, direct: true }
        ]
    }

    function test_status_connecting_and_connected(row) {
        Fake.setValue("get_mode", row.mode)
        corvantis.mode_changed()
        if (row.direct)
            settingsTab.mmdvmBox.checked = true
        settingsTab.debugBox.checked = true
        settingsTab.m173200.checked = false
        settingsTab.m171600.checked = false
        Fake.clearCalls()
        corvantis.connect_status_changed(row.c)
        var m = mainTab
        compare(m.connectbutton.text, row.text)
        compare(m.comboMode.enabled, false)
        compare(m.comboHost.enabled, row.direct === true)
        compare(m.comboModule.enabled, row.module)
        if (row.c === 1) {
            compare(m.buttonTX.enabled, false)
            compare(Fake.names(), [])
            return
        }
        compare(m.buttonTX.enabled, true)
        verify(Qt.colorEqual(m.btntxt.color, "black"))
        compare(m.agcBox.checked, true)
        compare(settingsTab.m171600.checked, row.mode === "YSF")
        compare(settingsTab.m173200.checked, row.mode === "M17")
        // Only the debug switch goes out; the rate boxes' checks send nothing.
        compare(Fake.names(), ["set_debug"])
        compare(argsOf("set_debug"), [[true]])
    }

    function test_status_disconnected() {
        corvantis.connect_status_changed(2)
        Fake.setValue("get_data1", "D1")
        corvantis.update_data()
        corvantis.connect_status_changed(0)
        var m = mainTab
        compare(m.connectbutton.text, "Connect")
        compare(m.comboMode.enabled, true)
        compare(m.comboHost.enabled, true)
        compare(m.comboModule.enabled, true)
        compare(m.buttonTX.enabled, false)
        verify(Qt.colorEqual(m.btntxt.color, "steelblue"))
        compare(m.data1.text, "")
        compare(m.netstatus.text, "Not connected")
    }

    function test_status_error_data() {
        return [{ tag: "error text", err: "Host lookup failed", shown: "Host lookup failed" },
                { tag: "refused callsign", err: "", shown: "Banned!" }]
    }

    function test_status_error(row) {
        statusSpy.target = corvantis
        statusSpy.clear()
        corvantis.connect_status_changed(2)
        Fake.setValue("get_data1", "D1")
        corvantis.update_data()
        Fake.setValue("get_error_text", row.err)
        corvantis.connect_status_changed(5)
        var d = findChild(win, "errorDialog")
        compare(d.text, row.shown)
        tryCompare(d, "visible", true)
        // The window itself announces the disconnected state, inside the
        // handling of 5 (so this spy, connected after the window, sees it first).
        compare(statusSpy.count, 3)
        compare(statusSpy.signalArguments[1][0], 0)
        compare(statusSpy.signalArguments[2][0], 5)
        compare(mainTab.connectbutton.text, "Connect")
        compare(mainTab.data1.text, "")
    }

    // The dialogs are modeless: while one is open the window still takes input.
    function test_dialogs_are_modeless_data() {
        return [{ tag: "error", dialog: "errorDialog", open: function() { corvantis.connect_status_changed(5) } },
                { tag: "vocoder", dialog: "vocoderDialog", open: function() { corvantis.open_vocoder_dialog() } },
                { tag: "updating", dialog: "updateDialog", open: function() { findChild(win, "updateDialog").open() } }]
    }

    function test_dialogs_are_modeless(row) {
        showPage(0)
        var d = findChild(win, row.dialog)
        compare(d.modality, Qt.NonModal)
        row.open()
        tryCompare(d, "visible", true)
        Fake.clearCalls()
        mouseClick(mainTab.swtxBox)
        compare(Fake.calls(), [["set_swtx", true]])
        compare(mainTab.swtxBox.checked, true)
    }

    function test_status_other_values_change_nothing_data() {
        return [{ tag: "3", c: 3 }, { tag: "4", c: 4 }, { tag: "7", c: 7 }, { tag: "-1", c: -1 }]
    }

    function test_status_other_values_change_nothing(row) {
        corvantis.connect_status_changed(2)
        Fake.setValue("get_data1", "D1")
        corvantis.update_data()
        Fake.clearCalls()
        corvantis.connect_status_changed(row.c)
        compare(mainTab.connectbutton.text, "Disconnect")
        compare(mainTab.buttonTX.enabled, true)
        compare(mainTab.data1.text, "D1")
        compare(Fake.names(), [])
    }

    function test_disconnect_cuts_transmission_data() {
        return [{ tag: "toggled", toggle: true }, { tag: "held", toggle: false }]
    }

    function test_disconnect_cuts_transmission(row) {
        txClickedSpy.target = corvantis
        txClickedSpy.clear()
        settingsTab.toggleTX.checked = row.toggle
        corvantis.connect_status_changed(2)
        showPage(0)
        if (row.toggle)
            mouseClick(mainTab.buttonTX)
        else
            mousePress(mainTab.buttonTX)
        compare(mainTab.buttonTX.tx, true)
        compare(mainTab.txtimer.running, row.toggle)
        Fake.clearCalls()
        corvantis.connect_status_changed(0)
        compare(mainTab.buttonTX.tx, false)
        compare(mainTab.txtimer.running, false)
        compare(mainTab.btntxt.text, "TX")
        compare(txClickedSpy.count, 1)
        compare(txClickedSpy.signalArguments[0][0], false)
        compare(mainTab.buttonTX.enabled, false)
        if (!row.toggle) {
            mouseRelease(mainTab.buttonTX)
            compare(mainTab.buttonTX.tx, false)
            compare(txClickedSpy.count, 1)
        }
    }

    function test_tab_bar() {
        var names = ["mainButton", "settingsButton", "logButton", "hostsButton", "aboutButton"]
        var texts = ["Main", "Settings", "Log", "Hosts", "About"]
        for (var i = 0; i < names.length; ++i) {
            var b = findChild(bar, names[i])
            compare(b.text, texts[i])
            compare(b.padding, 10)
            mouseClick(b)
            compare(bar.currentIndex, i)
            compare(swiper.currentIndex, i)
            verify(Qt.colorEqual(b.background.color, "steelblue"))
            var other = findChild(bar, names[(i + 1) % names.length])
            verify(Qt.colorEqual(other.background.color, "#353535"))
        }
    }

    // Pictures of the five pages for a person to look at, in a connected state.
    function test_screenshots() {
        Fake.setValue("get_mode", "M17")
        Fake.setValue("get_hosts", ["M17-TST", "M17-XYZ"])
        Fake.setValue("get_m17_host", "M17-TST")
        Fake.setValue("get_label1", "SRC"); Fake.setValue("get_label2", "DST")
        Fake.setValue("get_label3", "Type"); Fake.setValue("get_label4", "Frame #")
        Fake.setValue("get_label5", "StrmID"); Fake.setValue("get_label6", "")
        corvantis.mode_changed()
        corvantis.connect_status_changed(2)
        Fake.setValue("get_data1", "AB1CD")
        Fake.setValue("get_data2", "M17-TST C")
        Fake.setValue("get_data3", "Voice Full")
        Fake.setValue("get_data4", "1234")
        Fake.setValue("get_data5", "4a3b")
        Fake.setValue("get_ambestatustxt", "No AMBE hardware connected")
        Fake.setValue("get_mmdvmstatustxt", "No MMDVM connected")
        Fake.setValue("get_netstatustxt", "Connected to M17-TST 192.0.2.7:17000")
        Fake.setValue("get_output_level", 16000)
        corvantis.update_data()
        corvantis.update_log("Connecting to 192.0.2.7:17000")
        corvantis.update_log("M17 RX started from AB1CD")
        var names = ["main", "settings", "log", "hosts", "about"]
        for (var i = 0; i < names.length; ++i) {
            showPage(i)
            waitForRendering(win.contentItem)
            var path = Fake.grab(win, "tab-" + names[i])
            verify(path !== "", names[i])
        }
    }
}
