/*
 * Checks how CommandWords hands out a command line piece by piece and how number texts turn into
 * values. A query takes the words it matched, so the order of calls matters: options first,
 * operands() last, as it refuses an option that nobody asked for.
 */
#include "command_words.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

TEST(CommandWords, TakesOptionsInEitherFormAndLeavesTheOperands)
{
    CommandWords words({"a.txt", "--port=3", "-v", "--expect", "1=2..3", "b", "--expect=4=5..6"});
    EXPECT_EQ(words.value("--port"), "3");
    EXPECT_EQ(words.values("--expect"), (std::vector<std::string>{"1=2..3", "4=5..6"}));
    EXPECT_TRUE(words.flag("--verbose", "-v"));
    // The first flag() call took the -v, so asking again finds none.
    EXPECT_FALSE(words.flag("--verbose", "-v"));
    EXPECT_EQ(words.value("--wait"), std::nullopt);
    EXPECT_EQ(words.operands(), (std::vector<std::string>{"a.txt", "b"}));
}

TEST(CommandWords, OptionLeftOverOrRepeatedIsBadUsage)
{
    EXPECT_THROW(CommandWords({"--wiat", "3"}).operands(), UsageError);
    EXPECT_THROW(CommandWords({"--port", "1", "--port", "2"}).value("--port"), UsageError);
    EXPECT_THROW(CommandWords({"--port"}).value("--port"), UsageError);
    // Standard input or output, as some operands take it.
    EXPECT_EQ(CommandWords({"-"}).operands(), std::vector<std::string>{"-"});
}

TEST(CommandWords, NumbersOutOfRangeOrNotWholeAreBadUsage)
{
    EXPECT_EQ(wholeNumber("99", "--port", 1, 99), 99);
    for (const char *text : {"", "0", "100", "1.5", "2x", " 2", "-1"})
        EXPECT_THROW(wholeNumber(text, "--port", 1, 99), UsageError) << text;
    EXPECT_EQ(secondsValue("0.25", "--wait"), std::chrono::milliseconds(250));
    // One nanosecond is the smallest value tried, so exponent form and tiny fractions must both
    // survive the conversion.
    EXPECT_EQ(secondsValue("1e-9", "--wait"), std::chrono::nanoseconds(1));
    for (const char *text : {"", "0", "-3", "inf", "nan", "1e300", "5s"})
        EXPECT_THROW(secondsValue(text, "--wait"), UsageError) << text;
}

} // namespace
} // namespace vantrel::cli
