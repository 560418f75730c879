#pragma once

#include "event_pump.h"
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

// A scripted SerialLink: replies are fed in, writes are recorded, and the
// waits are counted instead of slept.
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
    bool dropWaiting() override
    {
        ++drops;
        const bool dropped = !waiting.empty();
        waiting.clear();
        return dropped;
    }
    // The pass comes at the end of the polls the wait stands for.
    int waitForEvent(EventPump &pump, int polls) override
    {
        ++waits;
        const int stoodFor = std::min(pollsPerWait, polls);
        pollsWaited += stoodFor;
        pump.pumpEventsOrSleep();
        return stoodFor;
    }
    // One pass, whatever the span: the tests' clocks count passes.
    void waitFor(EventPump &pump, std::chrono::nanoseconds) override
    {
        ++waits;
        pump.pumpEventsOrSleep();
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
    int pollsPerWait = 1;  // as the real link's waits do when nothing comes for a while
    int waits = 0;
    int pollsWaited = 0;
};

// Counts its passes and runs what a test scheduled for a given pass, as a
// window event handled inside that pass would.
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
    void pumpEventsOrSleep() override { pumpEvents(); }

    std::function<void(int pass)> onPass;
    int passes = 0;
};

} // namespace vantrel::test_support
