// SPDX-License-Identifier: GPL-3.0-or-later
// The Hosts tab: the stored custom host text, sent back whole when the
// edit area loses the focus.
import QtQuick
import QtQuick.Controls
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "HostsTab"

    readonly property string stored: "REF REF999 10.0.0.1 20001\n\nDMR  MyNet 10.0.0.2 62030 pw"

    function extraValues() { return { "get_local_hosts": stored } }

    function test_filled_at_start() {
        compare(hostsTab.hostsTextEdit.text, stored)
    }

    function test_sent_on_focus_loss() {
        showPage(3)
        var e = hostsTab.hostsTextEdit
        e.forceActiveFocus()
        tryVerify(function() { return e.activeFocus })
        e.cursorPosition = e.length
        Fake.clearCalls()
        Fake.keyClick(win, Qt.Key_Return)
        Fake.keyClicks(win, "M17 M17-X 10.0.0.3 17000")
        compare(Fake.names(), [])
        findChild(win, "hostsButton").forceActiveFocus()
        compare(Fake.calls(), [["update_custom_hosts", stored + "\nM17 M17-X 10.0.0.3 17000"]])
    }

    function test_unchanged_text_sent_again() {
        showPage(3)
        var e = hostsTab.hostsTextEdit
        e.forceActiveFocus()
        tryVerify(function() { return e.activeFocus })
        Fake.clearCalls()
        findChild(win, "hostsButton").forceActiveFocus()
        compare(Fake.calls(), [["update_custom_hosts", stored]])
    }

    function test_help_and_layout() {
        var frame = findChild(hostsTab, "hostsList")
        var help = findChild(hostsTab, "hostsText")
        compare([frame.x, frame.y, frame.width, frame.height], [20, 20, 300, 390])
        compare(help.textFormat, Text.PlainText)
        compare(help.text.split("\n").length, 6)
        compare(help.text.split("\n")[1], "<mode> <name> <host> <port> <username (optional)> <password (optional)>")
        compare(help.width, 300)
        verify(help.lineCount > 6)          // the long lines wrap at the frame
        compare(hostsTab.hostsTextEdit.y, help.height + 5)
        compare(hostsTab.hostsTextEdit.height, 500)
        compare(hostsTab.hostsTextEdit.textFormat, TextEdit.PlainText)
    }
}
