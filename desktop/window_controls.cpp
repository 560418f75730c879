#include "window_controls.h"

// Both programs' windows are form1.h: each by its own folder.
#include "../config/form1.h"
#include "../monitor/form1.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "stored_parameters.h"

#include <stdexcept>

namespace vantrel::test_support {
namespace {

// A click this far inside a scroll bar's end is inside its arrow.
constexpr int kArrowInset = 5;
// This far inside its right end, past the arrow, is the track.
constexpr int kTrackInset = 20;
// This far right of an option button's left edge is its indicator.
constexpr int kIndicatorInset = 4;

} // namespace

WindowControls::WindowControls(const QWidget &window)
{
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        if (!control->objectName().isEmpty())
            m_rects.insert(control->objectName(), QRect(control->mapTo(&window, QPoint(0, 0)), control->size()));
    }
}

const WindowControls &WindowControls::configWindow()
{
    static const WindowControls controls = [] {
        QtSerialLink link{portDeviceOfThisRun};  // never opened
        QtEventPump pump;
        StoredParameters record;
        return WindowControls(config::Form1(link, pump, record));
    }();
    return controls;
}

const WindowControls &WindowControls::monitorWindow()
{
    static const WindowControls controls = [] {
        QtEventPump pump;
        return WindowControls(monitor::Form1(pump));
    }();
    return controls;
}

QRect WindowControls::rect(const QString &name) const
{
    const auto found = m_rects.constFind(name);
    if (found == m_rects.constEnd())
        throw std::out_of_range("the window has no control \"" + name.toStdString() + "\"");
    return *found;
}

QPoint leftArrow(const QRect &scrollBar)
{
    return {scrollBar.left() + kArrowInset, scrollBar.center().y()};
}

QPoint rightArrow(const QRect &scrollBar)
{
    return {scrollBar.right() - kArrowInset, scrollBar.center().y()};
}

QPoint trackBeforeRightArrow(const QRect &scrollBar)
{
    return {scrollBar.right() - kTrackInset, scrollBar.center().y()};
}

QPoint optionIndicator(const QRect &optionButton)
{
    return {optionButton.left() + kIndicatorInset, optionButton.center().y()};
}

} // namespace vantrel::test_support
