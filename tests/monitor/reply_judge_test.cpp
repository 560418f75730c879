#include "reply_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace vantrel::monitor {
namespace {

using namespace std::chrono_literals;

// A moment `ms` milliseconds into the sweep.
Moment at(double ms)
{
    return Moment{std::chrono::round<nanoseconds>(std::chrono::duration<double, std::milli>(ms))};
}

// A look of 0.01 ms that counted `arrived` bytes.
LineLook look(double ms, int arrived)
{
    return {at(ms), arrived, at(ms + 0.01)};
}

// The rule by which a reply is taken for its request's: where its first byte
// came, as told by looks at the line with the clock read around each. The
// earliest moment a reply could come is 10 ms.
struct ArrivalCase {
    const char *name;
    std::vector<LineLook> looks;
    FirstByte first;
};

class FirstByteArrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(FirstByteArrival, IsProvenOnlyByAnEmptyLookAtOrAfterTheEarliestMoment)
{
    EXPECT_EQ(whenFirstByteCame(at(10), GetParam().looks), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, FirstByteArrival,
    ::testing::Values(
        ArrivalCase{"NoneByTheLastLook", {look(9, 0), look(10, 0), look(30, 0)}, FirstByte::None},
        ArrivalCase{"ThereAtALookEndingBeforeTheMoment", {look(9, 0), look(9.5, 1)}, FirstByte::BeforeEarliestReply},
        ArrivalCase{"ThereAtALookEndingAtTheMoment", {look(9, 0), {at(9.9), 1, at(10)}}, FirstByte::BeforeEarliestReply},
        ArrivalCase{"EmptyLookAtTheMomentThenThere", {look(9, 0), look(10, 0), look(10.5, 2)},
                    FirstByte::AfterEarliestReply},
        ArrivalCase{"EmptyLookLongAfterTheMomentThenThere", {look(9, 0), look(15, 0), look(15.5, 1)},
                    FirstByte::AfterEarliestReply},
        // The look meant for the moment came late, as on a busy PC, and found the bytes.
        ArrivalCase{"LateLookFindsIt", {look(9, 0), look(12, 2)}, FirstByte::Unproven},
        ArrivalCase{"EmptyLookBeganBeforeTheMoment", {look(9, 0), {at(9.9), 0, at(10.1)}, look(10.5, 1)},
                    FirstByte::Unproven},
        ArrivalCase{"ThereAtALookAroundTheMoment", {look(9, 0), {at(9.9), 1, at(10.1)}}, FirstByte::Unproven},
        ArrivalCase{"ThereAtTheFirstLook", {look(10.5, 2)}, FirstByte::Unproven}),
    [](const auto &info) { return std::string(info.param.name); });

// What the judge learns, each a value of its own.

TEST(ShortestTurnaround, KeepsTheShortestLessWhatALookMayBeLate)
{
    ShortestTurnaround turnaround;
    EXPECT_EQ(turnaround.sure(), 0ns) << "unknown, a reply may come at once";
    turnaround.learn(3ms);
    turnaround.learn(2ms);
    turnaround.learn(4ms);
    EXPECT_EQ(turnaround.sure(), 2ms - kLookLateBy);
    turnaround.learn(100us);
    EXPECT_EQ(turnaround.sure(), 0ns) << "never less than none";
}

struct ReplyTimeCase {
    const char *name;
    std::vector<nanoseconds> learned;
    int forgotten;  // whole replies after them
    nanoseconds wait;
    nanoseconds quietAfterReply;
    nanoseconds quietAfterNoReply;
};

class ReplyTimes : public ::testing::TestWithParam<ReplyTimeCase> {};

TEST_P(ReplyTimes, StretchTheWaitsWithAQuarterToSpareWithinTheirBounds)
{
    ReplyTime time;
    for (nanoseconds took : GetParam().learned)
        time.learn(took);
    for (int i = 0; i < GetParam().forgotten; ++i)
        time.forgetSome();
    EXPECT_EQ(time.wait(), GetParam().wait);
    EXPECT_EQ(time.quietAfter(false), GetParam().quietAfterReply);
    EXPECT_EQ(time.quietAfter(true), GetParam().quietAfterNoReply);
}

INSTANTIATE_TEST_SUITE_P(
    Learned, ReplyTimes,
    ::testing::Values(
        ReplyTimeCase{"NoneYet", {}, 0, kReplyWaitAtLeast, kMonitorQuietAfterNoReply, kMonitorQuietAfterNoReply},
        ReplyTimeCase{"FastReplies", {3ms, 4ms}, 0, kReplyWaitAtLeast, 5ms, kMonitorQuietAfterNoReply},
        ReplyTimeCase{"SlowReplies", {40ms, 20ms}, 0, 50ms, 50ms, 50ms},
        ReplyTimeCase{"NoLongerThanTheLongestWait", {140ms}, 0, kReplyWaitAtMost, kReplyWaitAtMost, kReplyWaitAtMost},
        ReplyTimeCase{"ASlowOneForgottenByAHundredthAReply", {40ms}, 2, 49005us, 49005us, 49005us},
        ReplyTimeCase{"AStallTeachesNothing", {3ms, 1200ms}, 0, kReplyWaitAtLeast, 3750us, kMonitorQuietAfterNoReply}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Holding, IsHowMuchLongerThanTheQuickestRepliesTook)
{
    Holding holding;
    EXPECT_EQ(holding.spread(), 0ns);
    holding.learn(3ms);
    EXPECT_EQ(holding.spread(), 0ns) << "one reply shows no holding";
    holding.learn(5ms);
    EXPECT_EQ(holding.spread(), 2ms);
    holding.learn(2ms);
    holding.learn(2ms);
    EXPECT_EQ(holding.spread(), 2900500ns) << "a long one forgotten by a hundredth a reply";
}

TEST(OwedReplies, AreCappedAndLapseAfterTheLongestWait)
{
    OwedReplies owed;
    for (int i = 0; i < 20; ++i)
        owed.owe(at(i));
    EXPECT_EQ(owed.count(), kRepliesOwedAtMost) << "no more than a receive queue holds";
    owed.lapse(at(8) + kReplyWaitAtMost + 1ns);
    EXPECT_EQ(owed.count(), 11U) << "the oldest, now waited for longer than the longest wait, is given up";
    owed.payOldest();
    EXPECT_EQ(owed.count(), 10U);
    owed.lapse(at(100) + kReplyWaitAtMost);
    EXPECT_FALSE(owed.any());
}

TEST(Lately, MeansWithinTheLastFourSeconds)
{
    Lately heard;
    EXPECT_FALSE(heard.at(at(0)));
    heard.seen(at(1000));
    EXPECT_TRUE(heard.at(at(1000) + kHeardLately - 1ns));
    EXPECT_FALSE(heard.at(at(1000) + kHeardLately));
}

// Exchanges one after the other, each handed over at a moment of its own and
// seen through its looks; what each proves, with the settlings before it, and
// how it is judged. The first reading of a module is proven by a quiet line
// before the next request. The
// controller turns a request around in 1.8 ms: its reply's first byte is at
// the PC 3.36 ms after the hand-over, the second 0.26 ms later.
constexpr double kByte = 0.2604;
constexpr double kFirstByte = 1.5625 + 1.8;

struct Step {
    double handedOver;
    std::vector<LineLook> looks;  // in ms after the hand-over
    std::vector<std::uint8_t> bytes;
    Verdict verdict;
    std::vector<ProvenReading> proven;
};

// A reply on time, seen by a look at its earliest moment and one after each byte.
Step onTime(double handedOver, std::uint8_t low, std::uint8_t high, std::vector<ProvenReading> proven)
{
    return {handedOver,
            {look(0.05, 0), look(1.6, 0), look(kFirstByte + 0.02, 1), look(kFirstByte + kByte + 0.02, 2)},
            {low, high},
            Verdict::InStep,
            std::move(proven)};
}

struct ChainCase {
    const char *name;
    std::vector<Step> steps;
};

class Exchanges : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Exchanges, ProveOnlyTheModulesOwnReadings)
{
    ReplyJudge judge;
    int channel = 0;
    for (const Step &step : GetParam().steps) {
        SCOPED_TRACE("exchange handed over at " + std::to_string(step.handedOver) + " ms");
        // The line stays quiet through every settling asked for.
        std::vector<ProvenReading> proven;
        while (judge.settlingBeforeRequest(at(step.handedOver)))
            std::ranges::copy(judge.settled({.quiet = true}, at(step.handedOver)), std::back_inserter(proven));
        Exchange exchange{.channel = channel++, .window = judge.windowFor(at(step.handedOver))};
        for (LineLook seen : step.looks) {
            seen.before += at(step.handedOver).time_since_epoch();
            seen.after += at(step.handedOver).time_since_epoch();
            exchange.looks.push_back(seen);
        }
        exchange.bytes = step.bytes;
        const ReplyJudge::Judgement judgement = judge.judge(exchange);
        std::ranges::copy(judgement.proven, std::back_inserter(proven));
        EXPECT_EQ(judgement.verdict, step.verdict);
        EXPECT_EQ(proven, step.proven);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, Exchanges,
    ::testing::Values(
        // Each reading waits until the reply after it came whole and the line
        // showed that reply ended there.
        ChainCase{"InStep",
                  {onTime(0, 1, 1, {}), onTime(10, 2, 2, {{0, 257}}), onTime(20, 3, 3, {}),
                   onTime(30, 4, 4, {{1, 514}})}},
        ChainCase{"NothingAfterItProvesAll",
                  {onTime(0, 1, 1, {}), onTime(10, 2, 2, {{0, 257}}),
                   {20, {look(0.05, 0), look(1.6, 0), look(20, 0)}, {}, Verdict::NoReply, {{1, 514}}}}},
        // Channel 1's reply, 7 and 9, has its low byte sent twice, and the
        // line holds its high byte back until just before channel 2's reply,
        // 3 and 3, comes: each exchange sees two bytes after its earliest
        // moment. Only channel 2's high byte, early in the next exchange,
        // shows it; neither reading made of the wrong bytes is shown.
        ChainCase{"DoubledByteHeldBack",
                  {onTime(0, 1, 1, {}),
                   {10, {look(0.05, 0), look(1.6, 0), look(kFirstByte + 0.02, 2)}, {7, 7}, Verdict::InStep,
                    {{0, 257}}},
                   {20, {look(0.05, 0), look(1.6, 0), look(kFirstByte - 0.1, 1), look(kFirstByte + 0.02, 2)}, {9, 3},
                    Verdict::InStep, {}},
                   {30, {look(0.05, 1), look(1.6, 1), look(kFirstByte + kByte + 0.02, 3)}, {3, 4, 4}, Verdict::Early,
                    {}}}},
        // A reply cut after its first byte, and an unasked byte 16 ms later
        // (a key programmed to send 13): the look for the second byte finds
        // none as long after the first as a reply's comes.
        ChainCase{"CutReplyAndAnUnaskedByteLater",
                  {onTime(0, 1, 1, {}),
                   {10,
                    {look(0.05, 0), look(1.6, 0), look(kFirstByte + 0.02, 1), look(kFirstByte + 0.8, 1),
                     look(kFirstByte + 16, 2)},
                    {5, 13},
                    Verdict::NotWhole,
                    {{0, 257}}}}},
        // The look meant for the earliest moment comes a millisecond late, as
        // on a busy PC, yet before the reply: with the line in step and
        // nothing owed, any turn-around is the controller's own.
        ChainCase{"LookAMillisecondLateOnABusyPc",
                  {onTime(0, 1, 1, {}), onTime(10, 2, 2, {{0, 257}}),
                   {20, {look(0.05, 0), look(2.6, 0), look(kFirstByte + kByte + 0.5, 2)}, {3, 3}, Verdict::InStep,
                    {}}}},
        ChainCase{"TooLateALookIsNoProof",
                  {onTime(0, 1, 1, {}), onTime(10, 2, 2, {{0, 257}}),
                   {20, {look(0.05, 0), look(kFirstByte + kByte + 0.5, 2)}, {3, 3}, Verdict::Ambiguous, {}}}},
        ChainCase{"TwoBytesThatAreNoReading",
                  {onTime(0, 1, 1, {}), onTime(10, 2, 2, {{0, 257}}),
                   {20, {look(0.05, 0), look(1.6, 0), look(kFirstByte + kByte + 0.02, 2)}, {0, 16},
                    Verdict::OutOfRange, {}}}},
        // A reply that did not come may come late, whole, in the next
        // exchange's turn: it cannot be told from that one's own.
        ChainCase{"AReplyOwed",
                  {onTime(0, 1, 1, {}),
                   {10, {look(0.05, 0), look(1.6, 0), look(20, 0)}, {}, Verdict::NoReply, {{0, 257}}},
                   {40, {look(0.05, 0), look(1.6, 0), look(kFirstByte + kByte + 0.02, 2)}, {2, 2},
                    Verdict::Ambiguous, {}}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A controller that answers in turn and has stopped, for a reply 1.2 s late:
// after the channel and the same channel again get nothing, no request goes
// out until its bytes come, since each would only queue behind; then the
// reply after them that may be one owed is dropped, and with lone keypad
// bytes on the line, no more is owed than before it.
TEST(AStalledController, IsWaitedOutAndThenServedAgain)
{
    ReplyJudge judge;
    const auto exchange = [&](double handedOver, std::vector<LineLook> looks, std::vector<std::uint8_t> bytes) {
        Exchange e{.channel = 9, .window = judge.windowFor(at(handedOver)), .looks = std::move(looks),
                   .bytes = std::move(bytes)};
        for (LineLook &seen : e.looks) {
            seen.before += at(handedOver).time_since_epoch();
            seen.after += at(handedOver).time_since_epoch();
        }
        return judge.judge(e).verdict;
    };
    const auto settle = [&](double ms, Drained drained) {
        std::optional<Settling> settling = judge.settlingBeforeRequest(at(ms));
        EXPECT_TRUE(settling);
        judge.settled(drained, at(ms));
        return settling.value_or(Settling{});
    };
    EXPECT_EQ(exchange(0, {look(0.05, 0), look(1.6, 0), look(kFirstByte + kByte + 0.02, 2)}, {1, 1}), Verdict::InStep);
    judge.settlingBeforeRequest(at(10));
    judge.settled({.quiet = true}, at(30));

    EXPECT_EQ(exchange(40, {look(0.05, 0), look(1.6, 0), look(20, 0)}, {}), Verdict::NoReply);
    EXPECT_FALSE(judge.waitsOutAStall(at(61)));
    const Settling watch = settle(61, {.quiet = true});
    EXPECT_FALSE(watch.untilBytesCome);
    EXPECT_EQ(watch.watchUntil, at(40) + kReplyWaitAtMost) << "the reply owed is watched for";

    EXPECT_EQ(exchange(200, {look(0.05, 0), look(1.6, 0), look(20, 0)}, {}), Verdict::NoReply);
    EXPECT_TRUE(judge.waitsOutAStall(at(221)));
    const Settling stall = settle(221, {.firstByteAt = at(1240), .lastByteAt = at(1241), .bytes = 4, .quiet = true});
    EXPECT_TRUE(stall.untilBytesCome);
    EXPECT_EQ(stall.watchUntil, look(kFirstByte + kByte + 0.02, 2).after + kHeardLately)
        << "while it may still answer";

    EXPECT_EQ(exchange(1260, {look(0.05, 0), look(1.6, 0), look(kFirstByte + kByte + 0.02, 2)}, {9, 9}),
              Verdict::Ambiguous)
        << "two were owed, and one reply came in the stall";
    settle(1270, {.firstByteAt = at(1300), .lastByteAt = at(1400), .bytes = 3, .quiet = true});
    EXPECT_FALSE(judge.settlingBeforeRequest(at(1420)));
    EXPECT_EQ(exchange(1420, {look(0.05, 0), look(1.6, 0), look(kFirstByte + kByte + 0.02, 2)}, {9, 9}),
              Verdict::InStep);
}

} // namespace
} // namespace vantrel::monitor
