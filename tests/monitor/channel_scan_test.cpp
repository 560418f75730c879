#include "channel_scan.h"
#include "fake_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel::monitor {
namespace {

using namespace std::chrono_literals;
using test_support::CountingPump;
using test_support::FakeLink;

class RecordingView : public ScanView {
public:
    explicit RecordingView(const FakeLink &link) : m_link(link) {}

    void makeVisible() override
    {
        ++shown;
        portOpenWhenShown = m_link.openedPort.has_value();
    }
    bool portAChosen() const override
    {
        ++choiceLooks;
        return portA;
    }
    int deviceChosen() const override { return device; }
    void showReading(int channel, int reading) override { readings.emplace_back(channel, reading); }
    void showModuleReading(const ChannelAddress &where, int reading) override
    {
        modulesShown.push_back(where.module);
        ScanView::showModuleReading(where, reading);
    }
    void showReadingOld(int channel) override { old.push_back(channel); }
    void showSampleCount(std::int64_t count) override { counts.push_back(count); }

    bool portA = true;
    int device = 0;
    int shown = 0;
    bool portOpenWhenShown = false;
    mutable int choiceLooks = 0;
    std::vector<std::pair<int, int>> readings;
    std::vector<Module> modulesShown;  // of each reading
    std::vector<int> old;
    std::vector<std::int64_t> counts;

private:
    const FakeLink &m_link;
};

// Bytes that reach the PC at the `atPass`-th event pass after their request
// was written (1: at once; 100: the first poll of the second read, once the
// first read has spent its 99).
struct Arrival {
    int atPass;
    std::vector<std::uint8_t> bytes;
};
// What the controller answers to one request.
using Reply = std::vector<Arrival>;

constexpr int kRequestBytes = 5;
constexpr int kSecondReadStarts = 100;
// The window is closed this many passes after the request nobody answers:
// longer than the longest wait for a reply, so that the reading before is
// proven by its silence.
constexpr int kUnansweredPasses = 1000;
// Each event pass stands for one of these on the sweep's clock: about what an
// empty poll waits, and a binary fraction of a second so that sums stay exact.
using Passes = std::chrono::duration<std::int64_t, std::ratio<1, 8192>>;
// The test's clock, which holds passes and whole milliseconds exactly.
using TestTime = std::common_type_t<Passes, std::chrono::milliseconds>;
// A pass at which a reply can be here: the request's five bytes take 1.3 ms
// to reach the controller, and the reply's first byte 0.26 ms to come back.
constexpr int kReplyPass = 14;

constexpr int passesOf(std::chrono::microseconds time)
{
    return static_cast<int>(std::chrono::duration_cast<Passes>(time).count());
}

Reply onTime(std::vector<std::uint8_t> bytes)
{
    return {{kReplyPass, std::move(bytes)}};
}

// What the controller answers to request `index` (counted from 0), which asks
// for `channel`. It answers in order: no byte of a reply comes before the
// last byte of the reply before it.
using Controller = std::function<Reply(std::size_t index, int channel)>;

// Runs the sweep against a scripted controller. The requests after the last
// scripted one get no answer, and the window is closed a while after the
// first of them.
class Sweep : public ::testing::Test {
protected:
    Sweep()
    {
        link.onWrite = [this](std::uint8_t) {
            if (link.written.size() % kRequestBytes == 0) {
                requestPasses.push_back(pump.passes);
                answer(requestsWritten() - 1, link.written.back());
            }
        };
        pump.onPass = [this](int pass) {
            for (auto due = m_arrivals.begin(); due != m_arrivals.end() && due->first <= pass;) {
                link.waiting.insert(link.waiting.end(), due->second.begin(), due->second.end());
                due = m_arrivals.erase(due);
            }
            if (onPass)
                onPass(pass);
            if (pass == m_closeAtPass)
                pump.stop(std::make_exception_ptr(WindowClosed{}));
        };
        pump.clock = [this] { return Moment{std::chrono::round<std::chrono::nanoseconds>(now())}; };
    }

    // How the controller answers the first `requests` requests.
    void script(std::size_t requests, Controller controller)
    {
        m_requests = requests;
        m_controller = std::move(controller);
    }
    void sweep(std::size_t requests, Controller controller)
    {
        script(requests, std::move(controller));
        EXPECT_THROW(scan.run(), WindowClosed);
    }
    void sweep(std::vector<Reply> script)
    {
        const std::size_t requests = script.size();
        sweep(requests, [script = std::move(script)](std::size_t index, int) { return script[index]; });
    }

    // The bytes of request `index`, counted from 0.
    std::vector<std::uint8_t> request(std::size_t index) const
    {
        auto begin = link.written.begin() + static_cast<std::ptrdiff_t>(index * kRequestBytes);
        return {begin, begin + kRequestBytes};
    }
    std::size_t requestsWritten() const { return link.written.size() / kRequestBytes; }

    // The sweep's clock, the pump's: the passes so far; or, where a test gives each
    // request a time (the first for the start, before any request), that
    // time from the request's writing on, and the passes since.
    TestTime now()
    {
        if (requestTimes.empty())
            return Passes{pump.passes};
        if (requestsWritten() != m_requestsSeen) {
            m_requestsSeen = requestsWritten();
            m_requestPass = pump.passes;
        }
        const std::chrono::milliseconds base = requestTimes[std::min(m_requestsSeen, requestTimes.size() - 1)];
        return base + Passes{pump.passes - m_requestPass};
    }

    FakeLink link;
    CountingPump pump;
    RecordingView view{link};
    std::vector<std::chrono::milliseconds> requestTimes;
    std::vector<int> requestPasses;  // the pass at which each request was written
    ChannelScan scan{link, pump, view};
    std::function<void(int pass)> onPass;

private:
    void answer(std::size_t index, int channel)
    {
        if (index >= m_requests) {  // asked again, it stays unanswered
            if (index == m_requests)
                m_closeAtPass = pump.passes + kUnansweredPasses;
            return;
        }
        for (const Arrival &arrival : m_controller(index, channel)) {
            m_lastArrivalPass = std::max(pump.passes + arrival.atPass, m_lastArrivalPass);
            m_arrivals.emplace(m_lastArrivalPass, arrival.bytes);
        }
    }

    std::size_t m_requests = 0;
    Controller m_controller;
    std::multimap<int, std::vector<std::uint8_t>> m_arrivals;  // by the pass they are due
    int m_lastArrivalPass = 0;
    std::size_t m_requestsSeen = 0;
    int m_requestPass = 0;
    int m_closeAtPass = -1;
};

TEST_F(Sweep, OpensPortOneThenShowsTheWindowThenRequests)
{
    sweep({});
    EXPECT_EQ(link.openedPort, 1);
    EXPECT_EQ(view.shown, 1);
    EXPECT_TRUE(view.portOpenWhenShown);
    EXPECT_EQ(request(0), (std::vector<std::uint8_t>{254, 6, 13, 0, 0}));
}

TEST_F(Sweep, RequestsEveryChannelInTurnAndStartsAgainAtOnce)
{
    constexpr std::size_t kAnswered = kChannelCount + 3;
    sweep(std::vector<Reply>(kAnswered, onTime({1, 0})));
    ASSERT_GT(requestsWritten(), kAnswered);
    for (std::size_t i = 0; i <= kAnswered; ++i)
        EXPECT_EQ(request(i), (std::vector<std::uint8_t>{254, 6, 13, 0, static_cast<std::uint8_t>(i % kChannelCount)}))
            << "request " << i;
    // Once the first reading has been proven by a quiet line, each reply is
    // read as it comes, and nothing else waits between the rounds.
    for (std::size_t i = 2; i <= kAnswered; ++i)
        EXPECT_EQ(requestPasses[i] - requestPasses[i - 1], kReplyPass) << "request " << i;
    EXPECT_EQ(view.readings.size(), kAnswered);
}

TEST_F(Sweep, ChoiceChangedDuringAReadTakesEffectWithTheNextRequest)
{
    onPass = [this](int) {
        if (requestsWritten() == 8) {  // while channel 7 is read
            view.portA = false;
            view.device = 2;
        }
    };
    sweep(std::vector<Reply>(9, onTime({1, 0})));
    EXPECT_EQ(request(7), (std::vector<std::uint8_t>{254, 6, 13, 0, 7}));
    EXPECT_EQ(request(8), (std::vector<std::uint8_t>{254, 6, 14, 2, 8}));
    EXPECT_EQ(request(9), (std::vector<std::uint8_t>{254, 6, 14, 2, 9}));
    EXPECT_EQ(view.choiceLooks, static_cast<int>(requestsWritten()));
}

// A reading is proven only after the exchanges that follow it, which may be
// of another module by then: each comes with the module it was asked of.
TEST_F(Sweep, EachReadingComesWithTheModuleItWasAskedOf)
{
    onPass = [this](int) {
        if (requestsWritten() == 8) {
            view.portA = false;
            view.device = 2;
        }
    };
    std::vector<Reply> replies;
    for (std::uint8_t request = 0; request < 12; ++request)
        replies.push_back(onTime({request, 0}));  // each reading tells its request
    sweep(replies);
    ASSERT_EQ(view.modulesShown.size(), view.readings.size());
    ASSERT_FALSE(view.readings.empty());
    for (std::size_t shown = 0; shown < view.readings.size(); ++shown) {
        const Module asked = view.readings[shown].second < 8 ? Module{'A', 0} : Module{'B', 2};
        EXPECT_EQ(view.modulesShown[shown], asked) << "the reading of request " << view.readings[shown].second;
    }
}

TEST_F(Sweep, PeriodClosesAtTheFirstRequestMoreThanASecondAfterItsStart)
{
    // Start at 10; the period closing with the request of 11.5 starts again
    // then, so the request of 12.5 ends exactly one second later and does not
    // close it.
    requestTimes = {10s, 10500ms, 11500ms, 12s, 12500ms, 12750ms, 13s};
    sweep(std::vector<Reply>(5, onTime({1, 0})));
    EXPECT_EQ(view.counts, (std::vector<std::int64_t>{2, 3}));
}

struct ReadingCase {
    const char *name;
    Reply reply;
    std::optional<int> shown;
};

class Reading : public Sweep, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(Reading, IsCountedAndShownOnlyWhenWholeAndInRange)
{
    // The first request already ends the first period, so its count shows.
    requestTimes = {0s, 2s};
    sweep({GetParam().reply});
    if (GetParam().shown) {
        EXPECT_EQ(view.readings, (std::vector<std::pair<int, int>>{{0, *GetParam().shown}}));
    } else {
        EXPECT_TRUE(view.readings.empty());
    }
    EXPECT_EQ(view.counts.front(), 1);
}

// A reply that is not whole makes no reading: a first byte late by one read
// and a second 16 would make 4095 of nothing the module said.
INSTANTIATE_TEST_SUITE_P(
    Replies, Reading,
    ::testing::Values(ReadingCase{"FullScale", onTime({255, 15}), 4095}, ReadingCase{"Zero", onTime({0, 0}), 0},
                      ReadingCase{"LowByteFirst", onTime({1, 2}), 513},
                      ReadingCase{"JustOverFullScale", onTime({0, 16}), {}},
                      ReadingCase{"AllOnesIsNotMinusOne", onTime({255, 255}), {}},
                      ReadingCase{"BothTimeOut", {}, {}}, ReadingCase{"SecondTimesOut", onTime({15}), {}},
                      ReadingCase{"FirstTimesOutThen16", {{kSecondReadStarts, {16}}}, {}},
                      // Slow, but whole within both reads' budgets and after the earliest moment.
                      ReadingCase{"WholeReplyWithinBothReads", {{kSecondReadStarts, {255, 15}}}, 4095},
                      ReadingCase{"ByteAfterTheReply", onTime({1, 2, 3}), {}},
                      // The low byte sent twice, and the high byte held by an adapter until its next hand-over.
                      ReadingCase{"DoubledLowByteThenTheRestHeld", {{kReplyPass, {5, 5}}, {kReplyPass + 400, {10}}}, {}},
                      ReadingCase{"ByteBeforeTheReply", {{kReplyPass, {49}}, {kReplyPass + 1, {1, 2}}}, {}},
                      // Here before a reply could be: the reply after it cannot be told from a late one.
                      ReadingCase{"ByteBeforeTheEarliestReply", {{kReplyPass - 3, {49}}, {kReplyPass, {1, 2}}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Every channel reads its own code, both bytes its number, so a reading made
// of bytes from two replies, or shown on the wrong row, tells at once.
std::vector<std::uint8_t> channelCode(int channel)
{
    return {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(channel)};
}

// A fault of the line or the controller: what comes of the reply to request
// `index`, given its channel's code.
struct LineFault {
    const char *name;
    std::function<Reply(std::size_t index, std::vector<std::uint8_t> code)> reply;
    std::size_t inStepFrom;  // every request from this one on shows its reading
};

class AfterALineFault : public Sweep, public ::testing::WithParamInterface<LineFault> {};

TEST_P(AfterALineFault, NoFalseReadingIsShownAndTheSweepIsBackInStep)
{
    constexpr std::size_t kRequests = 3 * kChannelCount;
    sweep(kRequests, [](std::size_t index, int channel) { return GetParam().reply(index, channelCode(channel)); });

    for (const auto &[channel, reading] : view.readings)
        EXPECT_EQ(reading, channel * 257) << "a false reading on channel " << channel;
    // The requests from the given one on, each shown in turn after the others.
    std::vector<int> channels;
    for (std::size_t index = GetParam().inStepFrom; index < kRequests; ++index)
        channels.push_back(request(index).back());
    ASSERT_GE(view.readings.size(), channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i)
        EXPECT_EQ(view.readings[view.readings.size() - channels.size() + i].first, channels[i])
            << "the reading of request " << GetParam().inStepFrom + i;
}

// Replies that reach the PC in bursts every `passes` passes from pass
// `firstBurst` on, as through an adapter that holds received bytes; the
// controller converts for `conversion` passes more than the quickest.
Reply inBursts(int passes, int requestPass, std::vector<std::uint8_t> code, int firstBurst = 0, int conversion = 0)
{
    const int ready = requestPass + kReplyPass + conversion - firstBurst;
    return {{(ready + passes - 1) / passes * passes + firstBurst - requestPass, std::move(code)}};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AfterALineFault,
    ::testing::Values(
        LineFault{"NoFault", [](std::size_t, auto code) { return onTime(code); }, 0},
        // Late by less than both reads: it costs its own reading, and its channel is asked again.
        LineFault{"ReplyLateWithinBothReads",
                  [](std::size_t index, auto code) {
                      return index == 3 ? Reply{{kSecondReadStarts + 20, code}} : onTime(code);
                  },
                  4},
        // Later than both reads: the module has answered before, so the line
        // is watched for it until the longest wait, and it is dropped there;
        // the next reply, which may have been it, is dropped too.
        LineFault{"ReplyLateBeyondBothReads",
                  [](std::size_t index, auto code) { return index == 3 ? Reply{{800, code}} : onTime(code); }, 5},
        // Later than that: it comes with the replies queued behind it, all
        // at once, and none is shown.
        LineFault{"ReplyLateBeyondTheLongestWait",
                  [](std::size_t index, auto code) { return index == 3 ? Reply{{1200, code}} : onTime(code); }, 6},
        LineFault{"FirstByteLateByARead",
                  [](std::size_t index, auto code) {
                      return index == 3 ? Reply{{kSecondReadStarts + 1, {code[0]}}, {kSecondReadStarts + 2, {code[1]}}}
                                        : onTime(code);
                  },
                  4},
        LineFault{"ReplyByteLost",
                  [](std::size_t index, auto code) { return index == 3 ? onTime({code[0]}) : onTime(code); }, 5},
        // The first exchange is held by an adapter and looks like a slow
        // controller; the next reply, sooner, teaches better.
        LineFault{"FirstReplyHeldByAnAdapter",
                  [](std::size_t index, auto code) { return index == 0 ? Reply{{130, code}} : onTime(code); }, 4},
        // A key pressed on the keypad, just before a reply and just after one;
        // after one it comes before the next reply could, which is lost with it.
        LineFault{"UnsolicitedByteBeforeAReply",
                  [](std::size_t index, auto code) {
                      return index == 3 ? Reply{{kReplyPass, {49}}, {kReplyPass + 1, code}} : onTime(code);
                  },
                  4},
        LineFault{"UnsolicitedByteAfterAReply",
                  [](std::size_t index, auto code) {
                      return index == 3 ? Reply{{kReplyPass, code}, {kReplyPass + 1, {49}}} : onTime(code);
                  },
                  6},
        // Later than the longest wait, while the controller, busy with it,
        // loses its channel's second request and the next channel's.
        LineFault{"ReplyLateBeyondTheLongestWaitTheNextTwoRequestsLost",
                  [](std::size_t index, auto code) {
                      if (index == 4 || index == 5)
                          return Reply{};
                      return index == 3 ? Reply{{1150, code}} : onTime(code);
                  },
                  7},
        // Two key codes, together out of range, come before a reply 12 ms
        // late; the controller, busy with it, loses the next request.
        LineFault{"UnsolicitedPairOutOfRangeBeforeALateReply",
                  [](std::size_t index, auto code) {
                      if (index == 4)
                          return Reply{};
                      return index == 3 ? Reply{{kReplyPass, {'1'}}, {kReplyPass + 2, {'2'}}, {kReplyPass + 100, code}}
                                        : onTime(code);
                  },
                  6},
        LineFault{"UnsolicitedBytesInTheMiddleOfAReply",
                  [](std::size_t index, auto code) {
                      return index == 3 ? Reply{{kReplyPass, {code[0], 49, 50}}, {kReplyPass + 1, {code[1]}}}
                                        : onTime(code);
                  },
                  4}),
    [](const auto &info) { return std::string(info.param.name); });

// An adapter that holds what it receives and hands it over every 16, 32 or
// 64 ms: every other request times out until the sweep has seen how long
// replies take, then each is waited for; every reading is true and every
// channel gets its readings, a reply lost on the way too.
struct BurstCase {
    const char *name;
    std::chrono::milliseconds every;
    int firstBurst;  // the pass of the adapter's first hand-over
    int conversion;  // passes more than the quickest
    std::optional<std::size_t> lost;  // the request whose reply is lost
};

class RepliesInBursts : public Sweep, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RepliesInBursts, AreAllTrueAndEveryChannelGetsThem)
{
    const int burstPasses = passesOf(GetParam().every);
    sweep(12 * kChannelCount, [&](std::size_t index, int channel) {
        if (index == GetParam().lost)
            return Reply{};
        return inBursts(burstPasses, pump.passes, channelCode(channel), GetParam().firstBurst, GetParam().conversion);
    });
    std::set<int> channelsShown;
    for (const auto &[channel, reading] : view.readings) {
        EXPECT_EQ(reading, channel * 257) << "a false reading on channel " << channel;
        channelsShown.insert(channel);
    }
    EXPECT_EQ(channelsShown.size(), static_cast<std::size_t>(kChannelCount));
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, RepliesInBursts,
    ::testing::Values(BurstCase{"Every16Ms", 16ms, 0, 0, {}}, BurstCase{"Every32Ms", 32ms, 0, 0, {}},
                      BurstCase{"Every64Ms", 64ms, 0, 0, {}},
                      BurstCase{"Every64MsAt1MsConversionOneReplyLost", 64ms, 100, passesOf(1ms), 20}),
    [](const auto &info) { return std::string(info.param.name); });

// A controller that takes each request in turn from its receive queue: it
// converts once the request has arrived and the reply before it has gone, as
// a busy board does, so that after a late reply every request is answered a
// reply late until the queue is empty. Its queue holds 12 requests; those
// that find it full are lost.
struct QueuingCase {
    const char *name;
    int conversionPasses;
    std::function<int(std::size_t index)> lateBy;  // passes before converting request `index`
};

class AQueuingController : public Sweep, public ::testing::WithParamInterface<QueuingCase> {};

TEST_P(AQueuingController, NeverHasAReadingShownOnAnotherRowAndGetsBackInStep)
{
    constexpr std::size_t kRequests = 12 * kChannelCount;
    constexpr int kRequestPasses = 11;  // the request's five bytes on the line
    constexpr int kBytePasses = 3;      // and one byte
    constexpr std::size_t kQueued = 12;
    std::deque<int> answeredAt;  // the passes at which the requests queued are answered
    sweep(kRequests, [&](std::size_t index, int channel) {
        const int arrived = pump.passes + kRequestPasses;
        while (!answeredAt.empty() && answeredAt.front() <= arrived)
            answeredAt.pop_front();
        if (answeredAt.size() == kQueued)
            return Reply{};
        const int converted = std::max(arrived, answeredAt.empty() ? 0 : answeredAt.back()) +
                              GetParam().lateBy(index) + GetParam().conversionPasses;
        answeredAt.push_back(converted + 2 * kBytePasses);
        const std::vector<std::uint8_t> code = channelCode(channel);
        return Reply{{converted + kBytePasses - pump.passes, {code[0]}},
                     {converted + 2 * kBytePasses - pump.passes, {code[1]}}};
    });

    for (const auto &[channel, reading] : view.readings)
        EXPECT_EQ(reading, channel * 257) << "a false reading on channel " << channel;
    // In step again by the last round: its requests are each shown in turn.
    ASSERT_GE(view.readings.size(), static_cast<std::size_t>(kChannelCount));
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const std::size_t index = kRequests - kChannelCount + i;
        EXPECT_EQ(view.readings[view.readings.size() - kChannelCount + i].first, request(index).back())
            << "the reading of request " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AQueuingController,
    ::testing::Values(
        QueuingCase{"Conversion1500UsOneReply30MsLate", passesOf(1500us),
                    [](std::size_t index) { return index == 5 ? passesOf(30ms) : 0; }},
        // The first reply, late, comes while the next channel is asked.
        QueuingCase{"Conversion3MsFirstReply60MsLate", passesOf(3ms),
                    [](std::size_t index) { return index == 0 ? passesOf(60ms) : 0; }},
        // Given up on after 100 ms, the reply comes in its channel's second
        // exchange; the retry's, after it, comes too soon for the next
        // channel's, whose own reply is 20 ms late.
        QueuingCase{"Conversion3MsOneReply104MsLateTheNextButOne20MsLate", passesOf(3ms),
                    [](std::size_t index) { return index == 5 ? passesOf(104ms) : index == 7 ? passesOf(20ms) : 0; }},
        // Given up on, the reply comes just after its channel's second
        // request, sooner than any reply could; that request's reply is
        // 150 ms late; later one more is given up on.
        QueuingCase{"Conversion3MsOneReplyJustAfterItsRetryTwoMoreLate", passesOf(3ms),
                    [](std::size_t index) {
                        return index == 5 ? 788 : index == 6 ? passesOf(150ms) : index == 40 ? passesOf(104ms) : 0;
                    }},
        QueuingCase{"Conversion3MsOneReply1200MsLate", passesOf(3ms),
                    [](std::size_t index) { return index == 5 ? passesOf(1200ms) : 0; }},
        QueuingCase{"Conversion3MsStallOf3S", passesOf(3ms),
                    [](std::size_t index) { return index == 20 ? passesOf(3s) : 0; }},
        QueuingCase{"Conversion100UsEvery3rdReply65MsLate", passesOf(100us),
                    [](std::size_t index) { return index % 3 == 2 && index < 5 * kChannelCount ? passesOf(65ms) : 0; }},
        QueuingCase{"Conversion100UsEvery50thReply1200MsLate", passesOf(100us),
                    [](std::size_t index) { return index % 50 == 10 && index < 5 * kChannelCount ? passesOf(1200ms) : 0; }}),
    [](const auto &info) { return std::string(info.param.name); });

// The module stops answering: each row that had a reading is drawn muted
// once, when its reading is older than 2 s; no other row is touched.
TEST_F(Sweep, ReadingsOlderThanTwoSecondsAreShownOld)
{
    sweep(kChannelCount + 100, [](std::size_t index, int channel) {
        return index < kChannelCount / 2 ? onTime(channelCode(channel)) : Reply{};
    });
    ASSERT_GT(Passes{pump.passes}, 2500ms) << "the sweep must run past the age of the last reading";
    std::vector<int> expected;
    for (int channel = 0; channel < kChannelCount / 2; ++channel)
        expected.push_back(channel);
    EXPECT_EQ(view.old, expected);
}

// The port fails after the reading of request 5 came, before anything proved
// it whole: every row shown is then shown old. Run again on the port opened
// anew, the sweep shows nothing of the old line: the first reading it shows
// is that of its own first request.
TEST_F(Sweep, RunAgainAfterItsPortFailedShowsNothingOfTheOldLine)
{
    constexpr std::size_t kFailsAt = 6;  // the request during which the port fails
    script(kFailsAt + 3 * kChannelCount, [](std::size_t index, int channel) {
        return index == kFailsAt ? Reply{} : onTime(channelCode(channel));
    });
    onPass = [this](int) {
        if (requestsWritten() == kFailsAt + 1 && !pump.stopped())
            pump.stop(std::make_exception_ptr(SerialLinkError(
                1, "/dev/ttyUSB0", {.headline = "Serial port 1 failed: /dev/ttyUSB0 was disconnected."})));
    };
    EXPECT_THROW(scan.run(), SerialLinkError);
    std::vector<int> shown;
    for (const auto &[channel, reading] : view.readings)
        shown.push_back(channel);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(view.old, shown);
    EXPECT_EQ(view.counts.back(), 0);

    onPass = nullptr;
    pump.resume();
    const std::size_t shownBefore = view.readings.size();
    EXPECT_THROW(scan.run(), WindowClosed);
    EXPECT_EQ(link.openedPort, 1);
    EXPECT_EQ(view.shown, 2);
    ASSERT_GT(view.readings.size(), shownBefore);
    EXPECT_EQ(view.readings[shownBefore], std::make_pair(0, 0)) << "channel " << view.readings[shownBefore].first;
}

} // namespace
} // namespace vantrel::monitor
