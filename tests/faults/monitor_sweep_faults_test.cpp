// KELMOR_Test's sweep against a controller that is silent, late, loses or
// invents bytes, answers in bursts or with readings out of range, and a PC
// with other work: no bar shows a false reading, and the sweep stays in order.
#include "line_faults.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test_support {
namespace {

TEST_F(LineFaults, SilentControllerLeavesTheMonitorSweepingShowingNothingButTheCount)
{
    using namespace monitor_window;
    startBoard({"--silent"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 2 * 16; }));
    // "--" is a dash's height; a count has digits.
    ASSERT_TRUE(eventually([&] { return textHeight(desktop.grab(window), control("SPS")) > twips(120); }));

    const QImage picture = desktop.grab(window);
    const QImage untouchedLabel = picture.copy(valueLabel(0));
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(filledLength(picture, channel), 0) << "channel " << channel;
        EXPECT_TRUE(picture.copy(valueLabel(channel)) == untouchedLabel) << "channel " << channel;
    }
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    screenshot(window, "faults-monitor-silent");
    expectEndsWhenClosed(window);
}

TEST_F(LineFaults, GarbageRepliesLeaveTheMonitorSweepingInOrder)
{
    using namespace monitor_window;
    startBoard({"--garbage"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 3 * 16; }));
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    expectEndsWhenClosed(window);
}

TEST_F(LineFaults, ReadingsOutOfRangeAreNeverShown)
{
    using namespace monitor_window;
    startBoard({"--encode-channel", "--channel", "A0:3=4096", "--channel", "A0:5=65535", "--channel", "A0:9=4000"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 3 * 16; }));

    // Both rejected channels keep "4095/4095"; channel 9 reads " 4000/4095".
    QImage picture;
    EXPECT_TRUE(eventually([&] {
        picture = desktop.grab(window);
        return barShows(picture, 9, 4000) && picture.copy(valueLabel(3)) != picture.copy(valueLabel(9));
    })) << "channel 9 never showed its reading";
    for (int channel : {3, 5})
        EXPECT_EQ(filledLength(picture, channel), 0) << "channel " << channel;
    EXPECT_TRUE(picture.copy(valueLabel(3)) == picture.copy(valueLabel(5)));
    screenshot(window, "faults-monitor-out-of-range");
    expectEndsWhenClosed(window);
}

// Whether the board's transcript has a note containing `text`.
bool hasNote(const std::vector<TranscriptEntry> &entries, const std::string &text)
{
    for (const std::string &note : notesOf(entries)) {
        if (note.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// A fault that would put the sweep's bytes out of step, and the note by
// which the board's transcript shows that it happened.
struct SweepFault {
    const char *name;
    std::vector<std::string> arguments;
    const char *note;
    bool everyCoreBusy = false;  // as on a PC that has other work
    int rounds = 3;              // of the sweep watched after the fault first came

    friend void PrintTo(const SweepFault &fault, std::ostream *out) { *out << fault.name; }
};

class AfterASweepFault : public LineFaults, public ::testing::WithParamInterface<SweepFault> {};

// Whether every thread of process `pid` could be put ahead of the machine's
// ordinary work: a board keeps the wire's pace however busy the PC is.
bool keepsItsPace(pid_t pid)
{
    const sched_param ahead{1};
    bool all = true;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        all = sched_setscheduler(std::stoi(task.path().filename().string()), SCHED_FIFO, &ahead) == 0 && all;
    return all;
}

// A thread spinning on every core while it lives.
class EveryCoreBusy {
public:
    EveryCoreBusy()
    {
        for (unsigned core = 0; core < std::max(std::thread::hardware_concurrency(), 1U); ++core)
            m_spinners.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~EveryCoreBusy()
    {
        m_stop = true;
        for (std::thread &spinner : m_spinners)
            spinner.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_spinners;
};

// Every picture the window shows is looked at, from the start until the
// sweep has gone round three times since the fault: none may show a false
// reading, and in the end every bar shows its own.
TEST_P(AfterASweepFault, NoPictureShowsAFalseReadingAndEveryChannelKeepsItsReadings)
{
    using namespace monitor_window;
    startBoard(withChannelValues(GetParam().arguments));
    std::optional<EveryCoreBusy> load;
    if (GetParam().everyCoreBusy) {
        if (!keepsItsPace(board->pid()))
            GTEST_SKIP() << "the simulated board cannot be put ahead of the machine's other work here";
        load.emplace();
    }
    const WindowId window = startMonitor();

    std::optional<std::size_t> requestsAtFault;
    int pictures = 0;
    std::string fault;
    ASSERT_TRUE(eventually([&] {
        const QImage picture = desktop.grab(window);
        ++pictures;
        if (fault.empty() && !(fault = falseBar(picture, true)).empty())
            picture.save(screenshotPath("faults-monitor-false-reading"));
        if (!requestsAtFault && hasNote(transcript(), GetParam().note))
            requestsAtFault = requestsIn(transcriptPath()).size();
        return requestsAtFault && requestsIn(transcriptPath()).size() >= *requestsAtFault + GetParam().rounds * 16;
    })) << "the fault never came, or the sweep stopped";
    EXPECT_EQ(fault, "") << "in one of " << pictures << " pictures; see faults-monitor-false-reading.png";
    // A PC starved for long enough proves no reading, and shows none: every
    // row comes back once it has time again.
    load.reset();
    QImage last;
    if (!eventually([&] { return falseBar(last = desktop.grab(window), false).empty(); })) {
        last.save(screenshotPath("faults-monitor-reading-missing"));
        ADD_FAILURE() << "a channel is left without its reading: " << falseBar(last, false)
                      << "; see faults-monitor-reading-missing.png";
    }
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    for (const Request &request : requestsIn(transcriptPath())) {
        EXPECT_EQ(request.port, 13);
        EXPECT_EQ(request.device, 0);
    }
    expectEndsWhenClosed(window);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AfterASweepFault,
    ::testing::Values(
        // Later than both reads and the quiet line after them.
        SweepFault{"ReplyLateBeyondBothReads", {"--late-us", "50000", "--late-every", "20"}, "late"},
        SweepFault{"ReplyLateWithinBothReads", {"--late-us", "5000", "--late-every", "20"}, "late"},
        // The first byte comes after its read gave up, the second just behind it.
        SweepFault{"FirstByteLateByARead", {"--late-us", "14000", "--late-every", "20"}, "late"},
        SweepFault{"ReplyByteLost", {"--drop-reply-byte", "101"}, "lost"},
        SweepFault{"UnsolicitedKeypadCharacter", {"--unsolicited", "49", "--at-ms", "300", "--every-ms", "170"},
                   "unsolicited"},
        SweepFault{"UnsolicitedKeypadCharacters", {"--unsolicited", "49,50", "--at-ms", "500", "--every-ms", "230"},
                   "unsolicited"},
        // As through a USB adapter whose latency timer holds what it receives.
        SweepFault{"RepliesInBursts16MsApart", {"--deliver-every-ms", "16"}, "handed over every"},
        SweepFault{"RepliesInBursts20MsApart", {"--deliver-every-ms", "20"}, "handed over every"},
        SweepFault{"RepliesInBursts32MsApart", {"--deliver-every-ms", "32"}, "handed over every"},
        SweepFault{"RepliesInBursts64MsApart", {"--deliver-every-ms", "64"}, "handed over every"},
        // A controller that queues what comes while it converts, and takes its time.
        SweepFault{"Conversion1500UsOneReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "1500", "--late-us", "1200000", "--late-every", "300"}, "late"},
        SweepFault{"Conversion3MsOneReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "3000", "--late-us", "1200000", "--late-every", "300"}, "late"},
        SweepFault{"Conversion3MsStallOf3S",
                   {"--busy", "queue", "--latency-us", "3000", "--stall-ms", "3000", "--stall-at-ms", "1000"}, "stall",
                   false, 20},
        SweepFault{"Conversion1500UsUnaskedPairs",
                   {"--busy", "queue", "--latency-us", "1500", "--unsolicited", "49,50", "--random-every-ms", "300"},
                   "unsolicited", false, 40},
        SweepFault{"Conversion100UsEvery50thReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "100", "--late-us", "1200000", "--late-every", "50"}, "late",
                   false, 12},
        SweepFault{"Conversion100UsEvery3rdReply65MsLate",
                   {"--busy", "queue", "--latency-us", "100", "--late-us", "65000", "--late-every", "3"}, "late"},
        SweepFault{"EverySecondReply35MsLate", {"--late-us", "35000", "--late-every", "2"}, "late"},
        SweepFault{"EveryCoreBusyAndReplyBytesSentTwice",
                   {"--double-reply-byte", "7", "--double-every", "23"}, "sent twice", true, 40}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::test_support
