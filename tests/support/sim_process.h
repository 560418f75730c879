#pragma once

#include "board.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel::test_support {

// The vantrel-sim program as a child process, for end-to-end tests that run
// the real deliverables against it. Link the target vantrel_sim_process: it
// knows where the build puts the program and builds it first.
class SimProcess {
public:
    // Runs `vantrel-sim --link linkPath arguments...` and waits for its ready
    // line. Throws std::runtime_error when the program cannot be run or ends
    // first (status 2 for a bad option), naming its exit status.
    explicit SimProcess(const std::string &linkPath, const std::vector<std::string> &arguments = {});
    ~SimProcess();  // stops the program
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    const std::string &terminalPath() const { return m_terminalPath; }
    pid_t pid() const { return m_pid; }

    // The oldest parameters report not yet taken, waiting up to `timeout`
    // for one; empty when none comes.
    std::optional<StoredParameters> nextParameters(std::chrono::milliseconds timeout);
    // Takes every report printed so far and gives the last; empty when there
    // is none. After stop(), the values the board held when it stopped.
    std::optional<StoredParameters> lastParameters();

    // Every report on the PC's line settings printed so far, in order:
    // sim::kLineSettingsRight or "line settings wrong: ...".
    std::vector<std::string> lineSettingsReports();

    // Sends SIGTERM, reads the rest of the output and waits for the program.
    // Gives its exit status, 128 + the signal when a signal ended it. Later
    // calls give the same.
    int stop();

private:
    using Clock = std::chrono::steady_clock;

    bool readUntil(const std::function<bool()> &done, Clock::time_point deadline);
    void takeLine(const std::string &line);

    pid_t m_pid = -1;
    int m_output = -1;  // the program's stdout; -1 once it has ended
    std::string m_partLine;
    std::string m_terminalPath;
    std::deque<StoredParameters> m_reports;
    std::vector<std::string> m_lineSettingsReports;
    std::optional<int> m_status;
};

} // namespace vantrel::test_support
