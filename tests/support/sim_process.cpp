/*
 * Starts the simulator as a child process with its standard output on a pipe and turns the lines
 * it prints into reports kept for each board. The constructor returns once every board has a
 * terminal path. Output is read only while a call here runs: `readUntil` polls the pipe and cuts
 * it into lines, `takeLine` files each under its board, and the report queries then look at what
 * was filed. Stopping drains the pipe before the child is reaped, so the last reports can still be
 * queried afterwards.
 */
#include "sim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// `posix_spawn` takes the child's environment as an argument; passing this one lets the child
// inherit the test's variables.
extern char **environ;

namespace vantrel::test_support {
namespace {

constexpr std::chrono::seconds kReadyTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};

} // namespace

SimProcess::SimProcess(const std::string &linkPath, const std::vector<std::string> &arguments)
    : SimProcess(std::vector<SimBoard>{{linkPath, arguments}})
{
}

SimProcess::SimProcess(const std::vector<SimBoard> &boards, const std::vector<std::string> &shared)
{
    std::vector<std::string> command{VANTREL_SIM_PROGRAM};
    command.insert(command.end(), shared.begin(), shared.end());
    for (const SimBoard &board : boards) {
        command.insert(command.end(), {"--link", board.linkPath});
        command.insert(command.end(), board.arguments.begin(), board.arguments.end());
        m_linkPaths.push_back(board.linkPath);
        // Makes the board's empty entry now, as `takeLine` ignores a ready line whose path has
        // none.
        m_boards[board.linkPath];
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of `command`, which must not change until the child is
    // spawned.
    for (std::string &argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Both ends close on exec, so the child keeps just the copy made as its stdout. This process
    // closes its own write end after the spawn, or `read` would never report the end of the
    // output.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (failed != 0) {
        ::close(output[0]);
        // `posix_spawn` returns the error number itself, so `failed` is used here and not `errno`.
        throw std::runtime_error(std::string("cannot run ") + argv[0] + ": " + std::strerror(failed));
    }
    m_output = output[0];

    const auto allReady = [this] {
        return std::ranges::none_of(m_boards, [](const auto &board) { return board.second.terminalPath.empty(); });
    };
    if (!readUntil(allReady, Clock::now() + kReadyTimeout)) {
        // An object whose constructor throws gets no destructor call, so the child has to be
        // stopped and reaped here.
        const int status = stop();
        std::string line;
        for (const std::string &argument : command)
            line += argument + " ";
        throw std::runtime_error(line + "did not get ready; exit status " + std::to_string(status));
    }
}

SimProcess::~SimProcess()
{
    stop();
}

SimProcess::BoardReports &SimProcess::reportsOf(const std::string &linkPath)
{
    // The first board is looked up by the order given, since the map is sorted by path. An unknown
    // path throws `std::out_of_range`.
    return m_boards.at(linkPath.empty() ? m_linkPaths.front() : linkPath);
}

std::optional<StoredParameters> SimProcess::nextParameters(std::chrono::milliseconds timeout,
                                                           const std::string &linkPath)
{
    std::deque<StoredParameters> &reports = reportsOf(linkPath).parameters;
    // A report already queued returns without reading. The result is not needed, as the queue
    // itself shows whether one came.
    readUntil([&reports] { return !reports.empty(); }, Clock::now() + timeout);
    if (reports.empty())
        return std::nullopt;
    StoredParameters next = reports.front();
    reports.pop_front();
    return next;
}

std::optional<StoredParameters> SimProcess::lastParameters(const std::string &linkPath)
{
    // A condition that never holds and a deadline of now read whatever the pipe has ready, without
    // waiting for more.
    readUntil([] { return false; }, Clock::now());
    std::deque<StoredParameters> &reports = reportsOf(linkPath).parameters;
    if (reports.empty())
        return std::nullopt;
    StoredParameters last = reports.back();
    // The older reports go as well, so a later `nextParameters` gives only newer ones.
    reports.clear();
    return last;
}

std::vector<std::string> SimProcess::lineSettingsReports(const std::string &linkPath)
{
    readUntil([] { return false; }, Clock::now());
    return reportsOf(linkPath).lineSettings;
}

int SimProcess::stop()
{
    // A reaped pid may be given to another process, so a second call, such as the destructor's,
    // must not signal it again.
    if (m_status)
        return *m_status;
    ::kill(m_pid, SIGTERM);
    // The program ends its output before it exits; reading to the end also
    // keeps it from blocking on a full pipe.
    if (!readUntil([] { return false; }, Clock::now() + kStopTimeout) && m_output >= 0)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
    // A program ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

// Reads the program's output line by line until `done` holds (true), the
// deadline passes or the output ends (false).
bool SimProcess::readUntil(const std::function<bool()> &done, Clock::time_point deadline)
{
    while (!done()) {
        if (m_output < 0)
            return false;
        // Rounded up, so that with 0.4 ms left the poll waits 1 ms and does not give up before the
        // deadline. A deadline already past is raised to 0 below, as a negative timeout would wait
        // forever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{m_output, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(m_output);
            m_output = -1;
            // Goes back to test `done` once more before the closed output makes the call return
            // false.
            continue;
        }
        // A read can end in the middle of a line; the rest stays here until a later read brings
        // its newline.
        m_partLine.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = m_partLine.find('\n')) != std::string::npos;) {
            // The view passed points into a temporary string, so `takeLine` must copy what it
            // keeps.
            takeLine(m_partLine.substr(0, end));
            m_partLine.erase(0, end + 1);
        }
    }
    return true;
}

// Lines of other kinds are left out. With several boards, each line but the
// ready line begins with its board's link path.
void SimProcess::takeLine(std::string_view line)
{
    static constexpr std::string_view kReady = "ready ";
    static constexpr std::string_view kParameters = "parameters ";
    static constexpr std::string_view kLineSettings = "line settings ";
    if (line.starts_with(kReady)) {
        // The last blank parts the two paths, so a link path may itself hold blanks. In "ready
        // left /dev/pts/3" it is at 10, and 10 - 6 = 4 characters give "left".
        const std::size_t blank = line.rfind(' ');
        const std::string linkPath(line.substr(kReady.size(), blank - kReady.size()));
        if (auto board = m_boards.find(linkPath); board != m_boards.end())
            board->second.terminalPath = line.substr(blank + 1);
        return;
    }
    // With a single board the lines carry no path, and the only entry is the right one.
    BoardReports *board = &m_boards.begin()->second;
    if (m_boards.size() > 1) {
        const auto own = std::ranges::find_if(m_linkPaths, [line](const std::string &linkPath) {
            // The blank is part of the match, so a board "left" does not claim the lines of a
            // board "left2".
            return line.starts_with(linkPath + " ");
        });
        if (own == m_linkPaths.end())
            return;
        board = &m_boards.at(*own);
        line.remove_prefix(own->size() + 1);
    }
    if (line.starts_with(kParameters)) {
        // A report that does not parse is dropped, and the callers see it as none.
        if (std::optional<StoredParameters> parameters = sim::parseParameters(line.substr(kParameters.size())))
            board->parameters.push_back(*parameters);
    } else if (line.starts_with(kLineSettings)) {
        board->lineSettings.emplace_back(line);
    }
}

} // namespace vantrel::test_support
