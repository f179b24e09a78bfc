// SPDX-License-Identifier: GPL-3.0-or-later
// Base of the window tests: a fresh main window for every test function,
// created after the stand-in controller's getters are filled, with the pages
// and their controls looked up by object name.
import QtQuick
import QtTest
import CorvantisTest 1.0

TestCase {
    id: tc
    when: windowShown

    property var win: null
    property var mainTab: null
    property var settingsTab: null
    property var logTab: null
    property var hostsTab: null
    property var aboutTab: null
    property var bar: null
    property var swiper: null
    property var corvantis: null
    readonly property Component mainComponent: Qt.createComponent("qrc:/CorvantisApp/Main.qml")

    // What the controller's getters answer at start-up; a test case adds its own.
    readonly property var baseValues: ({
        "get_mode": "REF",
        "get_hosts": ["REF001", "REF030", "REF<b>X</b>"],
        "get_ref_host": "REF030",
        "get_module": "C",
        "get_label1": "MYCALL", "get_label2": "URCALL", "get_label3": "RPTR1",
        "get_label4": "RPTR2", "get_label5": "StrmID", "get_label6": "Text",
        "get_vocoders": ["Software vocoder", "USB dongle:/dev/ttyUSB0"],
        "get_modems": ["None", "MMDVM HS:/dev/ttyACM0"],
        "get_playbacks": ["OS default", "Speaker"],
        "get_captures": ["OS default", "Headset mic"],
        "get_monofont": "DejaVu Sans Mono",
        "get_essid": "None",
        "get_txtimeout": "300",
        "get_toggletx": false,
        "get_software_build": "31614vu",
        "get_platform": "linux",
        "get_arch": "arm",
        "get_build_abi": "arm-little_endian-ilp32-eabi-hardfloat"
    })

    function extraValues() { return {} }

    function init() {
        recreate({})
    }

    // Replaces the window by a new one whose start-up reads these values too.
    function recreate(values) {
        if (win)
            win.destroy()
        Fake.reset()
        Fake.values = Object.assign({}, baseValues, extraValues(), values)
        verify(mainComponent.status === Component.Ready, mainComponent.errorString())
        win = createTemporaryObject(mainComponent, null)
        verify(win !== null)
        verify(Fake.waitExposed(win))
        mainTab = findChild(win.contentItem, "mainTab")
        settingsTab = findChild(win.contentItem, "settingsTab")
        logTab = findChild(win.contentItem, "logTab")
        hostsTab = findChild(win.contentItem, "hostsTab")
        aboutTab = findChild(win.contentItem, "aboutTab")
        bar = findChild(win.contentItem, "bar")
        swiper = findChild(win.contentItem, "swiper")
        corvantis = Fake.controller
        verify(mainTab && settingsTab && logTab && hostsTab && aboutTab && bar && swiper && corvantis)
    }

    function cleanup() {
        win = null
    }

    // Brings a page on screen (pages slide in) so that clicks reach it.
    function showPage(index) {
        bar.currentIndex = index
        var page = [mainTab, settingsTab, logTab, hostsTab, aboutTab][index]
        tryVerify(function() { return page.mapToItem(win.contentItem, 0, 0).x === 0 }, 3000)
    }

    // Scrolls the Settings form so that item is in view.
    function reveal(item) {
        var flick = findChild(settingsTab, "settingsFlick")
        flick.contentY = Math.max(0, Math.min(item.y - 40, flick.contentHeight - flick.height))
        wait(0)
    }

    // Puts the text into a field by typing, then ends editing with Return.
    function typeInto(field, text) {
        field.forceActiveFocus()
        tryVerify(function() { return field.activeFocus })
        field.selectAll()
        Fake.keyClicks(win, text)
        Fake.keyClick(win, Qt.Key_Return)
    }

    // The argument lists of the calls of one slot since the record was cleared.
    function argsOf(name) { return Fake.argsOf(name) }

    function lastArg(name) {
        var a = Fake.argsOf(name)
        return a.length ? a[a.length - 1][0] : undefined
    }
}
