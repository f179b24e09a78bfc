// SPDX-License-Identifier: GPL-3.0-or-later
// The running log: one paragraph per controller log line, until cleared.
import QtQuick
import QtQuick.Controls

Item {
    id: root

    property alias logText: logText

    Button {
        id: clearLogButton
        objectName: "clearLogButton"
        x: 10
        y: 5
        width: 100
        height: 30
        text: "Clear"
        onClicked: logText.clear()
    }

    Rectangle {
        id: logTextBox
        objectName: "logTextBox"
        x: 20
        y: 40
        width: root.width - 40
        height: root.height - 40
        color: "#252424"

        Flickable {
            id: logflick
            objectName: "logflick"
            anchors.fill: parent
            contentWidth: logTextBox.width
            contentHeight: logText.y + logText.height
            flickableDirection: Flickable.VerticalFlick
            clip: true
            ScrollBar.vertical: ScrollBar {}

            TextArea {
                id: logText
                objectName: "logText"
                width: logTextBox.width
                readOnly: true
                wrapMode: TextEdit.WordWrap
                textFormat: TextEdit.PlainText
            }
        }
    }
}
