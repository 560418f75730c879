#pragma once

#include "event_pump.h"
#include "polled_read.h"
#include "serial_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vantrel::test_support {

// A scripted SerialLink: replies are fed in, writes are recorded.
class FakeLink : public SerialLink {
public:
    void open(int portNumber) override { openedPort = portNumber; }
    void writeByte(std::uint8_t value) override
    {
        written.push_back(value);
        if (onWrite)
            onWrite(value);
    }
    void sendNow() override { ++sends; }
    int waitingCount() override
    {
        ++countLooks;
        return static_cast<int>(waiting.size());
    }
    // Nothing is held between the line and the queue here.
    int arrivedCount() override { return waitingCount(); }
    // A read with nothing waiting fails the test and gives 0.
    std::uint8_t readByte() override
    {
        if (waiting.empty()) {
            ADD_FAILURE() << "readByte with no byte waiting";
            return 0;
        }
        std::uint8_t value = waiting.front();
        waiting.pop_front();
        ++reads;
        if (onRead)
            onRead(value);
        return value;
    }
    int dropWaiting() override
    {
        ++drops;
        const int dropped = static_cast<int>(waiting.size());
        waiting.clear();
        return dropped;
    }

    void feed(std::initializer_list<std::uint8_t> bytes) { waiting.insert(waiting.end(), bytes); }

    std::optional<int> openedPort;
    std::vector<std::uint8_t> written;
    std::deque<std::uint8_t> waiting;
    std::function<void(std::uint8_t)> onWrite;  // a scripted controller answers here
    std::function<void(std::uint8_t)> onRead;
    int countLooks = 0;
    int reads = 0;
    int drops = 0;
    int sends = 0;
};

// Counts its passes and runs what a test scheduled for a given pass, as a
// window event handled inside that pass would. Its clock counts passes, each
// standing for `passLength`; a sleep is one pass, whatever its deadline. A
// model of the line with a clock of its own gives it as `clock`, and moves it
// in `onSleep`, before the pass.
class CountingPump : public EventPump {
public:
    void pumpEvents() override
    {
        throwIfStopped();
        ++passes;
        if (onPass)
            onPass(passes);
        throwIfStopped();
    }
    void sleepUntil(Moment deadline) override
    {
        ++sleeps;
        if (onSleep)
            onSleep(deadline);
        pumpEvents();
    }
    Moment now() const override { return clock ? clock() : Moment{passes * passLength}; }

    std::function<void(int pass)> onPass;
    std::function<Moment()> clock;  // in place of the passes'
    std::function<void(Moment deadline)> onSleep;
    std::chrono::nanoseconds passLength = kPollInterval;
    int passes = 0;
    int sleeps = 0;
};

} // namespace vantrel::test_support
