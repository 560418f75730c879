#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantrel {

class SerialLink;
class EventPump;

// The time an empty poll, or a pass of the programming pause, stands for: a
// present-day PC makes an empty poll in far less, so without it every poll
// budget would be over long before a reply could cross the line at 38400
// bit/s. The link sleeps through all the polls a wait stands for at once,
// since each wake-up costs the processor far more than a poll.
inline constexpr std::chrono::microseconds kPollInterval{100};

// Poll budgets, counted in polls as the controller's programs always were;
// SerialLink::waitForEvent gives each empty poll its share of time.
inline constexpr int kGetDataPolls = 10000;
inline constexpr std::int16_t kGetDataTimeout = 88;
inline constexpr int kSerialInPolls = 99;
inline constexpr std::int16_t kSerialInTimeout = -1;

// A byte, or nothing once `polls` polls have found none. A poll is one event
// pass and one look at the waiting count; an empty one waits its share, and
// the next poll's pass is the one that the wait sleeps in.
std::optional<std::uint8_t> pollForByte(SerialLink &link, EventPump &pump, int polls);

// The configuration program's read: a byte 0 to 255, or 88 after 10000 polls.
std::int16_t GetData(SerialLink &link, EventPump &pump);
// The monitor's read: a byte 0 to 255, or -1 after 99 polls.
std::int16_t SerialIn(SerialLink &link, EventPump &pump);

// Drops whatever arrives until `quietPolls` polls in a row have found
// nothing, or `maxPolls` polls have passed, so that the tail of a reply that
// came late is not read as the next reply.
void waitForQuietLine(SerialLink &link, EventPump &pump, int quietPolls, int maxPolls);

} // namespace vantrel
