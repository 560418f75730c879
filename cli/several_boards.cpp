#include "several_boards.h"

#include "command_words.h"
#include "port_assignment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>

namespace vantrel::cli {
namespace {

// The children, for the handler that passes an ending signal on to them.
constexpr int kChildrenAtMost = kLastPort;
volatile sig_atomic_t g_children[kChildrenAtMost] = {};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void passOn(int signal)
{
    for (const volatile sig_atomic_t &child : g_children) {
        if (child > 0)
            ::kill(child, signal);
    }
}

// The value of a field of a line --report wrote; empty when it has none.
std::string fieldOf(const std::string &line, const std::string &name)
{
    const std::string key = "\"" + name + "\": \"";
    const std::size_t start = line.find(key);
    if (start == std::string::npos)
        return {};
    std::string value;
    for (std::size_t at = start + key.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size())
            ++at;
        value += line[at];
    }
    return value;
}

// Each word with "{N}" made the port number, every --port and --report left out.
std::vector<std::string> argumentsFor(const std::vector<std::string> &arguments, int port)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (word == "--port" || word == "--report") {
            ++i;
            continue;
        }
        if (word.starts_with("--port=") || word.starts_with("--report="))
            continue;
        std::string given = word;
        for (std::size_t at; (at = given.find("{N}")) != std::string::npos;)
            given.replace(at, 3, std::to_string(port));
        words.push_back(given);
    }
    return words;
}

struct Board {
    int port;
    std::unique_ptr<QProcess> process;
    std::string reportPath;
    std::string pending[2];  // a line not yet ended, of stdout and of stderr
};

} // namespace

std::vector<int> severalPorts(const std::vector<std::string> &arguments)
{
    CommandWords words(arguments);
    const std::vector<std::string> values = words.values("--port");
    // One port: the command's own, with its own words for a value that is none.
    if (values.size() < 2 && std::ranges::none_of(values, [](const std::string &value) {
            return value.find('-') != std::string::npos;
        }))
        return {};
    std::vector<int> ports;
    for (const std::string &given : values) {
        const std::size_t dash = given.find('-');
        const std::optional<int> first = portNumberOf(given.substr(0, dash));
        const std::optional<int> last = dash == std::string::npos ? first : portNumberOf(given.substr(dash + 1));
        if (!first || !last || *first > *last)
            throw UsageError("--port must be a whole number from " + std::to_string(kFirstPort) + " to " +
                             std::to_string(kLastPort) + ", or a range of them as 1-4, not " + inQuotes(given));
        for (int port = *first; port <= *last; ++port) {
            if (std::ranges::find(ports, port) == ports.end())
                ports.push_back(port);
        }
    }
    if (ports.size() < 2)
        return {};
    return ports;
}

int runOnEachPort(const std::string &command, const std::vector<std::string> &arguments, const std::vector<int> &ports,
                  std::ostream &out, std::ostream &err)
{
    CommandWords words(arguments);
    const std::optional<std::string> report = words.value("--report");
    QTemporaryDir reports;
    std::vector<Board> boards;
    boards.reserve(ports.size());  // each process's handlers hold on to its board
    QEventLoop loop;
    int running = 0;
    for (const int port : ports) {
        Board &board = boards.emplace_back(Board{port, std::make_unique<QProcess>(), {}, {}});
        board.reportPath = reports.filePath(QStringLiteral("port-%1.jsonl").arg(port)).toStdString();
        QStringList childArguments{QString::fromStdString(command), QStringLiteral("--port"), QString::number(port),
                                   QStringLiteral("--report"), QString::fromStdString(board.reportPath)};
        for (const std::string &word : argumentsFor(arguments, port))
            childArguments.push_back(QString::fromStdString(word));
        QProcess &process = *board.process;
        // Each line as it comes, after its port's name.
        const auto tell = [&board, &out, &err](int stream) {
            QProcess &from = *board.process;
            from.setReadChannel(stream == 0 ? QProcess::StandardOutput : QProcess::StandardError);
            board.pending[stream] += from.readAll().toStdString();
            for (std::size_t end; (end = board.pending[stream].find('\n')) != std::string::npos;) {
                (stream == 0 ? out : err) << "port " << board.port << ": " << board.pending[stream].substr(0, end + 1)
                                          << std::flush;
                board.pending[stream].erase(0, end + 1);
            }
        };
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [tell] { tell(0); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [tell] { tell(1); });
        QObject::connect(&process, &QProcess::finished, [&] {
            if (--running == 0)
                loop.quit();
        });
        process.start(QCoreApplication::applicationFilePath(), childArguments);
        if (process.waitForStarted()) {
            ++running;
            g_children[boards.size() - 1] = static_cast<sig_atomic_t>(process.processId());
        }
    }
    struct sigaction action {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    // This process waits for its boards, each ending as Ctrl-C ends it (a
    // programming finished first), then tells them all. Ctrl-C reaches every
    // process of the terminal already; a second one changes nothing there.
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
    if (running > 0)
        loop.exec();
    for (int signal : kEndingSignals)
        std::signal(signal, SIG_DFL);
    std::fill(std::begin(g_children), std::end(g_children), 0);

    int status = 0;
    std::ostringstream table;
    table << "port  outcome                   device\n";
    for (Board &board : boards) {
        for (int stream : {0, 1}) {
            if (!board.pending[stream].empty())
                (stream == 0 ? out : err) << "port " << board.port << ": " << board.pending[stream] << "\n";
        }
        std::ifstream in(board.reportPath);
        std::string line;
        std::getline(in, line);
        const bool ran = board.process->exitStatus() == QProcess::NormalExit;
        const int code = ran ? board.process->exitCode() : 1;
        if (code != 0)
            status = 1;
        const std::string outcome = line.empty() ? (ran ? "failed" : "ended by a signal") : fieldOf(line, "outcome");
        table << std::left << std::setw(6) << board.port << std::setw(26) << outcome << fieldOf(line, "device") << "\n";
        if (report && !line.empty()) {
            std::ofstream(*report, std::ios::app) << line << "\n";
        }
    }
    out << table.str();
    return status;
}

} // namespace vantrel::cli
