#include "commands.h"
#include "fake_link.h"
#include "line_settling.h"
#include "polled_read.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test_support::CountingPump;
using test_support::FakeLink;

// The configuration program's read, and the read of a byte that its link
// test and transactions make with budgets of their own.
std::optional<std::int16_t> getData(SerialLink &link, EventPump &pump)
{
    return GetData(link, pump);
}

template <int polls>
std::optional<std::int16_t> pollForByteIn(SerialLink &link, EventPump &pump)
{
    if (const std::optional<std::uint8_t> byte = pollForByte(link, pump, polls))
        return *byte;
    return std::nullopt;
}

struct ReadCase {
    const char *name;
    std::optional<std::int16_t> (*read)(SerialLink &, EventPump &);
    int polls;
    std::optional<std::int16_t> timeoutValue;
};

class PolledRead : public ::testing::TestWithParam<ReadCase> {
protected:
    std::optional<std::int16_t> read() { return GetParam().read(link, pump); }
    FakeLink link;
    CountingPump pump;
};

TEST_P(PolledRead, SilentLineSpendsTheWholeBudgetAndGivesTheTimeoutValue)
{
    EXPECT_EQ(read(), GetParam().timeoutValue);
    EXPECT_EQ(pump.passes, GetParam().polls);
    EXPECT_EQ(link.countLooks, GetParam().polls);
    EXPECT_EQ(link.reads, 0);
    // Every empty poll but the last sleeps; after the last there is no look left.
    EXPECT_EQ(pump.sleeps, GetParam().polls - 1);
}

// The real pump sleeps through many polls at once when nothing comes; the
// budget stays the same number of polls.
TEST_P(PolledRead, SleepsStandingForManyPollsSpendTheSameBudget)
{
    for (int pollsPerSleep : {7, 1000, 20000}) {
        SCOPED_TRACE(pollsPerSleep);
        pump.passLength = pollsPerSleep * kPollInterval;
        pump.sleeps = 0;
        pump.passes = 0;
        EXPECT_EQ(read(), GetParam().timeoutValue);
        const int polls = GetParam().polls;
        EXPECT_EQ(pump.sleeps, (polls - 1 + pollsPerSleep - 1) / pollsPerSleep);
        EXPECT_EQ(pump.passes, pump.sleeps + 1);
    }
}

TEST_P(PolledRead, ByteArrivingByTheLastLookIsGivenOneLaterIsNot)
{
    const int last = GetParam().polls;
    pump.onPass = [&](int pass) {
        if (pass == last)
            link.feed({42});
    };
    EXPECT_EQ(read(), 42);
    EXPECT_EQ(pump.passes, last);

    pump.passes = 0;
    pump.onPass = [&](int) {};
    // Arrives only after the budget is spent: stays waiting for the next read.
    EXPECT_EQ(read(), GetParam().timeoutValue);
    link.feed({43});
    EXPECT_EQ(read(), 43);
}

TEST_P(PolledRead, ByteWaitingOnEntryStillCostsOneEventPass)
{
    link.feed({7});
    EXPECT_EQ(read(), 7);
    EXPECT_EQ(pump.passes, 1);
    EXPECT_EQ(link.countLooks, 1);
    EXPECT_EQ(pump.sleeps, 0);
}

TEST_P(PolledRead, BytesComeOutInOrderAndEveryValueIsData)
{
    link.feed({0, 255, 88});
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(read(), 255);
    EXPECT_EQ(read(), 88);  // for GetData the same as its time-out
    EXPECT_TRUE(link.waiting.empty());
}

TEST_P(PolledRead, HandlerInsideAPollTakesBytesWithReadsOfItsOwn)
{
    link.feed({1, 2});
    std::vector<std::optional<std::int16_t>> nested;
    pump.onPass = [&](int pass) {
        if (pass == 1) {
            nested.push_back(read());
            nested.push_back(read());
        }
    };
    // The outer read finds only what the handler left: nothing, so it times out.
    EXPECT_EQ(read(), GetParam().timeoutValue);
    EXPECT_EQ(nested, (std::vector<std::optional<std::int16_t>>{1, 2}));

    link.feed({1, 2, 3});
    pump.passes = 0;
    nested.clear();
    EXPECT_EQ(read(), 3);
    EXPECT_EQ(nested, (std::vector<std::optional<std::int16_t>>{1, 2}));
}

TEST_P(PolledRead, StopRecordedInsideAPollEndsTheReadAtOnce)
{
    pump.onPass = [&](int pass) {
        if (pass == 3)
            pump.stop(std::make_exception_ptr(WindowClosed{}));
    };
    EXPECT_THROW(read(), WindowClosed);
    EXPECT_EQ(pump.passes, 3);
    EXPECT_EQ(link.countLooks, 2);
}

INSTANTIATE_TEST_SUITE_P(Reads, PolledRead,
                         ::testing::Values(ReadCase{"GetData", getData, 10000, 88},
                                           ReadCase{"PollForByte", pollForByteIn<99>, 99, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the sweep and the transactions wait for after a time-out: a quiet
// span with nothing, however long each pass stands for, that a byte starts
// again.
TEST(SettleLine, EndsAfterItsQuietSpanAndAByteStartsItAgain)
{
    const Settling settling{.quietFor = 99 * kPollInterval, .atMost = 1000 * kPollInterval};
    for (int pollsPerPass : {1, 10, 30}) {
        SCOPED_TRACE(pollsPerPass);
        FakeLink link;
        CountingPump pump;
        pump.passLength = pollsPerPass * kPollInterval;
        link.feed({1, 2});
        std::optional<Moment> fedAt;
        pump.onPass = [&](int) {
            if (pump.now() >= Moment{50 * kPollInterval} && !fedAt) {
                fedAt = pump.now();
                link.feed({3});
            }
        };
        const Settled settled = settleLine(link, pump, settling);
        EXPECT_TRUE(link.waiting.empty());
        EXPECT_TRUE(settled.quiet);
        EXPECT_EQ(settled.firstByteAt, Moment{});
        EXPECT_EQ(settled.lastByteAt, fedAt);
        EXPECT_EQ(settled.dropped, 3);  // of both drops
        const std::chrono::nanoseconds quietFor = pump.now() - *fedAt;
        EXPECT_GE(quietFor, settling.quietFor);
        EXPECT_LT(quietFor, settling.quietFor + pump.passLength);
    }
    FakeLink busy;
    CountingPump pump;
    pump.onPass = [&](int) { busy.feed({0x31}); };
    EXPECT_FALSE(settleLine(busy, pump, settling).quiet);
    EXPECT_EQ(pump.passes, 1000);  // a line that never goes quiet is given up on
}

// A reply owed is watched for to its moment even on a quiet line, and the
// limit counts from that moment.
TEST(SettleLine, WatchesUntilItsMomentQuietOrNot)
{
    FakeLink link;
    CountingPump pump;
    const Settled quiet = settleLine(link, pump, {.quietFor = 10 * kPollInterval,
                                                  .watchUntil = Moment{300 * kPollInterval},
                                                  .atMost = 40 * kPollInterval});
    EXPECT_TRUE(quiet.quiet);
    EXPECT_FALSE(quiet.firstByteAt);
    EXPECT_EQ(pump.now(), Moment{300 * kPollInterval});

    pump.onPass = [&](int) { link.feed({7}); };
    const Moment start = pump.now();
    EXPECT_FALSE(settleLine(link, pump, {.quietFor = 10 * kPollInterval, .watchUntil = start + 100 * kPollInterval,
                                         .atMost = 40 * kPollInterval})
                     .quiet);
    EXPECT_EQ(pump.now() - start, 140 * kPollInterval);
}

// A controller that stopped answering is waited for until its bytes come,
// then the line until it is quiet; never past the moment. What it drops is
// counted.
TEST(SettleLine, UntilBytesComeEndsAtTheQuietAfterThem)
{
    FakeLink link;
    CountingPump pump;
    pump.onPass = [&](int pass) {
        if (pass == 50)
            link.feed({9, 9});
    };
    const Settling settling{.quietFor = 10 * kPollInterval, .watchUntil = Moment{1000 * kPollInterval},
                            .untilBytesCome = true, .atMost = 40 * kPollInterval};
    const Settled settled = settleLine(link, pump, settling);
    EXPECT_EQ(settled.firstByteAt, Moment{50 * kPollInterval});
    EXPECT_EQ(settled.dropped, 2);
    EXPECT_TRUE(settled.quiet);
    EXPECT_EQ(pump.now(), Moment{60 * kPollInterval});

    pump.onPass = nullptr;
    const Moment start = pump.now();
    EXPECT_FALSE(settleLine(link, pump, {.quietFor = 10 * kPollInterval, .watchUntil = start + 100 * kPollInterval,
                                         .untilBytesCome = true, .atMost = 40 * kPollInterval})
                     .firstByteAt);
    EXPECT_EQ(pump.now() - start, 100 * kPollInterval);
}

// A test whose code reads a byte that never came must fail, not read past the queue.
TEST(FakeLinkRead, WithNothingWaitingFailsTheTestAndGivesZero)
{
    FakeLink link;
    std::uint8_t byte = 1;
    EXPECT_NONFATAL_FAILURE(byte = link.readByte(), "readByte with no byte waiting");
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(link.reads, 0);
}

} // namespace
} // namespace vantrel
