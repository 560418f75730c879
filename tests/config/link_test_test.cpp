#include "commands.h"
#include "fake_link.h"
#include "line_settling.h"
#include "link_test.h"
#include "parameter_transactions.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test_support::CountingPump;
using test_support::FakeLink;

// The answer to each link test, fed as soon as the test is written: an 85
// counts only when nothing but the late 85s of earlier tests follows it on a
// quiet line; anything else is a controller busy with something else.
TEST(Test2Way, TakesOnlyAnEightyFiveThatNothingElseFollows)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char *name;
        std::vector<Bytes> answers;  // to the 1st, 2nd ... test; empty: none
        LinkAnswer answer;
        int written;
    };
    const Case cases[] = {
        {"85", {{85}}, LinkAnswer::Answered, 1},
        {"85 after two silent tests", {{}, {}, {85}}, LinkAnswer::Answered, 3},
        {"a late 85 of the test before, then its own", {{}, {85, 85}}, LinkAnswer::Answered, 2},
        {"another byte", {{84}}, LinkAnswer::Busy, 1},
        {"88 after a silent test", {{}, {88}}, LinkAnswer::Busy, 2},
        // A programming in progress acknowledges each byte of the test.
        {"an 85 for every byte of the test", {{85, 85, 85}}, LinkAnswer::Busy, 1},
        {"85, then a key pressed", {{85, 49}}, LinkAnswer::Busy, 1},
        {"more late 85s than tests before", {{}, {85, 85, 85}}, LinkAnswer::Busy, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        CountingPump pump;
        std::size_t tests = 0;
        link.onWrite = [&](std::uint8_t) {
            if (link.written.size() % 3 == 0 && tests < c.answers.size()) {
                const Bytes &answer = c.answers[tests++];
                link.waiting.insert(link.waiting.end(), answer.begin(), answer.end());
            }
        };
        const LinkTested tested = Test2Way(link, pump);
        EXPECT_EQ(tested.answer, c.answer);
        EXPECT_EQ(tested.written, c.written);
        EXPECT_EQ(link.written.size(), 3u * c.written);
    }
}

TEST(Test2Way, AnAnswerIsTakenAfterAQuietLookAtTheLine)
{
    FakeLink link;
    CountingPump pump;
    link.feed({85});
    EXPECT_EQ(Test2Way(link, pump).answer, LinkAnswer::Answered);
    EXPECT_EQ(link.written, (std::vector<std::uint8_t>{254, 0, 0}));
    EXPECT_EQ(link.reads, 1);
    // Its own pass before GetData, GetData's first poll, then the look.
    EXPECT_EQ(pump.now(), Moment{2 * kPollInterval + kQuietLineWait});
}

// A silent controller: each test spends GetData's budget, and the one that
// ends past the deadline is the last.
TEST(Test2Way, GivesUpWhenATestEndsPastTheDeadline)
{
    FakeLink link;
    CountingPump pump;
    // Just after two tests, each its own pass and GetData's budget.
    const Moment giveUpAt = pump.now() + 2 * (kPollInterval + kGetDataWait) + kPollInterval;
    const LinkTested tested = Test2Way(link, pump, giveUpAt);
    EXPECT_EQ(tested.answer, LinkAnswer::Silent);
    EXPECT_EQ(tested.written, 3);
    EXPECT_EQ(link.written.size(), 9u);
    EXPECT_GE(pump.now(), giveUpAt);

    link.feed({85});
    EXPECT_EQ(Test2Way(link, pump, pump.now()).answer, LinkAnswer::Answered);
}

} // namespace
} // namespace vantrel
