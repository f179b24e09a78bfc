// SPDX-License-Identifier: GPL-3.0-or-later
// Build and platform description, project page and licence notice.
import QtQuick

Item {
    id: root

    Rectangle {
        id: helpText
        objectName: "helpText"
        x: 20
        y: 20
        width: root.width - 40
        height: root.height - 40
        color: "#252424"

        Flickable {
            objectName: "aboutFlick"
            anchors.fill: parent
            contentWidth: helpText.width
            contentHeight: aboutText.y + aboutText.height
            flickableDirection: Flickable.VerticalFlick
            clip: true

            Text {
                id: aboutText
                objectName: "aboutText"
                width: helpText.width
                color: "white"
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
            }
        }
    }

    Component.onCompleted: {
        aboutText.text = "\nCORVANTIS git build " + corvantis.get_software_build()
            + "\nPlatform:\t" + corvantis.get_platform()
            + "\nArchitecture:\t" + corvantis.get_arch()
            + "\nBuild ABI:\t" + corvantis.get_build_abi()
            + "\n\nProject page: https://example.org/corvantis"
            + "\n\nThis program is free software: you can redistribute it and/or modify "
            + "it under the terms of the GNU General Public License as published by "
            + "the Free Software Foundation, either version 3 of the License, or "
            + "(at your option) any later version."
            + "\n\nThis program is distributed in the hope that it will be useful, "
            + "but WITHOUT ANY WARRANTY; without even the implied warranty of "
            + "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the "
            + "GNU General Public License for more details."
            + "\n\nYou should have received a copy of the GNU General Public License "
            + "along with this program.  If not, see <https://www.gnu.org/licenses/>."
    }
}
