#include "several_boards.h"

#include "board_commands.h"
#include "command_words.h"
#include "line_transcript.h"
#include "parameter_file.h"
#include "port_report.h"
#include "port_assignment.h"
#include "quoted_text.h"
#include "station_report.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <memory>
#include <set>
#include <sstream>

namespace vantrel::cli {
namespace {

// The children, for the handler that passes an ending signal on to them.
constexpr int kChildrenAtMost = kLastPort;
volatile sig_atomic_t g_children[kChildrenAtMost] = {};
volatile sig_atomic_t g_ended = 0;  // an ending signal came: no more boards are started
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void passOn(int signal)
{
    g_ended = 1;
    for (const volatile sig_atomic_t &child : g_children) {
        if (child > 0)
            ::kill(child, signal);
    }
}

// `word` with each "{N}" made the port number.
std::string withPort(std::string word, int port)
{
    for (std::size_t at; (at = word.find("{N}")) != std::string::npos;)
        word.replace(at, 3, std::to_string(port));
    return word;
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
        words.push_back(withPort(word, port));
    }
    return words;
}

// The words of the command on `port`: its own --port and --report first.
std::vector<std::string> childArgumentsFor(const std::vector<std::string> &arguments, int port,
                                           const std::optional<std::string> &reportPath)
{
    std::vector<std::string> words{"--port", std::to_string(port)};
    if (reportPath)
        words.insert(words.end(), {"--report", *reportPath});
    const std::vector<std::string> rest = argumentsFor(arguments, port);
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// Every word reaches the children as text, which a name that is not UTF-8
// would not.
void requireTextWords(const std::vector<std::string> &arguments)
{
    for (const std::string &word : arguments) {
        if (QString::fromStdString(word).toStdString() != word)
            throw UsageError(inQuotes(word) + ": with several ports each word must be UTF-8 text");
    }
}

// Each board keeps a line log of its own: {N} in the name is the port, and
// a name without it gets ".N" after it.
QProcessEnvironment environmentFor(int port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::string log = environment.value(QString::fromLatin1(kLineLogVariable)).toStdString();
    if (!log.empty()) {
        environment.insert(QString::fromLatin1(kLineLogVariable),
                           QString::fromStdString(log.find("{N}") != std::string::npos
                                                      ? withPort(log, port)
                                                      : log + "." + std::to_string(port)));
    }
    return environment;
}

// The device the port's board is on, for a board that could not tell it.
std::string deviceOf(int port)
{
    try {
        return portDeviceOfThisRun(port).device;
    } catch (const SerialLinkError &) {
        return {};
    }
}

struct Board {
    int port;
    std::unique_ptr<QProcess> process;
    std::string reportPath;
    bool started = false;
    std::string pending[2];  // a line not yet ended, of stdout and of stderr
};

// What came of a board: its own report line and record, or a record made
// here for a board that could not write one (not started, killed, stopped
// before its port), with no line.
struct BoardOutcome {
    std::string line;
    BoardRecord record;
};

BoardOutcome outcomeOf(const Board &board, const std::string &command, const std::optional<std::string> &file)
{
    std::ifstream in(board.reportPath);
    std::string line;
    std::getline(in, line);
    if (std::optional<BoardRecord> record = recordOf(line))
        return {line + "\n", *record};
    const bool crashed = board.started && board.process->exitStatus() != QProcess::NormalExit;
    BoardRecord made{command, board.port, deviceOf(board.port), file,
                     !board.started ? (g_ended ? "interrupted" : "not started") : crashed ? "ended by a signal" : "failed"};
    if (crashed && command == "program")
        made.details.push_back("it may have ended in the middle of the programming: the controller may hold part of "
                               "the parameters sent, and must be programmed again");
    return {{}, made};
}

} // namespace

std::vector<int> severalPorts(const std::vector<std::string> &arguments)
{
    CommandWords words(arguments);
    std::vector<std::string> values;
    for (const std::string &given : words.values("--port")) {
        const std::vector<std::string> parts = commaSeparated(given);
        values.insert(values.end(), parts.begin(), parts.end());
    }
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
                             std::to_string(kLastPort) + ", several apart by commas as 1,3, or a range as 1-4, not " +
                             inQuotes(given));
        for (int port = *first; port <= *last; ++port) {
            if (std::ranges::find(ports, port) == ports.end())
                ports.push_back(port);
        }
    }
    return ports;
}

std::vector<std::string> wordsForOneBoard(const std::vector<std::string> &arguments, std::optional<int> port)
{
    if (port) {
        const std::optional<std::string> report = CommandWords(arguments).value("--report");
        return childArgumentsFor(arguments, *port, report ? std::optional(withPort(*report, *port)) : std::nullopt);
    }
    const std::optional<std::string> given = CommandWords(arguments).value("--port");
    const std::optional<int> plain = given ? portNumberOf(*given) : kFirstPort;
    if (!plain)
        return arguments;  // the command tells what is wrong with it
    std::vector<std::string> words;
    for (const std::string &word : arguments)
        words.push_back(withPort(word, *plain));
    return words;
}

int runOnEachPort(const std::string &command, const std::vector<std::string> &arguments, const std::vector<int> &ports,
                  const ArgumentCheck &check, std::ostream &out, std::ostream &err)
{
    requireTextWords(arguments);
    const std::optional<std::string> report = CommandWords(arguments).value("--report");
    const auto reportOf = [&report](int port) {
        return report ? std::optional(withPort(*report, port)) : std::nullopt;
    };
    const auto wordsOf = [&](int port) { return childArgumentsFor(arguments, port, reportOf(port)); };
    // Each board's words, its own files among them, before any board is asked.
    for (const int port : ports) {
        if (const int status = check(wordsOf(port)); status != 0)
            return status;
    }
    // The file `read` writes or `program` reads on each board.
    const auto fileOf = [&](int port) {
        return command == "read" || command == "program" ? boardCommandFile(command, wordsOf(port)) : std::nullopt;
    };
    // A file a board writes must be its own: another board's would take its place.
    const auto written = [&](int port) {
        return command == "sweep" ? CommandWords(wordsOf(port)).value("--csv")
                                  : command == "read" ? fileOf(port) : std::nullopt;
    };
    if (const std::optional<std::string> shared = written(ports[0]); shared && shared == written(ports[1]))
        throw UsageError(inQuotes(*shared) + ": with several ports each board needs a file of its own: put {N} in "
                         "its name for the port, as board-{N}.txt");
    // `program -`: the standard input is read here, once, and each board is
    // given its parameters; a fault in it is told once.
    std::optional<std::string> input;
    if (command == "program" && fileOf(ports.front()) == kStandardStream) {
        const std::optional<StoredParameters> parameters = parametersToProgram(kStandardStream, err);
        if (!parameters)
            return 1;
        input = parameterFileText(*parameters);
    }

    QTemporaryDir reports;
    if (!reports.isValid()) {
        err << "vantrel: no folder for the boards' records can be made: " << reports.errorString().toStdString()
            << "\nNothing was sent.\n";
        return 1;
    }
    // The boards' own lines say what they wait for only at a terminal.
    if (::isatty(STDERR_FILENO) == 1)
        err << "vantrel: " << command << " on " << ports.size() << " ports at once; each port's lines come as its "
            << "board tells them\n" << std::flush;

    // From here this process waits for its boards, each ending as Ctrl-C ends
    // it (a programming finished first), then tells them all; an end asked
    // for while the boards are started starts no more. Ctrl-C reaches every
    // process of the terminal already; a second one changes nothing there.
    g_ended = 0;
    struct sigaction action {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);

    std::vector<Board> boards;
    boards.reserve(ports.size());  // each process's handlers hold on to its board
    QEventLoop loop;
    int running = 0;
    for (const int port : ports) {
        Board &board = boards.emplace_back(Board{port, std::make_unique<QProcess>(), {}});
        if (g_ended)
            continue;
        board.reportPath = reports.filePath(QStringLiteral("port-%1.jsonl").arg(port)).toStdString();
        QStringList childArguments{QString::fromStdString(command)};
        for (const std::string &word : childArgumentsFor(arguments, port, board.reportPath))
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
        process.setProcessEnvironment(environmentFor(port));
        if (!input)
            process.setStandardInputFile(QProcess::nullDevice());
        process.start(QCoreApplication::applicationFilePath(), childArguments);
        board.started = process.waitForStarted();
        if (!board.started) {
            err << "port " << port << ": vantrel: the command for this port could not be started: "
                << process.errorString().toStdString() << "\n";
            continue;
        }
        ++running;
        g_children[boards.size() - 1] = static_cast<sig_atomic_t>(process.processId());
        if (input) {
            process.write(input->data(), static_cast<qint64>(input->size()));
            process.closeWriteChannel();
        }
    }
    if (running > 0)
        loop.exec();
    std::fill(std::begin(g_children), std::end(g_children), 0);

    int status = 0;
    std::ostringstream table;
    table << "port  outcome                   device\n";
    std::set<std::string> unwritable;  // each told once
    for (Board &board : boards) {
        for (int stream : {0, 1}) {
            if (!board.pending[stream].empty())
                (stream == 0 ? out : err) << "port " << board.port << ": " << board.pending[stream] << "\n";
        }
        if (!board.started || board.process->exitStatus() != QProcess::NormalExit || board.process->exitCode() != 0)
            status = 1;
        const auto [line, record] = outcomeOf(board, command, fileOf(board.port));
        table << std::left << std::setw(6) << board.port << std::setw(26) << record.outcome
              << withControlsEscaped(record.device) << "\n";
        // What differs, or what was out of range, where it is seen at a glance.
        for (const std::string &detail : record.details)
            table << "        " << withControlsEscaped(detail) << "\n";
        if (!report)
            continue;
        const std::string reportPath = *reportOf(board.port);
        if (const std::optional<std::string> error =
                line.empty() ? appendRecord(reportPath, record) : appendLine(reportPath, line)) {
            if (unwritable.insert(reportPath).second)
                err << "vantrel: " << *error << "\n";
            status = 1;
        }
    }
    out << table.str() << std::flush;
    for (int signal : kEndingSignals)
        std::signal(signal, SIG_DFL);
    return status;
}

} // namespace vantrel::cli
