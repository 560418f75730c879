#include "qt_event_pump.h"

#include "qt_serial_quirks.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace vantrel {

#ifdef Q_OS_LINUX
WaitEnd::WaitEnd() : m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
    m_coarse.setSingleShot(true);
    m_coarse.setTimerType(Qt::PreciseTimer);
    if (m_timer < 0)
        return;
    m_fired = std::make_unique<QSocketNotifier>(m_timer, QSocketNotifier::Read);
    QObject::connect(m_fired.get(), &QSocketNotifier::activated, m_fired.get(), [this] {
        std::uint64_t expirations = 0;
        (void)!::read(m_timer, &expirations, sizeof expirations);
        m_running = false;
    });
}

WaitEnd::~WaitEnd()
{
    m_fired.reset();
    if (m_timer >= 0)
        ::close(m_timer);
}

void WaitEnd::start(std::chrono::nanoseconds span)
{
    if (m_timer < 0) {
        m_coarse.start(std::chrono::ceil<std::chrono::milliseconds>(std::max(span, std::chrono::nanoseconds(0))));
        return;
    }
    // A span of zero would disarm the timer, and the wait would never end.
    const std::chrono::nanoseconds due = std::max(span, std::chrono::nanoseconds(1));
    itimerspec alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(due.count() / 1'000'000'000);
    alarm.it_value.tv_nsec = static_cast<long>(due.count() % 1'000'000'000);
    m_running = timerfd_settime(m_timer, 0, &alarm, nullptr) == 0;
    if (!m_running)
        m_coarse.start(std::chrono::ceil<std::chrono::milliseconds>(std::max(span, std::chrono::nanoseconds(0))));
}

void WaitEnd::stop()
{
    m_coarse.stop();
    if (!m_running)
        return;
    const itimerspec disarmed{};
    timerfd_settime(m_timer, 0, &disarmed, nullptr);
    // An expiry not yet read would wake the next pass for nothing.
    std::uint64_t expirations = 0;
    (void)!::read(m_timer, &expirations, sizeof expirations);
    m_running = false;
}
#else
WaitEnd::WaitEnd()
{
    m_coarse.setSingleShot(true);
    m_coarse.setTimerType(Qt::PreciseTimer);
}

WaitEnd::~WaitEnd() = default;

void WaitEnd::start(std::chrono::nanoseconds span)
{
    m_coarse.start(std::chrono::ceil<std::chrono::milliseconds>(std::max(span, std::chrono::nanoseconds(0))));
}

void WaitEnd::stop()
{
    m_coarse.stop();
}
#endif

void QtEventPump::pumpEvents()
{
    throwIfStopped();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    throwIfStopped();
}

// Sleeps in Qt's event loop, which wakes for the port's read notifier, a
// window event and the deadline alike: the bytes that end a sleep are in the
// port's receive queue by the time it returns.
void QtEventPump::sleepUntil(Moment deadline)
{
    throwIfStopped();
    if (deadline != kNoDeadline)
        m_waitEnd.start(deadline - now());
    struct StopTimer {
        WaitEnd &end;
        ~StopTimer() { end.stop(); }
    } stopAtEnd{m_waitEnd};  // also when the window is closed in the pass
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    throwIfStopped();
}

Moment QtEventPump::now() const
{
    return Moment{std::chrono::steady_clock::now().time_since_epoch()};
}

void QtEventPump::onStopped()
{
    // Not a loop started later, such as that of the message box reporting the failure.
    qt_quirks::exitRunningEventLoops();
}

} // namespace vantrel
