#pragma once

#include "event_pump.h"
#include "polled_read.h"

#include <chrono>
#include <optional>

namespace vantrel {

class SerialLink;

// Before a request goes out, the line must be settled: a late reply to an
// earlier one, or a key the keypad sent unasked, must not be read as its
// reply, and it must not go into a controller still busy answering. What
// waits is dropped; after an exchange that went wrong, what comes is dropped
// until the line has stayed quiet for a while, as long as each program
// says (config/, monitor/).
struct Settling {
    std::chrono::nanoseconds quietFor;
    // Not before this moment on the pump's clock, quiet or not: a reply owed
    // is watched for until then.
    Moment watchUntil{};
    // ... or only until the first bytes have come and the line is quiet
    // again: a controller that has stopped answering is waited out.
    bool untilBytesCome = false;
    // Over this long after the start or watchUntil, it ends quiet or not.
    std::chrono::nanoseconds atMost;
};

// What a settling dropped, on the pump's clock.
struct Settled {
    std::optional<Moment> firstByteAt;
    std::optional<Moment> lastByteAt;
    int dropped = 0;     // bytes
    bool quiet = false;  // it ended on a quiet line
};

// Drops what waits and what comes until the line is settled as `settling` says.
Settled settleLine(SerialLink &link, EventPump &pump, const Settling &settling);

} // namespace vantrel
