#pragma once

#include "stored_parameters.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vantrel {

// The read-parameters reply: the lead byte again, the record's fields in
// their order, then a last byte that tells nothing.
inline constexpr int kReadReplyBytes = 1 + kFieldCount + 1;
std::array<std::uint8_t, kReadReplyBytes> readReply(const StoredParameters &record, std::uint8_t lastByte);

// A reading of an A/D channel: two bytes, the low one first.
inline constexpr int kReadingBytes = 2;
std::array<std::uint8_t, kReadingBytes> readingReply(std::uint16_t reading);
// The reading two bytes give; empty when it is past kFullScale, which no
// channel of a 12-bit module can read.
std::optional<int> readingOf(std::uint8_t low, std::uint8_t high);

} // namespace vantrel
