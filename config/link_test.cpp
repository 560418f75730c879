#include "link_test.h"

#include "commands.h"
#include "line_settling.h"
#include "polled_read.h"
#include "serial_link.h"

namespace vantrel {

namespace {

// What comes after the 85 that answered test number `written`, up to a quiet
// line: only the late 85s of the tests before it.
LinkAnswer afterTheAnswer(SerialLink &link, EventPump &pump, int written)
{
    for (int more = 0; const std::optional<std::uint8_t> byte = pollForByte(link, pump, kQuietLinePolls); ++more) {
        if (*byte != command::kLinkTestAnswer || more + 1 >= written)
            return LinkAnswer::Busy;
    }
    return LinkAnswer::Answered;
}

} // namespace

LinkTested Test2Way(SerialLink &link, EventPump &pump, Moment giveUpAt)
{
    for (int written = 1;; ++written) {
        writeCommand(link, command::kLinkTest);
        pump.pumpEvents();
        if (const std::optional<std::uint8_t> answer = pollForByte(link, pump, kGetDataPolls)) {
            return {written, *answer == command::kLinkTestAnswer ? afterTheAnswer(link, pump, written)
                                                                  : LinkAnswer::Busy};
        }
        if (pump.now() >= giveUpAt)
            return {written, LinkAnswer::Silent};
    }
}

} // namespace vantrel
