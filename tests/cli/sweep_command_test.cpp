/*
 * Tests the text a sweep takes and the text it gives. Expectations and module lists are parsed
 * from the command line, ChannelFigures gathers readings one at a time, and unmetExpectations
 * holds those figures against the parsed ranges. The wording of refusals, failed checks, unread
 * channels and the progress line is compared exactly, so a change of words in the code needs the
 * same change here.
 */
#include "command_words.h"
#include "sweep_command.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::cli {
namespace {

TEST(Expectation, NamesOneChannelOrARangeOfThem)
{
    struct Case {
        const char *text;
        ChannelExpectation expected;
    };
    for (const Case &c : {Case{"3=0..100", {3, 3, 0, 100}}, Case{"0-15=1000..3000", {0, 15, 1000, 3000}},
                          Case{"7-7=4095..4095", {7, 7, 4095, 4095}}}) {
        const ChannelExpectation parsed = parseExpectation(c.text);
        // The module is left out of this comparison; a text without a module prefix has none,
        // which a later test checks.
        EXPECT_EQ(std::tie(parsed.first, parsed.last, parsed.lowest, parsed.highest),
                  std::tie(c.expected.first, c.expected.last, c.expected.lowest, c.expected.highest))
            << c.text;
    }
    // Each fault its own words.
    const std::string form = "it takes channels and a range, as 0-15=1000..3000 or 3=0..100";
    struct Refused {
        const char *text;
        std::string why;
    };
    // The text is split before its numbers are read. "3=1" has no "..", so only the form is told,
    // while "3=1.." splits and leaves an empty upper number. "3=1...2" splits at the first "..",
    // which leaves ".2". Where both ends are too high, as in 5000..6000, the lower one is named.
    for (const Refused &c : {Refused{"", form}, Refused{"3", form}, Refused{"3=", form}, Refused{"3=1", form},
                             Refused{"3=1..", "\"\" is no whole number: " + form},
                             Refused{"=1..2", "\"\" is no whole number: " + form},
                             Refused{"3=-1..2", "\"-1\" is no whole number: " + form},
                             Refused{"a=1..2", "\"a\" is no whole number: " + form},
                             Refused{"3=1...2", "\".2\" is no whole number: " + form},
                             Refused{"3-=1..2", "\"\" is no whole number: " + form},
                             Refused{"16=0..1", "16 is no channel: a module's are 0 to 15"},
                             Refused{"0-16=0..1", "16 is no channel: a module's are 0 to 15"},
                             Refused{"3=0..4096", "4096 is past the highest reading of a 12-bit module, 4095"},
                             Refused{"3=5000..6000", "5000 is past the highest reading of a 12-bit module, 4095"},
                             Refused{"5-3=0..1", "the channels are upside down: the lower comes first, as 3-5"},
                             Refused{"3=2..1", "the range is upside down: the lower comes first, as 1..2"}}) {
        try {
            // Without the failure after it, a text wrongly accepted would pass the test unnoticed,
            // since the message is compared only in the catch.
            parseExpectation(c.text);
            ADD_FAILURE() << "took " << c.text;
        } catch (const UsageError &error) {
            EXPECT_EQ(error.what(), "--expect " + inQuotes(c.text) + ": " + c.why);
        }
    }
}

TEST(Modules, AreNamedApartByCommasOrAll)
{
    EXPECT_EQ(parseModules("A0"), (std::vector<Module>{{'A', 0}}));
    // Lower case is taken as upper case, and a module named twice is kept once.
    EXPECT_EQ(parseModules("a0,B2,b2"), (std::vector<Module>{{'A', 0}, {'B', 2}}));
    // No list stands for "all", because which modules answer is known only once the board is
    // asked.
    EXPECT_EQ(parseModules("all"), std::nullopt);
    for (const char *text : {"", "C0", "A3", "A0,", ",B2", "A0;B2", "all,A0"})
        EXPECT_THROW(parseModules(text), UsageError) << text;
}

TEST(Expectation, NamesAModuleOrEveryModuleSwept)
{
    EXPECT_EQ(parseExpectation("B2:0-15=1000..3000").module, (Module{'B', 2}));
    EXPECT_EQ(parseExpectation("b2:0-15=1000..3000").module, (Module{'B', 2}));  // as --module takes it
    EXPECT_EQ(parseExpectation("0-15=1000..3000").module, std::nullopt);
    try {
        parseExpectation("C9:3=0..1");
        ADD_FAILURE() << "took C9";
    } catch (const UsageError &error) {
        EXPECT_STREQ(error.what(), "--expect \"C9:3=0..1\": \"C9\" is no module: A0, A1, A2, B0, B1 or B2");
    }
    // Of several modules, each line names its module; one named but not swept read nothing.
    ModuleFigures figures;
    // Indexing creates the module's entry, and having an entry is what counts as swept: A0 and B2
    // have one, B1 has none.
    figures[{'A', 0}][3].add(100);
    figures[{'B', 2}][3].add(5000 - 1000);
    // The first expectation names no module, so it is held against both: A0's 100 lies within
    // 0..200, B2's 4000 does not. B1 gets a single "not swept" line instead of one for each
    // channel.
    const std::vector<ChannelExpectation> expected{{3, 3, 0, 200}, {3, 3, 0, 4095, Module{'B', 1}}};
    EXPECT_EQ(unmetExpectations(expected, figures),
              (std::vector<std::string>{"B2 channel 3: 4000 to 4000, not within 0..200", "B1: not swept"}));
    // Nothing swept meets no expectation.
    EXPECT_EQ(unmetExpectations({{0, 15, 0, 4095}}, ModuleFigures{}), std::vector<std::string>{"no module was swept"});
}

TEST(CheckPassed, SaysWhatHeldInOneLine)
{
    const Module b2 = *parseModule("B2");
    const struct {
        std::vector<ChannelExpectation> expectations;
        // Multiplies the channels only of an expectation that names no module: 0-15 over 2 modules
        // is 32 channels, while 0-15 of B2 stays 16.
        std::size_t modulesSwept;
        std::string said;
    } cases[] = {
        {{{0, 15, 1000, 3000}}, 1, "check passed: 16 channels within 1000..3000"},
        {{{0, 7, 0, 100}, {3, 3, 10, 20}}, 1, "check passed: 8 channels within 0..100, channel 3 within 10..20"},
        // Each module swept has the channels of an expectation that names none.
        {{{0, 15, 0, 3855}}, 2, "check passed: 32 channels within 0..3855"},
        {{{5, 5, 0, 9}}, 3, "check passed: 3 channels within 0..9"},
        {{{5, 5, 3900, 4095, b2}, {0, 15, 0, 3855, b2}}, 2,
         "check passed: channel 5 of B2 within 3900..4095, 16 channels of B2 within 0..3855"},
    };
    for (const auto &[expectations, modulesSwept, said] : cases)
        EXPECT_EQ(checkPassed(expectations, modulesSwept), said);
}

// However narrow the terminal, the line is narrower, so that it is written
// over in place rather than wrapping to a new line every second.
TEST(ProgressLine, FitsTheTerminal)
{
    using namespace std::chrono_literals;
    // 12.6 s is rounded to 13. This full form is 55 characters long, so 56 columns still hold it.
    EXPECT_EQ(progressLine(12600ms, 4321, 548, 80), "      13 s        4321 readings   548 samples a second ");
    for (int columns : {80, 56, 40, 20, 8, 1}) {
        SCOPED_TRACE(columns);
        const std::string line = progressLine(3600s, 1234567, 548, columns);
        // At 1 column only an empty line passes.
        EXPECT_LT(static_cast<int>(line.size()), std::max(columns, 1));
        EXPECT_FALSE(line.empty() && columns > 8);
    }
    // The short form is 19 characters, just under the 20 columns tried above.
    EXPECT_EQ(progressLine(3600s, 1234567, 548, 40), "3600s 1234567 548/s");
}

TEST(ChannelFigures, GiveTheReadingsSpreadAndMean)
{
    ChannelFigures figures;
    // The spread divides by one less than the number of readings, so none and one are cases of
    // their own and give 0.
    EXPECT_EQ(figures.standardDeviation(), 0.0);
    figures.add(9);
    EXPECT_EQ(figures.standardDeviation(), 0.0);
    for (int reading : {2, 4, 4, 4, 5, 5, 7})
        figures.add(reading);
    EXPECT_EQ(figures.readings(), 8);
    EXPECT_EQ(figures.lowest(), 2);
    EXPECT_EQ(figures.highest(), 9);
    EXPECT_DOUBLE_EQ(figures.mean(), 5.0);
    // The eight readings sum to 40, a mean of 5. Their squared distances from it are 16 + 9 + 1 +
    // 1 + 1 + 0 + 0 + 4 = 32, divided by 8 - 1.
    EXPECT_DOUBLE_EQ(figures.standardDeviation(), std::sqrt(32.0 / 7));
}

// Over an hour at 500 a second, a naive sum of squares of readings near full
// scale would lose the spread to rounding.
TEST(ChannelFigures, KeepTheSpreadOfLongRunsNearFullScale)
{
    ChannelFigures figures;
    for (int i = 0; i < 1'800'000; ++i)
        figures.add(4094 + i % 2);
    // Half the readings are 4094 and half 4095, each 0.5 from the mean. Dividing by one less than
    // the count adds only about 1.4e-7, well inside the tolerance.
    EXPECT_NEAR(figures.standardDeviation(), 0.5, 1e-6);
}

TEST(UnmetExpectations, NameEachChannelOutOfRangeOrUnread)
{
    std::array<ChannelFigures, kChannelCount> figures{};
    figures[0].add(100);
    figures[1].add(100);
    figures[1].add(250);
    // Lines follow the expectations in order, then the channels within each. Channel 0 read 100,
    // which meets the first range, bounds included, and fails the second. Channel 1 fails by its
    // highest reading alone.
    const std::vector<ChannelExpectation> expectations{{0, 2, 100, 200}, {0, 0, 150, 300}};
    EXPECT_EQ(unmetExpectations(expectations, figures),
              (std::vector<std::string>{"channel 1: 100 to 250, not within 100..200", "channel 2: no reading",
                                        "channel 0: 100 to 100, not within 150..300"}));
    EXPECT_TRUE(unmetExpectations({{0, 0, 0, 4095}}, figures).empty());
}

TEST(UnreadChannels, NameEachChannelWithoutAReadingAndEachRunOfThemAsARange)
{
    struct Case {
        std::vector<int> read;
        const char *unread;
    };
    // Two neighbours already make a range, as 0-1. The word is "channel" only when a single one is
    // unread, and the text is empty when all have read.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, ""},
        {{}, "channels 0-15"},
        {{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "channel 3"},
        {{0, 1, 2, 4, 5, 6}, "channels 3, 7-15"},
        {{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "channels 0-1, 15"},
    };
    for (const Case &c : cases) {
        std::array<ChannelFigures, kChannelCount> figures{};
        for (int channel : c.read)
            figures[channel].add(100);
        EXPECT_EQ(unreadChannels(figures), c.unread);
    }
}

} // namespace
} // namespace vantrel::cli
