/*
 * Keeps one reason to end, recorded by event handlers and thrown later by the wait in progress. An
 * end requested during a FinishFirst span is held until the last span closes.
 */
#include "event_pump.h"

#include <utility>

namespace vantrel {

void EventPump::stop(std::exception_ptr reason)
{
    if (m_reason)
        return;
    m_reason = std::move(reason);
    onStopped();
}

void EventPump::restate(std::exception_ptr reason)
{
    if (m_reason)
        m_reason = std::move(reason);
}

void EventPump::requestEnd(std::exception_ptr reason)
{
    if (m_unbroken == 0)
        stop(std::move(reason));
    else if (!m_heldEnd)
        m_heldEnd = std::move(reason);
}

EventPump::FinishFirst::~FinishFirst()
{
    // With two spans nested, the inner one takes the count from 2 to 1 and leaves the held end
    // alone.
    if (--m_pump.m_unbroken == 0 && m_pump.m_heldEnd)
        m_pump.stop(std::exchange(m_pump.m_heldEnd, nullptr));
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
