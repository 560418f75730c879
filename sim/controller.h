#pragma once

#include "board.h"
#include "line_model.h"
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

// The line model's options, and what the simulator on its pseudo-terminal adds.
struct ControllerOptions : LineModelOptions {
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
