// SPDX-License-Identifier: GPL-3.0-or-later
// The Main tab: the Connect sequence, the controls that call the controller
// at once, the TX button in both uses, the level meter and the row layout.
import QtQuick
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "MainTab"

    SignalSpy { id: txClickedSpy; signalName: "tx_clicked" }

    // Fills every field the Connect sequence reads with a value of its own.
    function fillForm() {
        var s = settingsTab
        s.callsignEdit.text = "ab1cd"
        s.dmridEdit.text = " 3100001 "
        s.comboEssid.currentIndex = s.comboEssid.find("07")
        s.bmpwEdit.text = "bm"
        s.tgifpwEdit.text = "tgif"
        s.aslpwEdit.text = "asl"
        s.latEdit.text = "51.5"
        s.lonEdit.text = "-0.1"
        s.locEdit.text = "London"
        s.descEdit.text = "Hotspot"
        s.urlEdit.text = "https://example.org/ab1cd"
        s.swidEdit.text = "SW"
        s.pkgidEdit.text = "PKG"
        s.dmroptsEdit.text = "TS2=91"
        mainTab.privateBox.checked = true
        s.txtimerEdit.text = "120"
        s.xrf2ref.checked = true
        s.ipv6.checked = false
        s.comboVocoder.currentIndex = 1
        s.comboModem.currentIndex = 1
        s.comboPlayback.currentIndex = 1
        s.comboCapture.currentIndex = 1
        var modem = ["modemRXFreqEdit", "modemTXFreqEdit", "modemRXOffsetEdit", "modemTXOffsetEdit",
                     "modemRXDCOffsetEdit", "modemTXDCOffsetEdit", "modemRXLevelEdit", "modemTXLevelEdit",
                     "modemRFLevelEdit", "modemTXDelayEdit", "modemCWIdTXLevelEdit", "modemDStarTXLevelEdit",
                     "modemDMRTXLevelEdit", "modemYSFTXLevelEdit", "modemP25TXLevelEdit", "modemNXDNTXLevelEdit",
                     "modemBaudEdit"]
        for (var i = 0; i < modem.length; ++i)
            s[modem[i]].text = "m" + (i + 26)
        mainTab.dmrtgidEdit.text = "91"
    }

    function test_connect_sequence() {
        fillForm()
        showPage(0)
        Fake.clearCalls()
        mouseClick(mainTab.connectbutton)
        var expected = [
            ["set_callsign", "AB1CD"], ["set_module", "C"], ["set_protocol", "REF"],
            ["set_dmrtgid", "91"], ["set_dmrid", " 3100001 "], ["set_essid", "07"],
            ["set_bm_password", "bm"], ["set_tgif_password", "tgif"], ["set_asl_password", "asl"],
            ["set_latitude", "51.5"], ["set_longitude", "-0.1"], ["set_location", "London"],
            ["set_description", "Hotspot"], ["set_url", "https://example.org/ab1cd"], ["set_swid", "SW"],
            ["set_pkgid", "PKG"], ["set_dmr_options", "TS2=91"], ["set_dmr_pc", 1],
            ["set_txtimeout", "120"], ["set_xrf2ref", true], ["set_ipv6", false],
            ["set_vocoder", "USB dongle:/dev/ttyUSB0"], ["set_modem", "MMDVM HS:/dev/ttyACM0"],
            ["set_playback", "Speaker"], ["set_capture", "Headset mic"],
            ["set_modemRxFreq", "m26"], ["set_modemTxFreq", "m27"], ["set_modemRxOffset", "m28"],
            ["set_modemTxOffset", "m29"], ["set_modemRxDCOffset", "m30"], ["set_modemTxDCOffset", "m31"],
            ["set_modemRxLevel", "m32"], ["set_modemTxLevel", "m33"], ["set_modemRFLevel", "m34"],
            ["set_modemTxDelay", "m35"], ["set_modemCWIdTxLevel", "m36"], ["set_modemDstarTxLevel", "m37"],
            ["set_modemDMRTxLevel", "m38"], ["set_modemYSFTxLevel", "m39"], ["set_modemP25TxLevel", "m40"],
            ["set_modemNXDNTxLevel", "m41"], ["set_modemBaud", "m42"],
            ["process_connect"]
        ]
        var calls = Fake.calls().filter(function(c) { return c[0] !== "set_output_level" })
        compare(calls.length, 43)
        for (var i = 0; i < expected.length; ++i)
            compare(calls[i], expected[i], "call " + (i + 1))
    }

    function test_connect_sequence_unchecked_private() {
        showPage(0)
        mainTab.privateBox.checked = false
        Fake.clearCalls()
        mouseClick(mainTab.connectbutton)
        compare(argsOf("set_dmr_pc"), [[0]])
        compare(Fake.names()[Fake.names().length - 1], "process_connect")
    }

    function test_controls_send_data() {
        return [
            { tag: "slot", act: function(m) { m.comboSlot.currentIndex = 0 }, name: "set_slot", args: [[0]] },
            { tag: "colour code", act: function(m) { m.comboCC.currentIndex = 15 }, name: "set_cc", args: [[15]] },
            { tag: "CAN", act: function(m) { m.comboM17CAN.currentIndex = 5 }, name: "set_modemM17CAN", args: [["5"]] },
            { tag: "module", act: function(m) { m.comboModule.currentIndex = 0 }, name: "set_module", args: [[" "]] },
            { tag: "mode", act: function(m) { m.comboMode.currentIndex = 0 }, name: "process_mode_change", args: [["M17"]] },
            { tag: "mic", act: function(m) { m.sliderMicGain.value = 0.25 }, name: "set_input_volume", args: [[0.25]] }
        ]
    }

    function test_controls_send(row) {
        Fake.clearCalls()
        row.act(mainTab)
        compare(argsOf(row.name), row.args)
    }

    function test_mic_caption() {
        // Without a stored mode nothing sets the slider at start-up.
        recreate({ "get_mode": "" })
        compare(findChild(mainTab, "micgain_label").text, "Mic")
        compare(mainTab.sliderMicGain.value, 0.1)
        mainTab.sliderMicGain.value = 0.5
        compare(findChild(mainTab, "micgain_label").text, "Mic 50.0")
        mainTab.sliderMicGain.value = 0.123
        compare(findChild(mainTab, "micgain_label").text, "Mic 12.3")
    }

    function test_mode_and_module_wait_for_gate() {
        mainTab.comboMode.loaded = false
        Fake.clearCalls()
        mainTab.comboMode.currentIndex = mainTab.comboMode.find("DMR")
        mainTab.comboModule.currentIndex = mainTab.comboModule.find("Q")
        compare(Fake.names(), [])
    }

    function test_boxes_click() {
        showPage(0)
        var m = mainTab
        Fake.setValue("get_mode", "DMR")
        corvantis.mode_changed()
        Fake.clearCalls()
        mouseClick(m.swtxBox)
        mouseClick(m.swrxBox)
        mouseClick(m.agcBox)
        mouseClick(m.privateBox)
        compare(Fake.calls(), [["set_swtx", true], ["set_swrx", true], ["set_agc", true], ["set_dmr_pc", 1]])
        Fake.clearCalls()
        mouseClick(m.agcBox)
        mouseClick(m.privateBox)
        compare(Fake.calls(), [["set_agc", false], ["set_dmr_pc", 0]])
    }

    function test_talkgroup_and_dtmf() {
        showPage(0)
        Fake.setValue("get_mode", "DMR")
        corvantis.mode_changed()
        Fake.clearCalls()
        typeInto(mainTab.dmrtgidEdit, "91")
        compare(argsOf("tgid_text_changed"), [["91"]])
        Fake.setValue("get_mode", "IAX")
        corvantis.mode_changed()
        mainTab.editIAXDTMF.text = "*3 1234"
        Fake.clearCalls()
        mouseClick(mainTab.dtmfsendbutton)
        compare(argsOf("dtmf_send_clicked"), [["*3 1234"]])
    }

    function test_host_combo_data() {
        return [
            { tag: "user choice", direct: false, guard: false, calls: [["process_host_change", "REF001"]] },
            { tag: "direct", direct: true, guard: false, calls: [["set_dst", "REF001"], ["process_host_change", "REF001"]] },
            { tag: "direct, list replaced", direct: true, guard: true, calls: [["set_dst", "REF001"]] },
            { tag: "list replaced", direct: false, guard: true, calls: [] }
        ]
    }

    function test_host_combo(row) {
        settingsTab.mmdvmBox.checked = row.direct
        Fake.setValue("get_modelchange", row.guard)
        Fake.clearCalls()
        mainTab.comboHost.currentIndex = 0
        compare(Fake.calls(), row.calls)
    }

    function test_push_to_talk() {
        settingsTab.toggleTX.checked = false
        corvantis.connect_status_changed(2)
        showPage(0)
        Fake.clearCalls()
        var b = mainTab.buttonTX
        mousePress(b)
        compare(b.tx, true)
        compare(Fake.names(), ["press_tx"])
        verify(Qt.colorEqual(b.background.color, "#800000"))
        mouseRelease(b)
        compare(b.tx, false)
        compare(Fake.names(), ["press_tx", "release_tx"])
        verify(Qt.colorEqual(b.background.color, "steelblue"))
        compare(mainTab.txtimer.running, false)
    }

    function test_push_to_talk_cancelled() {
        settingsTab.toggleTX.checked = false
        corvantis.connect_status_changed(2)
        showPage(0)
        var b = mainTab.buttonTX
        Fake.clearCalls()
        mousePress(b)
        Fake.ungrabMouse(b)                 // the press is taken away, e.g. by the system
        compare(b.tx, false)
        compare(Fake.names(), ["press_tx", "release_tx"])
        mouseRelease(b)
        compare(Fake.names(), ["press_tx", "release_tx"])
    }

    function test_toggle_on_off() {
        settingsTab.toggleTX.checked = true
        corvantis.connect_status_changed(2)
        showPage(0)
        var b = mainTab.buttonTX
        Fake.clearCalls()
        mousePress(b)
        compare(Fake.names(), [])
        mouseRelease(b)
        compare(b.tx, true)
        compare(Fake.calls(), [["click_tx", true]])
        compare(mainTab.txtimer.running, true)
        verify(Qt.colorEqual(mainTab.btntxt.color, "white"))
        mouseClick(b)
        compare(b.tx, false)
        compare(Fake.calls(), [["click_tx", true], ["click_tx", false]])
        compare(mainTab.txtimer.running, false)
        compare(mainTab.btntxt.text, "TX")
        verify(Qt.colorEqual(mainTab.btntxt.color, "black"))
    }

    function test_toggle_timeout() {
        settingsTab.toggleTX.checked = true
        settingsTab.txtimerEdit.text = "3"
        corvantis.connect_status_changed(2)
        showPage(0)
        var b = mainTab.buttonTX
        mouseClick(b)
        Fake.clearCalls()
        tryCompare(mainTab.btntxt, "text", "TX: 1", 1500)
        compare(b.tx, true)
        tryCompare(mainTab.btntxt, "text", "TX: 2", 1500)
        compare(b.tx, true)
        tryCompare(b, "tx", false, 1500)
        compare(Fake.calls(), [["click_tx", false]])
        compare(mainTab.txtimer.running, false)
        compare(mainTab.btntxt.text, "TX")
        verify(Qt.colorEqual(mainTab.btntxt.color, "white"))
        compare(b.cnt, 3)
    }

    function test_timeout_text_data() {
        return [
            { tag: "zero ends at first tick", text: "0", ticks: 1 },
            { tag: "negative ends at first tick", text: "-4", ticks: 1 },
            { tag: "blanks, sign and trailing text", text: "  +2s", ticks: 2 },
            { tag: "no number never ends", text: "abc", ticks: 0 },
            { tag: "empty never ends", text: "", ticks: 0 }
        ]
    }

    function test_timeout_text(row) {
        settingsTab.toggleTX.checked = true
        settingsTab.txtimerEdit.text = row.text
        corvantis.connect_status_changed(2)
        showPage(0)
        var b = mainTab.buttonTX
        mouseClick(b)
        if (row.ticks === 0) {
            tryCompare(b, "cnt", 2, 2500)
            compare(b.tx, true)
            compare(mainTab.txtimer.running, true)
            mouseClick(b)
        } else {
            tryCompare(b, "tx", false, 1000 * row.ticks + 800)
            compare(b.cnt, row.ticks)
        }
    }

    function test_level_meter_data() {
        return [
            { tag: "full scale fills the frame", level: 32767 },
            { tag: "over full scale stays in the frame", level: 65535 },
            { tag: "half scale", level: 16384 }
        ]
    }

    function test_level_meter(row) {
        var frame = findChild(mainTab, "meterFrame")
        compare(frame.width, 320)
        // Keep stream updates coming so the watchdog does not reset the level.
        feeder.start()
        Fake.setValue("get_output_level", row.level)
        var want = Math.min(320, 320 * row.level / 32767.0)
        tryCompare(mainTab.levelMeter, "width", want, 500)
        // A steady level holds the bar at its peak, or 8 pixels under it
        // between two polls; it never leaves the frame.
        for (var i = 0; i < 10; ++i) {
            wait(20)
            var w = mainTab.levelMeter.width
            verify(w <= want && w >= want - 8, "width " + w)
        }
        feeder.stop()
    }

    function cleanup() {
        feeder.stop()
        win = null
    }

    Timer { id: feeder; interval: 50; repeat: true; onTriggered: corvantis.update_data() }

    function test_level_watchdog() {
        Fake.setValue("get_output_level", 32767)
        tryCompare(mainTab.levelMeter, "width", 320, 500)
        Fake.clearCalls()
        // No stream update: the level is forced to 0 within two checks.
        tryVerify(function() { return Fake.count("set_output_level") > 0 }, 900)
        compare(argsOf("set_output_level")[0], [0])
        // The bar then falls by 8 pixels a tick down to nothing.
        var w = mainTab.levelMeter.width
        tryVerify(function() { return mainTab.levelMeter.width < w })
        verify((w - mainTab.levelMeter.width) % 8 === 0)
        tryCompare(mainTab.levelMeter, "width", 0, 1500)
    }

    function test_level_watchdog_quiet_while_updates_come() {
        feeder.start()
        Fake.clearCalls()
        wait(1000)
        feeder.stop()
        compare(Fake.count("set_output_level"), 0)
    }

    function test_row_layout() {
        var m = mainTab
        var W = m.width, H = m.height
        compare(m.rows, 18)
        var step = H / 18 + 1
        compare(m.comboMode.width, W / 2 - 5)
        compare(m.connectbutton.x, W / 2)
        compare(m.comboHost.y, step)
        compare(m.label1.y, step * 4)
        compare(m.data6.y, step * 9)
        compare(m.netstatus.y, step * 13)
        compare(m.buttonTX.y, step * 15)
        compare(m.buttonTX.y + m.buttonTX.height, H - 10)
        compare(findChild(m, "mic").visible, false)

        m.comboMode.currentIndex = m.comboMode.find("DMR")
        compare(m.comboMode.width, W / 5 - 5)
        compare(m.connectbutton.x, W * 3 / 5)
        compare(m.connectbutton.width, W * 2 / 5 - 5)
        win.width = 400
        tryCompare(m, "width", 400)
        compare(m.comboMode.width, 400 / 5 - 5)
        compare(m.connectbutton.x, 400 * 3 / 5)
    }

    function test_initial_state() {
        var m = mainTab
        compare(m.connectbutton.text, "Connect")
        compare(m.buttonTX.enabled, false)
        compare(m.buttonTX.tx, false)
        compare(m.btntxt.text, "TX")
        compare(m.comboSlot.currentText, "S2")
        compare(m.comboCC.currentText, "CC0")
        compare(m.comboCC.count, 16)
        compare(m.comboModule.count, 27)
        compare(m.comboM17CAN.count, 8)
        compare(m.ambestatus.text, "No AMBE hardware connected")
        compare(m.mmdvmstatus.text, "No MMDVM connected")
        compare(m.netstatus.text, "Not Connected to network")
        compare(m.uitimer.running, true)
        compare(m.uitimer.interval, 20)
        compare(m.txtimer.interval, 1000)
        compare(m.txtimer.running, false)
    }

    // Host names come from downloaded lists: the combo shows them as plain
    // text, in its own display and in its list.
    function test_combo_texts_are_plain() {
        showPage(0)
        var markup = "REF<b>X</b>"
        var c = mainTab.comboHost
        c.currentIndex = c.find(markup)
        compare(c.displayText, markup)
        compare(c.contentItem.textFormat, Text.PlainText)
        compare(c.contentItem.text, markup)
        c.popup.open()
        tryCompare(c.popup, "opened", true)
        var item = c.popup.contentItem.itemAtIndex(2)
        verify(item)
        compare(item.contentItem.textFormat, Text.PlainText)
        compare(item.contentItem.text, markup)
        c.popup.close()
        var combos = [mainTab.comboMode, mainTab.comboModule, mainTab.comboSlot, mainTab.comboCC, mainTab.comboM17CAN,
                      settingsTab.comboVocoder, settingsTab.comboModem, settingsTab.comboPlayback,
                      settingsTab.comboCapture, settingsTab.comboEssid]
        for (var i = 0; i < combos.length; ++i)
            compare(combos[i].contentItem.textFormat, Text.PlainText, combos[i].objectName)
    }

    function test_combo_text_colour() {
        verify(Qt.colorEqual(mainTab.comboMode.contentItem.color, "white"))
        corvantis.connect_status_changed(1)
        verify(Qt.colorEqual(mainTab.comboMode.contentItem.color, "darkgrey"))
        compare(mainTab.comboMode.contentItem.leftPadding, 10)
    }
}
