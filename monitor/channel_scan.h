#pragma once

#include "commands.h"
#include "line_settling.h"
#include "polled_read.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::monitor {

inline constexpr int kMonitorPort = 1;
inline constexpr double kPeriodSeconds = 1.0;

// What the sweep waits for. Its reads keep the budgets of the monitor's
// polled read: a reply is waited for as long as its two reads would.
inline constexpr std::chrono::nanoseconds kReplyWaitAtLeast = 2 * kSerialInPolls * kPollInterval;
// Replies that an adapter holds (a latency timer set high, a port served over
// the network) are waited for as long as they have been seen to take, with
// this much to spare, up to kReplyWaitAtMost: enough for 64 ms of holding and
// as much again of a controller's lateness.
inline constexpr double kReplyWaitToSpare = 1.25;
inline constexpr std::chrono::milliseconds kReplyWaitAtMost{150};
// The controller's shortest turn-around is learned from the first exchange
// after a quiet line, as the moment its reply was seen: the look that proves
// a later reply came after its earliest moment must itself come before that
// reply, and a look on a loaded PC comes this late.
inline constexpr std::chrono::microseconds kLookLateBy{500};
// A controller heard from within this long may still send a reply it owes,
// after a stall of a few seconds: the line is watched for it.
inline constexpr double kHeardLatelySeconds = 4.0;
// A controller owes no more replies than its receive queue holds requests.
inline constexpr std::size_t kRepliesOwedAtMost = 12;
// A row whose reading is older than this is drawn muted: the module has not
// been heard from, and the technician must not take the bar for today's.
inline constexpr double kReadingOldAfterSeconds = 2.0;

// What the sweep needs of its window. Called between the sweep's steps, on
// its own thread.
class ScanView {
public:
    virtual ~ScanView() = default;

    virtual void makeVisible() = 0;
    virtual bool portAChosen() const = 0;
    // The device address, 0 to 2.
    virtual int deviceChosen() const = 0;
    // An accepted reading, 0 to 4095, of channel 0 to 15. A row never read
    // is drawn muted; its first reading brings it back.
    virtual void showReading(int channel, int reading) = 0;
    // The channel's reading is older than kReadingOldAfterSeconds: drawn
    // muted until the next one.
    virtual void showReadingOld(int channel) = 0;
    // The number of requests in the period that has just closed.
    virtual void showSampleCount(std::int64_t count) = 0;
};

// One look at the line: how many bytes had arrived, with the clock read
// just before and just after. A byte counted came before `after`; a byte
// not counted came after `before`.
struct LineLook {
    double before;
    int arrived;
    double after;
};

// When the first byte after a request came, as the looks prove it.
enum class FirstByte {
    None,                 // none came by the last look
    BeforeEarliestReply,  // it cannot be this request's reply
    AfterEarliestReply,   // a look at or after the earliest moment found nothing yet
    Unproven,             // no look between that moment and the byte: it may be either
};
// `looks` in the order made, each counting from the same start.
FirstByte whenFirstByteCame(double earliestReply, std::span<const LineLook> looks);
// How many bytes had provably come before `moment`.
int arrivedBefore(double moment, std::span<const LineLook> looks);

// The monitor's sweep over the 16 channels of one expansion module.
//
// Only the board's own readings are shown, whatever the line does. A reply
// belongs to a request only when its first byte provably came after the
// earliest moment that a reply to this request could: the request's hand-over
// to the system, its 5 byte times, the controller's shortest turn-around and
// the reply byte's own time. A reading is shown only once the next reply has
// come whole after its own earliest moment, or nothing at all came. Anything
// else is unexplained: the sweep then drops what comes until the line has been
// quiet for longer than a reply of this controller takes, since a busy
// controller may still answer requests it queued, and asks the channel once
// more. A reply that did not come stays owed, and the first reading after it
// is not shown, since it may be that reply.
class ChannelScan {
public:
    ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, int portNumber = kMonitorPort);

    // Opens the port, shows the window and sweeps without end. Returns only by
    // an exception: the pump's stop (WindowClosed) or a SerialLinkError, which
    // leaves every row shown old. May be run again after a SerialLinkError.
    [[noreturn]] void run();

private:
    struct Reading {
        int channel;
        int value;
        double turnaround;    // what this exchange says of the controller's turn-around
        double replyTook;     // from the hand-over to the whole reply
        bool afterQuietLine;  // its turn-around may teach the shortest one
    };
    // What a drain found, on the sweep's clock.
    struct Drained {
        std::optional<double> firstByteAt;  // the first byte dropped
        bool quiet;                         // it ended on a quiet line
    };

    // The pump's clock, in seconds.
    double now() const;

    void forgetLine();
    // One request and its reply; false when the exchange is unexplained.
    bool request(int channel);
    void unexplained(double handedOver, bool noReply);
    void settle();
    void watchReply(double deadline, double earliestReply);
    LineLook lookAtLine();
    Drained drain(double quietSeconds, double lateReplyUntil);
    // Shows a reading proven whole, and learns from its exchange.
    void confirm(const Reading &reading);
    void learnReplyTime(double took);
    double replyWait() const;
    // Whether `moment` lies within kHeardLatelySeconds.
    bool lately(const std::optional<double> &moment) const;
    void markOldReadings();
    void countSample();

    SerialLink &m_link;
    EventPump &m_pump;
    ScanView &m_view;
    int m_portNumber;
    double m_periodStart = 0;
    std::int64_t m_sampleCount = 0;
    std::optional<double> m_shortestTurnaround;  // learned in step
    double m_slowestReply = 0;                   // learned, and slowly forgotten
    bool m_afterQuietLine = true;                // the port was just opened, or drained
    std::optional<double> m_lastHeard;           // when a reading was last proven
    std::optional<double> m_lastBytes;           // when bytes were last seen on the line
    std::optional<double> m_unexplained;         // the last exchange's hand-over, when it is unexplained
    bool m_noReply = false;                      // ... and its reply may yet come
    std::optional<double> m_lastNoReply;         // the hand-over of the latest request with no reply
    std::deque<double> m_owed;                   // hand-overs of requests whose replies did not come, and may
    bool m_ambiguous = false;                    // the last reply could have been the one owed
    std::optional<double> m_earlyPair;           // ... or two bytes, sooner than the turn-around learned, after this
    std::optional<Reading> m_unproven;           // waits to be shown until nothing has come after its reply
    std::vector<LineLook> m_looks;               // those of the exchange in progress
    std::array<std::optional<double>, kChannelCount> m_shownAt{};
    std::array<bool, kChannelCount> m_old{};
};

} // namespace vantrel::monitor
