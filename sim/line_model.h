#pragma once

#include "board.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::sim {

// "1 byte", "3 bytes": for the transcript's notes.
std::string bytesCount(std::size_t count);

// Ways a test can make the controller misbehave. A reply is what answers one
// command, or one byte of a programming exchange. What is random follows
// BoardOptions::seed.
struct Faults {
    bool silent = false;                    // no reply at all
    int answerFromLinkTest = 1;             // link tests before the Kth get no reply
    std::chrono::microseconds lateBy{0};    // added before a reply ...
    int lateEvery = 1;                      // ... to every Nth reply (1: to all) ...
    int lateAckStep = 0;                    // ... or only to a programming's reply to this step instead (0: not)
    int dropReplyByte = 0;                  // the Kth reply byte is lost on the line (0: none)
    bool garbage = false;                   // every reply byte is random
    int hangUpAfter = 0;                    // the line hangs up once N bytes have arrived (0: never)
    std::vector<std::uint8_t> unsolicited;  // sent unasked, as keypad presses are ...
    std::chrono::milliseconds unsolicitedAt{0};     // ... this long after the start ...
    std::chrono::milliseconds unsolicitedEvery{0};  // ... and again at this interval (0: once)
    std::chrono::milliseconds unsolicitedRandomEvery{0};  // ... or at random, 0 to twice this apart (0: not)
    std::chrono::milliseconds stallFor{0};  // nothing is done, busy, this long before a reply ...
    std::chrono::milliseconds stallAt{0};   // ... to the first command arriving this long after the start or later ...
    int stallEvery = 0;                     // ... or before every Nth reply instead (0: once)
    int doubleReplyByte = 0;                // the Kth reply byte is sent twice in a row (0: none) ...
    int doubleEvery = 0;                    // ... and so is every Nth after it (0: only the Kth)
    std::optional<int> strayInRead;         // a read's reply gets an unasked byte after its Kth, 0 to 20 (0: first)
    std::optional<int> cutRead;             // a read's reply ends after its Kth byte, 0 to 20
    std::optional<int> shiftRead;           // a read's reply loses its Kth byte, 1 to 21, and gains one at its end
    // lateAckStep, strayInRead, cutRead and shiftRead touch only the Nth
    // programming or read (0: every one); the command line's --only picks
    // BoardOptions::ignoreRestore's restore too.
    int onlyNth = 0;
    int losePcByte = 0;  // the Kth byte from the PC, counted from 1, is lost on the line: the board never sees it (0: none)
    // A loaded PC runs the simulator late: every Nth byte to the PC (1: each)
    // reaches the PC's port a random 0 to heldUpTo late, and the bytes due
    // before it is let go come with it, in order (0: never).
    std::chrono::microseconds heldUpTo{0};
    int heldEvery = 1;
};

// What becomes of bytes that arrive while the controller is busy: from the
// moment a command that gets a reply has arrived until the reply's last byte
// has left.
enum class WhenBusy {
    Overlap,  // handled as they arrive: a request is converted while the reply before it goes out
    Queue,    // wait in the receive queue and are handled in turn once the reply has gone
    Drop,     // lost
};

// A small controller's receive queue; beyond it the bytes that come while busy are lost.
inline constexpr std::size_t kReceiveQueueBytes = 64;

// The far end of the line: the board, its line's pace, its faults and the
// adapter between it and the PC.
struct LineModelOptions {
    BoardOptions board;
    bool pacing = true;                        // bytes take kByteTime each on the line, each way
    std::chrono::microseconds replyLatency{0};   // before the first byte of every reply (A/D conversion) ...
    std::chrono::microseconds latencyJitter{0};  // ... and a random 0 to this much more, from BoardOptions::seed
    WhenBusy whenBusy = WhenBusy::Overlap;
    // As a USB serial adapter's latency timer holds them: bytes to the PC are
    // handed over in bursts on a grid this far apart from the start, each with
    // every byte that has fully arrived at the adapter by then (0: each byte as
    // soon as it has arrived).
    std::chrono::nanoseconds deliverEvery{0};
    Faults faults;
};

// One reply as it is about to go out, for LineModel::decideReply to change.
struct PlannedReply {
    struct Byte {
        std::uint8_t value;
        bool lost;  // it takes its time on the line but never reaches the PC
    };

    int number = 0;  // the replies counted from 1 since the start
    // The bytes the board took since the reply before: the command answered,
    // complete at `askedAt`.
    std::span<const std::uint8_t> asked;
    std::chrono::steady_clock::time_point askedAt;
    std::vector<Byte> bytes;
    std::chrono::steady_clock::duration lateBy{};  // before its first byte, beyond the board's own time
};

// A byte handed to the PC.
struct Delivered {
    std::uint8_t byte;
    std::chrono::steady_clock::time_point at;
    int reply;  // PlannedReply::number of the reply it is part of; 0: unasked (a keypad press, a byte sent())
};

// A first-in first-out queue that keeps its storage: the line's queues empty
// often, and a run of a fuzzer fills and empties them thousands of times.
template <typename T>
class ReusedQueue {
public:
    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }
    const T &front() const { return m_items[m_head]; }
    void push_back(const T &item) { m_items.push_back(item); }
    void pop_front()
    {
        // Once empty it starts again at the front; a queue that never empties
        // moves what is left to the front once more than half has gone.
        if (++m_head == m_items.size() || (m_head > kCompactAfter && 2 * m_head > m_items.size())) {
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    void clear()
    {
        m_items.clear();
        m_head = 0;
    }

private:
    static constexpr std::size_t kCompactAfter = 1024;

    std::vector<T> m_items;
    std::size_t m_head = 0;
};

// The controller's side of the line on a clock that its caller moves: bytes
// the PC handed over come in with their moment (hand), and advanceTo does
// everything due by a moment, in the order of time, giving the bytes the PC
// receives by then. Real time or virtual, the caller's choice. Not
// thread-safe.
class LineModel {
public:
    using Clock = std::chrono::steady_clock;
    using Moment = Clock::time_point;

    explicit LineModel(LineModelOptions options);

    // The line comes up at `at`: the adapter's grid and the fault's moments count from it.
    void start(Moment at);

    // The PC has handed `bytes` to its port at `at`, no sooner than the last moment advanced to.
    void hand(std::span<const std::uint8_t> bytes, Moment at);
    // A keypad press: `bytes` go out unasked at `at`, after whatever is on its way already.
    void press(std::span<const std::uint8_t> bytes, Moment at);
    // A byte to the PC outside the board's replies, ready at `ready`.
    void send(std::uint8_t byte, Moment ready);
    // The line goes down: nothing more comes or goes.
    void hangUp(Moment at, const std::string &why);
    // The line's end at `at`: a busy span still open is noted.
    void end(Moment at);

    // When the model next has something to do; empty when nothing waits.
    std::optional<Moment> nextMoment() const;
    // Does everything due by `to`; gives the bytes handed to the PC meanwhile,
    // in order, until the next call.
    std::span<const Delivered> advanceTo(Moment to);
    // The same, but it stops at the first moment bytes are handed to the PC,
    // as a sleep on the PC ends.
    std::span<const Delivered> advanceToFirstDelivery(Moment to);

    bool online() const { return m_online; }
    // Bytes from the PC that have not yet reached the controller.
    std::size_t bytesOnTheirWay() const { return m_arrivals.size(); }
    const Board &board() const { return m_board; }

    // Called with each note worth a transcript's line, as it happens.
    std::function<void(Moment at, const std::string &text)> onNote;
    // Called with each byte from the PC as it reaches the controller.
    std::function<void(Moment at, std::uint8_t byte)> onReceived;
    // Called after every completed programming exchange and every restore,
    // before the reply that ends it is sent.
    std::function<void(const StoredParameters &)> onParametersStored;
    // Called with each byte the board has taken; true when the caller answers
    // it in the board's place (with send()).
    std::function<bool(Moment at, std::uint8_t byte)> answerInstead;
    // Called with each reply, the faults already applied: the caller has the
    // last word on its bytes and its lateness.
    std::function<void(PlannedReply &reply)> decideReply;

private:
    struct Arrival {
        std::uint8_t byte;
        Moment at;
    };
    struct Departure {
        std::uint8_t byte;
        Moment due;       // fully arrived at the PC's end of the line
        Moment handOver;  // given to the PC
        bool lost;
        int reply;
        std::chrono::microseconds heldFor;  // by a loaded PC, beyond the adapter
    };

    bool doNextDue(Moment to);
    void handleArrival(const Arrival &arrival);
    void take(std::uint8_t byte, Moment at);
    bool resumesAfterBusy() const;
    void resumeAfterBusy();
    void noteBusySpan(Moment at);
    void queueReply(const Answer &answer, Moment arrivedAt);
    void queue(std::uint8_t byte, Moment ready, bool lost, int reply);
    void sendDue();
    void pressDue();
    std::optional<Moment> unsolicitedAfter(Moment at);
    Moment onAdapterGrid(Moment due) const;
    bool noting() const { return static_cast<bool>(onNote); }
    void note(Moment at, const std::string &text);

    LineModelOptions m_options;
    Board m_board;
    Moment m_start{};
    bool m_online = true;

    ReusedQueue<Arrival> m_arrivals;
    ReusedQueue<Departure> m_departures;
    std::vector<Delivered> m_delivered;  // by the last advanceTo
    PlannedReply m_reply;  // the reply being planned, kept for its buffers
    std::multimap<Moment, std::vector<std::uint8_t>> m_presses;  // keypad presses to come
    Moment m_lastArrival{};
    Moment m_lineFreeAt{};    // when the last byte queued for the PC has left
    Moment m_lastHandOver{};  // the PC gets the bytes in order
    Moment m_busyUntil{};     // when the last reply byte queued has left
    std::deque<std::uint8_t> m_receiveQueue;  // bytes that came while busy, WhenBusy::Queue
    std::vector<std::uint8_t> m_asked;        // taken since the last reply
    int m_waitedWhileBusy = 0;  // bytes queued since the last busy note
    int m_lostWhileBusy = 0;    // bytes lost since the last busy note
    std::optional<Moment> m_nextUnsolicited;
    int m_received = 0;
    int m_fromPc = 0;  // bytes the PC has sent that have come down the line, a lost one included
    int m_linkTests = 0;
    int m_replies = 0;
    int m_replyBytes = 0;
    int m_toPc = 0;  // bytes queued for the PC, those lost on the line left out
    bool m_stalled = false;
    std::mt19937 m_garbage;
    std::mt19937 m_jitter;
    std::mt19937 m_unsolicitedGaps;
    std::mt19937 m_holds;
};

} // namespace vantrel::sim
