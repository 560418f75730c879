#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::config {

class ParameterView;
struct StoredParameters;

// Passes after each key code while programming, each one event pass and one
// sleep of a poll interval: the controller stores a key code before it answers.
inline constexpr int kKeyProgrammingPasses = 251;
// After a reply that did not come in time, a command waits for this many
// polls (some 100 ms) without a byte before it is written, and for at most
// a read's whole budget on a line that never goes quiet.
inline constexpr int kQuietBeforeCommandPolls = 1000;
inline constexpr int kQuietBeforeCommandPollsAtMost = 10000;

// Moves the stored parameters between the program and the controller, and
// reports every change to the window through its ParameterView.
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

    // The transactions of the window's three buttons. Each gives false, and
    // does nothing, when another transaction is running.
    bool GetSettings();
    bool ProgramSettings();
    bool RestoreSettings();

private:
    bool runAlone(const std::function<void()> &transaction);
    void readParameters();
    void programParameters();
    void restoreDefaults();
    void sendCommand(std::span<const std::uint8_t> bytes);
    std::uint8_t nextByte();

    SerialLink &m_link;
    EventPump &m_pump;
    StoredParameters &m_record;
    ParameterView &m_view;
    bool m_running = false;
    bool m_lineUnsettled = false;  // a reply since the last command did not come in time
};

} // namespace vantrel::config
