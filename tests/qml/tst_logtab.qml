// SPDX-License-Identifier: GPL-3.0-or-later
// The Log tab: lines arrive as paragraphs, "Clear" empties the log.
import QtQuick
import QtQuick.Controls
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "LogTab"

    function test_lines_and_clear() {
        showPage(2)
        var t = logTab.logText
        compare(t.text, "")
        corvantis.update_log("Connecting to 192.0.2.7:17000")
        corvantis.update_log("<font color=red>spoof</font> & more")
        compare(t.text, "Connecting to 192.0.2.7:17000\n<font color=red>spoof</font> & more")
        compare(t.lineCount >= 2, true)
        Fake.clearCalls()
        mouseClick(findChild(logTab, "clearLogButton"))
        compare(t.text, "")
        compare(Fake.names(), [])
        corvantis.update_log("after")
        compare(t.text, "after")
    }

    function test_view_does_not_follow() {
        var flick = findChild(logTab, "logflick")
        for (var i = 0; i < 100; ++i)
            corvantis.update_log("line " + i)
        verify(flick.contentHeight > flick.height)
        compare(flick.contentY, 0)
    }

    function test_layout() {
        var box = findChild(logTab, "logTextBox")
        var b = findChild(logTab, "clearLogButton")
        compare(b.text, "Clear")
        compare([b.x, b.y, b.width, b.height], [10, 5, 100, 30])
        compare([box.x, box.y, box.width, box.height], [20, 40, 300, 390])
        compare(logTab.logText.width, 300)
        compare(logTab.logText.readOnly, true)
        compare(logTab.logText.textFormat, TextEdit.PlainText)
    }
}
