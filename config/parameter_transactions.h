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

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::config {

using namespace std::chrono_literals;

// The pause after each key code while programming, in polls that look for
// nothing: the controller stores a key code before it answers.
inline constexpr int kKeyProgrammingPasses = 251;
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

// Moves the stored parameters between the program and the controller, and
// reports every change to the window through its ParameterView.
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
class ParameterTransactions {
public:
    ParameterTransactions(SerialLink &link, EventPump &pump, StoredParameters &record, ParameterView &view);

    // With the window disabled under the reading caption: opens the port,
    // waits without limit for the controller to answer the link test, and
    // reads its parameters.
    void startUp(int portNumber);
    // Without a window: opens the port and writes link tests until the
    // controller answers one, or until a test ends with the pump's clock past
    // `giveUpAt` (the controller silent, or busy). The buttons' transactions
    // follow.
    LinkAnswer connect(int portNumber, std::chrono::nanoseconds giveUpAt);

    // The transactions of the window's three buttons. Each gives false, and
    // does nothing, when another transaction is running.
    bool GetSettings();
    bool ProgramSettings();
    bool RestoreSettings();

    // The user has set `field` to what the record holds (the bars' handling).
    void fieldSetByUser(int field);
    // Every field as the user means it: a parameter file's.
    void setByUser(const StoredParameters &values);

private:
    using Store = std::function<void(int field, std::uint8_t value)>;

    bool runAlone(const std::function<void()> &transaction);
    LinkAnswer openAndTest(int portNumber, std::chrono::nanoseconds giveUpAt);
    std::optional<StoredParameters> readParameters(StoredParameters ifNotRead, ShownAfterFailedRead shown);
    std::optional<StoredParameters> readAgreed(const Store &store);
    bool readOnce(StoredParameters &read, const Store &store);
    void programParameters();
    StoredParameters programOnce();
    bool acknowledged(std::chrono::nanoseconds writtenAt);
    std::optional<StoredParameters> readBack();
    void restoreDefaults();
    void send(std::span<const std::uint8_t> bytes);
    void settle(std::chrono::nanoseconds sendBy = std::chrono::nanoseconds::max());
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
