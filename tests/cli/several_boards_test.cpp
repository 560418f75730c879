/*
 * Checks how severalPorts turns repeated, comma-separated and ranged --port values into one list
 * of distinct ports, and which values it refuses with UsageError.
 */
#include "command_words.h"
#include "several_boards.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

TEST(SeveralPorts, AreEachPortOnceInTheOrderGiven)
{
    const struct {
        std::vector<std::string> arguments;
        // A repeated port keeps its first place: 2,4 and then 1-2 gives 2, 4, 1. One plain value
        // gives an empty list, yet 3-3 gives {3}.
        std::vector<int> ports;  // empty: the command takes its --port itself
    } cases[] = {
        {{}, {}},
        {{"--port", "2"}, {}},
        {{"--port", "1", "--port", "2"}, {1, 2}},
        {{"--port=3", "--port", "1"}, {3, 1}},
        {{"--port", "1-4"}, {1, 2, 3, 4}},
        {{"--port", "2,4", "--port", "1-2"}, {2, 4, 1}},
        {{"--port", "3-3"}, {3}},
        {{"--port", "2,2"}, {2}},
        {{"--port", "1", "--port", "1"}, {1}},
    };
    for (const auto &[arguments, ports] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(severalPorts(arguments), ports);
    }
}

TEST(SeveralPorts, ThatNameNoneAreBadUsage)
{
    for (const char *value : {"4-1", "1-", "-2", "1,", "1,x", "0-2", "1-100", "1,,2"}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(severalPorts({"--port", value}), UsageError);
    }
}

} // namespace
} // namespace vantrel::cli
