#pragma once

#include <QString>

#include <chrono>
#include <optional>

typedef struct _XDisplay Display;

namespace vantrel::bench {

// Sees top-level windows being mapped on an X display, and when: the moment a
// program's window can first appear on the screen.
class WindowMapWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit WindowMapWatch(const QString &display);  // throws std::runtime_error
    ~WindowMapWatch();
    WindowMapWatch(const WindowMapWatch &) = delete;
    WindowMapWatch &operator=(const WindowMapWatch &) = delete;

    // Forgets the maps seen so far.
    void clear();
    // When the next top-level window (no pop-up) was mapped, waiting up to
    // `timeout`; empty when none was.
    std::optional<Clock::time_point> nextMap(std::chrono::milliseconds timeout);

private:
    Display *m_x = nullptr;
};

} // namespace vantrel::bench
