/*
 * Checks that a reading survives the trip to two bytes and back, and that the reply to a read lays
 * out its fields between a lead and a last byte.
 */
#include "commands.h"
#include "replies.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Readings, TwoBytesLowFirstAndNothingPastFullScale)
{
    // Low byte first: 0x34, 0x02 is 0x02 * 256 + 0x34 = 0x234. 0, 0x10 is 0x1000, one past the
    // full scale 0x0fff, and gives no reading.
    struct Case {
        std::uint8_t low, high;
        std::optional<int> reading;
    } cases[] = {
        {0, 0, 0}, {0xff, 0x0f, kFullScale}, {0x34, 0x02, 0x234}, {0, 0x10, std::nullopt}, {0xff, 0xff, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.low) << " " << int(c.high));
        EXPECT_EQ(readingOf(c.low, c.high), c.reading);
        if (c.reading) {
            const auto bytes = readingReply(static_cast<std::uint16_t>(*c.reading));
            EXPECT_EQ(bytes[0], c.low);
            EXPECT_EQ(bytes[1], c.high);
        }
    }
}

TEST(ReadReply, TheLeadByteTheFieldsInOrderAndTheLastByte)
{
    StoredParameters record{7, 30, kKeyLegends};
    record.keyCode[kHiddenKey] = 254;
    const auto reply = readReply(record, 85);
    EXPECT_EQ(reply.front(), command::kReadParametersStart);
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(reply[2], 30);
    EXPECT_EQ(reply[1 + kFirstKeyField], '1');
    EXPECT_EQ(reply[kReadReplyBytes - 2], 254);
    EXPECT_EQ(reply.back(), 85);
}

} // namespace
} // namespace vantrel
