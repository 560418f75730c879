#pragma once

#include <cstdint>

namespace vantrel {

class SerialLink;
class EventPump;

// Poll budgets, counted in polls as the controller's programs always were;
// SerialLink::waitForByte gives each empty poll its share of time.
inline constexpr int kGetDataPolls = 10000;
inline constexpr std::int16_t kGetDataTimeout = 88;
inline constexpr int kSerialInPolls = 99;
inline constexpr std::int16_t kSerialInTimeout = -1;

// The configuration program's read: a byte 0 to 255, or 88 after 10000 polls.
std::int16_t GetData(SerialLink &link, EventPump &pump);
// The monitor's read: a byte 0 to 255, or -1 after 99 polls.
std::int16_t SerialIn(SerialLink &link, EventPump &pump);

} // namespace vantrel
