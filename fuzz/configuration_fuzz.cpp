// The configuration program's transactions, with the window a recording view
// that tells each transaction's end as it gives it, and the user a stream of
// clicks, bar moves and closing at any event pass.
// What each transaction did is walked afterwards by a model of what it must
// do: the oracle.
#include "tape_line.h"

#include "commands.h"
#include "event_pump.h"
#include "keypad_editor.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "stored_parameters.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace vantrel::fuzz {

using namespace vantrel::config;
namespace {

// The window's buttons, as the tape picks them.
enum Button { kGetSettings, kProgramSettings, kRestoreSettings, kButtons };
constexpr int kShownDevice = kKeyCount;
constexpr int kShownDelay = kKeyCount + 1;

constexpr int kTimedOut = -1;

// A line that never goes quiet leaves a busy controller alone this long at most.
constexpr std::chrono::nanoseconds kBusyLeftAtMost = 4 * kQuietBeforeTestingAgain;

struct Event {
    // Write, Take, Drop: the line; Press, UserSet, Close: the user; the rest: the window.
    enum Kind { Write, Take, Drop, Show, Press, Reading, Checking, Busy, Report, UserSet, Close };
    enum Reported {
        ReadFailedValuesBefore,
        ReadFailedNothingRead,
        ProgrammingDiffers,
        ProgrammingUnchecked,
        ProgrammingCutOff,
        ProgrammingRefused,
        RestoreFailed,
    };

    Kind kind;
    // The byte written, the byte taken or kTimedOut, the value shown or set,
    // on or off, what was reported.
    int value = 0;
    // Show: key index, kShownDevice or kShownDelay; UserSet: the field;
    // Press: the button; RestoreFailed: whether the restore was acknowledged.
    int which = 0;
    Moment at{};  // Write, Take, Drop, Close: on the pump's clock
    std::vector<FieldDifference> differences;  // ProgrammingDiffers, RestoreFailed
    KnownFields fields;                        // ProgrammingRefused: the fields named
};

// The window as the transactions and the user leave it: what each field
// shows, and what it tells of each transaction's end.
class Window : public ParameterView {
public:
    Window(const StoredParameters &record, std::vector<Event> &log) : m_record(record), m_log(log)
    {
        m_shown[kShownDevice] = record.deviceNumber;
        m_shown[kShownDelay] = record.characterDelay;
        for (int key = 0; key < kKeyCount; ++key)
            m_shown[key] = record.keyCode[key];
    }

    void showDeviceNumber(std::uint8_t value) override { show(kShownDevice, value, m_record.deviceNumber); }
    void showCharacterDelay(std::uint8_t value) override { show(kShownDelay, value, m_record.characterDelay); }
    void showKeyCode(int index, std::uint8_t code) override
    {
        check(index >= 0 && index < kKeyCount, "a key index out of range shown");
        show(index, code, m_record.keyCode[index]);
    }
    void setWindowReading(bool on) override
    {
        check(m_reading != on, "the reading caption put up twice or taken down twice");
        check(!m_busy, "the reading caption switched while the controller is said busy");
        m_reading = on;
        m_log.push_back({.kind = Event::Reading, .value = on});
    }
    void setWindowChecking(bool on) override
    {
        check(m_checking != on, "the checking caption put up twice or taken down twice");
        m_checking = on;
        m_log.push_back({.kind = Event::Checking, .value = on});
    }
    void setControllerBusy(bool on) override
    {
        check(m_reading, "the controller said busy outside the reading caption");
        check(m_busy != on, "the controller said busy twice or not busy twice");
        m_busy = on;
        m_log.push_back({.kind = Event::Busy, .value = on});
    }

    // `nothingRead`: the start-up's, which leaves 88 in every field.
    void told(const ReadResult &result, bool nothingRead)
    {
        if (result.outcome != Outcome::NotRead)
            return;
        if (nothingRead) {
            for (int field = 0; field < kFieldCount; ++field)
                check(m_record.field(field) == kGetDataTimeout, "a record that the board did not give is shown");
        }
        m_log.push_back({.kind = Event::Report,
                         .value = nothingRead ? Event::ReadFailedNothingRead : Event::ReadFailedValuesBefore});
    }
    void told(const ProgramResult &result)
    {
        switch (result.outcome) {
        case Outcome::Differs:
            reportDifferences(Event::ProgrammingDiffers, false, result.differences);
            break;
        case Outcome::Unchecked:
            m_log.push_back({.kind = Event::Report, .value = Event::ProgrammingUnchecked});
            break;
        case Outcome::CutOff:
            m_log.push_back({.kind = Event::Report, .value = Event::ProgrammingCutOff});
            break;
        case Outcome::FieldsUnknown: {
            Event event{.kind = Event::Report, .value = Event::ProgrammingRefused};
            const std::vector<int> &unknown = result.fieldsUnknown;
            for (std::size_t i = 0; i < unknown.size(); ++i) {
                check(unknown[i] >= 0 && unknown[i] < kFieldCount, "a field out of range named unknown");
                check(i == 0 || unknown[i] > unknown[i - 1], "the fields named unknown out of order");
                event.fields[unknown[i]] = true;
            }
            m_log.push_back(event);
            break;
        }
        default:
            check(result.differences.empty() && result.fieldsUnknown.empty(), "fields named of a programming's end");
            break;
        }
    }
    void told(const RestoreResult &result)
    {
        if (result.outcome == Outcome::Differs)
            reportDifferences(Event::RestoreFailed, result.acknowledged, result.fromDefaults);
        else
            told(ReadResult{result.outcome}, false);
    }

    // What the user can reach: nothing while the window is disabled.
    bool usable() const { return !m_reading && !m_checking; }

    // Whatever shows of a field is what the record holds.
    void checkShowsRecord() const
    {
        check(m_shown[kShownDevice] == m_record.deviceNumber, "the device number shown is not the one stored");
        check(m_shown[kShownDelay] == m_record.characterDelay, "the delay shown is not the one stored");
        for (int key = 0; key < kKeyCount; ++key)
            check(m_shown[key] == m_record.keyCode[key], "a key shows a code other than the one stored");
    }

    void userShows(int shown, std::uint8_t value) { m_shown[shown] = value; }

private:
    void show(int shown, std::uint8_t value, std::uint8_t stored)
    {
        check(value == stored, "a value shown other than the one just stored");
        m_shown[shown] = value;
        m_log.push_back({.kind = Event::Show, .value = value, .which = shown});
    }

    void reportDifferences(Event::Reported reported, bool acknowledged, std::span<const FieldDifference> differences)
    {
        for (const FieldDifference &difference : differences)
            check(difference.sent != difference.stored, "a field reported that holds what was meant");
        m_log.push_back({.kind = Event::Report,
                         .value = reported,
                         .which = acknowledged,
                         .differences = {differences.begin(), differences.end()}});
    }

    const StoredParameters &m_record;
    std::vector<Event> &m_log;
    std::array<int, kKeyCount + 2> m_shown{};
    bool m_reading = false;
    bool m_checking = false;
    bool m_busy = false;
};

using ConfigReplay = Replay<Event>;

int shownField(int field)
{
    return field == 0 ? kShownDevice : field == 1 ? kShownDelay : field - kFirstKeyField;
}

StoredParameters everyField(std::uint8_t value)
{
    StoredParameters record;
    for (int field = 0; field < kFieldCount; ++field)
        record.field(field) = value;
    return record;
}

// Whether `named` is each field in which `held` is not `meant`, in the record's order.
bool namesEachDifference(std::span<const FieldDifference> named, const StoredParameters &meant,
                         const StoredParameters &held)
{
    std::size_t next = 0;
    for (int field = 0; field < kFieldCount; ++field) {
        if (meant.field(field) == held.field(field))
            continue;
        if (next == named.size() || named[next].field != field || named[next].sent != meant.field(field) ||
            named[next].stored != held.field(field))
            return false;
        ++next;
    }
    return next == named.size();
}

// Walks the log in the order the transactions must have made it, with a
// model of its own of the window's record and of the fields known (stored by
// a taken read, or set by the user). The user's bar moves and closing are
// taken in wherever they stand in the log, before what comes after them.
class Oracle {
public:
    explicit Oracle(const std::vector<Event> &log) : m_replay(log) {}

    // With the reading caption: link tests until one is answered, the
    // controller found busy left alone meanwhile; then a read that puts 88
    // everywhere when it is not taken, told after the caption.
    // Nothing known: a start-up may run again after the port failed.
    void startUp()
    {
        switchCaption(Event::Reading, true);
        m_known.reset();
        if (std::optional<Moment> busyAt = linkTests()) {
            switchCaption(Event::Busy, true);
            while (busyAt)
                busyAt = linkTests(*busyAt);
            switchCaption(Event::Busy, false);
        }
        const bool taken = read(everyField(kGetDataTimeout)).has_value();
        switchCaption(Event::Reading, false);
        if (!taken)
            report(Event::ReadFailedNothingRead);
    }

    // Each button's transaction begins as it is pressed, and a failure is
    // told once it has ended.
    void getSettings()
    {
        pressed(kGetSettings);
        if (!read(m_record))
            report(Event::ReadFailedValuesBefore);
    }

    // Refused, with nothing sent, while a field is not known. Else programmed
    // and read back until the controller holds what was sent, kAttempts at
    // most, and again while the window shows other values than were sent.
    void programming()
    {
        pressed(kProgramSettings);
        if (!m_known.all()) {
            check(report(Event::ProgrammingRefused).fields == ~m_known,
                  "the fields named unknown are not those nobody read or set");
            return;
        }
        for (int spoiled = 0;;) {
            // A close before the exchange's first byte ends it there; one
            // after waits for the exchange's end.
            catchUp();
            if (m_endRequestedAt)
                throw ConfigReplay::Cut{};
            m_finishing = true;
            const std::optional<StoredParameters> sent = programOnce();
            m_finishing = false;
            if (!sent) {
                report(Event::ProgrammingCutOff);
                return;
            }
            switchCaption(Event::Checking, true);
            if (m_endRequestedAt) {
                check(m_replay.atEnd(), "a read-back after a programming that the user ended");
                throw ConfigReplay::Cut{};
            }
            const std::optional<StoredParameters> stored = readAgreed(false);
            switchCaption(Event::Checking, false);
            if (!stored) {
                report(Event::ProgrammingUnchecked);
                break;
            }
            if (*stored != *sent) {
                if (++spoiled < kAttempts)
                    continue;
                check(namesEachDifference(report(Event::ProgrammingDiffers).differences, *sent, *stored),
                      "not each difference from what was sent named as it is");
                break;
            }
            if (m_record == *sent)
                break;
        }
    }

    // The restore command, once more when it was not acknowledged; then a read
    // under the reading caption, which must show the defaults.
    void restore()
    {
        pressed(kRestoreSettings);
        const auto acknowledgedOnce = [this] {
            command(command::kRestoreDefaults);
            return take().byte.has_value();
        };
        const bool acknowledged = acknowledgedOnce() || acknowledgedOnce();
        switchCaption(Event::Reading, true);
        const std::optional<StoredParameters> taken = read(m_record);
        switchCaption(Event::Reading, false);
        if (!taken) {
            report(Event::ReadFailedValuesBefore);
        } else if (*taken != kControllerDefaults) {
            const Event &failed = report(Event::RestoreFailed);
            check(failed.which == acknowledged, "a restore reported acknowledged when it was not, or the other way");
            check(namesEachDifference(failed.differences, kControllerDefaults, *taken),
                  "not each difference from the defaults named as it is");
        }
    }

    // Everything logged so far has been walked.
    bool atEnd()
    {
        catchUp();
        return m_replay.atEnd();
    }
    const StoredParameters &record() const { return m_record; }

private:
    struct Taken {
        std::optional<std::uint8_t> byte;  // nothing where the read gave up
        Moment at;
    };

    const Event &next(Event::Kind kind, const char *what)
    {
        catchUp();
        check(!m_finishing || !m_replay.atEnd(), "a programming's exchange cut short by the window's closing");
        return m_replay.next(kind, what);
    }
    bool nextIs(Event::Kind kind)
    {
        catchUp();
        return m_replay.nextIs(kind);
    }

    // The user's doing, and what the line dropped, up to the next event of a transaction.
    void catchUp()
    {
        for (;;) {
            if (m_replay.nextIs(Event::UserSet)) {
                const Event &set = m_replay.next(Event::UserSet, "");
                m_record.field(set.which) = static_cast<std::uint8_t>(set.value);
                m_known[set.which] = true;
                m_setSinceStored[set.which] = true;
            } else if (m_replay.nextIs(Event::Drop)) {
                m_lastDropAt = m_replay.next(Event::Drop, "").at;
            } else if (m_replay.nextIs(Event::Close)) {
                m_endRequestedAt = m_endRequestedAt.value_or(m_replay.next(Event::Close, "").at);
                // Only a programming's exchange is finished first.
                check(m_finishing || m_replay.atEnd(), "a transaction went on after the window was closed");
            } else {
                return;
            }
        }
    }

    // When the command went out.
    Moment command(std::span<const std::uint8_t> bytes)
    {
        Moment at{};
        for (std::uint8_t byte : bytes) {
            const Event &written = next(Event::Write, "a command byte missing");
            check(written.value == byte, "a command byte wrong");
            at = written.at;
        }
        return at;
    }

    Taken take()
    {
        const Event &taken = next(Event::Take, "a reply byte not read where it was due");
        if (taken.value == kTimedOut)
            return {std::nullopt, taken.at};
        return {static_cast<std::uint8_t>(taken.value), taken.at};
    }

    void switchCaption(Event::Kind kind, bool on)
    {
        check(next(kind, "a caption not switched").value == on, "a caption switched the wrong way");
    }

    void pressed(int button)
    {
        check(next(Event::Press, "a transaction that no press started").which == button,
              "a transaction other than the button's");
    }

    void show(int field)
    {
        const Event &event = next(Event::Show, "a field stored but not shown");
        check(event.which == shownField(field) && event.value == m_record.field(field),
              "a byte read stored in the wrong field");
    }

    const Event &report(Event::Reported reported)
    {
        const Event &event = next(Event::Report, "a failure not reported");
        check(event.value == reported, "a failure reported as another");
        return event;
    }

    // Link tests until a byte answers one. An 85 answers it when nothing
    // follows on a quiet line but the late 85s of the tests before it; any
    // other answer finds the controller busy. After `busyAt`, the first test
    // waits until the line has been quiet for kQuietBeforeTestingAgain, or
    // kBusyLeftAtMost. Gives when the controller was found busy.
    std::optional<Moment> linkTests(std::optional<Moment> busyAt = {})
    {
        for (int written = 1;; ++written) {
            const Moment testedAt = command(command::kLinkTest);
            if (written == 1 && busyAt) {
                const Moment leftAlone = std::min(
                    std::max(*busyAt, m_lastDropAt) + kQuietBeforeTestingAgain, *busyAt + kBusyLeftAtMost);
                check(testedAt >= leftAlone, "a busy controller tested again before the line was quiet long enough");
                check(testedAt <= leftAlone, "a busy controller left alone after the line was quiet long enough");
            }
            const Taken answer = take();
            if (!answer.byte)
                continue;
            if (answer.byte != command::kLinkTestAnswer)
                return answer.at;
            for (int late = 0; nextIs(Event::Take); ++late) {
                const Taken more = take();
                if (more.byte != command::kLinkTestAnswer || late == written - 1)
                    return more.at;
            }
            return std::nullopt;
        }
    }

    // A read for the window. When none is taken, each field that the user did
    // not set since the read last stored it goes back to what `before` holds,
    // shown where that changes it, and so does whether it is known. Gives the
    // read taken.
    std::optional<StoredParameters> read(const StoredParameters before)
    {
        const KnownFields knownBefore = m_known;
        m_storedByRead.reset();
        m_setSinceStored.reset();
        const std::optional<StoredParameters> taken = readAgreed(true);
        if (taken) {
            m_known.set();
        } else {
            for (int field = 0; field < kFieldCount; ++field) {
                if (m_setSinceStored[field])
                    continue;
                m_known[field] = knownBefore[field];
                if (m_record.field(field) != before.field(field)) {
                    m_record.field(field) = before.field(field);
                    show(field);
                }
            }
        }
        return taken;
    }

    // Taken once two whole reads give the same, kReadsAtMost reads at most.
    std::optional<StoredParameters> readAgreed(bool forWindow)
    {
        std::vector<StoredParameters> whole;  // the reads so far that came whole
        for (int read = 1; read <= kReadsAtMost; ++read) {
            // A last read could not make two with none that came whole.
            if (read == kReadsAtMost && whole.empty())
                return std::nullopt;
            const std::optional<StoredParameters> taken = readOnce(forWindow);
            if (!taken)
                continue;
            if (std::find(whole.begin(), whole.end(), *taken) != whole.end())
                return taken;
            whole.push_back(*taken);
        }
        return std::nullopt;
    }

    // One try: 254, 0, 3; then, only after a 254, the 19 fields in their order
    // and a last byte; then, only when every byte came, a look for one more.
    // Gives the record when every byte came and none more. For the window,
    // each field is stored and shown as it comes (88 for a byte that did not),
    // but one the user set after a try of this read stored it.
    std::optional<StoredParameters> readOnce(bool forWindow)
    {
        command(command::kReadParameters);
        if (take().byte != command::kReadParametersStart)
            return std::nullopt;
        StoredParameters read;
        bool whole = true;
        for (int field = 0; field < kFieldCount; ++field) {
            const std::optional<std::uint8_t> byte = take().byte;
            whole = whole && byte;
            read.field(field) = byte.value_or(kGetDataTimeout);
            if (forWindow && !(m_storedByRead[field] && m_setSinceStored[field])) {
                m_storedByRead[field] = true;
                m_setSinceStored[field] = false;
                m_record.field(field) = read.field(field);
                show(field);
            }
        }
        // The last byte tells nothing, but must come.
        if (!take().byte || !whole)
            return std::nullopt;
        if (nextIs(Event::Take)) {
            take();
            return std::nullopt;
        }
        return read;
    }

    // The command and each field's byte, the record's value as it goes out,
    // after the acknowledgement of the byte before; cut short only where an
    // acknowledgement never came and the user had asked to end by then: then
    // it gives nothing. A byte goes within kNextParameterWithin of the one
    // before, and not while an acknowledgement is still watched for.
    std::optional<StoredParameters> programOnce()
    {
        StoredParameters sent;
        Moment writtenAt = command(command::kProgramParameters);
        for (int field = 0; field < kFieldCount; ++field) {
            const bool acknowledged = acknowledgement(writtenAt);
            if (!acknowledged && m_endRequestedAt && *m_endRequestedAt < writtenAt + kAcknowledgementWatch)
                return std::nullopt;
            const Event &byte = next(Event::Write, "a parameter byte not sent");
            check(byte.value == m_record.field(field), "a parameter byte other than the record's value sent");
            check(byte.at - writtenAt <= kNextParameterWithin, "a parameter byte sent too long after the one before");
            check(acknowledged || byte.at >= writtenAt + kAcknowledgementWatch,
                  "a parameter byte sent while an acknowledgement was still watched for");
            sent.field(field) = static_cast<std::uint8_t>(byte.value);
            writtenAt = byte.at;
        }
        acknowledgement(writtenAt);
        return sent;
    }

    // The reply to the byte written at `writtenAt`: one within GetData's
    // budget or one before kAcknowledgementWatch has passed since the byte,
    // the user's wish to end or not.
    bool acknowledgement(Moment writtenAt)
    {
        if (take().byte)
            return true;
        if (!nextIs(Event::Take))
            return false;
        check(take().at < writtenAt + kAcknowledgementWatch, "an acknowledgement taken after its watch");
        return true;
    }

    ConfigReplay m_replay;
    StoredParameters m_record;  // what the window must show
    KnownFields m_known;
    // The read in progress: the fields a try of it stored, and those the user set since.
    KnownFields m_storedByRead;
    KnownFields m_setSinceStored;
    std::optional<Moment> m_endRequestedAt;
    bool m_finishing = false;  // in a programming's exchange, which a close lets finish
    Moment m_lastDropAt{};
};

// By Button.
void (Oracle::*const kReplays[kButtons])() = {&Oracle::getSettings, &Oracle::programming, &Oracle::restore};

class ConfigurationRun {
public:
    explicit ConfigurationRun(FuzzedDataProvider &tape) : m_tape(tape), m_events(tape)
    {
        m_link.onWrite = [this](std::uint8_t value) { logTimed(Event::Write, value); };
        m_link.onResult = [this](std::optional<std::uint8_t> result) {
            logTimed(Event::Take, result ? *result : kTimedOut);
        };
        m_link.onDrop = [this] { logTimed(Event::Drop, 0); };
        m_pump.onPass = [this](int pass) { onPass(pass); };
        m_link.drive(m_pump);
    }

    void run()
    {
        PrintOnFailure print([this] { printLog(); });
        const auto startUp = [this] {
            const ReadResult result = m_transactions.startUp(1);
            m_window.told(result, true);
            return result.outcome;
        };
        if (!transaction(Running::StartUp, startUp, &Oracle::startUp))
            return;
        // Between transactions the window waits for the user, who leaves
        // when the tape is spent.
        while (!m_events.tapeSpent() && m_pump.passes <= EventTimes::kMaxPasses) {
            if (!userActs())
                return;
        }
    }

private:
    enum class Running { Nothing, StartUp, FromButton };

    // Runs a transaction from the top and replays what it did. False once
    // the window has been closed, which ends it wherever it was, or, in a
    // programming's exchange, once that is done.
    bool transaction(Running kind, const std::function<Outcome()> &run, void (Oracle::*replay)())
    {
        m_running = kind;
        const Outcome outcome = run();
        m_running = Running::Nothing;
        m_pressed.reset();
        const bool closed = outcome == Outcome::Ended || outcome == Outcome::CutOff;
        check(outcome != Outcome::AnotherRunning, "a transaction refused");
        check(!closed || m_pump.stopped(), "a transaction ended without the program's end");
        check(closed || !m_endRequested, "a transaction ran to its end after the window was closed");
        try {
            (m_oracle.*replay)();
            check(m_oracle.atEnd(), "more on the line than the transaction's own exchange");
            check(m_oracle.record() == m_record, "the record is not what the replies and the user made it");
        } catch (const ConfigReplay::Cut &) {
            check(closed, "a transaction ended before its exchange was complete");
        }
        m_window.checkShowsRecord();
        return !closed;
    }

    void onPass(int pass)
    {
        m_window.checkShowsRecord();
        // At the end of the tape the user closes the window, but lets a
        // transaction started from a button run to its end first, on a line
        // that answers 0 at once.
        if (pass > EventTimes::kMaxPasses || (m_events.tapeSpent() && m_running != Running::FromButton)) {
            close();
            return;
        }
        if (m_events.due(m_link.polls()))
            userActs();
    }

    // One thing the user does: false when it was closing the window. A press
    // while a transaction runs must be refused without touching the line.
    bool userActs()
    {
        const int what = m_tape.ConsumeIntegralInRange(0, 15);
        if (what == 15) {
            close();
            return false;
        }
        if (!m_window.usable())
            return true;
        if (what < kButtons) {
            const auto button = static_cast<Button>(what);
            // Disabled while its own transaction runs.
            if (m_pressed == button)
                return true;
            if (m_running != Running::Nothing) {
                const std::size_t logged = m_log.size();
                const std::size_t written = m_link.written.size();
                check(runButton(button) == Outcome::AnotherRunning, "a second transaction started while one runs");
                check(m_log.size() == logged && m_link.written.size() == written, "a refused transaction did something");
                return true;
            }
            m_pressed = button;
            m_log.push_back({.kind = Event::Press, .which = button});
            return transaction(Running::FromButton, [&] { return runButton(button); }, kReplays[button]);
        }
        moveBar(what - kButtons);
        return true;
    }

    // A button's transaction, its end told as the window tells it.
    Outcome runButton(Button button)
    {
        if (button == kGetSettings) {
            const ReadResult result = m_transactions.GetSettings();
            m_window.told(result, false);
            return result.outcome;
        }
        if (button == kProgramSettings) {
            const ProgramResult result = m_transactions.ProgramSettings();
            m_window.told(result);
            return result.outcome;
        }
        const RestoreResult result = m_transactions.RestoreSettings();
        m_window.told(result);
        return result.outcome;
    }

    // As the window's close: the end waits for a programming's exchange, and
    // the window stays up meanwhile.
    void close()
    {
        if (!m_endRequested)
            logTimed(Event::Close, 0);
        m_endRequested = true;
        m_pump.requestEnd(std::make_exception_ptr(WindowClosed{}));
    }

    // The bars' handlings are the editor's. Each bar shows its new position,
    // which the checks hold against what the editor stored.
    void moveBar(int bar)
    {
        switch (bar % 4) {
        case 0:
            moveValueBar(m_editor.selectKey(m_tape.ConsumeIntegralInRange(0, kKeyCount - 1)));
            break;
        case 1:
            moveValueBar(m_tape.ConsumeIntegral<std::uint8_t>());
            break;
        case 2: {
            const auto value = m_tape.ConsumeIntegral<std::uint8_t>();
            userSets(0, value, [&] { m_editor.setDeviceNumber(value); });
            m_window.userShows(kShownDevice, value);
            break;
        }
        case 3: {
            const auto value = m_tape.ConsumeIntegral<std::uint8_t>();
            userSets(1, value, [&] { m_editor.setCharacterDelay(value); });
            m_window.userShows(kShownDelay, value);
            break;
        }
        }
    }

    // Like the window's bar, it reports a change of its position only, and a
    // read does not move it.
    void moveValueBar(std::uint8_t position)
    {
        if (position == m_valueBar)
            return;
        m_valueBar = position;
        const int key = m_editor.selectedKey();
        userSets(kFirstKeyField + key, position, [&] { m_editor.setSelectedKeyCode(position); });
        m_window.userShows(key, position);
    }

    // The editor tells the transactions of a field the user set exactly
    // when its value changes.
    void userSets(int field, std::uint8_t value, const std::function<void()> &edit)
    {
        const bool changes = m_record.field(field) != value;
        m_toldSet.reset();
        edit();
        check(m_toldSet == (changes ? std::optional<int>(field) : std::nullopt),
              "the editor told of another field set than the one the user changed");
        if (changes)
            m_log.push_back({.kind = Event::UserSet, .value = value, .which = field});
    }

    // An event of the line, or the close, at the moment it happens.
    void logTimed(Event::Kind kind, int value) { m_log.push_back({.kind = kind, .value = value, .at = m_pump.now()}); }

    // The log, an event a line, its time in milliseconds.
    void printLog() const
    {
        static const char *const kKinds[] = {"write",    "take", "drop",   "show",      "press",  "reading",
                                             "checking", "busy", "report", "user sets", "close"};
        for (const Event &event : m_log) {
            std::fprintf(stderr, "%10.4f %s %d", event.at.time_since_epoch().count() / 1e6, kKinds[event.kind],
                         event.value);
            if (event.kind == Event::Show || event.kind == Event::Press || event.kind == Event::UserSet ||
                event.kind == Event::Report)
                std::fprintf(stderr, " (%d)", event.which);
            for (const FieldDifference &difference : event.differences)
                std::fprintf(stderr, " %d:%d/%d", difference.field, difference.sent, difference.stored);
            if (event.fields.any())
                std::fprintf(stderr, " %s", event.fields.to_string().c_str());
            std::fprintf(stderr, "\n");
        }
    }

    FuzzedDataProvider &m_tape;
    EventTimes m_events;
    std::vector<Event> m_log;
    Oracle m_oracle{m_log};
    TapeLink m_link{m_tape, m_events, kGetDataPolls};
    test_support::CountingPump m_pump;
    StoredParameters m_record;
    Window m_window{m_record, m_log};
    ParameterTransactions m_transactions{m_link, m_pump, m_record, m_window};
    std::optional<int> m_toldSet;  // the field the editor last told of
    KeypadEditor m_editor{m_record, [this](int field) {
                              m_toldSet = field;
                              m_transactions.fieldSetByUser(field);
                          }};
    std::uint8_t m_valueBar = kValueBarStart;
    Running m_running = Running::Nothing;
    std::optional<Button> m_pressed;  // the button whose transaction runs
    bool m_endRequested = false;
};

} // namespace

void fuzzConfiguration(FuzzedDataProvider &tape)
{
    ConfigurationRun(tape).run();
}

} // namespace vantrel::fuzz
