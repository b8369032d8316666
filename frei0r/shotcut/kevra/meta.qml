// Kevra in Shotcut: the frei0r filter kevra. Kevra and Height are shown in
// percent (the filter's value is (percent + 1000) / 2000) and can be
// keyframed; the Floor is set through its two doubles, as MLT never sets
// positions. Never set MLT's threads property on this filter: it would
// render the frame in strips.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Kevra")
    keywords: qsTr('lean shear slant skew tilt mirror shadow silhouette floor', 'search keywords for the Kevra video filter') + ' kevra'
    mlt_service: "frei0r.kevra"
    qml: "ui.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['kevra', 'height', 'floor_top']
        parameters: [
            Parameter {
                name: qsTr('Kevra')
                property: 'kevra'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Height')
                property: 'height'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Floor Y')
                property: 'floor_top'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
