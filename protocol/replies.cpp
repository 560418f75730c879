/*
 * Builds the controller's replies byte by byte and decodes a reading; readingReply and readingOf
 * undo each other for readings up to kFullScale.
 */
#include "replies.h"

#include "commands.h"

namespace vantrel {

std::array<std::uint8_t, kReadReplyBytes> readReply(const StoredParameters &record, std::uint8_t lastByte)
{
    std::array<std::uint8_t, kReadReplyBytes> reply{};
    reply.front() = command::kReadParametersStart;
    for (int field = 0; field < kFieldCount; ++field)
        reply[1 + field] = record.field(field);
    reply.back() = lastByte;
    return reply;
}

std::array<std::uint8_t, kReadingBytes> readingReply(std::uint16_t reading)
{
    return {static_cast<std::uint8_t>(reading & 0xff), static_cast<std::uint8_t>(reading >> 8)};
}

std::optional<int> readingOf(std::uint8_t low, std::uint8_t high)
{
    // The bytes 0xff and 0x0f give 15 * 256 + 255 = 4095, the 12-bit limit; one more, 0x00 and
    // 0x10, is refused.
    const int reading = high * 256 + low;
    if (reading > kFullScale)
        return std::nullopt;
    return reading;
}

} // namespace vantrel
