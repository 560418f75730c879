#pragma once

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

namespace vantrel::test_support {

// Where a program's window puts its controls, each by its object name
// ("HScroll2", "PORT(1)", "Frame1"), as a rectangle in the window's
// coordinates: on the private desktop windows have no frame, so these are
// the points a click into the program's window goes to. The programs' windows
// lay out in twips at a fixed scale, so the window class built here, with no
// port opened, puts every control where the program does.
class WindowControls {
public:
    // Built once, on first use, from the program's own window class; needs
    // the QApplication of this process.
    static const WindowControls &configWindow();
    static const WindowControls &monitorWindow();

    // Throws std::out_of_range, naming it, when the window has no such control.
    QRect rect(const QString &name) const;

private:
    explicit WindowControls(const QWidget &window);

    QMap<QString, QRect> m_rects;
};

// The points that clicks on parts of a control go to, from its rectangle.
// A scroll bar: inside the arrow at either end, and in the track just before
// the right arrow (a click there moves the bar one page).
QPoint leftArrow(const QRect &scrollBar);
QPoint rightArrow(const QRect &scrollBar);
QPoint trackBeforeRightArrow(const QRect &scrollBar);
// An option button: near the left edge of its indicator. Its centre may be
// past the end of its text, where a click chooses nothing.
QPoint optionIndicator(const QRect &optionButton);

} // namespace vantrel::test_support
