#pragma once

#include "commands.h"
#include "event_pump.h"
#include "modules.h"
#include "line_settling.h"
#include "polled_read.h"
#include "serial_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::monitor {

using std::chrono::nanoseconds;

// What the sweep waits for. Its reads keep the budgets of the monitor's
// polled read: a reply is waited for as long as its two reads would.
// How long the monitor lets the line go quiet: after a request with nothing
// at all in reply, one read's budget, so that an absent module is asked at
// the pace it always was; else as long as replies have been seen to take,
// with some to spare (ReplyTime). A line that never goes quiet still gets a
// request out after this many quiet spans.
inline constexpr nanoseconds kMonitorQuietAfterNoReply = kSerialInWait;
inline constexpr int kMonitorQuietSpansAtMost = 4;
inline constexpr nanoseconds kReplyWaitAtLeast = 2 * kSerialInWait;
// Replies that an adapter holds (a latency timer set high, a port served over
// the network) are waited for as long as they have been seen to take, with a
// quarter to spare, up to kReplyWaitAtMost: enough for 64 ms of holding and
// as much again of a controller's lateness.
inline constexpr std::chrono::milliseconds kReplyWaitAtMost{150};
// The controller's shortest turn-around is learned from the first exchange
// after a quiet line, as the moment its reply was seen: the look that proves
// a later reply came after its earliest moment must itself come before that
// reply, and a look on a loaded PC comes this late.
inline constexpr std::chrono::microseconds kLookLateBy{500};
// On a line that holds nothing a reply's second byte follows its first one
// byte time later; one that comes far later is no part of it.
inline constexpr nanoseconds kReplyBytesApartAtMost = kByteTime + kLookLateBy;
// A controller heard from within this long may still send a reply it owes,
// after a stall of a few seconds: the line is watched for it.
inline constexpr std::chrono::seconds kHeardLately{4};
// A controller owes no more replies than its receive queue holds requests.
inline constexpr std::size_t kRepliesOwedAtMost = 12;

// One look at the line: how many bytes had arrived, with the clock read
// just before and just after. A byte counted came before `after`; a byte
// not counted came after `before`.
struct LineLook {
    Moment before;
    int arrived;
    Moment after;
};

// When the first byte after a request came, as the looks prove it.
enum class FirstByte {
    None,                 // none came by the last look
    BeforeEarliestReply,  // it cannot be this request's reply
    AfterEarliestReply,   // a look at or after the earliest moment found nothing yet
    Unproven,             // no look between that moment and the byte: it may be either
};
// `looks` in the order made, each counting from the same start.
FirstByte whenFirstByteCame(Moment earliestReply, std::span<const LineLook> looks);
// How many bytes had provably come before `moment`.
int arrivedBefore(Moment moment, std::span<const LineLook> looks);

// The controller's shortest turn-around, as exchanges after a quiet line show it.
class ShortestTurnaround {
public:
    void learn(nanoseconds seen);
    // How much of it a reply to a request is sure to take: unknown, none.
    nanoseconds sure() const;

private:
    std::optional<nanoseconds> m_shortest;
};

// How long whole replies take, from the request's hand-over: a slow one
// stretches the waits, and is forgotten by a hundredth at each whole reply
// after it, so that one slow moment of the PC does not stretch them for good.
// A reply later than the longest wait comes of a stall, which no wait can
// catch: it teaches nothing.
class ReplyTime {
public:
    void learn(nanoseconds took);
    void forgetSome();
    // Nothing answers at all: no wait is stretched any more.
    void forget() { m_slowest = {}; }
    // How long a reply is waited for.
    nanoseconds wait() const;
    // How long the line must stay quiet after an exchange that went wrong: as
    // long as a reply takes, with some to spare; after no reply, or before
    // any was seen, at least a read's budget.
    nanoseconds quietAfter(bool noReply) const;

private:
    nanoseconds m_slowest{0};
};

// How much longer than the quickest the replies proven have taken: what the
// line (an adapter, a loaded PC) has been seen to hold bytes for, and so how
// much later than its first byte a reply's second may come. A long one is
// forgotten by a hundredth at each reply after it.
class Holding {
public:
    void learn(nanoseconds took);
    nanoseconds spread() const;

private:
    std::optional<nanoseconds> m_fastest;
    nanoseconds m_slowest{0};
};

// Replies that did not come, by their requests' hand-overs: each may still
// come and pass for a later request's.
class OwedReplies {
public:
    void owe(Moment handedOver);
    // Those waited for longer than the longest wait are given up.
    void lapse(Moment now);
    void payOldest();
    void clear() { m_handedOver.clear(); }
    bool any() const { return !m_handedOver.empty(); }
    std::size_t count() const { return m_handedOver.size(); }

private:
    std::deque<Moment> m_handedOver;
};

// The last moment something was seen, and whether that was lately.
class Lately {
public:
    void seen(Moment at) { m_last = at; }
    bool at(Moment now) const { return m_last && now - *m_last < kHeardLately; }
    const std::optional<Moment> &last() const { return m_last; }

private:
    std::optional<Moment> m_last;
};

// What one exchange's judgement says of it.
enum class Verdict {
    InStep,      // its own whole reply, after its earliest moment; shown once the line proves it
    NoReply,     // nothing came after its earliest moment
    Early,       // its first byte came before a reply to it could
    Ambiguous,   // a whole reply that may be an earlier request's, or that no look tells in time
    NotWhole,    // one byte, or more than two, or bytes too far apart
    OutOfRange,  // two bytes that make no 12-bit reading
};

// When a request's reply may come and is waited for.
struct ReplyWindow {
    Moment handedOver;
    Moment earliest;  // no byte before it is this request's
    Moment deadline;
    nanoseconds bytesApartAtMost = kReplyBytesApartAtMost;  // a reply's second byte after its first
};

// What the line did in one exchange.
struct Exchange {
    int channel;
    ReplyWindow window;
    Module module = {};
    std::vector<LineLook> looks = {};      // in the order made
    std::vector<std::uint8_t> bytes = {};  // every byte read after the looks, in order
};

struct ProvenReading {
    int channel;
    int value;
    Module module = {};  // the one asked
    bool operator==(const ProvenReading &) const = default;
};

// What a settling found, on the sweep's clock.
struct Drained {
    std::optional<Moment> firstByteAt = {};
    std::optional<Moment> lastByteAt = {};
    int bytes = 0;       // dropped
    bool quiet = false;  // it ended on a quiet line
};

// The sweep's proof that a reading is the module's own reply to its own
// request, whatever the line, the controller and the PC do. It sees no link:
// it is told what happened when, and says what to wait for and what is proven.
//
// A reply belongs to a request only when its first byte provably came after
// the earliest moment a reply to this request could: the request's hand-over,
// its 5 byte times and the reply byte's own time, and the controller's
// shortest turn-around unless the line is known to be in step. Its second
// byte must follow the first as a reply's does, as far apart as the line
// holds bytes. A reading is shown once the line has proven its reply ended
// there and the reply after it came whole and ended there too, or nothing
// came after it: a byte too many, held back by the line, would have shown; on
// a line that holds bytes the next request waits for it. Anything else is
// unexplained: what comes is dropped until the line has been quiet for longer
// than a reply takes, and the channel is asked once more. A reply that did
// not come stays owed, and the first reading after it is not shown, since it
// may be that reply. A controller that has stopped answering is waited out.
class ReplyJudge {
public:
    // A settling the line needs before the next request; asked again after
    // each, until there is none.
    std::optional<Settling> settlingBeforeRequest(Moment now);
    std::vector<ProvenReading> settled(const Drained &drained, Moment now);
    // Bytes were waiting at the request: they came after the last reply.
    void waitingAtRequest();
    // The next request waits until then, if anything: on a line that holds
    // bytes, the last reply's tail may still come until then, and must come
    // before the next reply could.
    std::optional<Moment> requestNotBefore() const;
    ReplyWindow windowFor(Moment handedOver) const;
    // When to look at the line next, or nothing once the exchange is over.
    std::optional<Moment> nextLook(const ReplyWindow &window, std::span<const LineLook> looks) const;

    struct Judgement {
        Verdict verdict;
        std::vector<ProvenReading> proven;  // readings the exchange proves, oldest first
    };
    Judgement judge(const Exchange &exchange);

    // The controller has stopped answering, and is waited out before the
    // next request: the channel asked keeps its turn. Only a module heard
    // from lately can stall: one that has not been is absent, and its
    // silence says nothing of the controller (a sweep of several modules).
    bool waitsOutAStall(Moment now) const
    {
        const auto heard = m_heardFrom.find(m_silentModule);
        return m_bytes.at(now) && m_silentInARow >= 2 && heard != m_heardFrom.end() && heard->second.at(now);
    }

    // A new line (the port opened again): nothing learned of the old one holds.
    void forgetLine() { *this = ReplyJudge{}; }

private:
    struct Reading {
        ProvenReading reading;
        nanoseconds turnaround;  // what its exchange says of the controller's turn-around
        nanoseconds took;        // from the hand-over to the whole reply
        bool afterQuietLine;     // its turn-around may teach the shortest one
        bool followed = false;   // the reply after it came whole, after its earliest moment
    };
    // The exchange that went wrong, waiting for its settling.
    struct Unexplained {
        Moment handedOver;
        bool noReply;    // its reply may yet come
        bool ambiguous;  // its reply could have been one owed
        std::optional<nanoseconds> earlyPair = {};  // two bytes, sooner than the turn-around learned
        bool watchedForOwed = false;           // its settling watched for the reply owed
    };

    struct Classified {
        Verdict verdict;
        bool wholePair;  // two bytes after the earliest moment, as a reply's come
        std::optional<Reading> reading;
    };
    enum class Settlement { None, Unexplained, ProvingQuiet };

    Classified classify(const Exchange &exchange, FirstByte first) const;
    void unexplained(const Exchange &exchange, const Classified &classified);
    std::vector<ProvenReading> showAll(Moment at);
    ProvenReading show(const Reading &reading, Moment at);
    void learnFromSettling(const Unexplained &settled, const Drained &drained);

    ShortestTurnaround m_turnaround;
    ReplyTime m_replyTime;
    Holding m_holding;
    OwedReplies m_owed;
    Lately m_heard;  // a reading proven
    Lately m_bytes;  // bytes seen on the line
    bool m_afterQuietLine = true;  // the port was just opened, or the line drained
    bool m_inStep = false;         // the last exchange was in step, and nothing came after it
    Moment m_inStepReplyEnd{};     // ... and when its reply had come whole
    std::optional<Moment> m_lastNoReply;  // the hand-over of the latest request with no reply
    int m_silentInARow = 0;               // exchanges in a row of one module in which nothing at all came
    Module m_silentModule;                // ... that module
    std::map<Module, Lately> m_heardFrom;  // a reading of each proven
    int m_inStepCount = 0;                // exchanges in step on this line ...
    ReplyTime m_inStepReplies;            // ... and how long their replies took, none forgotten
    std::optional<Unexplained> m_unexplained;
    Settlement m_settling = Settlement::None;  // the one under way
    std::deque<Reading> m_waiting;  // proven whole, not yet proven in step: at most two
};

} // namespace vantrel::monitor
