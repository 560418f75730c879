#pragma once

#include "board.h"
#include "line_model.h"
#include "line_replay.h"
#include "line_transcript.h"
#include "pseudo_terminal.h"
#include "commands.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    std::function<void(const StoredParameters &)> onParametersStored;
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
    StoredParameters storedParameters() const;

private:
    using Clock = std::chrono::steady_clock;

    void serve();
    void advance(Clock::time_point now);
    bool waitForWork();
    void receiveFromPty(Clock::time_point now);
    void checkLineSettings(Clock::time_point now);
    bool answerFromLog(Clock::time_point at, std::uint8_t byte);
    void sendFromLog(const ScriptedByte &scripted, Clock::time_point since);
    void writeHandedOver();
    void hangUp(Clock::time_point at, const std::string &why);
    void closeLine();
    void logByte(TranscriptEntry::Kind direction, Clock::time_point at, std::uint8_t byte);
    void note(Clock::time_point at, std::string text);
    std::chrono::microseconds sinceStart(Clock::time_point at) const;

    ControllerOptions m_options;
    mutable std::mutex m_mutex;  // guards m_model
    LineModel m_model;
    std::unique_ptr<PseudoTerminal> m_pty;
    TranscriptWriter m_transcript;
    std::optional<LineReplay> m_replay;
    Clock::time_point m_start;
    int m_wake = -1;   // eventfd: stop() wakes the thread
    int m_timer = -1;  // timerfd: the model's next moment
    std::thread m_thread;

    // The serving thread's own.
    std::vector<std::uint8_t> m_handedOver;  // by the model, not yet written to the pseudo-terminal
    std::vector<StoredParameters> m_stored;        // by the model, not yet reported
    std::string m_lineSettingsReport;  // the last one given
    bool m_online = false;   // false once the line has hung up or failed
    bool m_blocked = false;  // the PC's side is full: the bytes handed over wait for room
};

} // namespace vantrel::sim
