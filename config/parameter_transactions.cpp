#include "parameter_transactions.h"

#include "commands.h"
#include "event_pump.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "serial_link.h"
#include "stored_parameters.h"

namespace vantrel::config {

ParameterTransactions::ParameterTransactions(SerialLink &link, EventPump &pump, StoredParameters &record,
                                             ParameterView &view)
    : m_link(link), m_pump(pump), m_record(record), m_view(view)
{
}

void ParameterTransactions::startUp(int portNumber)
{
    runAlone([&] {
        m_view.setWindowReading(true);
        m_link.open(portNumber);
        // Answers to the link tests that went unanswered in time may still come.
        m_lineUnsettled = Test2Way(m_link, m_pump) > 1;
        readParameters();
        m_view.setWindowReading(false);
    });
}

bool ParameterTransactions::GetSettings()
{
    return runAlone([this] { readParameters(); });
}

bool ParameterTransactions::ProgramSettings()
{
    return runAlone([this] { programParameters(); });
}

bool ParameterTransactions::RestoreSettings()
{
    return runAlone([this] { restoreDefaults(); });
}

bool ParameterTransactions::runAlone(const std::function<void()> &transaction)
{
    if (m_running)
        return false;
    m_running = true;
    // Released however the transaction ends, a closed window included.
    struct Release {
        bool &running;
        ~Release() { running = false; }
    } release{m_running};
    transaction();
    return true;
}

void ParameterTransactions::readParameters()
{
    m_view.setButtonEnabled(TransactionButton::GetSettings, false);
    sendCommand(command::kReadParameters);
    if (nextByte() == command::kReadParametersStart) {
        m_record.deviceNumber = nextByte();
        m_view.showDeviceNumber(m_record.deviceNumber);
        m_record.characterDelay = nextByte();
        m_view.showCharacterDelay(m_record.characterDelay);
        for (int key = 0; key < kKeyCount; ++key) {
            m_record.keyCode[key] = nextByte();
            m_view.showKeyCode(key, m_record.keyCode[key]);
        }
        nextByte();  // ends the reply and tells nothing
    }
    m_view.setButtonEnabled(TransactionButton::GetSettings, true);
}

// Each field is taken from the record at the moment its byte goes out, so a
// bar moved while the programming runs still counts if its byte has not gone.
// The controller's answers tell nothing and are only waited for.
void ParameterTransactions::programParameters()
{
    m_view.setButtonEnabled(TransactionButton::ProgramSettings, false);
    sendCommand(command::kProgramParameters);
    nextByte();
    m_link.writeByte(m_record.deviceNumber);
    nextByte();
    m_link.writeByte(m_record.characterDelay);
    nextByte();
    for (int key = 0; key < kKeyCount; ++key) {
        m_link.writeByte(m_record.keyCode[key]);
        // Sleeps through it: a byte that comes meanwhile does not end it.
        for (int pass = 0; pass < kKeyProgrammingPasses;)
            pass += m_link.waitForEvent(m_pump, kKeyProgrammingPasses - pass);
        nextByte();
    }
    m_view.setButtonEnabled(TransactionButton::ProgramSettings, true);
}

void ParameterTransactions::restoreDefaults()
{
    m_view.setButtonEnabled(TransactionButton::RestoreSettings, false);
    sendCommand(command::kRestoreDefaults);
    nextByte();
    m_view.setWindowReading(true);
    readParameters();
    m_view.setWindowReading(false);
    m_view.setButtonEnabled(TransactionButton::RestoreSettings, true);
}

// A late reply to an earlier command, or a key the keypad sent unasked, must
// not be read as the first bytes of this command's reply. A reply that came
// late may still be arriving, so then the line must go quiet first.
void ParameterTransactions::sendCommand(std::span<const std::uint8_t> bytes)
{
    if (m_lineUnsettled)
        waitForQuietLine(m_link, m_pump, kQuietBeforeCommandPolls, kQuietBeforeCommandPollsAtMost);
    m_lineUnsettled = false;
    m_link.dropWaiting();
    writeCommand(m_link, bytes);
}

// A byte, or GetData's time-out value 88 in its place.
std::uint8_t ParameterTransactions::nextByte()
{
    const std::optional<std::uint8_t> byte = pollForByte(m_link, m_pump, kGetDataPolls);
    if (!byte)
        m_lineUnsettled = true;
    return byte.value_or(kGetDataTimeout);
}

} // namespace vantrel::config
