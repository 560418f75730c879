#pragma once

#include "board.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vantrel::test_support {

// One of the boards a vantrel-sim serves: where, and its own options.
struct SimBoard {
    std::string linkPath;
    std::vector<std::string> arguments;
};

// The vantrel-sim program as a child process, for end-to-end tests that run
// the real deliverables against it. Link the target vantrel_sim_process: it
// knows where the build puts the program and builds it first.
class SimProcess {
public:
    // Runs `vantrel-sim --link linkPath arguments...` and waits for its ready
    // line. Throws std::runtime_error when the program cannot be run or ends
    // first (status 2 for a bad option), naming its exit status.
    explicit SimProcess(const std::string &linkPath, const std::vector<std::string> &arguments = {});
    // One program serving every one of `boards`, with the `shared` options
    // before their own, as a station of several adapters.
    explicit SimProcess(const std::vector<SimBoard> &boards, const std::vector<std::string> &shared = {});
    ~SimProcess();  // stops the program
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Of the board at `linkPath`, or of the first board when it is empty:

    const std::string &terminalPath(const std::string &linkPath = {}) { return reportsOf(linkPath).terminalPath; }
    // The oldest parameters report not yet taken, waiting up to `timeout`
    // for one; empty when none comes.
    std::optional<StoredParameters> nextParameters(std::chrono::milliseconds timeout, const std::string &linkPath = {});
    // Takes every report printed so far and gives the last; empty when there
    // is none. After stop(), the values the board held when it stopped.
    std::optional<StoredParameters> lastParameters(const std::string &linkPath = {});
    // Every report on the PC's line settings printed so far, in order:
    // sim::kLineSettingsRight or "line settings wrong: ...".
    std::vector<std::string> lineSettingsReports(const std::string &linkPath = {});

    pid_t pid() const { return m_pid; }

    // Sends SIGTERM, reads the rest of the output and waits for the program.
    // Gives its exit status, 128 + the signal when a signal ended it. Later
    // calls give the same.
    int stop();

private:
    using Clock = std::chrono::steady_clock;

    struct BoardReports {
        std::string terminalPath;  // empty until its ready line
        std::deque<StoredParameters> parameters;
        std::vector<std::string> lineSettings;
    };

    BoardReports &reportsOf(const std::string &linkPath);
    bool readUntil(const std::function<bool()> &done, Clock::time_point deadline);
    void takeLine(std::string_view line);

    pid_t m_pid = -1;
    int m_output = -1;  // the program's stdout; -1 once it has ended
    std::string m_partLine;
    std::vector<std::string> m_linkPaths;  // in the order given
    std::map<std::string, BoardReports> m_boards;
    std::optional<int> m_status;
};

} // namespace vantrel::test_support
