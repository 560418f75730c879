/*
 * Finds a message box's informative label by its object name.
 */
#include "qt_widgets_quirks.h"

#include <QLabel>
#include <QMessageBox>

namespace vantrel::qt_quirks {

QLabel *informativeLabelOf(QMessageBox &box)
{
    // Null until setInformativeText() has created the label.
    return box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
}

} // namespace vantrel::qt_quirks
