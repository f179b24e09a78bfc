// SPDX-License-Identifier: GPL-3.0-or-later
// The operating page: mode, host and module, connect, data lines, status
// lines, level meter and the TX button. Laid out in fixed rows for 340 x 480.
import QtQuick
import QtQuick.Controls

Item {
    id: root

    // A combo box whose display text and list entries are always plain text:
    // host names come from downloaded lists and must not be read as markup.
    component PlainComboBox: ComboBox {
        id: control
        property string placeholder: ""
        displayText: currentIndex < 0 ? placeholder : currentText
        contentItem: Text {
            leftPadding: 10
            text: control.displayText
            textFormat: Text.PlainText
            font: control.font
            color: control.enabled ? "white" : "darkgrey"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        delegate: Component {
            ItemDelegate {
                width: control.width
                highlighted: control.highlightedIndex === index
                contentItem: Text {
                    text: modelData
                    textFormat: Text.PlainText
                    font: control.font
                    color: "white"
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }

    readonly property int rows: USE_FLITE ? 20 : 18
    readonly property bool tts: USE_FLITE
    readonly property real rowH: height / rows
    readonly property real step: rowH + 1
    readonly property bool dmrLayout: comboMode.currentText === "DMR"

    property alias element3: element3
    property alias label1: label1
    property alias label2: label2
    property alias label3: label3
    property alias label4: label4
    property alias label5: label5
    property alias label6: label6
    property alias ambestatus: ambestatus
    property alias mmdvmstatus: mmdvmstatus
    property alias netstatus: netstatus
    property alias levelMeter: levelMeter
    property alias uitimer: uitimer
    property alias comboMode: comboMode
    property alias comboHost: comboHost
    property alias dtmflabel: dtmflabel
    property alias editIAXDTMF: editIAXDTMF
    property alias dtmfsendbutton: dtmfsendbutton
    property alias comboModule: comboModule
    property alias comboSlot: comboSlot
    property alias comboCC: comboCC
    property alias dmrtgidEdit: dmrtgidEdit
    property alias comboM17CAN: comboM17CAN
    property alias privateBox: privateBox
    property alias connectbutton: connectbutton
    property alias sliderMicGain: sliderMicGain
    property alias data1: data1
    property alias data2: data2
    property alias data3: data3
    property alias data4: data4
    property alias data5: data5
    property alias data6: data6
    property alias txtimer: txtimer
    property alias buttonTX: buttonTX
    property alias btntxt: btntxt
    property alias swtxBox: swtxBox
    property alias swrxBox: swrxBox
    property alias agcBox: agcBox

    // Sends the whole form to the controller, then connects or disconnects.
    function sendFormAndConnect() {
        var s = settingsTab
        corvantis.set_callsign(s.callsignEdit.text.toUpperCase())
        corvantis.set_module(comboModule.currentText)
        corvantis.set_protocol(comboMode.currentText)
        corvantis.set_dmrtgid(dmrtgidEdit.text)
        corvantis.set_dmrid(s.dmridEdit.text)
        corvantis.set_essid(s.comboEssid.currentText)
        corvantis.set_bm_password(s.bmpwEdit.text)
        corvantis.set_tgif_password(s.tgifpwEdit.text)
        corvantis.set_asl_password(s.aslpwEdit.text)
        corvantis.set_latitude(s.latEdit.text)
        corvantis.set_longitude(s.lonEdit.text)
        corvantis.set_location(s.locEdit.text)
        corvantis.set_description(s.descEdit.text)
        corvantis.set_url(s.urlEdit.text)
        corvantis.set_swid(s.swidEdit.text)
        corvantis.set_pkgid(s.pkgidEdit.text)
        corvantis.set_dmr_options(s.dmroptsEdit.text)
        corvantis.set_dmr_pc(privateBox.checked)
        corvantis.set_txtimeout(s.txtimerEdit.text)
        corvantis.set_xrf2ref(s.xrf2ref.checked)
        corvantis.set_ipv6(s.ipv6.checked)
        corvantis.set_vocoder(s.comboVocoder.currentText)
        corvantis.set_modem(s.comboModem.currentText)
        corvantis.set_playback(s.comboPlayback.currentText)
        corvantis.set_capture(s.comboCapture.currentText)
        corvantis.set_modemRxFreq(s.modemRXFreqEdit.text)
        corvantis.set_modemTxFreq(s.modemTXFreqEdit.text)
        corvantis.set_modemRxOffset(s.modemRXOffsetEdit.text)
        corvantis.set_modemTxOffset(s.modemTXOffsetEdit.text)
        corvantis.set_modemRxDCOffset(s.modemRXDCOffsetEdit.text)
        corvantis.set_modemTxDCOffset(s.modemTXDCOffsetEdit.text)
        corvantis.set_modemRxLevel(s.modemRXLevelEdit.text)
        corvantis.set_modemTxLevel(s.modemTXLevelEdit.text)
        corvantis.set_modemRFLevel(s.modemRFLevelEdit.text)
        corvantis.set_modemTxDelay(s.modemTXDelayEdit.text)
        corvantis.set_modemCWIdTxLevel(s.modemCWIdTXLevelEdit.text)
        corvantis.set_modemDstarTxLevel(s.modemDStarTXLevelEdit.text)
        corvantis.set_modemDMRTxLevel(s.modemDMRTXLevelEdit.text)
        corvantis.set_modemYSFTxLevel(s.modemYSFTXLevelEdit.text)
        corvantis.set_modemP25TxLevel(s.modemP25TXLevelEdit.text)
        corvantis.set_modemNXDNTxLevel(s.modemNXDNTXLevelEdit.text)
        corvantis.set_modemBaud(s.modemBaudEdit.text)
        corvantis.process_connect()
    }

    // Row 0
    PlainComboBox {
        id: comboMode
        objectName: "comboMode"
        property bool loaded: false
        x: 5
        y: 0
        width: root.dmrLayout ? root.width / 5 - 5 : root.width / 2 - 5
        height: root.rowH
        font.pixelSize: root.height / 40
        placeholder: "Mode..."
        model: ["M17", "YSF", "FCS", "DMR", "P25", "NXDN", "REF", "XRF", "DCS", "IAX"]
        currentIndex: -1
        onCurrentTextChanged: {
            if (loaded)
                corvantis.process_mode_change(currentText)
        }
    }

    PlainComboBox {
        id: comboSlot
        objectName: "comboSlot"
        x: root.width / 5
        y: 0
        width: root.width / 5
        height: root.rowH
        font.pixelSize: root.height / 35
        visible: false
        model: ["S1", "S2"]
        currentIndex: 1
        onCurrentTextChanged: corvantis.set_slot(currentIndex)
    }

    PlainComboBox {
        id: comboCC
        objectName: "comboCC"
        x: root.width * 2 / 5
        y: 0
        width: root.width / 5
        height: root.rowH
        font.pixelSize: root.height / 35
        visible: false
        model: {
            var m = []
            for (var i = 0; i < 16; ++i)
                m.push("CC" + i)
            return m
        }
        currentIndex: 0
        onCurrentTextChanged: corvantis.set_cc(currentIndex)
    }

    Button {
        id: connectbutton
        objectName: "connectbutton"
        x: root.dmrLayout ? root.width * 3 / 5 : root.width / 2
        y: 0
        width: root.dmrLayout ? root.width * 2 / 5 - 5 : root.width / 2 - 5
        height: root.rowH
        font.pixelSize: root.height / 30
        text: "Connect"
        onClicked: root.sendFormAndConnect()
    }

    // Row 1
    PlainComboBox {
        id: comboHost
        objectName: "comboHost"
        x: 5
        y: root.step
        width: root.width * 3 / 4 - 5
        height: root.rowH
        font.pixelSize: root.height / 35
        placeholder: "Host..."
        currentIndex: -1
        onCurrentTextChanged: {
            if (settingsTab.mmdvmBox.checked)
                corvantis.set_dst(currentText)
            if (!corvantis.get_modelchange())
                corvantis.process_host_change(currentText)
        }
    }

    PlainComboBox {
        id: comboModule
        objectName: "comboModule"
        x: root.width * 3 / 4
        y: root.step
        width: root.width / 4 - 5
        height: root.rowH
        font.pixelSize: root.height / 35
        placeholder: "Mod..."
        model: {
            var m = [" "]
            for (var c = 65; c <= 90; ++c)
                m.push(String.fromCharCode(c))
            return m
        }
        currentIndex: -1
        onCurrentTextChanged: {
            if (comboMode.loaded)
                corvantis.set_module(currentText)
        }
    }

    CheckBox {
        id: privateBox
        objectName: "privateBox"
        x: root.width * 3 / 4
        y: root.step
        width: root.width / 4 - 5
        height: root.rowH
        text: "Private"
        visible: false
        onClicked: corvantis.set_dmr_pc(checked)
    }

    // Row 2
    Text {
        id: element3
        objectName: "element3"
        x: 5
        y: root.step * 2
        width: root.width / 5
        height: root.rowH
        text: "TGID"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: root.height / 30
        verticalAlignment: Text.AlignVCenter
        visible: false
    }

    TextField {
        id: dmrtgidEdit
        objectName: "dmrtgidEdit"
        x: root.width / 5
        y: root.step * 2
        width: root.width / 5
        height: root.rowH
        font.pixelSize: root.height / 35
        inputMethodHints: Qt.ImhPreferNumbers
        selectByMouse: true
        visible: false
        onEditingFinished: corvantis.tgid_text_changed(text)
    }

    PlainComboBox {
        id: comboM17CAN
        objectName: "comboM17CAN"
        x: root.width / 5
        y: root.step * 2
        width: root.width / 5
        height: root.rowH
        font.pixelSize: root.height / 35
        visible: false
        model: ["0", "1", "2", "3", "4", "5", "6", "7"]
        currentIndex: 0
        onCurrentTextChanged: corvantis.set_modemM17CAN(currentText)
    }

    CheckBox {
        id: swtxBox
        objectName: "swtxBox"
        x: root.width * 2 / 5 + 5
        y: root.step * 2
        width: root.width / 4
        height: root.rowH
        font.pixelSize: root.height / 40
        text: "SWTX"
        onClicked: corvantis.set_swtx(checked)
    }

    CheckBox {
        id: swrxBox
        objectName: "swrxBox"
        x: root.width * 3 / 5 + 5
        y: root.step * 2
        width: root.width / 4
        height: root.rowH
        font.pixelSize: root.height / 40
        text: "SWRX"
        onClicked: corvantis.set_swrx(checked)
    }

    CheckBox {
        id: agcBox
        objectName: "agcBox"
        x: root.width * 4 / 5 + 5
        y: root.step * 2
        width: root.width / 4
        height: root.rowH
        font.pixelSize: root.height / 40
        text: "AGC"
        onClicked: corvantis.set_agc(checked)
    }

    // Row 3
    Text {
        id: micgain_label
        objectName: "micgain_label"
        x: 10
        y: root.step * 3
        width: root.width / 4
        height: root.rowH
        text: "Mic"
        color: "white"
        font.pixelSize: root.height / 40
        verticalAlignment: Text.AlignVCenter
    }

    Slider {
        id: sliderMicGain
        objectName: "sliderMicGain"
        x: root.width / 4 + 10
        y: root.step * 3
        width: root.width * 3 / 4 - 20
        height: root.rowH
        from: 0
        to: 1
        value: 0.1
        onValueChanged: {
            corvantis.set_input_volume(value)
            micgain_label.text = "Mic " + (value * 100).toFixed(1)
        }
    }

    // Rows 4 to 9: caption and value of the six data lines.
    component DataText: Text {
        color: "white"
        textFormat: Text.PlainText
        font.pixelSize: root.height / 30
        height: root.rowH
        verticalAlignment: Text.AlignVCenter
    }

    DataText { id: label1; objectName: "label1"; x: 10; y: root.step * 4; width: root.width / 3; text: "MYCALL" }
    DataText { id: label2; objectName: "label2"; x: 10; y: root.step * 5; width: root.width / 3; text: "URCALL" }
    DataText { id: label3; objectName: "label3"; x: 10; y: root.step * 6; width: root.width / 3; text: "RPTR1" }
    DataText { id: label4; objectName: "label4"; x: 10; y: root.step * 7; width: root.width / 3; text: "RPTR2" }
    DataText { id: label5; objectName: "label5"; x: 10; y: root.step * 8; width: root.width / 3; text: "StrmID" }
    DataText { id: label6; objectName: "label6"; x: 10; y: root.step * 9; width: root.width / 3; text: "Text" }
    DataText { id: data1; objectName: "data1"; x: root.width / 3; y: root.step * 4; width: root.width * 2 / 3 }
    DataText { id: data2; objectName: "data2"; x: root.width / 3; y: root.step * 5; width: root.width * 2 / 3 }
    DataText { id: data3; objectName: "data3"; x: root.width / 3; y: root.step * 6; width: root.width * 2 / 3 }
    DataText { id: data4; objectName: "data4"; x: root.width / 3; y: root.step * 7; width: root.width * 2 / 3 }
    DataText { id: data5; objectName: "data5"; x: root.width / 3; y: root.step * 8; width: root.width * 2 / 3 }
    DataText { id: data6; objectName: "data6"; x: root.width / 3; y: root.step * 9; width: root.width * 2 / 3 }

    // Row 4 in IAX mode: the DTMF controls lie over the first data line.
    Text {
        id: dtmflabel
        objectName: "dtmflabel"
        z: 1
        x: 5
        y: root.step * 4
        width: root.width / 5
        height: root.rowH
        text: "DTMF"
        color: "white"
        font.pixelSize: root.height / 30
        verticalAlignment: Text.AlignVCenter
        visible: false
    }

    TextField {
        id: editIAXDTMF
        objectName: "editIAXDTMF"
        z: 1
        x: root.width / 4
        y: root.step * 4
        width: root.width * 3 / 8 - 4
        height: root.rowH
        font.pixelSize: root.height / 35
        selectByMouse: true
        visible: false
    }

    Button {
        id: dtmfsendbutton
        objectName: "dtmfsendbutton"
        z: 1
        x: root.width * 5 / 8
        y: root.step * 4
        width: root.width * 3 / 8 - 5
        height: root.rowH
        font.pixelSize: root.height / 30
        text: "Send"
        visible: false
        onClicked: corvantis.dtmf_send_clicked(editIAXDTMF.text)
    }

    // Rows 11 to 13: status lines.
    component StatusText: Text {
        x: 10
        width: root.width - 20
        height: root.rowH
        color: "white"
        textFormat: Text.PlainText
        font.pixelSize: root.height / 35
        verticalAlignment: Text.AlignVCenter
    }

    StatusText { id: ambestatus; objectName: "ambestatus"; y: root.step * 11; text: "No AMBE hardware connected" }
    StatusText { id: mmdvmstatus; objectName: "mmdvmstatus"; y: root.step * 12; text: "No MMDVM connected" }
    StatusText { id: netstatus; objectName: "netstatus"; y: root.step * 13; text: "Not Connected to network" }

    // Row 14: receive level meter.
    Rectangle {
        id: meterFrame
        objectName: "meterFrame"
        x: 10
        y: root.step * 14
        width: root.width - 20
        height: root.height / 30
        color: "black"
        border.color: "black"
        border.width: 1
        radius: 5
    }

    Rectangle {
        id: levelMeter
        objectName: "levelMeter"
        x: 10
        y: root.step * 14
        width: 0
        height: root.height / 30
        color: "#80C342"
        border.color: "black"
        border.width: 1
        radius: 5
    }

    Timer {
        id: uitimer
        objectName: "uitimer"
        interval: 20
        repeat: true
        running: true
        property int cnt: 0
        property int rxcnt: 0
        property int last_rxcnt: 0

        // Polls the output level; drops it to 0 when no stream update came
        // since the previous check (every 21st tick).
        function update_level() {
            if (cnt >= 20) {
                if (rxcnt === last_rxcnt) {
                    corvantis.set_output_level(0)
                    rxcnt = 0
                } else {
                    last_rxcnt = rxcnt
                }
                cnt = 0
            } else {
                ++cnt
            }
            var full = meterFrame.width
            var l = full * corvantis.get_output_level() / 32767.0
            var w = levelMeter.width
            if (l > w)
                w = l
            else
                w -= 8
            // The bar never leaves its frame, whatever level is reported.
            levelMeter.width = Math.min(Math.max(w, 0), full)
        }

        onTriggered: update_level()
    }

    // Rows 15 and 16: text-to-speech choice, only with text-to-speech.
    ButtonGroup {
        id: ttsvoicegroup
        exclusive: true
        onClicked: function(button) { corvantis.tts_changed(button.text) }
    }

    component TtsBox: CheckBox {
        y: root.step * 15
        height: 25
        spacing: 1
        visible: root.tts
        ButtonGroup.group: ttsvoicegroup
    }

    TtsBox { id: mic; objectName: "mic"; x: 5; text: "Mic"; checked: true }
    TtsBox { id: tts1; objectName: "tts1"; x: root.width / 4; text: "TTS1" }
    TtsBox { id: tts2; objectName: "tts2"; x: root.width / 2; text: "TTS2" }
    TtsBox { id: tts3; objectName: "tts3"; x: root.width * 3 / 4; text: "TTS3" }

    TextField {
        id: ttsTextEdit
        objectName: "ttsTextEdit"
        x: 5
        y: root.step * 16
        width: root.width - 10
        height: root.rowH
        font.pixelSize: root.height / 35
        selectByMouse: true
        visible: root.tts
        onEditingFinished: corvantis.tts_text_changed(text)
    }

    // From row 15 (17 with text-to-speech) down to 10 pixels above the bottom.
    Button {
        id: buttonTX
        objectName: "buttonTX"
        property bool tx: false
        property int cnt: 0
        readonly property bool toggleUse: settingsTab.toggleTX.checked
        x: 10
        y: root.step * (root.tts ? 17 : 15)
        width: root.width - 20
        height: root.height - y - 10
        enabled: false
        background: Rectangle {
            radius: 10
            color: buttonTX.tx ? "#800000" : "steelblue"
        }
        contentItem: Item {}

        Text {
            id: btntxt
            objectName: "btntxt"
            anchors.centerIn: parent
            font.pointSize: 18
            text: "TX"
            color: "black"
        }

        onPressed: {
            if (!toggleUse) {
                tx = true
                corvantis.press_tx()
            }
        }
        onReleased: {
            if (!toggleUse) {
                tx = false
                corvantis.release_tx()
            }
        }
        onCanceled: {
            if (!toggleUse) {
                tx = false
                corvantis.release_tx()
            }
        }
        onClicked: {
            if (!toggleUse)
                return
            tx = !tx
            corvantis.click_tx(tx)
            if (tx) {
                cnt = 0
                txtimer.start()
                btntxt.color = "white"
            } else {
                txtimer.stop()
                btntxt.color = "black"
                btntxt.text = "TX"
            }
        }
    }

    // Counts the seconds of a toggled transmission and ends it at the TX Timeout.
    Timer {
        id: txtimer
        objectName: "txtimer"
        interval: 1000
        repeat: true
        running: false
        onTriggered: {
            buttonTX.cnt++
            btntxt.text = "TX: " + buttonTX.cnt
            var limit = parseInt(settingsTab.txtimerEdit.text, 10)
            if (buttonTX.cnt >= limit) {
                buttonTX.tx = false
                corvantis.click_tx(false)
                txtimer.stop()
                btntxt.text = "TX"
            }
        }
    }
}
