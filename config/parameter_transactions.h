#pragma once

#include "line_settling.h"
#include "link_test.h"
#include "parameter_view.h"
#include "stored_parameters.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::config {

using namespace std::chrono_literals;

// The pause after each key code while programming, in polls that look for
// nothing: the controller stores a key code before it answers.
inline constexpr int kKeyProgrammingPasses = 251;
inline constexpr auto kKeyProgrammingPause = kKeyProgrammingPasses * kPollInterval;
// A programming that the controller did not store as meant is tried this
// many times in all: a keypad press or a late reply spoils one try and the
// next after a quiet line is in step, a second coincidence is ridden out too,
// and anything that lasts beyond that is a fault the technician must hear of
// rather than wait for.
inline constexpr int kAttempts = 3;
// A reply that lost a byte and gained another (a doubled byte, a key pressed
// meanwhile) is as long as a whole one, its values shifted: a read counts only
// once two whole ones give the same. So many reads at most: two spoiled ones
// are ridden out.
inline constexpr int kReadsAtMost = 4;
// A controller found busy (LinkAnswer::Busy) is sent nothing until the line
// has been quiet for this long: by then it has given up whatever it was in.
inline constexpr std::chrono::milliseconds kQuietBeforeTestingAgain = kProgrammingGivenUpAfter + 500ms;
// A programming's acknowledgement that did not come within GetData's budget
// is still watched for until this long after its byte went: a byte sent to a
// controller still busy with it would be lost. The quiet line after it then
// ends before the controller gives the programming up.
inline constexpr std::chrono::milliseconds kAcknowledgementWatch = kProgrammingGivenUpAfter - 300ms;
inline constexpr std::chrono::milliseconds kNextParameterWithin = kProgrammingGivenUpAfter - 200ms;

// Fields that hold a value read from the controller or set by the user.
using KnownFields = std::bitset<kFieldCount>;

// A field that the controller does not hold as it was meant to.
struct FieldDifference {
    int field;            // StoredParameters::field's index
    std::uint8_t sent;    // what it was meant to hold
    std::uint8_t stored;  // what a read shows it holds

    bool operator==(const FieldDifference &) const = default;
};

// How a transaction ended. Each result names the ones it gives.
enum class Outcome {
    Done,            // read; programmed and read back as sent; restored
    AnotherRunning,  // refused, with nothing written: another transaction is running
    Ended,           // the user ended the program (closed the window, Ctrl-C): stopped where it was
    NotRead,         // no read came whole and the same twice
    Differs,         // the controller holds other values than were meant
    Unchecked,       // programmed, but no read-back came whole to check it
    FieldsUnknown,   // nothing programmed: fields neither read from the controller nor set by the user
    // The program is ending, and the controller stopped answering in the
    // middle of the programming that was finished first: it may hold a
    // half-written record.
    CutOff,
};

// connect(): Done, with the controller's answer to the link tests;
// AnotherRunning, Ended.
struct ConnectResult {
    Outcome outcome;
    LinkAnswer answer = LinkAnswer::Silent;

    bool operator==(const ConnectResult &) const = default;
};

// GetSettings() and startUp(): Done, NotRead, AnotherRunning, Ended.
struct ReadResult {
    Outcome outcome;

    bool operator==(const ReadResult &) const = default;
};

// ProgramSettings(): Done, Differs, Unchecked, FieldsUnknown, CutOff,
// AnotherRunning, Ended.
struct ProgramResult {
    Outcome outcome;
    std::vector<FieldDifference> differences = {};  // Differs: after the last of kAttempts tries
    std::vector<int> fieldsUnknown = {};            // FieldsUnknown: in the record's order

    bool operator==(const ProgramResult &) const = default;
};

// RestoreSettings(): Done, NotRead (the read after it), Differs (that read
// shows other values than the defaults), AnotherRunning, Ended.
struct RestoreResult {
    Outcome outcome;
    bool acknowledged = false;                       // it answered the restore command, sent at most twice
    std::vector<FieldDifference> fromDefaults = {};  // Differs: `sent` of each is the default

    bool operator==(const RestoreResult &) const = default;
};

// Moves the stored parameters between the program and the controller. Each
// change shows in the window through its ParameterView as it happens; each
// transaction gives how it ended.
//
// Only values the controller is known to hold are passed off as its own: a
// read counts only when two came whole and the same, and a programming only
// once a read back shows the controller stores what was sent, and what the
// window shows. Only
// values somebody meant are programmed: a field that holds neither what the
// controller was read to hold nor what the user set refuses the programming.
//
// Every wait pumps window events, so a button can be pressed while another
// transaction waits for its replies. The link cannot keep two transactions
// apart, so only one runs at a time: any other is refused, writes nothing and
// is not put off for later.
//
// A transaction that the user's end (EndAsked) stops gives Ended, with the
// pump still stopped: the next wait, outside it, ends the program. A failure
// of the port is thrown on.
class ParameterTransactions {
public:
    ParameterTransactions(SerialLink &link, EventPump &pump, StoredParameters &record, ParameterView &view);

    // With the window disabled under the reading caption: opens the port,
    // waits without limit for the controller to answer the link test, and
    // reads its parameters; a read not taken leaves 88 in every field.
    ReadResult startUp(int portNumber);
    // Without a window: opens the port and writes link tests until the
    // controller answers one, or until a test ends with the pump's clock past
    // `giveUpAt` (the controller silent, or busy). The buttons' transactions
    // follow.
    ConnectResult connect(int portNumber, Moment giveUpAt);

    // The transactions of the window's three buttons.
    ReadResult GetSettings();
    ProgramResult ProgramSettings();
    RestoreResult RestoreSettings();

    // The user has set `field` to what the record holds (the bars' handling).
    void fieldSetByUser(int field);
    // Every field as the user means it: a parameter file's.
    void setByUser(const StoredParameters &values);

private:
    using Store = std::function<void(int field, std::uint8_t value)>;

    template <typename Result>
    Result runAlone(const std::function<Result()> &transaction);
    LinkAnswer openAndTest(int portNumber, Moment giveUpAt);
    std::optional<StoredParameters> readParameters(StoredParameters ifNotRead);
    std::optional<StoredParameters> readAgreed(const Store &store);
    bool readOnce(StoredParameters &read, const Store &store);
    ProgramResult programParameters();
    std::optional<StoredParameters> programOnce();
    bool acknowledged(Moment writtenAt);
    std::optional<StoredParameters> readBack();
    RestoreResult restoreDefaults();
    void send(std::span<const std::uint8_t> bytes);
    void settle(Moment sendBy = Moment::max());
    std::optional<std::uint8_t> nextByte();
    void showField(int field);

    SerialLink &m_link;
    EventPump &m_pump;
    StoredParameters &m_record;
    ParameterView &m_view;
    bool m_running = false;
    // Since the last byte written, a reply did not come in time or a read
    // did not come whole: the rest may still be arriving.
    bool m_lineUnsettled = false;
    KnownFields m_known;
    // Fields the user set since the read in progress last stored them.
    KnownFields m_setDuringRead;
};

} // namespace vantrel::config
