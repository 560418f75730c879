#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

class SerialLink;
class EventPump;

// The controller's command set: the only place that spells its bytes.
namespace command {

inline constexpr std::uint8_t kLead = 254;  // first byte of every command
inline constexpr std::array<std::uint8_t, 3> kLinkTest{kLead, 0, 0};
inline constexpr std::array<std::uint8_t, 3> kRestoreDefaults{kLead, 0, 1};
inline constexpr std::array<std::uint8_t, 3> kProgramParameters{kLead, 0, 2};
inline constexpr std::array<std::uint8_t, 3> kReadParameters{kLead, 0, 3};

inline constexpr std::uint8_t kLinkTestAnswer = 85;
// The read-parameters reply begins with the lead byte again.
inline constexpr std::uint8_t kReadParametersStart = kLead;

inline constexpr std::uint8_t kPortA = 13;
inline constexpr std::uint8_t kPortB = 14;
inline constexpr std::uint8_t kAnalogRequest = 6;

// 254, 6, port code, device address, channel.
inline constexpr std::size_t kAnalogRequestLength = 5;
std::array<std::uint8_t, kAnalogRequestLength> analogRequest(bool portA, int deviceAddress, int channel);

} // namespace command

// Writes each byte with a writeByte call of its own.
void writeCommand(SerialLink &link, std::span<const std::uint8_t> bytes);

// The link test, repeated without limit until the controller answers 85.
// Gives how many link tests it wrote.
int Test2Way(SerialLink &link, EventPump &pump);

} // namespace vantrel
