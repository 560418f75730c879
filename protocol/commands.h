#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace vantrel {

// The line's speed, and one byte on it, 8N1: a start bit, 8 data bits and a stop bit.
inline constexpr int kBitsPerSecond = 38400;
inline constexpr std::chrono::nanoseconds kByteTime{10 * 1'000'000'000LL / kBitsPerSecond};

// The board the commands speak about. Its keypad: 16 keys, row by row from
// the top left of the 4 x 4 pad, then the hidden character for PIN numbers,
// each with the key code it sends.
inline constexpr int kKeyCount = 17;
inline constexpr int kHiddenKey = 16;
// The keys' legends and X for the hidden character: the codes the board
// leaves the factory with.
inline constexpr std::array<std::uint8_t, kKeyCount> kKeyLegends{'1', '2', '3', 'A', '4', '5', '6', 'B', '7',
                                                                 '8', '9', 'C', '*', '0', '#', 'D', 'X'};
// What a restore puts back besides the legends.
inline constexpr std::uint8_t kDefaultDeviceNumber = 1;
inline constexpr std::uint8_t kDefaultCharacterDelay = 20;
// A programming whose next parameter byte does not come within this span is
// given up, so that the controller understands again a PC that stopped
// half-way. Until then every byte it gets, a command's included, is stored as
// a parameter.
inline constexpr std::chrono::seconds kProgrammingGivenUpAfter{2};
// Its KELMOR A/D modules, on port A or B at device address 0 to 2: 16
// channels each, readings 0 to 4095.
inline constexpr int kDeviceAddressCount = 3;
inline constexpr int kChannelCount = 16;
inline constexpr int kFullScale = 4095;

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

} // namespace vantrel
