// The real sweep against a modelled controller and line on a virtual clock:
// lines that once showed false readings, or left rows without any. The view
// holds every reading shown against the reply that carried it.
#include "channel_scan.h"
#include "modelled_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace vantrel::monitor {
namespace {

using namespace std::chrono_literals;
using sim::LineModelOptions;
using sim::PlannedReply;
using sim::WhenBusy;
using test_support::BusyPc;
using test_support::CheckedScanView;
using test_support::ModelledLine;

struct LineCase {
    const char *name;
    std::function<void(LineModelOptions &)> line;
    BusyPc pc;
    // Each reply's last word, with the line to press keys on.
    std::function<void(PlannedReply &, ModelledLine &)> reply;
    double youngShareAtLeast;  // of the rows' time from `from` on, with a reading younger than 2 s
    int readingsAtLeast;
    std::chrono::seconds run = std::chrono::seconds{20};
    std::chrono::seconds from = std::chrono::seconds{1};
};

class OnAModelledLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OnAModelledLine, EveryReadingIsTheModulesOwnAndTheRowsAreServed)
{
    LineModelOptions options;
    options.board.seed = 7;
    GetParam().line(options);
    ModelledLine line(options, GetParam().pc);
    if (GetParam().reply)
        line.decideReply = [&](PlannedReply &reply) { GetParam().reply(reply, line); };
    CheckedScanView view(line);
    ChannelScan scan(line, line, view);
    line.closeWindowAt(Moment{GetParam().run});
    EXPECT_THROW(scan.run(), WindowClosed);

    int readings = 0;
    for (const auto &moments : view.shownAt)
        readings += static_cast<int>(moments.size());
    EXPECT_GE(readings, GetParam().readingsAtLeast);
    EXPECT_GE(view.youngShare(Moment{GetParam().from}, Moment{GetParam().run}, kReadingOldAfter),
              GetParam().youngShareAtLeast);
}

// A sweep of two modules, one of them absent: its silence is no stall of the
// controller, and the present one is served at the line's pace all along.
TEST(SeveralModules, AnAbsentOneIsNoStallOfTheController)
{
    LineModelOptions options;
    options.board.modules = {Module{'A', 0}};
    options.replyLatency = 100us;
    ModelledLine line(options, BusyPc{});
    struct TwoModules : CheckedScanView {
        using CheckedScanView::CheckedScanView;
        std::vector<Module> modulesChosen() const override { return {Module{'A', 0}, Module{'A', 1}}; }
    } view(line);
    ChannelScan scan(line, line, view);
    line.closeWindowAt(Moment{20s});
    EXPECT_THROW(scan.run(), WindowClosed);
    int readings = 0;
    for (const auto &moments : view.shownAt)
        readings += static_cast<int>(moments.size());
    // Each of A1's channels costs two waits for a reply that may yet come
    // late, as a line busy with A0's replies may owe one; a stall waited out
    // would cost 4 s each, leaving a handful of readings.
    EXPECT_GE(readings, 30);
}

// A busy PC: the simulator's bytes held for up to 3 ms now and then, and
// every wake-up of the sweep up to 1.5 ms late.
constexpr BusyPc kBusyPc{.workPerCall = 20us, .wakesLateUpTo = 1500us, .seed = 3};
void heldByABusyPc(LineModelOptions &options)
{
    options.faults.heldUpTo = 3ms;
    options.faults.heldEvery = 3;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OnAModelledLine,
    ::testing::Values(
        // One reply byte in ten sent twice, on a busy PC that holds every
        // other byte of the simulator's for up to 4 ms: now and then the byte
        // after the doubled one comes just before the next request's reply.
        LineCase{"DoubledReplyBytesOnABusyPc",
                 [](LineModelOptions &options) {
                     options.replyLatency = 1700us;
                     options.latencyJitter = 200us;
                     options.faults.doubleReplyByte = 1;
                     options.faults.doubleEvery = 10;
                     options.faults.heldUpTo = 4ms;
                     options.faults.heldEvery = 2;
                 },
                 {.workPerCall = 20us, .wakesLateUpTo = 500us, .seed = 3}, {}, 0.6, 2000, 120s},
        // Every 7th reply cut after its first byte, and a key that sends 13
        // pressed 16 to 90 ms after it.
        LineCase{"CutRepliesAndAKeyPressedLater",
                 [](LineModelOptions &options) { options.replyLatency = 100us; },
                 {},
                 [](PlannedReply &reply, ModelledLine &line) {
                     static std::mt19937 when(5);
                     if (reply.number % 7 != 0 || reply.bytes.size() != 2)
                         return;
                     reply.bytes[1].lost = true;
                     const auto after = std::chrono::milliseconds(16 + when() % 75);
                     line.press({13}, line.now() + after);
                 },
                 0.95, 200},
        // A fault-free controller answering in 1.7 to 1.9 ms, on a busy PC.
        LineCase{"AFaultFreeLineOnABusyPc",
                 [](LineModelOptions &options) {
                     options.replyLatency = 1700us;
                     options.latencyJitter = 200us;
                     heldByABusyPc(options);
                 },
                 kBusyPc, {}, 0.9, 2000},
        // A controller that loses what comes while it is busy, with every
        // 20th reply 400 ms late, and a keypad pressed 20 times a second.
        LineCase{"KeysPressedOftenAndLateReplies",
                 [](LineModelOptions &options) {
                     options.whenBusy = WhenBusy::Drop;
                     options.replyLatency = 100us;
                     options.faults.lateBy = 400ms;
                     options.faults.lateEvery = 20;
                     options.faults.unsolicited = {49};
                     options.faults.unsolicitedEvery = 50ms;
                 },
                 {}, {}, 0.4, 150},
        // One reply in ten 1.2 s late, every reply after it behind it: the
        // line allows about 8 of every 10 requests an answer of their own.
        LineCase{"OneReplyInTenLate",
                 [](LineModelOptions &options) {
                     options.replyLatency = 100us;
                     options.faults.lateBy = 1200ms;
                     options.faults.lateEvery = 10;
                 },
                 {}, {}, 0.5, 80}),
    [](const auto &info) { return std::string(info.param.name); });

// A controller that takes each request in turn from its receive queue: it
// converts once the request has arrived and the reply before it has gone, as
// a busy board does, so that after a late reply every request is answered a
// reply late until the queue is empty. No reading is shown on another row,
// and every row is served again once the queue is empty.
LineCase queuing(const char *name, std::chrono::microseconds conversion, std::function<std::chrono::milliseconds(int)> lateBy,
                 std::chrono::seconds run = 8s)
{
    return {name,
            [conversion](LineModelOptions &options) {
                options.whenBusy = WhenBusy::Queue;
                options.replyLatency = conversion;
            },
            {},
            [lateBy](PlannedReply &reply, ModelledLine &) { reply.lateBy = lateBy(reply.number); },
            0.99,
            0,
            run,
            run - 3s};
}

INSTANTIATE_TEST_SUITE_P(
    AQueuingController, OnAModelledLine,
    ::testing::Values(
        queuing("Conversion1500UsOneReply30MsLate", 1500us, [](int reply) { return reply == 6 ? 30ms : 0ms; }),
        // The first reply, late, comes while the next channel is asked.
        queuing("Conversion3MsFirstReply60MsLate", 3ms, [](int reply) { return reply == 1 ? 60ms : 0ms; }),
        // Given up on, the reply comes in its channel's second exchange; the
        // retry's, after it, comes too soon for the next channel's, whose own
        // reply is 20 ms late.
        queuing("Conversion3MsOneReply104MsLateTheNextButOne20MsLate", 3ms,
                [](int reply) { return reply == 6 ? 104ms : reply == 8 ? 20ms : 0ms; }),
        queuing("Conversion3MsOneReply1200MsLate", 3ms, [](int reply) { return reply == 6 ? 1200ms : 0ms; }),
        queuing("Conversion3MsStallOf3S", 3ms, [](int reply) { return reply == 21 ? 3000ms : 0ms; }, 10s),
        queuing("Conversion100UsEvery3rdReply65MsLate", 100us,
                [](int reply) { return reply % 3 == 0 && reply < 80 ? 65ms : 0ms; }),
        queuing("Conversion100UsEvery50thReply1200MsLate", 100us,
                [](int reply) { return reply % 50 == 11 && reply < 80 ? 1200ms : 0ms; })),
    [](const auto &info) { return std::string(info.param.name); });

// An adapter that holds what it receives and hands it over every 16, 32 or
// 64 ms: every reading is true and every row is served, a reply lost on the
// way too.
LineCase inBursts(const char *name, std::chrono::milliseconds every, std::chrono::microseconds conversion,
                  int lostReply = 0)
{
    return {name,
            [every, conversion](LineModelOptions &options) {
                options.deliverEvery = every;
                options.replyLatency = conversion;
            },
            {},
            [lostReply](PlannedReply &reply, ModelledLine &) {
                if (reply.number == lostReply)
                    for (PlannedReply::Byte &byte : reply.bytes)
                        byte.lost = true;
            },
            0.99,
            0,
            20s,
            5s};
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, OnAModelledLine,
    ::testing::Values(inBursts("Every16Ms", 16ms, 100us), inBursts("Every32Ms", 32ms, 100us),
                      inBursts("Every64Ms", 64ms, 100us),
                      inBursts("Every64MsAt1MsConversionOneReplyLost", 64ms, 1ms, 20)),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::monitor
