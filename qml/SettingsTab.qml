// SPDX-License-Identifier: GPL-3.0-or-later
// The settings form: devices, station identity and passwords, DMR station
// data, D-STAR header texts, options, list updates and modem parameters.
// Most fields are sent by the Main tab's Connect button; the controls that
// act at once call the controller themselves.
import QtQuick
import QtQuick.Controls

Item {
    id: root

    property alias comboVocoder: comboVocoder
    property alias comboModem: comboModem
    property alias comboPlayback: comboPlayback
    property alias comboCapture: comboCapture
    property alias callsignEdit: callsignEdit
    property alias dmridEdit: dmridEdit
    property alias comboEssid: comboEssid
    property alias bmpwEdit: bmpwEdit
    property alias tgifpwEdit: tgifpwEdit
    property alias aslpwEdit: aslpwEdit
    property alias latEdit: latEdit
    property alias lonEdit: lonEdit
    property alias locEdit: locEdit
    property alias descEdit: descEdit
    property alias urlEdit: urlEdit
    property alias swidEdit: swidEdit
    property alias pkgidEdit: pkgidEdit
    property alias dmroptsEdit: dmroptsEdit
    property alias mycallEdit: mycallEdit
    property alias urcallEdit: urcallEdit
    property alias rptr1Edit: rptr1Edit
    property alias rptr2Edit: rptr2Edit
    property alias usrtxtEdit: usrtxtEdit
    property alias txtimerEdit: txtimerEdit
    property alias m173200: m173200
    property alias m171600: m171600
    property alias toggleTX: toggleTX
    property alias xrf2ref: xrf2ref
    property alias ipv6: ipv6
    property alias modemRXFreqEdit: modemRXFreqEdit
    property alias modemTXFreqEdit: modemTXFreqEdit
    property alias modemRXOffsetEdit: modemRXOffsetEdit
    property alias modemTXOffsetEdit: modemTXOffsetEdit
    property alias modemRXLevelEdit: modemRXLevelEdit
    property alias modemTXLevelEdit: modemTXLevelEdit
    property alias modemRXDCOffsetEdit: modemRXDCOffsetEdit
    property alias modemTXDCOffsetEdit: modemTXDCOffsetEdit
    property alias modemRFLevelEdit: modemRFLevelEdit
    property alias modemTXDelayEdit: modemTXDelayEdit
    property alias modemCWIdTXLevelEdit: modemCWIdTXLevelEdit
    property alias modemDStarTXLevelEdit: modemDStarTXLevelEdit
    property alias modemDMRTXLevelEdit: modemDMRTXLevelEdit
    property alias modemYSFTXLevelEdit: modemYSFTXLevelEdit
    property alias modemP25TXLevelEdit: modemP25TXLevelEdit
    property alias modemNXDNTXLevelEdit: modemNXDNTXLevelEdit
    property alias modemBaudEdit: modemBaudEdit
    property alias mmdvmBox: mmdvmBox
    property alias debugBox: debugBox

    component Caption: Text {
        x: 10
        width: 80
        height: 25
        color: "white"
        verticalAlignment: Text.AlignVCenter
    }

    component Field: TextField {
        x: 100
        width: 125
        height: 25
        selectByMouse: true
    }

    // A field shown and sent in capitals.
    component CapsField: Field {
        font.capitalization: Font.AllUppercase
    }

    component DeviceCombo: MainTab.PlainComboBox {
        x: 100
        width: root.width - 110
        height: 30
    }

    component ModemCaption: Caption { width: 100 }

    component ModemField: TextField {
        width: 60
        height: 25
        selectByMouse: true
        inputMethodHints: Qt.ImhPreferNumbers
    }

    Flickable {
        id: settingsFlick
        objectName: "settingsFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: debugBox.y + debugBox.height + 10
        flickableDirection: Flickable.VerticalFlick
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Caption { y: 0; text: "Vocoder" }
        DeviceCombo { id: comboVocoder; objectName: "comboVocoder"; y: 0 }
        Caption { y: 30; text: "Modem" }
        DeviceCombo { id: comboModem; objectName: "comboModem"; y: 30 }
        Caption { y: 60; text: "Playback" }
        DeviceCombo { id: comboPlayback; objectName: "comboPlayback"; y: 60 }
        Caption { y: 90; text: "Capture" }
        DeviceCombo { id: comboCapture; objectName: "comboCapture"; y: 90 }

        Caption { y: 120; text: "Callsign" }
        CapsField { id: callsignEdit; objectName: "callsignEdit"; y: 120 }
        Caption { y: 150; text: "DMRID" }
        Field { id: dmridEdit; objectName: "dmridEdit"; y: 150; inputMethodHints: Qt.ImhPreferNumbers }
        Caption { y: 180; text: "ESSID" }
        MainTab.PlainComboBox {
            id: comboEssid
            objectName: "comboEssid"
            x: 100
            y: 180
            width: 80
            height: 30

            // "None", then "00" to "99"; the stored ESSID is selected.
            function build_model() {
                console.debug("build_model() called")
                var m = ["None"]
                for (var i = 0; i < 100; ++i)
                    m.push(i < 10 ? "0" + i : "" + i)
                model = m
                currentIndex = find(corvantis.get_essid(), Qt.MatchExactly | Qt.MatchCaseSensitive)
            }

            Component.onCompleted: build_model()
        }
        Caption { y: 210; text: "BM Pass" }
        Field { id: bmpwEdit; objectName: "bmpwEdit"; y: 210; width: root.width - 110; echoMode: TextInput.Password }
        Caption { y: 240; text: "TGIF Pass" }
        Field { id: tgifpwEdit; objectName: "tgifpwEdit"; y: 240; width: root.width - 110; echoMode: TextInput.Password }
        Caption { y: 270; text: "ASL Pass" }
        Field { id: aslpwEdit; objectName: "aslpwEdit"; y: 270; width: root.width - 110; echoMode: TextInput.Password }
        Caption { y: 300; text: "Latitude" }
        Field { id: latEdit; objectName: "latEdit"; y: 300 }
        Caption { y: 330; text: "Longitude" }
        Field { id: lonEdit; objectName: "lonEdit"; y: 330 }
        Caption { y: 360; text: "Location" }
        Field { id: locEdit; objectName: "locEdit"; y: 360 }
        Caption { y: 390; text: "Description" }
        Field { id: descEdit; objectName: "descEdit"; y: 390 }
        Caption { y: 420; text: "URL" }
        Field { id: urlEdit; objectName: "urlEdit"; y: 420 }
        Caption { y: 450; text: "SoftwareID" }
        Field { id: swidEdit; objectName: "swidEdit"; y: 450 }
        Caption { y: 480; text: "PackageID" }
        Field { id: pkgidEdit; objectName: "pkgidEdit"; y: 480; width: root.width - 110 }
        Caption { y: 510; text: "DMR+ Opts" }
        Field { id: dmroptsEdit; objectName: "dmroptsEdit"; y: 510; width: root.width - 110 }

        Caption { y: 660; text: "MYCALL" }
        CapsField {
            id: mycallEdit
            objectName: "mycallEdit"
            y: 660
            onEditingFinished: corvantis.set_mycall(text.toUpperCase())
        }
        Caption { y: 690; text: "URCALL" }
        CapsField {
            id: urcallEdit
            objectName: "urcallEdit"
            y: 690
            onEditingFinished: corvantis.set_urcall(text.toUpperCase())
        }
        Caption { y: 720; text: "RPTR1" }
        CapsField {
            id: rptr1Edit
            objectName: "rptr1Edit"
            y: 720
            onEditingFinished: corvantis.set_rptr1(text.toUpperCase())
        }
        Caption { y: 750; text: "RPTR2" }
        CapsField {
            id: rptr2Edit
            objectName: "rptr2Edit"
            y: 750
            onEditingFinished: corvantis.set_rptr2(text.toUpperCase())
        }
        Caption { y: 780; text: "USRTXT" }
        Field {
            id: usrtxtEdit
            objectName: "usrtxtEdit"
            y: 780
            width: root.width - 110
            onEditingFinished: corvantis.set_usrtxt(text)
        }
        Caption { y: 810; text: "TX Timeout" }
        Field { id: txtimerEdit; objectName: "txtimerEdit"; y: 810 }

        Caption { y: 840; width: 100; text: "M17/YSF rate" }
        ButtonGroup {
            id: m17rateGroup
            exclusive: true
            onClicked: function(button) { corvantis.m17_rate_changed(button.text === "Voice Full") }
        }
        CheckBox {
            id: m173200
            objectName: "m173200"
            x: 120
            y: 840
            height: 25
            spacing: 1
            text: "Voice Full"
            checked: true
            ButtonGroup.group: m17rateGroup
        }
        CheckBox {
            id: m171600
            objectName: "m171600"
            x: 220
            y: 840
            height: 25
            spacing: 1
            text: "Voice/Data"
            ButtonGroup.group: m17rateGroup
        }

        Button {
            id: updatehostsButton
            objectName: "updatehostsButton"
            x: 10
            y: 870
            width: 150
            height: 30
            text: "Update hosts"
            onClicked: {
                corvantis.update_host_files()
                updateDialog.open()
            }
        }
        Button {
            id: updatedmridsButton
            objectName: "updatedmridsButton"
            x: 170
            y: 870
            width: 150
            height: 30
            text: "Update ID files"
            onClicked: {
                corvantis.update_dmr_ids()
                updateDialog.open()
            }
        }

        CheckBox {
            id: toggleTX
            objectName: "toggleTX"
            x: 10
            y: 900
            height: 25
            text: "Enable TX toggle mode"
            onClicked: corvantis.set_toggletx(checked)
        }
        CheckBox {
            id: xrf2ref
            objectName: "xrf2ref"
            x: 10
            y: 930
            height: 25
            text: "Use REF for XRF"
        }
        CheckBox {
            id: ipv6
            objectName: "ipv6"
            x: 10
            y: 960
            height: 25
            text: "Use IPv6 when available"
        }

        Caption { y: 990; text: "Vocoder URL" }
        Field { id: _vocoderURLEdit; objectName: "_vocoderURLEdit"; y: 990; width: root.width - 110 }
        Button {
            id: vocoderButton
            objectName: "vocoderButton"
            x: 10
            y: 1020
            width: 150
            height: 30
            text: "Download vocoder"
            onClicked: {
                corvantis.download_file(_vocoderURLEdit.text, true)
                updateDialog.open()
            }
        }

        // Modem parameters: caption at 10, field after it, second pair 10 further on.
        Caption { y: 1090; width: 60; text: "RX Freq" }
        ModemField { id: modemRXFreqEdit; objectName: "modemRXFreqEdit"; x: 80; y: 1090; width: 100 }
        Caption { x: 190; y: 1090; width: 60; text: "TX Freq" }
        ModemField { id: modemTXFreqEdit; objectName: "modemTXFreqEdit"; x: 250; y: 1090; width: 100 }

        ModemCaption { y: 1120; text: "RX Offset" }
        ModemField { id: modemRXOffsetEdit; objectName: "modemRXOffsetEdit"; x: 110; y: 1120; inputMethodHints: Qt.ImhNone }
        ModemCaption { x: 180; y: 1120; text: "TX Offset" }
        ModemField { id: modemTXOffsetEdit; objectName: "modemTXOffsetEdit"; x: 280; y: 1120; inputMethodHints: Qt.ImhNone }

        ModemCaption { y: 1150; text: "RX Level" }
        ModemField { id: modemRXLevelEdit; objectName: "modemRXLevelEdit"; x: 110; y: 1150 }
        ModemCaption { x: 180; y: 1150; text: "TX Level" }
        ModemField { id: modemTXLevelEdit; objectName: "modemTXLevelEdit"; x: 280; y: 1150 }

        ModemCaption { y: 1180; text: "RX DC Offset" }
        ModemField { id: modemRXDCOffsetEdit; objectName: "modemRXDCOffsetEdit"; x: 110; y: 1180 }
        ModemCaption { x: 180; y: 1180; text: "TX DC Offset" }
        ModemField { id: modemTXDCOffsetEdit; objectName: "modemTXDCOffsetEdit"; x: 280; y: 1180 }

        ModemCaption { y: 1210; text: "RF Level" }
        ModemField { id: modemRFLevelEdit; objectName: "modemRFLevelEdit"; x: 110; y: 1210 }
        ModemCaption { x: 180; y: 1210; text: "TX Delay" }
        ModemField { id: modemTXDelayEdit; objectName: "modemTXDelayEdit"; x: 280; y: 1210 }

        ModemCaption { y: 1240; text: "CWIdTXLevel" }
        ModemField { id: modemCWIdTXLevelEdit; objectName: "modemCWIdTXLevelEdit"; x: 110; y: 1240 }
        ModemCaption { x: 180; y: 1240; text: "DStarTXLevel" }
        ModemField { id: modemDStarTXLevelEdit; objectName: "modemDStarTXLevelEdit"; x: 280; y: 1240 }

        ModemCaption { y: 1270; text: "DMRTXLevel" }
        ModemField { id: modemDMRTXLevelEdit; objectName: "modemDMRTXLevelEdit"; x: 110; y: 1270 }
        ModemCaption { x: 180; y: 1270; text: "YSFTXLevel" }
        ModemField { id: modemYSFTXLevelEdit; objectName: "modemYSFTXLevelEdit"; x: 280; y: 1270 }

        ModemCaption { y: 1300; text: "P25TXLevel" }
        ModemField { id: modemP25TXLevelEdit; objectName: "modemP25TXLevelEdit"; x: 110; y: 1300 }
        ModemCaption { x: 180; y: 1300; text: "NXDNTXLevel" }
        ModemField { id: modemNXDNTXLevelEdit; objectName: "modemNXDNTXLevelEdit"; x: 280; y: 1300 }

        ModemCaption { y: 1330; text: "Baud" }
        ModemField { id: modemBaudEdit; objectName: "modemBaudEdit"; x: 110; y: 1330 }

        CheckBox {
            id: mmdvmBox
            objectName: "mmdvmBox"
            x: 10
            y: 1360
            width: root.width
            height: 25
            text: "MMDVM_DIRECT"
            onClicked: corvantis.set_mmdvm_direct(checked)
        }
        CheckBox {
            id: debugBox
            objectName: "debugBox"
            x: 10
            y: 1390
            width: root.width
            height: 25
            text: "Debug output to stderr"
            onClicked: corvantis.set_debug(checked)
        }
    }
}
