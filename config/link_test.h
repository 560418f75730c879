#pragma once

#include "event_pump.h"
#include "polled_read.h"

#include <chrono>

namespace vantrel {

class SerialLink;

// How long the configuration program lets the line go quiet: this many polls
// without a byte, longer than an adapter holds bytes back (also the look for
// a byte after a read's end); a line that never goes quiet is waited for at
// most a read's whole budget.
inline constexpr int kQuietLinePolls = 1000;
inline constexpr auto kQuietLineWait = kQuietLinePolls * kPollInterval;
inline constexpr auto kQuietLineWaitAtMost = kGetDataWait;

// How a link test was answered.
enum class LinkAnswer {
    Answered,  // with 85 and nothing more
    // With anything else, or with more than the tests written could bring:
    // the controller is in the middle of something, such as a programming
    // that takes the test's bytes for parameters, each acknowledged.
    Busy,
    Silent,  // by nothing, until the test gave up
};
struct LinkTested {
    int written;  // link tests, all unanswered in time but the last
    LinkAnswer answer;
};
// The link test, repeated while the controller does not answer, until it
// answers, or until a test ends with the pump's clock past `giveUpAt`. An 85
// counts only once the line has stayed quiet after it: each of the tests that
// went unanswered may still bring its own late 85, and nothing else may come.
LinkTested Test2Way(SerialLink &link, EventPump &pump,
                    Moment giveUpAt = EventPump::kNoDeadline);

} // namespace vantrel
