/*
 * Opens an X connection of its own and asks for the root window's child events in the constructor;
 * nextMap() then drains the queued events and sleeps in poll() between batches, until a map comes
 * or its deadline passes.
 */
#include "window_map_watch.h"

#include <X11/Xlib.h>

#include <stdexcept>

#include <poll.h>

namespace vantrel::bench {

WindowMapWatch::WindowMapWatch(const QString &display)
{
    m_x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_x)
        throw std::runtime_error("cannot open the display " + display.toStdString());
    XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
    // The round trip puts the selection in force before the constructor returns, so a window
    // mapped right after it is not missed.
    XSync(m_x, False);
}

WindowMapWatch::~WindowMapWatch()
{
    XCloseDisplay(m_x);
}

void WindowMapWatch::clear()
{
    XSync(m_x, True);
}

std::optional<WindowMapWatch::Clock::time_point> WindowMapWatch::nextMap(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        while (XPending(m_x) > 0) {
            XEvent event{};
            XNextEvent(m_x, &event);
            // The time given is that of reading the event here, not a stamp from the server.
            if (event.type == MapNotify && !event.xmap.override_redirect)
                return Clock::now();
        }
        // Rounded up: with 0.4 ms left it polls for 1 ms, where rounding down would give up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd entry{ConnectionNumber(m_x), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
}

} // namespace vantrel::bench
