#pragma once

#include "fake_link.h"
#include "link_test.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::fuzz {

// Ends the run: libFuzzer keeps the input that got here.
[[noreturn]] void fail(const std::string &what);

// While it lives, a broken invariant prints what `print` tells of the run
// after it: the record that lets the input be read.
class PrintOnFailure {
public:
    explicit PrintOnFailure(std::function<void()> print);
    ~PrintOnFailure();
    PrintOnFailure(const PrintOnFailure &) = delete;
    PrintOnFailure &operator=(const PrintOnFailure &) = delete;

private:
    std::function<void()> m_print;
};

inline void check(bool holds, const char *what)
{
    if (!holds)
        fail(what);
}

// Window events at moments the tape chooses, mostly close together,
// sometimes thousands apart, for as long as the tape lasts. The moments are
// counted as the caller counts its time: the configuration program's polls,
// the sweep's event passes.
class EventTimes {
public:
    // Where a run is closed at the latest, so that even an endless link test ends.
    static constexpr int kMaxPasses = 200'000;

    explicit EventTimes(FuzzedDataProvider &tape) : m_tape(tape) {}

    bool tapeSpent() const { return m_tape.remaining_bytes() == 0; }

    // Whether an event is due at this moment; if so, the next one is scheduled.
    bool due(long long at)
    {
        if (tapeSpent() || at < m_next)
            return false;
        const int gap = m_tape.ConsumeIntegral<std::uint8_t>();
        m_next = at + (gap < 128 ? gap : (gap - 127) * 256);
        return true;
    }
    // The moment of the next event: none once the tape is spent.
    long long next() const { return tapeSpent() ? std::numeric_limits<long long>::max() : m_next; }

private:
    FuzzedDataProvider &m_tape;
    long long m_next = 0;
};

// The configuration program's line, whose far end is the fuzz input (the
// tape). Its clock counts polls. Which bytes arrive, and after how many
// polls, is the tape's choice: a byte soon, a byte only after the read
// waiting for it has given up, silence until the program writes again, or a
// burst of bytes nobody asked for, at once or spread out. A wait sleeps
// through every poll that would find nothing, as the real link's does: until
// a byte comes, a window event is due or its polls are over.
//
// Every result of a polled read is reported to onResult: a byte taken, or
// nothing once `polls` polls in a row since the last byte written, dropped
// or taken have found nothing.
class TapeLink : public test_support::FakeLink {
public:
    TapeLink(FuzzedDataProvider &tape, const EventTimes &events, int polls)
        : m_tape(tape), m_events(events), m_polls(polls)
    {
    }

    long long polls() const { return m_clock; }

    void writeByte(std::uint8_t value) override
    {
        check(openedPort.has_value(), "a byte written before the port was opened");
        m_silent = false;
        m_reading = false;
        m_emptyPolls = 0;
        FakeLink::writeByte(value);
    }

    int waitingCount() override
    {
        if (waiting.empty() && m_coming.empty() && !m_silent)
            decide();
        arrive();
        const int count = FakeLink::waitingCount();
        m_reading = count == 0;
        if (m_reading && ++m_emptyPolls == m_polls) {
            m_emptyPolls = 0;
            m_reading = false;
            onResult(std::nullopt);
        }
        return count;
    }

    std::uint8_t readByte() override
    {
        check(!waiting.empty(), "a byte read with none waiting");
        const std::uint8_t byte = FakeLink::readByte();
        m_emptyPolls = 0;
        m_reading = false;
        onResult(byte);
        return byte;
    }

    int dropWaiting() override
    {
        arrive();
        m_reading = false;
        m_emptyPolls = 0;
        const int dropped = FakeLink::dropWaiting();
        if (dropped > 0 && onDrop)
            onDrop();
        return dropped;
    }

    // Makes `pump` sleep on this line's clock.
    void drive(test_support::CountingPump &pump)
    {
        pump.clock = [this] { return Moment{m_clock * kPollInterval}; };
        pump.onSleep = [this](Moment deadline) { sleepUntil(deadline); };
    }

    std::function<void(std::optional<std::uint8_t> result)> onResult;
    std::function<void()> onDrop;

private:
    struct Arrival {
        long long poll;
        std::uint8_t byte;
    };

    // Keypad presses this far apart keep the line from going quiet for as
    // long as they last.
    static constexpr int kKeyPressesApart = kQuietLinePolls - 100;

    // A sleep ends as a byte comes, a window event is due or the deadline passes.
    void sleepUntil(Moment deadline)
    {
        const std::chrono::nanoseconds due = deadline.time_since_epoch();
        long long until = std::min(static_cast<long long>((due + kPollInterval - std::chrono::nanoseconds(1)) / kPollInterval),
                                   m_events.next());
        if (!m_coming.empty())
            until = std::min(until, m_coming.front().poll);
        const long long stoodFor = std::max(until - m_clock, 1LL);
        m_clock += stoodFor;
        // The polls slept through in a read each found nothing.
        if (m_reading)
            m_emptyPolls += static_cast<int>(stoodFor - 1);
    }

    void decide()
    {
        const std::uint8_t choice = m_tape.ConsumeIntegral<std::uint8_t>();
        const int shade = choice >> 3;
        switch (choice & 7) {
        case 5:  // late: after the read now waiting has given up
            comes(m_polls + shade);
            break;
        case 6:
            m_silent = true;
            break;
        case 7:  // unasked, as keypad presses come: at once, or late and each just too soon for a quiet line
            for (int i = 0; i <= (shade & 15); ++i)
                comes(shade & 16 ? m_polls + i * kKeyPressesApart : 0);
            break;
        default:
            comes(shade);
            break;
        }
    }

    // Bytes due by now join the waiting ones.
    void arrive()
    {
        while (!m_coming.empty() && m_coming.front().poll <= m_clock) {
            waiting.push_back(m_coming.front().byte);
            m_coming.pop_front();
        }
    }

    // The line keeps the order of the bytes whatever their delays.
    void comes(int afterPolls)
    {
        long long poll = m_clock + afterPolls;
        if (!m_coming.empty() && m_coming.back().poll > poll)
            poll = m_coming.back().poll;
        m_coming.push_back({poll, m_tape.ConsumeIntegral<std::uint8_t>()});
    }

    FuzzedDataProvider &m_tape;
    const EventTimes &m_events;
    const int m_polls;
    std::deque<Arrival> m_coming;
    long long m_clock = 0;
    int m_emptyPolls = 0;
    bool m_reading = false;  // the last look, in a read, found nothing
    bool m_silent = false;
};

// Walks the record of what a run did, in the order the program must have
// done it. Running out of record is Cut: the window was closed there.
template <typename Event>
class Replay {
public:
    struct Cut {};

    explicit Replay(const std::vector<Event> &events) : m_events(events) {}

    const Event &next(typename Event::Kind kind, const char *what)
    {
        if (m_at == m_events.size())
            throw Cut{};
        const Event &event = m_events[m_at++];
        check(event.kind == kind, what);
        return event;
    }
    bool nextIs(typename Event::Kind kind) const { return m_at < m_events.size() && m_events[m_at].kind == kind; }
    bool atEnd() const { return m_at == m_events.size(); }

private:
    const std::vector<Event> &m_events;
    std::size_t m_at = 0;
};

void fuzzConfiguration(FuzzedDataProvider &tape);
void fuzzMonitor(FuzzedDataProvider &tape);

} // namespace vantrel::fuzz
