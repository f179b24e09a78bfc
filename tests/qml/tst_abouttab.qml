// SPDX-License-Identifier: GPL-3.0-or-later
// The About tab: build and platform lines from the controller, project page
// and licence notice.
import QtQuick
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "AboutTab"

    function extraValues() {
        return { "get_software_build": "31614vu", "get_platform": "linux", "get_arch": "arm",
                 "get_build_abi": "<b>abi</b>" }
    }

    function test_text() {
        var t = findChild(aboutTab, "aboutText")
        compare(t.textFormat, Text.PlainText)
        var head = "\nCORVANTIS git build 31614vu\nPlatform:\tlinux\nArchitecture:\tarm\nBuild ABI:\t<b>abi</b>"
                 + "\n\nProject page: https://example.org/corvantis\n\n"
        compare(t.text.substring(0, head.length), head)
        var licence = t.text.substring(head.length).split("\n\n")
        compare(licence.length, 3)
        verify(licence[0].indexOf("either version 3 of the License, or") > 0)
        verify(licence[1].indexOf("WITHOUT ANY WARRANTY") > 0)
        verify(licence[2].indexOf("<https://www.gnu.org/licenses/>") > 0)
    }

    function test_layout() {
        var frame = findChild(aboutTab, "helpText")
        compare([frame.x, frame.y, frame.width, frame.height], [20, 20, 300, 390])
        compare(findChild(aboutTab, "aboutText").width, 300)
        var flick = findChild(aboutTab, "aboutFlick")
        compare(flick.contentHeight, findChild(aboutTab, "aboutText").height)
    }
}
