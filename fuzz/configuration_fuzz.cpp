// The configuration program's transactions, with the window a recording view
// and the user a stream of clicks and bar moves at any event pass.
#include "tape_line.h"

#include "commands.h"
#include "keypad_editor.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "stored_parameters.h"

#include <array>
#include <optional>

namespace vantrel::fuzz {

using namespace vantrel::config;
namespace {

constexpr int kButtons = 3;
constexpr int kShownDevice = kKeyCount;
constexpr int kShownDelay = kKeyCount + 1;

constexpr int kTimedOut = -1;

struct Event {
    enum Kind { Write, Take, Show, Button, Reading, Checking, Report };
    enum Reported { ReadFailedValuesBefore, ReadFailedNothingRead, ProgrammingDiffers, ProgrammingUnchecked };

    Kind kind;
    int value = 0;  // the byte written, the byte taken or kTimedOut, the value shown, on or off, what was reported
    int which = 0;  // Show: key index, kShownDevice or kShownDelay; Button: the button; Report: the fields named
    StoredParameters record{};  // Write: the record as the byte went out
};

// The window as the transactions and the user leave it: what each field shows.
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
    void setButtonEnabled(TransactionButton button, bool enabled) override
    {
        m_enabled[static_cast<int>(button)] = enabled;
        m_log.push_back({Event::Button, enabled, static_cast<int>(button)});
    }
    void setWindowReading(bool on) override
    {
        check(m_reading != on, "the reading caption put up twice or taken down twice");
        m_reading = on;
        m_log.push_back({Event::Reading, on});
    }
    void setWindowChecking(bool on) override
    {
        check(m_checking != on, "the checking caption put up twice or taken down twice");
        m_checking = on;
        m_log.push_back({Event::Checking, on});
    }
    void reportReadFailed(ShownAfterFailedRead shown) override
    {
        const bool nothingRead = shown == ShownAfterFailedRead::NothingRead;
        if (nothingRead) {
            for (int field = 0; field < kFieldCount; ++field)
                check(m_record.field(field) == kGetDataTimeout, "a record that the board did not give is shown");
        }
        m_log.push_back({Event::Report, nothingRead ? Event::ReadFailedNothingRead : Event::ReadFailedValuesBefore});
    }
    void reportProgrammingDiffers(std::span<const FieldDifference> differences) override
    {
        for (const FieldDifference &difference : differences)
            check(difference.sent != difference.stored, "a field reported that the board stored as sent");
        m_log.push_back({Event::Report, Event::ProgrammingDiffers, static_cast<int>(differences.size())});
    }
    void reportProgrammingUnchecked() override { m_log.push_back({Event::Report, Event::ProgrammingUnchecked}); }

    // What the user can reach: nothing while the window is disabled.
    bool usable() const { return !m_reading && !m_checking; }
    bool enabled(TransactionButton button) const { return usable() && m_enabled[static_cast<int>(button)]; }

    // Whatever shows of a field is what the record holds.
    void checkShowsRecord() const
    {
        check(m_shown[kShownDevice] == m_record.deviceNumber, "the device number shown is not the one stored");
        check(m_shown[kShownDelay] == m_record.characterDelay, "the delay shown is not the one stored");
        for (int key = 0; key < kKeyCount; ++key)
            check(m_shown[key] == m_record.keyCode[key], "a key shows a code other than the one stored");
    }

    void userShows(int field, std::uint8_t value) { m_shown[field] = value; }

private:
    void show(int field, std::uint8_t value, std::uint8_t stored)
    {
        check(value == stored, "a value shown other than the one just stored");
        m_shown[field] = value;
        m_log.push_back({Event::Show, value, field});
    }

    const StoredParameters &m_record;
    std::vector<Event> &m_log;
    std::array<int, kKeyCount + 2> m_shown{};
    std::array<bool, kButtons> m_enabled{true, true, true};
    bool m_reading = false;
    bool m_checking = false;
};

using ConfigReplay = Replay<Event>;

void replayCommand(ConfigReplay &replay, std::span<const std::uint8_t> command)
{
    for (std::uint8_t byte : command)
        check(replay.next(Event::Write, "a command byte missing").value == byte, "a command byte wrong");
}

// A reply byte, or nothing where the read gave up.
std::optional<std::uint8_t> replayTake(ConfigReplay &replay)
{
    const int result = replay.next(Event::Take, "a reply byte not read where it was due").value;
    if (result == kTimedOut)
        return std::nullopt;
    return static_cast<std::uint8_t>(result);
}

void replaySwitch(ConfigReplay &replay, Event::Kind kind, bool on)
{
    check(replay.next(kind, "a caption not switched").value == on, "a caption switched the wrong way");
}

void replayButton(ConfigReplay &replay, TransactionButton button, bool enabled)
{
    const Event &event = replay.next(Event::Button, "a transaction's button not switched");
    check(event.which == static_cast<int>(button) && event.value == enabled, "the wrong button switched");
}

void replayShow(ConfigReplay &replay, int field, int value)
{
    const Event &event = replay.next(Event::Show, "a field read but not shown");
    check(event.which == field && event.value == value, "a byte read stored in the wrong field");
}

int shownField(int field)
{
    return field == 0 ? kShownDevice : field == 1 ? kShownDelay : field - kFirstKeyField;
}

const Event &replayReport(ConfigReplay &replay, Event::Reported reported)
{
    const Event &event = replay.next(Event::Report, "a failure not reported");
    check(event.value == reported, "a failure reported as another");
    return event;
}

// One try: 254, 0, 3; then, only after a 254, the 19 fields in their order
// and a last byte; then, only when every byte came, a look for one more.
// Whole when every byte came and none more.
bool replayReadOnce(ConfigReplay &replay, bool shown, StoredParameters &stored)
{
    replayCommand(replay, command::kReadParameters);
    if (replayTake(replay) != command::kReadParametersStart)
        return false;
    bool whole = true;
    for (int field = 0; field < kFieldCount; ++field) {
        const std::optional<std::uint8_t> byte = replayTake(replay);
        whole = whole && byte;
        stored.field(field) = byte.value_or(kGetDataTimeout);
        if (shown)
            replayShow(replay, shownField(field), stored.field(field));
    }
    whole = replayTake(replay) && whole;
    if (whole && replay.nextIs(Event::Take)) {
        replayTake(replay);
        return false;
    }
    return whole;
}

bool replayReadWhole(ConfigReplay &replay, bool shown, StoredParameters &stored)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (replayReadOnce(replay, shown, stored))
            return true;
    }
    return false;
}

// A read for the window: when none came whole, fields go back, and the
// failure is told.
void replayRead(ConfigReplay &replay, Event::Reported ifFailed)
{
    replayButton(replay, TransactionButton::GetSettings, false);
    StoredParameters stored;
    if (!replayReadWhole(replay, true, stored)) {
        while (replay.nextIs(Event::Show))
            replay.next(Event::Show, "");
        replayReport(replay, ifFailed);
    }
    replayButton(replay, TransactionButton::GetSettings, true);
}

// Each parameter byte is what the record held as it went out, and goes out
// only once the reply to the byte before has been read; a read-back checks
// it, and a programming is done again until it was stored as sent.
void replayProgramming(ConfigReplay &replay)
{
    replayButton(replay, TransactionButton::ProgramSettings, false);
    for (int attempt = 1;; ++attempt) {
        replayCommand(replay, command::kProgramParameters);
        replayTake(replay);
        StoredParameters sent;
        for (int field = 0; field < kFieldCount; ++field) {
            const Event &event = replay.next(Event::Write, "a parameter byte not sent");
            check(event.value == event.record.field(field), "a parameter byte other than the stored value sent");
            sent.field(field) = static_cast<std::uint8_t>(event.value);
            replayTake(replay);
        }
        replaySwitch(replay, Event::Checking, true);
        StoredParameters stored;
        const bool whole = replayReadWhole(replay, false, stored);
        replaySwitch(replay, Event::Checking, false);
        if (!whole) {
            replayReport(replay, Event::ProgrammingUnchecked);
            break;
        }
        if (stored == sent)
            break;
        if (attempt == kAttempts) {
            int differing = 0;
            for (int field = 0; field < kFieldCount; ++field)
                differing += sent.field(field) != stored.field(field);
            check(replayReport(replay, Event::ProgrammingDiffers).which == differing, "not every difference named");
            break;
        }
    }
    replayButton(replay, TransactionButton::ProgramSettings, true);
}

void replayGetSettings(ConfigReplay &replay)
{
    replayRead(replay, Event::ReadFailedValuesBefore);
}

void replayRestore(ConfigReplay &replay)
{
    replayButton(replay, TransactionButton::RestoreSettings, false);
    replayCommand(replay, command::kRestoreDefaults);
    replayTake(replay);
    replaySwitch(replay, Event::Reading, true);
    replayRead(replay, Event::ReadFailedValuesBefore);
    replaySwitch(replay, Event::Reading, false);
    replayButton(replay, TransactionButton::RestoreSettings, true);
}

void replayStartUp(ConfigReplay &replay)
{
    replaySwitch(replay, Event::Reading, true);
    do
        replayCommand(replay, command::kLinkTest);
    while (replayTake(replay) != command::kLinkTestAnswer);
    replayRead(replay, Event::ReadFailedNothingRead);
    replaySwitch(replay, Event::Reading, false);
}

struct Transaction {
    bool (ParameterTransactions::*run)();
    TransactionButton button;
    void (*replay)(ConfigReplay &);
};

const Transaction kTransactions[kButtons] = {
    {&ParameterTransactions::GetSettings, TransactionButton::GetSettings, replayGetSettings},
    {&ParameterTransactions::ProgramSettings, TransactionButton::ProgramSettings, replayProgramming},
    {&ParameterTransactions::RestoreSettings, TransactionButton::RestoreSettings, replayRestore},
};

class ConfigurationRun {
public:
    explicit ConfigurationRun(FuzzedDataProvider &tape) : m_tape(tape), m_events(tape)
    {
        m_link.onWrite = [this](std::uint8_t value) { m_log.push_back({Event::Write, value, 0, m_record}); };
        m_link.onResult = [this](std::optional<std::uint8_t> result) {
            m_log.push_back({Event::Take, result ? *result : kTimedOut});
        };
        m_pump.onPass = [this](int pass) { onPass(pass); };
        m_link.drive(m_pump);
    }

    void run()
    {
        if (!transaction(Running::StartUp, [this] { m_transactions.startUp(1); }, replayStartUp))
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
    // the window has been closed, which ends it wherever it was.
    bool transaction(Running kind, const std::function<void()> &run, void (*replay)(ConfigReplay &))
    {
        m_log.clear();
        m_running = kind;
        bool closed = false;
        try {
            run();
        } catch (const WindowClosed &) {
            closed = true;
        }
        m_running = Running::Nothing;
        ConfigReplay replayed(m_log);
        try {
            replay(replayed);
            check(replayed.atEnd(), "more on the line than the transaction's own exchange");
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
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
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
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
            return false;
        }
        if (!m_window.usable())
            return true;
        if (what < kButtons) {
            const Transaction &pressed = kTransactions[what];
            if (!m_window.enabled(pressed.button))
                return true;
            if (m_running != Running::Nothing) {
                const std::size_t logged = m_log.size();
                const std::size_t written = m_link.written.size();
                check(!(m_transactions.*pressed.run)(), "a second transaction started while one runs");
                check(m_log.size() == logged && m_link.written.size() == written, "a refused transaction did something");
                return true;
            }
            return transaction(
                Running::FromButton, [&] { check((m_transactions.*pressed.run)(), "a transaction refused"); },
                pressed.replay);
        }
        moveBar(what - kButtons);
        return true;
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
            m_editor.setDeviceNumber(value);
            m_window.userShows(kShownDevice, value);
            break;
        }
        case 3: {
            const auto value = m_tape.ConsumeIntegral<std::uint8_t>();
            m_editor.setCharacterDelay(value);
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
        m_editor.setSelectedKeyCode(position);
        m_window.userShows(m_editor.selectedKey(), position);
    }

    FuzzedDataProvider &m_tape;
    EventTimes m_events;
    std::vector<Event> m_log;
    TapeLink m_link{m_tape, m_events, kGetDataPolls};
    test_support::CountingPump m_pump;
    StoredParameters m_record;
    Window m_window{m_record, m_log};
    ParameterTransactions m_transactions{m_link, m_pump, m_record, m_window};
    KeypadEditor m_editor{m_record};
    std::uint8_t m_valueBar = kValueBarStart;
    Running m_running = Running::Nothing;
};

} // namespace

void fuzzConfiguration(FuzzedDataProvider &tape)
{
    ConfigurationRun(tape).run();
}

} // namespace vantrel::fuzz
