// SPDX-License-Identifier: GPL-3.0-or-later
// The custom host lines, with a short description of their format. The
// whole text goes to the controller whenever editing ends.
import QtQuick
import QtQuick.Controls

Item {
    id: root

    property alias hostsTextEdit: hostsTextEdit

    Rectangle {
        id: hostsList
        objectName: "hostsList"
        x: 20
        y: 20
        width: root.width - 40
        height: root.height - 40
        color: "#252424"

        Flickable {
            objectName: "hostsFlick"
            anchors.fill: parent
            contentWidth: hostsList.width
            contentHeight: hostsTextEdit.y + hostsTextEdit.height
            flickableDirection: Flickable.VerticalFlick
            clip: true

            Text {
                id: hostsText
                objectName: "hostsText"
                x: 0
                y: 0
                width: hostsList.width
                color: "white"
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: "Custom hostfile format:\n"
                      + "<mode> <name> <host> <port> <username (optional)> <password (optional)>\n"
                      + "Example: REF REF123 192.168.1.1 20001\n"
                      + "Example: DMR MyNet 192.168.1.1 62030 mebr4tun\n"
                      + "Example: IAX 12345 192.168.1.1 4569 iaxclient voxkeel\n"
                      + "Example: IAX 12345 wt 4569 vizaduz-public vizaduz"
            }

            TextArea {
                id: hostsTextEdit
                objectName: "hostsTextEdit"
                x: 0
                y: hostsText.height + 5
                width: hostsList.width
                height: 500
                wrapMode: TextEdit.WordWrap
                textFormat: TextEdit.PlainText
                selectByMouse: true
                background: Rectangle {
                    color: "#000000"
                    radius: 5
                }
                onEditingFinished: corvantis.update_custom_hosts(text)
            }
        }
    }
}
