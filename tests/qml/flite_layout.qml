// SPDX-License-Identifier: GPL-3.0-or-later
// Main tab layout with text-to-speech available (run with USE_FLITE true).
import QtQuick
import QtTest
import CorvantisTest 1.0

WindowTestCase {
    name: "FliteLayout"

    function test_rows() {
        var m = mainTab
        compare(m.rows, 20)
        var step = m.height / 20 + 1
        compare(m.buttonTX.y, step * 17)
        compare(m.buttonTX.y + m.buttonTX.height, m.height - 10)
        compare(findChild(m, "mic").visible, true)
        compare(findChild(m, "mic").checked, true)
        compare(findChild(m, "ttsTextEdit").visible, true)
        compare(findChild(m, "tts3").x, m.width * 3 / 4)
    }

    function test_tts_controls() {
        showPage(0)
        Fake.clearCalls()
        mouseClick(findChild(mainTab, "tts2"))
        mouseClick(findChild(mainTab, "mic"))
        compare(Fake.calls(), [["tts_changed", "TTS2"], ["tts_changed", "Mic"]])
        Fake.clearCalls()
        typeInto(findChild(mainTab, "ttsTextEdit"), "hello world")
        compare(Fake.calls(), [["tts_text_changed", "hello world"]])
    }

    function test_screenshot() {
        waitForRendering(win.contentItem)
        verify(Fake.grab(win, "tab-main-tts") !== "")
    }
}
