#include "channel_scan.h"
#include "fake_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using testing::CountingPump;
using testing::FakeLink;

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
    void showSampleCount(std::int64_t count) override { counts.push_back(count); }

    bool portA = true;
    int device = 0;
    int shown = 0;
    bool portOpenWhenShown = false;
    mutable int choiceLooks = 0;
    std::vector<std::pair<int, int>> readings;
    std::vector<std::int64_t> counts;

private:
    const FakeLink &m_link;
};

// Gives its readings in turn, then keeps giving the last.
struct FakeClock {
    double operator()()
    {
        ++reads;
        return readings[std::min(reads, readings.size()) - 1];
    }
    std::vector<double> readings{0.0};
    std::size_t reads = 0;
};

// What the controller answers to one request: `bytes`, arriving at the
// `arrivesAtPass`-th event pass after the request (1: at once; 100: the first
// poll of the second read, once the first read has spent its 99).
struct Reply {
    std::vector<std::uint8_t> bytes;
    int arrivesAtPass = 1;
};

constexpr int kRequestBytes = 5;
constexpr int kSecondReadStarts = 100;

// Runs the sweep against a scripted controller; the request after the last
// scripted reply is cut off by closing the window.
class Sweep : public ::testing::Test {
protected:
    Sweep()
    {
        link.onWrite = [this](std::uint8_t) {
            if (link.written.size() % kRequestBytes == 1)
                dropsBeforeRequest.push_back(link.drops);
            if (link.written.size() % kRequestBytes != 0)
                return;
            if (m_next == m_script.size()) {
                pump.stop(std::make_exception_ptr(WindowClosed{}));
                return;
            }
            m_pending = m_script[m_next++];
            m_requestPass = pump.passes;
        };
        pump.onPass = [this](int pass) {
            if (m_pending && pass - m_requestPass == m_pending->arrivesAtPass) {
                link.waiting.insert(link.waiting.end(), m_pending->bytes.begin(), m_pending->bytes.end());
                m_pending.reset();
            }
            if (onPass)
                onPass(pass);
        };
    }

    void sweep(std::vector<Reply> script)
    {
        m_script = std::move(script);
        EXPECT_THROW(scan.run(), WindowClosed);
    }

    // The bytes of request `index`, counted from 0.
    std::vector<std::uint8_t> request(std::size_t index) const
    {
        auto begin = link.written.begin() + static_cast<std::ptrdiff_t>(index * kRequestBytes);
        return {begin, begin + kRequestBytes};
    }
    std::size_t requestsWritten() const { return link.written.size() / kRequestBytes; }

    FakeLink link;
    CountingPump pump;
    RecordingView view{link};
    FakeClock clock;
    ChannelScan scan{link, pump, view, [this] { return clock(); }};
    std::function<void(int pass)> onPass;
    std::vector<int> dropsBeforeRequest;

private:
    std::vector<Reply> m_script;
    std::size_t m_next = 0;
    std::optional<Reply> m_pending;
    int m_requestPass = 0;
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
    sweep(std::vector<Reply>(kChannels + 3, Reply{{1, 0}}));
    ASSERT_EQ(requestsWritten(), static_cast<std::size_t>(kChannels + 4));
    for (std::size_t i = 0; i < requestsWritten(); ++i)
        EXPECT_EQ(request(i), (std::vector<std::uint8_t>{254, 6, 13, 0, static_cast<std::uint8_t>(i % kChannels)}))
            << "request " << i;
    // The reply is read and nothing else waits between the rounds.
    EXPECT_EQ(pump.passes, 2 * (kChannels + 3));
}

TEST_F(Sweep, ChoiceChangedDuringAReadTakesEffectWithTheNextRequest)
{
    onPass = [this](int) {
        if (requestsWritten() == 8) {  // while channel 7 is read
            view.portA = false;
            view.device = 2;
        }
    };
    sweep(std::vector<Reply>(9, Reply{{1, 0}}));
    EXPECT_EQ(request(7), (std::vector<std::uint8_t>{254, 6, 13, 0, 7}));
    EXPECT_EQ(request(8), (std::vector<std::uint8_t>{254, 6, 14, 2, 8}));
    EXPECT_EQ(request(9), (std::vector<std::uint8_t>{254, 6, 14, 2, 9}));
    EXPECT_EQ(view.choiceLooks, static_cast<int>(requestsWritten()));
}

TEST_F(Sweep, DropsWhatWaitsBeforeEachRequestSoALateReplyCannotShiftTheNext)
{
    // Channel 0's reply comes only once its first read has given up: its low
    // byte is taken by the second read, and its high byte is left waiting.
    sweep({Reply{{255, 15}, kSecondReadStarts}, Reply{{1, 2}}});
    EXPECT_EQ(view.readings, (std::vector<std::pair<int, int>>{{1, 2 * 256 + 1}}));
    EXPECT_EQ(dropsBeforeRequest, (std::vector<int>{1, 2, 3}));
}

TEST_F(Sweep, PeriodClosesAtTheFirstRequestMoreThanASecondAfterItsStart)
{
    // Start at 10; the period that closes at 11.5 starts again at the fresh
    // reading 11.75, so 12.75 is exactly one second later and does not close it.
    clock.readings = {10.0, 11.0, 11.5, 11.75, 12.5, 12.75, 13.0, 13.0};
    sweep(std::vector<Reply>(5, Reply{{1, 0}}));
    EXPECT_EQ(view.counts, (std::vector<std::int64_t>{2, 3}));
}

struct ReadingCase {
    const char *name;
    Reply reply;
    std::optional<int> shown;
};

class Reading : public Sweep, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(Reading, IsCountedAndShownOnlyWhenInRange)
{
    // The first request already ends the first period, so its count shows.
    clock.readings = {0.0, 2.0};
    sweep({GetParam().reply});
    if (GetParam().shown) {
        EXPECT_EQ(view.readings, (std::vector<std::pair<int, int>>{{0, *GetParam().shown}}));
    } else {
        EXPECT_TRUE(view.readings.empty());
    }
    EXPECT_EQ(view.counts, (std::vector<std::int64_t>{1}));
    // Whatever the reply, the sweep goes on with the next channel.
    EXPECT_EQ(request(1).back(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Reading,
    ::testing::Values(ReadingCase{"FullScale", {{255, 15}}, 4095}, ReadingCase{"Zero", {{0, 0}}, 0},
                      ReadingCase{"LowByteFirst", {{1, 2}}, 513}, ReadingCase{"JustOverFullScale", {{0, 16}}, {}},
                      ReadingCase{"AllOnesIsNotMinusOne", {{255, 255}}, {}}, ReadingCase{"BothTimeOut", {{}}, {}},
                      ReadingCase{"SecondTimesOut", {{15}}, {}},
                      ReadingCase{"FirstTimesOutThen16", {{16}, kSecondReadStarts}, 4095},
                      ReadingCase{"FirstTimesOutThen17", {{17}, kSecondReadStarts}, {}},
                      ReadingCase{"FirstTimesOutThen0", {{0}, kSecondReadStarts}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel
