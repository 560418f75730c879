#pragma once

// What Qt Widgets does that the windows must make up for, apart from
// qt_serial_quirks.h so that the link and `vantrel` need no Qt Widgets;
// checked by tests/link/qt_serial_quirks_test.cpp as those are.
class QLabel;
class QMessageBox;

namespace vantrel::qt_quirks {

// QMessageBox has no way to make its informative text selectable as it has
// for its text: its label is found by the object name that Qt 6.4 and 6.8
// give it.
// Nothing when Qt names it otherwise.
QLabel *informativeLabelOf(QMessageBox &box);

} // namespace vantrel::qt_quirks
