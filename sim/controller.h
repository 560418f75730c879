#pragma once

#include "board.h"
#include "line_replay.h"
#include "line_transcript.h"
#include "pseudo_terminal.h"
#include "serial_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::sim {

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

struct ControllerOptions {
    BoardOptions board;
    bool pacing = true;                        // bytes take kByteTime each on the line, each way
    std::chrono::microseconds replyLatency{0};   // before the first byte of every reply (A/D conversion) ...
    std::chrono::microseconds latencyJitter{0};  // ... and a random 0 to this much more, from BoardOptions::seed
    WhenBusy whenBusy = WhenBusy::Overlap;
    // As a USB serial adapter's latency timer holds them: bytes to the PC are
    // handed over in bursts on a grid this far apart from the start, each with
    // every byte that has fully arrived at the adapter by then (0: each byte as
    // soon as it has arrived).
    std::chrono::milliseconds deliverEvery{0};
    Faults faults;
    std::string transcriptPath;  // empty: no transcript
    // A recorded line whose controller's side is played back (a program's
    // line log or a transcript), until the PC sends a byte other than the
    // log's; from there the board answers by itself. Empty: none.
    std::string replayPath;
    // Called on the controller's thread after every completed programming
    // exchange and every restore, before the reply that ends it is sent.
    std::function<void(const Parameters &)> onParametersStored;
    // Called on the controller's thread with lineSettingsReport() of the
    // settings the PC has put on its port, when its first byte arrives and
    // whenever the report changes; the transcript notes it too.
    std::function<void(const std::string &)> onLineSettings;
    // Called on the controller's thread with the note of the PC's byte that
    // leaves the replayed log; the transcript notes it too.
    std::function<void(const std::string &)> onLeavingReplay;
};

// The controller board on a pseudo-terminal, served by a thread of its own.
class Controller {
public:
    explicit Controller(ControllerOptions options);
    ~Controller();  // stops
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Links the terminal end at `linkPath` (replacing a stale link) and starts
    // serving. Called once. Throws std::system_error when the pseudo-terminal,
    // the link or the transcript cannot be made, std::runtime_error when the
    // log to replay cannot be read.
    void start(const std::string &linkPath);
    // Ends serving and removes the link; waits for the thread. Safe to repeat.
    void stop();

    const std::string &terminalPath() const;
    Parameters storedParameters() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Arrival {
        std::uint8_t byte;
        Clock::time_point at;
    };
    struct Departure {
        std::uint8_t byte;
        Clock::time_point due;  // fully arrived at the PC's end of the line
        bool lost;
    };

    void serve();
    std::optional<Clock::time_point> nextMoment() const;
    bool doNextDue(Clock::time_point now);
    bool waitForWork();
    void receiveFromPty(Clock::time_point now);
    void checkLineSettings(Clock::time_point now);
    void handleArrival(const Arrival &arrival);
    void take(std::uint8_t byte, Clock::time_point at);
    bool resumesAfterBusy() const;
    void resumeAfterBusy();
    void noteBusySpan(Clock::time_point at);
    void queueReply(const Answer &answer, Clock::time_point arrivedAt);
    void queue(std::uint8_t byte, Clock::time_point ready, bool lost);
    void queueFromLog(const ScriptedByte &scripted, Clock::time_point since);
    void sendUnsolicited();
    std::optional<Clock::time_point> unsolicitedAfter(Clock::time_point at);
    Clock::time_point handOverAt(Clock::time_point due) const;
    void sendDueBytes();
    void hangUp(Clock::time_point at, const std::string &why);
    void logByte(TranscriptEntry::Kind direction, Clock::time_point at, std::uint8_t byte);
    void note(Clock::time_point at, std::string text);
    std::chrono::microseconds sinceStart(Clock::time_point at) const;

    ControllerOptions m_options;
    mutable std::mutex m_mutex;  // guards m_board
    Board m_board;
    std::unique_ptr<PseudoTerminal> m_pty;
    TranscriptWriter m_transcript;
    std::optional<LineReplay> m_replay;
    Clock::time_point m_start;
    int m_wake = -1;   // eventfd: stop() wakes the thread
    int m_timer = -1;  // timerfd: the next moment something is due
    std::thread m_thread;

    // The serving thread's own.
    std::deque<Arrival> m_arrivals;
    std::deque<Departure> m_departures;
    Clock::time_point m_lastArrival;
    Clock::time_point m_lineFreeAt;  // when the last byte queued for the PC has left
    Clock::time_point m_busyUntil;   // when the last reply byte queued has left
    std::deque<std::uint8_t> m_receiveQueue;  // bytes that came while busy, WhenBusy::Queue
    int m_waitedWhileBusy = 0;  // bytes queued since the last busy note
    int m_lostWhileBusy = 0;    // bytes lost since the last busy note
    std::optional<Clock::time_point> m_nextUnsolicited;
    std::string m_lineSettingsReport;  // the last one given
    bool m_online = false;   // false once the line has hung up or failed
    bool m_blocked = false;  // the PC's side is full: the next byte waits for room
    int m_received = 0;
    int m_fromPc = 0;  // bytes the PC has sent that have come down the line, a lost one included
    int m_linkTests = 0;
    int m_replies = 0;
    int m_replyBytes = 0;
    bool m_stalled = false;
    std::mt19937 m_garbage;
    std::mt19937 m_jitter;
    std::mt19937 m_unsolicitedGaps;
};

} // namespace vantrel::sim
