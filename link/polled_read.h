#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel {

class SerialLink;
class EventPump;

// The time an empty poll, or a pass of the programming pause, stands for: a
// present-day PC makes an empty poll in far less, so without it every poll
// budget would be over long before a reply could cross the line at 38400
// bit/s. A wait sleeps through all the polls it stands for at once, since
// each wake-up costs the processor far more than a poll.
inline constexpr std::chrono::microseconds kPollInterval{100};

// Poll budgets, counted in polls as the controller's programs always were;
// each empty poll stands for kPollInterval, and the whole budget for its Wait.
inline constexpr int kGetDataPolls = 10000;
inline constexpr auto kGetDataWait = kGetDataPolls * kPollInterval;
inline constexpr std::int16_t kGetDataTimeout = 88;
// The monitor's read's, which the sweep's waits keep.
inline constexpr int kSerialInPolls = 99;
inline constexpr auto kSerialInWait = kSerialInPolls * kPollInterval;

// The one loop of every budgeted wait. Polls until `found()` holds or
// `polls` polls have passed, and gives the poll at which it held (1 to
// `polls`), or nothing. A poll is one event pass and one look: the first
// pass is its own, each later one the pass that the wait before it sleeps
// in, which ends as a byte or a window event comes or the polls left have
// passed. A pass stands for as many polls as the time it slept, one at least,
// so that a budget keeps its length in time and still ends on a pump whose
// passes take no time.
std::optional<int> pollUntil(EventPump &pump, int polls, const std::function<bool()> &found);

// A byte, or nothing once `polls` polls have found none.
std::optional<std::uint8_t> pollForByte(SerialLink &link, EventPump &pump, int polls);

// The configuration program's read: a byte 0 to 255, or 88 after 10000 polls.
std::int16_t GetData(SerialLink &link, EventPump &pump);

} // namespace vantrel
