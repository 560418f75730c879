#include "modelled_line.h"

#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;
using sim::LineModelOptions;
using sim::WhenBusy;

constexpr std::chrono::nanoseconds B = kByteTime;

// A byte the PC gets: of which reply (0: unasked), and when, unless a busy
// PC holds it up to the case's heldUpTo longer.
struct Expected {
    int reply;
    std::chrono::nanoseconds at;
};

struct LineCase {
    const char *name;
    std::function<void(LineModelOptions &)> configure;
    int requests;  // for channels 0, 1, ..., written at once at the start
    std::vector<std::pair<std::chrono::nanoseconds, std::uint8_t>> presses;
    std::vector<Expected> expected;
};

void PrintTo(const LineCase &line, std::ostream *out)
{
    *out << line.name;
}

class ModelledLineCarries : public ::testing::TestWithParam<LineCase> {};

TEST_P(ModelledLineCarries, EachByteOfEachReplyWhenTheLineBringsIt)
{
    LineModelOptions options;
    GetParam().configure(options);
    ModelledLine line(options);
    line.open(1);
    for (int channel = 0; channel < GetParam().requests; ++channel)
        writeCommand(line, command::analogRequest(true, 0, channel));
    line.sendNow();
    for (const auto &[at, byte] : GetParam().presses)
        line.press({byte}, Moment{at});
    while (line.now() < Moment{200ms})
        line.sleepUntil(Moment{200ms});

    const std::chrono::nanoseconds heldUpTo = options.faults.heldUpTo;
    const std::vector<sim::Delivered> &got = line.delivered();
    ASSERT_EQ(got.size(), GetParam().expected.size());
    std::set<std::chrono::nanoseconds> moments;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Expected &expected = GetParam().expected[i];
        const std::chrono::nanoseconds at = line.onClock(got[i].at).time_since_epoch();
        EXPECT_EQ(got[i].reply, expected.reply) << "byte " << i;
        EXPECT_GE(at, expected.at) << "byte " << i;
        EXPECT_LE(at, expected.at + heldUpTo) << "byte " << i;
        if (i > 0) {
            EXPECT_GE(got[i].at, got[i - 1].at) << "byte " << i << " passed the one before";
        }
        moments.insert(at);
    }
    // Held bytes come out with those due meanwhile.
    if (heldUpTo > 0ns) {
        EXPECT_LT(moments.size(), got.size());
    }
    // Every reply answers its own request, in turn.
    for (int reply = 1; reply <= line.replyCount(); ++reply)
        EXPECT_EQ(line.reply(reply).asked.back(), reply - 1) << "reply " << reply;
}

constexpr std::chrono::microseconds kConversion = 10ms;

INSTANTIATE_TEST_SUITE_P(
    Lines, ModelledLineCarries,
    ::testing::Values(
        // The request's 5 bytes reach the board, then its reply's 2 come one byte time apart.
        LineCase{"ReplyBytesOneByteTimeApart", [](LineModelOptions &) {}, 1, {}, {{1, 6 * B}, {1, 7 * B}}},
        LineCase{"ConversionBeforeTheFirstByte", [](LineModelOptions &o) { o.replyLatency = 250us; }, 1, {},
                 {{1, 6 * B + 250us}, {1, 7 * B + 250us}}},
        // An adapter ticking every millisecond hands over what has fully come by each tick.
        LineCase{"AdapterHandsOverOnItsGrid", [](LineModelOptions &o) { o.deliverEvery = 1ms; }, 2, {},
                 {{1, 2ms}, {1, 2ms}, {2, 3ms}, {2, 4ms}}},
        // The second request waits in the receive queue until the first reply has gone.
        LineCase{"QueueingControllerAnswersInTurn",
                 [](LineModelOptions &o) {
                     o.whenBusy = WhenBusy::Queue;
                     o.replyLatency = kConversion;
                 },
                 2,
                 {},
                 {{1, 6 * B + kConversion}, {1, 7 * B + kConversion}, {2, 8 * B + 2 * kConversion},
                  {2, 9 * B + 2 * kConversion}}},
        // Converted while the reply before goes out.
        LineCase{"OverlappingControllerConvertsMeanwhile",
                 [](LineModelOptions &o) { o.replyLatency = kConversion; },
                 2,
                 {},
                 {{1, 6 * B + kConversion}, {1, 7 * B + kConversion}, {2, 11 * B + kConversion},
                  {2, 12 * B + kConversion}}},
        LineCase{"BusyPcHoldsBytesAndLetsThemGoTogether",
                 [](LineModelOptions &o) { o.faults.heldUpTo = 5ms; },
                 3,
                 {},
                 {{1, 6 * B}, {1, 7 * B}, {2, 11 * B}, {2, 12 * B}, {3, 16 * B}, {3, 17 * B}}},
        // A key pressed while a reply goes out follows it.
        LineCase{"KeypadByteAfterTheReplyOnTheLine", [](LineModelOptions &) {}, 1, {{6 * B, 49}},
                 {{1, 6 * B}, {1, 7 * B}, {0, 8 * B}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The real sweep on a busy PC, against a queueing controller whose adapter
// holds bytes and whose PC runs it late: every reading shown is a whole
// reply's to its own row (the view checks each), the rows stay fresh, and a
// choice made in the window goes into the next request.
TEST(ModelledSweep, ShowsOnlyWholeRepliesOfItsOwnRowsOnABusyPc)
{
    LineModelOptions options;
    options.whenBusy = WhenBusy::Queue;
    options.replyLatency = 100us;
    options.latencyJitter = 200us;
    options.deliverEvery = 1ms;
    options.faults.heldUpTo = 2ms;
    options.faults.heldEvery = 7;
    ModelledLine line(options, {.workPerCall = 20us, .wakesLateUpTo = 300us});
    CheckedScanView view(line);
    monitor::ChannelScan scan(line, line, view);
    line.schedule(Moment{3s}, [&] { view.device = 1; });
    line.closeWindowAt(Moment{6s});
    EXPECT_THROW(scan.run(), WindowClosed);

    EXPECT_EQ(line.openedPort(), monitor::kMonitorPort);
    EXPECT_EQ(view.shown, 1);
    EXPECT_GT(view.youngShare(Moment{1s}, Moment{6s}, 2s), 0.99);
    // The request in progress at the change keeps its device; the next one has the new.
    std::set<int> devices;
    for (int reply = 1; reply <= line.replyCount(); ++reply) {
        const ModelledLine::SentReply &sent = line.reply(reply);
        const int device = sent.asked[sent.asked.size() - 2];
        if (sent.askedAt < Moment{3s}) {
            EXPECT_EQ(device, 0) << "reply " << reply;
        } else if (sent.askedAt > Moment{3s + 200ms}) {
            EXPECT_EQ(device, 1) << "reply " << reply;
        }
        devices.insert(device);
    }
    EXPECT_EQ(devices, (std::set<int>{0, 1}));
}

} // namespace
} // namespace vantrel::test_support
