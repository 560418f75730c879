#include "several_boards.h"

#include "board_commands.h"
#include "command_words.h"
#include "line_transcript.h"
#include "parameter_file.h"
#include "port_assignment.h"
#include "quoted_text.h"
#include "station_report.h"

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

// A file a board writes must be its own: another board's would take its place.
void requireFilePerBoard(const std::string &command, const std::vector<std::string> &arguments)
{
    CommandWords words(arguments);
    std::optional<std::string> written;
    if (command == "sweep") {
        written = words.value("--csv");
    } else if (command == "read") {
        words.values("--port");
        words.value("--wait");
        words.value("--report");
        words.flag("--verbose", "-v");
        if (const std::vector<std::string> operands = words.operands(); !operands.empty())
            written = operands.front();
    }
    if (written && written->find("{N}") == std::string::npos)
        throw UsageError(inQuotes(*written) + ": with several ports each board needs a file of its own: put {N} in "
                         "its name for the port, as board-{N}.txt");
}

// Each board keeps a line log of its own: {N} in the name is the port, and
// a name without it gets ".N" after it.
QProcessEnvironment environmentFor(int port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString log = environment.value(QString::fromLatin1(kLineLogVariable));
    if (!log.isEmpty()) {
        const QString number = QString::number(port);
        environment.insert(QString::fromLatin1(kLineLogVariable), log.contains(QStringLiteral("{N}"))
                                                                      ? log.replace(QStringLiteral("{N}"), number)
                                                                      : log + QLatin1Char('.') + number);
    }
    return environment;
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
    std::vector<std::string> values;
    for (const std::string &given : words.values("--port")) {
        for (std::size_t start = 0;;) {
            const std::size_t comma = given.find(',', start);
            values.push_back(given.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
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
    if (ports.size() < 2)
        return {};
    return ports;
}

// The words of the command on `port`: its own --port and --report (unless
// `reportPath` is empty) first.
std::vector<std::string> childArgumentsFor(const std::vector<std::string> &arguments, int port,
                                           const std::string &reportPath = {})
{
    std::vector<std::string> words{"--port", std::to_string(port)};
    if (!reportPath.empty())
        words.insert(words.end(), {"--report", reportPath});
    const std::vector<std::string> rest = argumentsFor(arguments, port);
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

int runOnEachPort(const std::string &command, const std::vector<std::string> &arguments, const std::vector<int> &ports,
                  const ArgumentCheck &check, std::ostream &out, std::ostream &err)
{
    requireFilePerBoard(command, arguments);
    if (const int status = check(childArgumentsFor(arguments, ports.front())); status != 0)
        return status;
    CommandWords words(arguments);
    const std::optional<std::string> report = words.value("--report");
    // `program -`: the standard input is read here, once, and each board is
    // given its parameters; a fault in it is told once.
    std::optional<std::string> input;
    if (command == "program" && std::ranges::find(arguments, kStandardStream) != arguments.end()) {
        const std::optional<StoredParameters> parameters = parametersToProgram(kStandardStream, err);
        if (!parameters)
            return 1;
        input = parameterFileText(*parameters);
    }
    QTemporaryDir reports;
    std::vector<Board> boards;
    boards.reserve(ports.size());  // each process's handlers hold on to its board
    QEventLoop loop;
    int running = 0;
    for (const int port : ports) {
        Board &board = boards.emplace_back(Board{port, std::make_unique<QProcess>(), {}, {}});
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
        if (process.waitForStarted()) {
            ++running;
            g_children[boards.size() - 1] = static_cast<sig_atomic_t>(process.processId());
            if (input) {
                process.write(input->data(), static_cast<qint64>(input->size()));
                process.closeWriteChannel();
            }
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
        const std::optional<BoardRecord> record = recordOf(line);
        table << std::left << std::setw(6) << board.port << std::setw(26)
              << (record ? record->outcome : ran ? "failed" : "ended by a signal") << (record ? record->device : "")
              << "\n";
        // What differs, or what was out of range, where it is seen at a glance.
        if (record) {
            for (const std::string &detail : record->details)
                table << "        " << withControlsEscaped(detail) << "\n";
        }
        if (report && !line.empty()) {
            std::ofstream(*report, std::ios::app) << line << "\n";
        }
    }
    out << table.str();
    return status;
}

} // namespace vantrel::cli
