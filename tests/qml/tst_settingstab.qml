// SPDX-License-Identifier: GPL-3.0-or-later
// The Settings tab: which controls call the controller at once, with what,
// and which only hold values for the Connect sequence.
import QtQuick
import QtQuick.Controls
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "SettingsTab"

    function extraValues() { return { "get_essid": "05" } }

    function init() {
        recreate({})
        showPage(1)
    }

    function test_essid_list() {
        var c = settingsTab.comboEssid
        compare(c.count, 101)
        compare(c.textAt(0), "None")
        compare(c.textAt(1), "00")
        compare(c.textAt(100), "99")
        compare(c.currentText, "05")
        Fake.clearCalls()
        c.currentIndex = 50
        compare(Fake.names(), [])
    }

    function test_essid_unknown_selects_nothing() {
        recreate({ "get_essid": "100" })
        compare(settingsTab.comboEssid.currentIndex, -1)
    }

    function test_header_fields_data() {
        return [
            { tag: "MYCALL", field: "mycallEdit", slot: "set_mycall", typed: "ab1cd", sent: "AB1CD" },
            { tag: "URCALL", field: "urcallEdit", slot: "set_urcall", typed: "cqcqcq", sent: "CQCQCQ" },
            { tag: "RPTR1", field: "rptr1Edit", slot: "set_rptr1", typed: "ab1cd  b", sent: "AB1CD  B" },
            { tag: "RPTR2", field: "rptr2Edit", slot: "set_rptr2", typed: "ref030 c", sent: "REF030 C" },
            { tag: "USRTXT keeps its case", field: "usrtxtEdit", slot: "set_usrtxt", typed: "Hello There", sent: "Hello There" }
        ]
    }

    function test_header_fields(row) {
        var f = settingsTab[row.field]
        reveal(f)
        Fake.clearCalls()
        typeInto(f, row.typed)
        compare(Fake.calls(), [[row.slot, row.sent]])
        compare(f.text, row.typed)
        if (row.sent !== row.typed)
            compare(f.font.capitalization, Font.AllUppercase)
    }

    function test_header_field_sends_on_focus_loss() {
        var f = settingsTab.mycallEdit
        reveal(f)
        f.forceActiveFocus()
        Fake.keyClicks(win, "n0call")
        Fake.clearCalls()
        settingsTab.urcallEdit.forceActiveFocus()
        compare(Fake.calls(), [["set_mycall", "N0CALL"]])
    }

    function test_connect_fields_send_nothing_data() {
        return [{ tag: "callsign", field: "callsignEdit" }, { tag: "DMR id", field: "dmridEdit" },
                { tag: "latitude", field: "latEdit" }, { tag: "BM password", field: "bmpwEdit" },
                { tag: "TX timeout", field: "txtimerEdit" }, { tag: "vocoder URL", field: "_vocoderURLEdit" },
                { tag: "modem baud", field: "modemBaudEdit" }, { tag: "RX freq", field: "modemRXFreqEdit" }]
    }

    function test_connect_fields_send_nothing(row) {
        var f = findChild(settingsTab, row.field)
        reveal(f)
        Fake.clearCalls()
        typeInto(f, "123")
        compare(Fake.names(), [])
    }

    function test_field_kinds() {
        var s = settingsTab
        compare(s.callsignEdit.font.capitalization, Font.AllUppercase)
        compare(s.bmpwEdit.echoMode, TextInput.Password)
        compare(s.tgifpwEdit.echoMode, TextInput.Password)
        compare(s.aslpwEdit.echoMode, TextInput.Password)
        compare(s.dmridEdit.inputMethodHints & Qt.ImhPreferNumbers, Qt.ImhPreferNumbers)
        compare(s.modemBaudEdit.inputMethodHints & Qt.ImhPreferNumbers, Qt.ImhPreferNumbers)
        compare(s.modemRXOffsetEdit.inputMethodHints & Qt.ImhPreferNumbers, 0)
        compare(s.usrtxtEdit.text, "")
        compare(s.mmdvmBox.checked, false)
        compare(s.debugBox.checked, false)
        compare(s.m173200.checked, true)
        compare(s.m171600.checked, false)
    }

    function test_layout() {
        var s = settingsTab
        var flick = findChild(s, "settingsFlick")
        compare(flick.contentHeight, 1425)
        compare(s.comboVocoder.x, 100)
        compare(s.comboVocoder.width, 230)
        compare(s.callsignEdit.y, 120)
        compare(s.mycallEdit.y, 660)
        compare(s.modemRXFreqEdit.x, 80)
        compare(s.modemTXFreqEdit.x, 250)
        compare(s.modemRXLevelEdit.x, 110)
        compare(s.modemTXLevelEdit.x, 280)
        compare(s.modemBaudEdit.y, 1330)
        compare(s.debugBox.y, 1390)
    }

    function test_rate_group() {
        reveal(settingsTab.m171600)
        Fake.clearCalls()
        mouseClick(settingsTab.m171600)
        mouseClick(settingsTab.m173200)
        compare(Fake.calls(), [["m17_rate_changed", false], ["m17_rate_changed", true]])
        compare(settingsTab.m173200.checked, true)
        compare(settingsTab.m171600.checked, false)
    }

    function test_buttons_data() {
        return [
            { tag: "hosts", button: "updatehostsButton", calls: [["update_host_files"]] },
            { tag: "ids", button: "updatedmridsButton", calls: [["update_dmr_ids"]] },
            { tag: "vocoder", button: "vocoderButton", url: "https://example.org/vocoder.bin",
              calls: [["download_file", "https://example.org/vocoder.bin", true]] }
        ]
    }

    function test_buttons(row) {
        if (row.url)
            findChild(settingsTab, "_vocoderURLEdit").text = row.url
        var b = findChild(settingsTab, row.button)
        reveal(b)
        Fake.clearCalls()
        mouseClick(b)
        compare(Fake.calls(), row.calls)
        tryCompare(findChild(win, "updateDialog"), "visible", true)
    }

    function test_boxes_data() {
        return [
            { tag: "toggle", box: "toggleTX", calls: [["set_toggletx", true]] },
            { tag: "xrf2ref", box: "xrf2ref", calls: [] },
            { tag: "ipv6", box: "ipv6", calls: [] },
            { tag: "mmdvm direct", box: "mmdvmBox", calls: [["set_mmdvm_direct", true]] },
            { tag: "debug", box: "debugBox", calls: [["set_debug", true]] }
        ]
    }

    function test_boxes(row) {
        var b = settingsTab[row.box]
        reveal(b)
        Fake.clearCalls()
        mouseClick(b, 10, b.height / 2)
        compare(b.checked, true)
        compare(Fake.calls(), row.calls)
    }

    function test_screenshot_lower_form() {
        settingsTab.modemRXFreqEdit.text = "438800000"
        settingsTab.modemTXFreqEdit.text = "438800000"
        settingsTab.modemBaudEdit.text = "115200"
        reveal(settingsTab.modemRXFreqEdit)
        waitForRendering(win.contentItem)
        verify(Fake.grab(win, "tab-settings-modem") !== "")
    }
}
