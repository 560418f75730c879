#pragma once

#include <chrono>
#include <exception>
#include <functional>

namespace vantrel {

// The event pump's clock, which never jumps, from a start of its own; a
// Moment is a time on it.
struct PumpClock {
    using rep = std::chrono::nanoseconds::rep;
    using period = std::chrono::nanoseconds::period;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<PumpClock>;
    static constexpr bool is_steady = true;
};
using Moment = PumpClock::time_point;

// Lets the window run while the program waits for the controller, and is
// where every wait sleeps: an event pass that handles what is waiting
// (pumpEvents), or one that first sleeps until something comes or a deadline
// passes (sleepUntil), on the pump's own clock (now).
//
// Nothing may be thrown through a Qt event handler, so the handlers never
// throw: closing the window, or a failure inside a handler, is recorded here
// with stop()/runGuarded(), and the next pumpEvents() throws it from the wait
// in progress, which unwinds out of every wait up to main(); a parameter
// transaction catches the user's end (EndAsked) and gives it as its result.
class EventPump {
public:
    static constexpr Moment kNoDeadline = Moment::max();

    virtual ~EventPump() = default;

    // Processes the window events waiting, each to its end; never waits for a
    // new one. Afterwards throws what stop() recorded, if anything.
    virtual void pumpEvents() = 0;
    // The same pass, except that when nothing is waiting it sleeps until
    // something comes (a byte on the port, a window event, a timer) or the
    // clock reaches `deadline`, whichever is first. kNoDeadline sleeps until
    // something comes.
    virtual void sleepUntil(Moment deadline) = 0;
    virtual Moment now() const = 0;

    // Records why the program must end; every later pumpEvents() throws it.
    // The first reason recorded is kept.
    void stop(std::exception_ptr reason);
    bool stopped() const { return static_cast<bool>(m_reason); }
    // Throws the recorded reason, if any.
    void throwIfStopped() const;
    // Records `reason` in place of the one recorded, if any: a fuller account
    // of the same failure, given by the wait it cut.
    void restate(std::exception_ptr reason);
    // Forgets the recorded reason: the program goes on after a port failure
    // it has dealt with.
    void resume() { m_reason = m_heldEnd = nullptr; }

    // The user's wish to end the program (a closed window, Ctrl-C): the same
    // as stop(), except while an exchange that must not be cut runs
    // (FinishFirst): then it is recorded when the last such exchange ends.
    void requestEnd(std::exception_ptr reason);
    // An end the user asked for waits for an exchange to finish.
    bool endHeldBack() const { return static_cast<bool>(m_heldEnd); }

    // While one lives, the user's wish to end waits: for an exchange the
    // controller must see to its end, lest it take the next program's bytes
    // for the rest of it. A failure of the port still stops at once.
    class FinishFirst {
    public:
        explicit FinishFirst(EventPump &pump) : m_pump(pump) { ++m_pump.m_unbroken; }
        ~FinishFirst();
        FinishFirst(const FinishFirst &) = delete;
        FinishFirst &operator=(const FinishFirst &) = delete;

    private:
        EventPump &m_pump;
    };

    // For event handlers that start waits: runs `work`, and records instead
    // of letting through anything it throws.
    void runGuarded(const std::function<void()> &work);

protected:
    // Called when a reason is first recorded; the Qt pump uses it to leave
    // the application's own event loop.
    virtual void onStopped() {}

private:
    std::exception_ptr m_reason;
    std::exception_ptr m_heldEnd;
    int m_unbroken = 0;  // FinishFirst spans running
};

// The user's wish to end the program, as the wait in progress throws it: a
// transaction that it ends gives that as its result.
struct EndAsked : std::exception {};

// Thrown out of pumpEvents() once the user has closed the window.
struct WindowClosed : EndAsked {
    const char *what() const noexcept override { return "the window was closed"; }
};

} // namespace vantrel
