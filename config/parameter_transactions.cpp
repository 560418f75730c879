#include "parameter_transactions.h"

#include "commands.h"
#include "event_pump.h"
#include "polled_read.h"
#include "serial_link.h"
#include "stored_parameters.h"

#include <vector>

namespace vantrel::config {
namespace {

// What a read stores for bytes that never came.
StoredParameters nothingRead()
{
    StoredParameters record;
    for (int field = 0; field < kFieldCount; ++field)
        record.field(field) = kGetDataTimeout;
    return record;
}

} // namespace

ParameterTransactions::ParameterTransactions(SerialLink &link, EventPump &pump, StoredParameters &record,
                                             ParameterView &view)
    : m_link(link), m_pump(pump), m_record(record), m_view(view)
{
}

void ParameterTransactions::startUp(int portNumber)
{
    runAlone([&] {
        m_view.setWindowReading(true);
        openAndTest(portNumber, EventPump::kNoDeadline);
        // The program's first record is no reading of the controller's.
        readParameters(nothingRead(), ShownAfterFailedRead::NothingRead);
        m_view.setWindowReading(false);
    });
}

bool ParameterTransactions::connect(int portNumber, std::chrono::nanoseconds giveUpAt)
{
    bool answered = false;
    runAlone([&] { answered = openAndTest(portNumber, giveUpAt); });
    return answered;
}

bool ParameterTransactions::openAndTest(int portNumber, std::chrono::nanoseconds giveUpAt)
{
    m_link.open(portNumber);
    const LinkTested tested = Test2Way(m_link, m_pump, giveUpAt);
    // Answers to the link tests that went unanswered in time may still come.
    m_lineUnsettled = tested.written > 1 || !tested.answered;
    return tested.answered;
}

bool ParameterTransactions::GetSettings()
{
    return runAlone([this] { readParameters(m_record, ShownAfterFailedRead::ValuesBefore); });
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

// Each field is stored and shown as its byte comes. When no read comes
// whole, each field goes back to what `ifNotRead` holds, except one that the
// user has moved since the read stored it.
void ParameterTransactions::readParameters(StoredParameters ifNotRead, ShownAfterFailedRead shown)
{
    m_view.setButtonEnabled(TransactionButton::GetSettings, false);
    StoredParameters lastStored = m_record;
    const bool whole = readWhole([&](int field, std::uint8_t value) {
        m_record.field(field) = lastStored.field(field) = value;
        showField(field);
    });
    if (!whole) {
        for (int field = 0; field < kFieldCount; ++field) {
            if (m_record.field(field) == lastStored.field(field) && m_record.field(field) != ifNotRead.field(field)) {
                m_record.field(field) = ifNotRead.field(field);
                showField(field);
            }
        }
        m_view.reportReadFailed(shown);
    }
    m_view.setButtonEnabled(TransactionButton::GetSettings, true);
}

bool ParameterTransactions::readWhole(const Store &store)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (readOnce(store))
            return true;
    }
    return false;
}

// Whole only when the reply began with 254, each of its 21 bytes came in
// time, and nothing followed them on a quiet line: a byte after the end means
// that one inside was not the controller's. A byte that did not come is
// stored as 88 all the same.
bool ParameterTransactions::readOnce(const Store &store)
{
    send(command::kReadParameters);
    bool whole = nextByte() == command::kReadParametersStart;
    if (whole) {
        for (int field = 0; field < kFieldCount; ++field) {
            const std::optional<std::uint8_t> byte = nextByte();
            whole = whole && byte;
            store(field, byte.value_or(kGetDataTimeout));
        }
        whole = nextByte() && whole;  // the last byte tells nothing, but must come
        whole = whole && !pollForByte(m_link, m_pump, kQuietLinePolls);
    }
    if (!whole)
        m_lineUnsettled = true;
    return whole;
}

// Programmed until a read-back shows that the controller stored what was
// sent; the read-back ends on a quiet line, so a repeat needs no other wait.
void ParameterTransactions::programParameters()
{
    m_view.setButtonEnabled(TransactionButton::ProgramSettings, false);
    for (int attempt = 1;; ++attempt) {
        const StoredParameters sent = programOnce();
        const std::optional<StoredParameters> stored = readBack();
        if (!stored) {
            m_view.reportProgrammingUnchecked();
            break;
        }
        if (*stored == sent)
            break;
        if (attempt == kAttempts) {
            std::vector<FieldDifference> differences;
            for (int field = 0; field < kFieldCount; ++field) {
                if (sent.field(field) != stored->field(field))
                    differences.push_back({field, sent.field(field), stored->field(field)});
            }
            m_view.reportProgrammingDiffers(differences);
            break;
        }
    }
    m_view.setButtonEnabled(TransactionButton::ProgramSettings, true);
}

// Each field is taken from the record at the moment its byte goes out, so a
// bar moved while the programming runs still counts if its byte has not gone.
// The controller's answers tell nothing and are only waited for. Gives what
// was sent.
StoredParameters ParameterTransactions::programOnce()
{
    send(command::kProgramParameters);
    nextByte();
    StoredParameters sent;
    for (int field = 0; field < kFieldCount; ++field) {
        settle();
        m_link.writeByte(sent.field(field) = m_record.field(field));
        if (field >= kFirstKeyField)
            pollUntil(m_pump, kKeyProgrammingPasses, [] { return false; });  // a byte does not end it
        nextByte();
    }
    return sent;
}

// Into a record of its own: the window keeps the user's values whatever the
// controller holds.
std::optional<StoredParameters> ParameterTransactions::readBack()
{
    m_view.setWindowChecking(true);
    StoredParameters stored;
    const bool whole = readWhole([&](int field, std::uint8_t value) { stored.field(field) = value; });
    m_view.setWindowChecking(false);
    if (!whole)
        return std::nullopt;
    return stored;
}

void ParameterTransactions::restoreDefaults()
{
    m_view.setButtonEnabled(TransactionButton::RestoreSettings, false);
    send(command::kRestoreDefaults);
    nextByte();
    m_view.setWindowReading(true);
    readParameters(m_record, ShownAfterFailedRead::ValuesBefore);
    m_view.setWindowReading(false);
    m_view.setButtonEnabled(TransactionButton::RestoreSettings, true);
}

void ParameterTransactions::send(std::span<const std::uint8_t> bytes)
{
    settle();
    writeCommand(m_link, bytes);
}

// Before every byte, not only before commands: a parameter byte too must not
// go into a controller still busy with a reply that came late.
void ParameterTransactions::settle()
{
    if (m_lineUnsettled)
        settleLine(m_link, m_pump,
                   {.quietFor = kQuietLinePolls * kPollInterval, .atMost = kQuietLinePollsAtMost * kPollInterval});
    m_lineUnsettled = false;
    m_link.dropWaiting();
}

// A byte, or nothing once GetData's budget has passed.
std::optional<std::uint8_t> ParameterTransactions::nextByte()
{
    const std::optional<std::uint8_t> byte = pollForByte(m_link, m_pump, kGetDataPolls);
    if (!byte)
        m_lineUnsettled = true;
    return byte;
}

void ParameterTransactions::showField(int field)
{
    if (field == 0)
        m_view.showDeviceNumber(m_record.deviceNumber);
    else if (field == 1)
        m_view.showCharacterDelay(m_record.characterDelay);
    else
        m_view.showKeyCode(field - kFirstKeyField, m_record.field(field));
}

} // namespace vantrel::config
