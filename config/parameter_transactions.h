#pragma once

#include "line_settling.h"
#include "parameter_view.h"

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

struct StoredParameters;

// The pause after each key code while programming, in polls that look for
// nothing: the controller stores a key code before it answers.
inline constexpr int kKeyProgrammingPasses = 251;
// A read that does not come whole, and a programming that the controller did
// not store as sent, is tried this many times in all: a keypad press or a
// late reply spoils one try and the next after a quiet line is in step, a
// second coincidence is ridden out too, and anything that lasts beyond that
// is a fault the technician must hear of rather than wait for.
inline constexpr int kAttempts = 3;

// Moves the stored parameters between the program and the controller, and
// reports every change to the window through its ParameterView.
//
// Only values the controller is known to hold are passed off as its own: a
// read counts only when it came whole, and a programming only once a read
// back shows the controller stored what was sent.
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
    // controller answers one (true), or until a test ends with the pump's
    // clock past `giveUpAt` (false). The buttons' transactions follow.
    bool connect(int portNumber, std::chrono::nanoseconds giveUpAt);

    // The transactions of the window's three buttons. Each gives false, and
    // does nothing, when another transaction is running.
    bool GetSettings();
    bool ProgramSettings();
    bool RestoreSettings();

private:
    using Store = std::function<void(int field, std::uint8_t value)>;

    bool runAlone(const std::function<void()> &transaction);
    bool openAndTest(int portNumber, std::chrono::nanoseconds giveUpAt);
    void readParameters(StoredParameters ifNotRead, ShownAfterFailedRead shown);
    bool readWhole(const Store &store);
    bool readOnce(const Store &store);
    void programParameters();
    StoredParameters programOnce();
    std::optional<StoredParameters> readBack();
    void restoreDefaults();
    void send(std::span<const std::uint8_t> bytes);
    void settle();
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
};

} // namespace vantrel::config
