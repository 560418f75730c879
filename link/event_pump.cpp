/*
 * Carries an exception out of an event handler to the wait that rethrows it.
 */
#include "event_pump.h"

namespace vantrel {

void EventPump::stop(std::exception_ptr reason)
{
    // A later reason is dropped, and onStopped() is not called again.
    if (m_reason)
        return;
    m_reason = std::move(reason);
    onStopped();
}

void EventPump::throwIfStopped() const
{
    if (m_reason)
        std::rethrow_exception(m_reason);
}

void EventPump::runGuarded(const std::function<void()> &work)
{
    try {
        work();
    } catch (...) {
        stop(std::current_exception());
    }
}

} // namespace vantrel
