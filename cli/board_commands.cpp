/*
 * Carries out the commands that talk to one controller board, from their words to an exit status,
 * a message and a report line. withUsage wraps a whole command so that a UsageError gives status
 * 2. Inside it withController owns the line, the record and the transactions, and calls the
 * command's own work once the controller has answered. The work receives the BoardRecord by
 * reference, and the outcome it leaves there is what --report appends. Options, and the file to
 * program, are checked before the port is touched, so that bad input sends nothing.
 */
#include "board_commands.h"

#include "command_words.h"
#include "field_names.h"
#include "line_transcript.h"
#include "parameter_file.h"
#include "parameter_transactions.h"
#include "port_assignment.h"
#include "port_report.h"
#include "station_report.h"
#include "stored_parameters.h"
#include "terminal_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

namespace vantrel::cli {
namespace {

using config::FieldDifference;
using config::Outcome;
using config::ParameterTransactions;

constexpr char kDefaultWait[] = "10";

// What a terminal shows while a transaction runs: what it is doing, with -v,
// and a busy controller. The fields are printed at the end, and each
// transaction's result decides the exit status.
class TerminalView : public config::ParameterView {
public:
    TerminalView(std::ostream &err, bool verbose) : m_err(err), m_verbose(verbose) {}

    void showDeviceNumber(std::uint8_t) override {}
    void showCharacterDelay(std::uint8_t) override {}
    void showKeyCode(int, std::uint8_t) override {}
    void setWindowReading(bool on) override
    {
        if (on && m_verbose)
            m_err << "vantrel: reading the controller's parameters\n";
    }
    void setWindowChecking(bool on) override
    {
        if (on && m_verbose)
            m_err << "vantrel: reading them back to check them\n";
    }
    void setControllerBusy(bool on) override
    {
        // Told without -v too, since the silent wait that follows would look like a hang. The
        // flush brings it out before that wait, even on a buffered stream.
        if (on)
            m_err << "vantrel: the controller answered as one in the middle of a programming that was cut off: it "
                     "may hold a half-written record. Nothing is sent until the line has been quiet for "
                  << std::chrono::duration<double>(config::kQuietBeforeTestingAgain).count() << " s.\n"
                  << std::flush;
    }

private:
    std::ostream &m_err;
    bool m_verbose;
};

// A command's words once parsed and checked. boardOptions fills the first four members by
// position, so their order must match its initialiser.
struct BoardOptions {
    int port;
    std::chrono::nanoseconds wait;
    bool verbose;
    std::vector<std::string> operands;
    std::optional<std::string> report = {};  // --report FILE
};

BoardOptions boardOptions(const std::vector<std::string> &arguments, std::size_t operandsAtLeast,
                          std::size_t operandsAtMost)
{
    // Options are taken out one by one and operands() comes last, as it refuses a word with a
    // leading dash that is still there. What is thrown here reaches withUsage, except from
    // boardCommandFile, which relies on words already checked.
    CommandWords words(arguments);
    BoardOptions options{wholeNumber(words.value("--port").value_or("1"), "--port", kFirstPort, kLastPort),
                         secondsValue(words.value("--wait").value_or(kDefaultWait), "--wait"),
                         words.flag("--verbose", "-v"), {}};
    options.report = words.value("--report");
    if (options.report && options.report->empty())
        throw UsageError("--report takes a file name; a name cannot be empty");
    options.operands = words.operands();
    if (options.report)
        requireReportOfItsOwn(*options.report, {{"the parameter file", options.operands.empty() ? "" : options.operands[0]},
                                                {kLineLogVariable, lineLogPath()}});
    // An empty word gets this far because operands() refuses only longer words that begin with a
    // dash; `vantrel read "$FILE"` with the variable unset gives one.
    if (std::ranges::any_of(options.operands, [](const std::string &operand) { return operand.empty(); }))
        throw UsageError("a file name cannot be empty");
    if (options.operands.size() < operandsAtLeast)
        throw UsageError("a file must be named");
    // The index names the first word over the limit: `read a b` allows one operand, so
    // operands[1], b, is the one quoted.
    if (options.operands.size() > operandsAtMost)
        throw UsageError(inQuotes(options.operands[operandsAtMost]) + " is one word too many");
    return options;
}

// The options of `vantrel COMMAND`, with its own number of files.
BoardOptions optionsOf(std::string_view command, const std::vector<std::string> &arguments)
{
    if (command == "program")
        return boardOptions(arguments, 1, 1);
    return boardOptions(arguments, 0, command == "read" ? 1 : 0);
}

// What a command did, told to the terminal and kept for --report.
using BoardWork = std::function<int(ParameterTransactions &, StoredParameters &, BoardRecord &)>;

// Ctrl-C ended a transaction.
int interrupted(std::ostream &err, BoardRecord &entry)
{
    entry.outcome = "interrupted";
    return toldInterrupted(err);
}

// Runs `work` once the controller on the port has answered a link test, and
// appends what came of it to the --report file.
int withController(const BoardOptions &options, BoardRecord entry, std::ostream &err, const BoardWork &work)
{
    // Made outside the lambda because the device name is still asked of it for the report once the
    // run is over.
    TerminalLine line;
    entry.port = options.port;
    entry.outcome = "port failed";  // unless the command gets further
    // A return inside the lambda leaves the run and not withController, so each early exit below
    // still comes to the report.
    int status = line.run(
        [&] {
            // Locals of the run, destroyed in reverse order: the transactions go first, while the
            // record and the view they were given still exist.
            StoredParameters record;
            TerminalView view(err, options.verbose);
            ParameterTransactions transactions(line.link(), line.pump(), record, view);
            const double waitSeconds = std::chrono::duration<double>(options.wait).count();  // for the messages
            // Before the port opens, which may itself take a while (an
            // adapter's first open): the user at a terminal learns at once
            // what the command waits for.
            if (::isatty(STDERR_FILENO) == 1)
                err << "vantrel: waiting for the controller on port " << options.port << " ("
                    << portDeviceOfThisRun(options.port).device << "), at most " << waitSeconds << " s\n"
                    << std::flush;
            // The deadline is set before connect, so the time taken to open the port counts too:
            // if that takes 3 s of the default 10, 7 are left for an answer.
            const auto giveUpAt = line.pump().now() + options.wait;
            const config::ConnectResult connected = transactions.connect(options.port, giveUpAt);
            // Checked before the answer, so that Ctrl-C during the wait is not told as a
            // controller that is missing or busy.
            if (connected.outcome == Outcome::Ended)
                return interrupted(err, entry);
            switch (connected.answer) {
            case LinkAnswer::Answered:
                break;
            case LinkAnswer::Busy:
                entry.outcome = "controller busy";
                err << "vantrel: the controller on port " << options.port << " (" << line.device()
                    << ") was still busy after " << waitSeconds << " s.\n"
                    << "Switch it off and on again, or wait longer with --wait.\n";
                return 1;
            case LinkAnswer::Silent:
                entry.outcome = "no controller";
                err << "vantrel: no controller answered on port " << options.port << " (" << line.device()
                    << ") within " << waitSeconds << " s.\n"
                    << "Check that the board is powered and its cable is on that port; `vantrel ports` tells "
                       "which device each port is.\n";
                return 1;
            }
            if (options.verbose)
                err << "vantrel: the controller on port " << options.port << " (" << line.device() << ") answers\n";
            entry.outcome = "port failed";  // unless the work says what came of it
            return work(transactions, record, entry);
        },
        err);
    entry.device = line.device();
    if (options.report) {
        // A report that cannot be written fails the command whatever the board did: a checked
        // programming, status 0, still ends as 1.
        if (const std::optional<std::string> error = appendRecord(*options.report, entry)) {
            err << "vantrel: " << *error << "\n";
            status = 1;
        }
    }
    return status;
}

// Runs a subcommand: a UsageError is exit status 2, with `usage`.
int withUsage(const char *name, std::ostream &err, const std::function<int()> &command)
{
    // Both parsing and the board's work run inside this try. A UsageError alone is turned into a
    // status; other exceptions pass on to the caller.
    try {
        return command();
    } catch (const UsageError &error) {
        err << "vantrel " << name << ": " << error.what() << "\n" << boardCommandsUsage();
        return 2;
    }
}

void reportUnread(std::ostream &err)
{
    // Ends a sentence that the caller has begun on err: runRead writes the program's name before
    // it, runRestore a clause about the command it sent.
    err << "the controller's parameters never came whole and the same twice, in " << config::kReadsAtMost
        << " reads: keys were pressed meanwhile, or the line loses or doubles bytes.\n";
}

// A line for each field that differs: "Key 4: sent 'd', stored 'e'".
std::vector<std::string> differenceLines(const std::vector<FieldDifference> &differences, const char *meant)
{
    std::vector<std::string> lines;
    // The member named sent holds the expected value in either use; `meant` is the word for it,
    // "sent" after programming and "default" after a restore.
    for (const FieldDifference &difference : differences)
        lines.push_back(config::fieldName(difference.field) + ": " + meant + " " +
                        fieldValueText(difference.field, difference.sent) + ", stored " +
                        fieldValueText(difference.field, difference.stored));
    return lines;
}

// Tells each on `err` and keeps them for the report.
void reportDifferences(const std::vector<FieldDifference> &differences, const char *meant, std::ostream &err,
                       BoardRecord &entry)
{
    entry.details = differenceLines(differences, meant);
    for (const std::string &line : entry.details)
        err << "  " << line << "\n";
}

} // namespace

int runRead(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    // The operand picks the form: none prints the sheet laid out for people, kStandardStream
    // prints the text of a parameter file, and a name writes that same text to a file. Only the
    // text can be given back to program.
    return withUsage("read", err, [&] {
        const BoardOptions options = optionsOf("read", arguments);
        return withController(options, {"read"}, err, [&](ParameterTransactions &transactions, StoredParameters &record,
                                                          BoardRecord &entry) {
            const Outcome outcome = transactions.GetSettings().outcome;
            if (outcome == Outcome::Ended)
                return interrupted(err, entry);
            if (outcome == Outcome::NotRead) {
                entry.outcome = "not read";
                err << "vantrel: ";
                reportUnread(err);
                return 1;
            }
            entry.outcome = "read";
            if (options.operands.empty() || options.operands[0] == kStandardStream) {
                out << (options.operands.empty() ? parameterSheet(record) : parameterFileText(record));
                // Cleared first, so that a number left by an earlier call is not told as the
                // reason this write failed.
                errno = 0;
                // Flushing here makes a full disk or a closed pipe show while the outcome can
                // still be changed from "read" for the report.
                if (!out.flush()) {
                    tellOutputFailed(err, errno);
                    entry.outcome = "output failed";
                    return 1;
                }
                return 0;
            }
            if (const std::optional<ParameterFileError> error = writeParameterFile(options.operands[0], record)) {
                entry.outcome = "file failed";
                err << "vantrel: " << error->message << "\n";
                return 1;
            }
            return 0;
        });
    });
}

int runProgram(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    return withUsage("program", err, [&] {
        const BoardOptions options = optionsOf("program", arguments);
        const std::string &path = options.operands[0];
        // Parsed before withController is called, so a faulty file leaves the port closed and also
        // adds no line to the report.
        const std::optional<StoredParameters> parameters = parametersToProgram(path, err);
        if (!parameters)
            return 1;
        return withController(options, {"program", 0, {}, path}, err,
                              [&](ParameterTransactions &transactions, StoredParameters &, BoardRecord &entry) {
            // ProgramSettings takes no argument: it sends the fields set here, so this call must
            // come first. The record in the lambda's parameters is left unnamed because nothing
            // here reads it.
            transactions.setByUser(*parameters);
            const config::ProgramResult result = transactions.ProgramSettings();
            switch (result.outcome) {
            case Outcome::Done:
                entry.outcome = "programmed and checked";
                out << "Port " << options.port << ": the controller stores the parameters of " << path
                    << ", checked by reading them back.\n";
                return 0;
            // A parameter file sets every field, so nothing is refused but in a fault of this program's.
            case Outcome::FieldsUnknown:
                entry.outcome = "refused";
                err << "vantrel: nothing was programmed: the parameters read from " << path
                    << " do not set every field.\n";
                return 1;
            // A failure although the sending went through, so that status 0 keeps meaning that the
            // values were read back and matched.
            case Outcome::Unchecked:
                entry.outcome = "unchecked";
                err << "vantrel: the parameters were programmed, but no read-back came whole: what the controller "
                       "stores is not known.\n";
                return 1;
            case Outcome::Differs:
                entry.outcome = "differs";
                err << "vantrel: the controller did not store what was sent, in " << config::kAttempts
                    << " tries:\n";
                reportDifferences(result.differences, "sent", err, entry);
                return 1;
            case Outcome::CutOff:
                err << "vantrel: the controller stopped answering in the middle of the programming: it may hold a "
                       "half-written record, which the next command waits for it to give up.\n";
                // interrupted sets the outcome to its own word, so "cut off" has to be assigned
                // after it; the status it returns is dropped for 1.
                interrupted(err, entry);
                entry.outcome = "cut off";
                return 1;
            default:  // Ended: nothing else runs beside it to refuse it
                return interrupted(err, entry);
            }
        });
    });
}

int runRestore(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    return withUsage("restore", err, [&] {
        const BoardOptions options = optionsOf("restore", arguments);
        return withController(options, {"restore"}, err, [&](ParameterTransactions &transactions,
                                                             StoredParameters &record, BoardRecord &entry) {
            const config::RestoreResult result = transactions.RestoreSettings();
            switch (result.outcome) {
            case Outcome::Done:
                entry.outcome = "restored and checked";
                out << parameterSheet(record);
                return 0;
            case Outcome::NotRead:
                entry.outcome = "not read";
                // The board may hold its defaults by now, so the message says that the command was
                // sent before it says that nothing came back whole.
                err << "vantrel: the controller was told to restore its defaults; ";
                reportUnread(err);
                return 1;
            case Outcome::Differs:
                entry.outcome = "not restored";
                // What the read-back shows decides, not the acknowledgement: a missing one is told
                // here as a further clue, but Done is taken without asking about it.
                err << "vantrel: the controller did not restore its defaults"
                    << (result.acknowledged ? "" : ", and did not answer the restore command, sent twice")
                    << "; it holds:\n";
                reportDifferences(result.fromDefaults, "default", err, entry);
                return 1;
            default:  // Ended: nothing else runs beside it to refuse it
                return interrupted(err, entry);
            }
        });
    });
}

std::optional<StoredParameters> parametersToProgram(const std::string &path, std::ostream &err)
{
    // The reading holds either the parameters or an error. "Nothing was sent" is true because
    // runProgram and checkBoardCommand come here before a port is opened.
    const ParameterFileReading reading = readParameterFile(path);
    if (const auto *error = std::get_if<ParameterFileError>(&reading)) {
        err << "vantrel: " << error->message << "\nNothing was sent.\n";
        return std::nullopt;
    }
    return std::get<StoredParameters>(reading);
}

std::optional<std::string> boardCommandFile(const std::string &command, const std::vector<std::string> &arguments)
{
    const BoardOptions options = optionsOf(command, arguments);
    if (options.operands.empty())
        return std::nullopt;
    return options.operands.front();
}

int checkBoardCommand(const std::string &command, const std::vector<std::string> &arguments, std::ostream &err)
{
    return withUsage(command.c_str(), err, [&] {
        const BoardOptions options = optionsOf(command, arguments);
        // The order of the tests matters: only program is sure to have an operand to index. The
        // standard input can be read once, so its faults are left for the command itself to find.
        if (command == "program" && options.operands[0] != kStandardStream &&
            !parametersToProgram(options.operands[0], err))
            return 1;
        return 0;
    });
}

std::string boardCommandsUsage()
{
    // The default wait is spliced in from its constant, so the two cannot drift apart. It is made
    // a std::string because two character arrays cannot be joined with +.
    return "usage: vantrel read [FILE] [--port N] [--wait SECONDS] [--report FILE] [-v]\n"
           "                                  print the controller's parameters, or write them to FILE (-: as a\n"
           "                                  file, on the standard output)\n"
           "       vantrel program FILE [--port N] [--wait SECONDS] [--report FILE] [-v]\n"
           "                                  program FILE's parameters (-: the standard input's) and check them\n"
           "                                  by reading them back\n"
           "       vantrel restore [--port N] [--wait SECONDS] [--report FILE] [-v]\n"
           "                                  restore the controller's defaults and print them\n"
           "--port N: the serial port, 1 by default; --wait: how long to wait for the controller to answer, " +
           std::string(kDefaultWait) + " s by default; --report FILE: append what came of it to FILE, a JSON line\n"
           "a board. Several ports (--port 1,3, --port 1-4) run at once, each board on its own line, {N} in a\n"
           "file's name standing for the port (read's must have it); a table of each port's outcome ends it.\n";
}

} // namespace vantrel::cli
