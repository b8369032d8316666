// The Kevra filter's panel in Shotcut. Kevra and Height are sliders in
// percent over the effect's whole range; the filter takes them as
// (percent + 1000) / 2000. The Floor is its two doubles in percent of the
// frame. Nothing here sets MLT's threads property.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    // The filter's parameters, and their defaults in its own units.
    property string kevraParam: 'kevra'
    property string heightParam: 'height'
    property string floorTopParam: 'floor_top'
    property string floorLeftParam: 'floor_left'
    property string stretchingParam: 'stretching'
    property string setColorParam: 'set_color'
    property string colorParam: 'color'
    property double kevraDefault: 0.5
    property double heightDefault: 0.55
    property double floorTopDefault: 1
    property double floorLeftDefault: 0.5
    property double stretchingDefault: 1
    property double setColorDefault: 0
    property string colorDefault: '#ff000000'

    function toUnit(percent) {
        return (percent + 1000) / 2000;
    }

    function toPercent(unit) {
        return unit * 2000 - 1000;
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        kevraSlider.value = toPercent(filter.getDouble(kevraParam, position));
        kevraKeyframes.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(kevraParam) > 0;
        heightSlider.value = toPercent(filter.getDouble(heightParam, position));
        heightKeyframes.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(heightParam) > 0;
        floorTopSlider.value = filter.getDouble(floorTopParam, position) * 100;
        floorTopKeyframes.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(floorTopParam) > 0;
        floorLeftSlider.value = filter.getDouble(floorLeftParam) * 100;
        stretchingCheck.checked = filter.getDouble(stretchingParam) >= 0.5;
        setColorCheck.checked = filter.getDouble(setColorParam) >= 0.5;
        colorPicker.value = filter.get(colorParam);
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        kevraSlider.enabled = heightSlider.enabled = floorTopSlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        updateFilter(kevraParam, toUnit(kevraSlider.value), kevraKeyframes, null);
        updateFilter(heightParam, toUnit(heightSlider.value), heightKeyframes, null);
        updateFilter(floorTopParam, floorTopSlider.value / 100, floorTopKeyframes, null);
    }

    keyframableParameters: [kevraParam, heightParam, floorTopParam]
    startValues: [kevraDefault, heightDefault, floorTopDefault]
    middleValues: [kevraDefault, heightDefault, floorTopDefault]
    endValues: [kevraDefault, heightDefault, floorTopDefault]
    width: 400
    height: 260
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(kevraParam, kevraDefault);
            filter.set(heightParam, heightDefault);
            filter.set(floorTopParam, floorTopDefault);
            filter.set(floorLeftParam, floorLeftDefault);
            filter.set(stretchingParam, stretchingDefault);
            filter.set(setColorParam, setColorDefault);
            filter.set(colorParam, colorDefault);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [kevraParam, heightParam, floorTopParam, floorLeftParam, stretchingParam, setColorParam, colorParam]
            Layout.columnSpan: 3
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Kevra')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: kevraSlider

            minimumValue: -1000
            maximumValue: 1000
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(kevraParam, toUnit(value), kevraKeyframes, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: kevraSlider.value = toPercent(kevraDefault)
        }

        Shotcut.KeyframesButton {
            id: kevraKeyframes

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, kevraParam, toUnit(kevraSlider.value));
            }
        }

        Label {
            text: qsTr('Stretching')
            Layout.alignment: Qt.AlignRight
        }

        CheckBox {
            id: stretchingCheck

            Layout.columnSpan: 2
            onCheckedChanged: filter.set(stretchingParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: stretchingCheck.checked = stretchingDefault >= 0.5
        }

        Label {
            text: qsTr('Height')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: heightSlider

            minimumValue: -1000
            maximumValue: 1000
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(heightParam, toUnit(value), heightKeyframes, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: heightSlider.value = toPercent(heightDefault)
        }

        Shotcut.KeyframesButton {
            id: heightKeyframes

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, heightParam, toUnit(heightSlider.value));
            }
        }

        Label {
            text: qsTr('Floor Y')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: floorTopSlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(floorTopParam, value / 100, floorTopKeyframes, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: floorTopSlider.value = floorTopDefault * 100
        }

        Shotcut.KeyframesButton {
            id: floorTopKeyframes

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, floorTopParam, floorTopSlider.value / 100);
            }
        }

        Label {
            text: qsTr('Floor X')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: floorLeftSlider

            Layout.columnSpan: 2
            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: filter.set(floorLeftParam, value / 100)
        }

        Shotcut.UndoButton {
            onClicked: floorLeftSlider.value = floorLeftDefault * 100
        }

        Label {
            text: qsTr('Set Color')
            Layout.alignment: Qt.AlignRight
        }

        CheckBox {
            id: setColorCheck

            Layout.columnSpan: 2
            onCheckedChanged: filter.set(setColorParam, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: setColorCheck.checked = setColorDefault >= 0.5
        }

        Label {
            text: qsTr('Color')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ColorPicker {
            id: colorPicker

            Layout.columnSpan: 2
            enabled: setColorCheck.checked
            onValueChanged: filter.set(colorParam, value)
        }

        Shotcut.UndoButton {
            onClicked: colorPicker.value = colorDefault
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
