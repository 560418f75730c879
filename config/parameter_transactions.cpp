#include "parameter_transactions.h"

#include "commands.h"
#include "event_pump.h"
#include "polled_read.h"
#include "serial_link.h"
#include "stored_parameters.h"

#include <algorithm>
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

std::vector<FieldDifference> differences(const StoredParameters &meant, const StoredParameters &held)
{
    std::vector<FieldDifference> found;
    for (int field = 0; field < kFieldCount; ++field) {
        if (meant.field(field) != held.field(field))
            found.push_back({field, meant.field(field), held.field(field)});
    }
    return found;
}

int pollsIn(std::chrono::nanoseconds span)
{
    return static_cast<int>(std::max(span, std::chrono::nanoseconds{0}) / kPollInterval);
}

} // namespace

ParameterTransactions::ParameterTransactions(SerialLink &link, EventPump &pump, StoredParameters &record,
                                             ParameterView &view)
    : m_link(link), m_pump(pump), m_record(record), m_view(view)
{
}

ReadResult ParameterTransactions::startUp(int portNumber)
{
    return runAlone<ReadResult>([&] {
        m_view.setWindowReading(true);
        // Run again after the port failed, the start-up finds a record the
        // port's new controller may not hold.
        m_known.reset();
        openAndTest(portNumber, EventPump::kNoDeadline);
        // The program's first record is no reading of the controller's.
        const bool read = readParameters(nothingRead()).has_value();
        m_view.setWindowReading(false);
        return ReadResult{read ? Outcome::Done : Outcome::NotRead};
    });
}

ConnectResult ParameterTransactions::connect(int portNumber, Moment giveUpAt)
{
    return runAlone<ConnectResult>([&] { return ConnectResult{Outcome::Done, openAndTest(portNumber, giveUpAt)}; });
}

// A busy controller would take whatever comes next as the rest of what it is
// in: it is left alone until it has given that up, then tested again.
LinkAnswer ParameterTransactions::openAndTest(int portNumber, Moment giveUpAt)
{
    m_link.open(portNumber);
    bool toldBusy = false;
    for (;;) {
        const LinkTested tested = Test2Way(m_link, m_pump, giveUpAt);
        // Answers to the link tests that went unanswered in time may still come.
        m_lineUnsettled = tested.written > 1 || tested.answer != LinkAnswer::Answered;
        // Tested again only after the whole quiet span, or not at all.
        if (tested.answer != LinkAnswer::Busy || giveUpAt - m_pump.now() < kQuietBeforeTestingAgain) {
            if (toldBusy)
                m_view.setControllerBusy(false);
            return tested.answer;
        }
        if (!toldBusy)
            m_view.setControllerBusy(toldBusy = true);
        // A line that never goes quiet is tested again all the same.
        settleLine(m_link, m_pump, {.quietFor = kQuietBeforeTestingAgain, .atMost = 4 * kQuietBeforeTestingAgain});
    }
}

ReadResult ParameterTransactions::GetSettings()
{
    return runAlone<ReadResult>(
        [this] { return ReadResult{readParameters(m_record) ? Outcome::Done : Outcome::NotRead}; });
}

ProgramResult ParameterTransactions::ProgramSettings()
{
    return runAlone<ProgramResult>([this] { return programParameters(); });
}

RestoreResult ParameterTransactions::RestoreSettings()
{
    return runAlone<RestoreResult>([this] { return restoreDefaults(); });
}

void ParameterTransactions::fieldSetByUser(int field)
{
    m_known[field] = true;
    m_setDuringRead[field] = true;
}

void ParameterTransactions::setByUser(const StoredParameters &values)
{
    m_record = values;
    m_known.set();
}

template <typename Result>
Result ParameterTransactions::runAlone(const std::function<Result()> &transaction)
{
    if (m_running)
        return Result{Outcome::AnotherRunning};
    m_running = true;
    // Released however the transaction ends, a port failure included.
    struct Release {
        bool &running;
        ~Release() { running = false; }
    } release{m_running};
    try {
        return transaction();
    } catch (const EndAsked &) {
        return Result{Outcome::Ended};
    }
}

// Each field is stored and shown as its byte comes, except one the user set
// after a try of this read stored it: later tries leave it to the user. When
// no read is taken, each field goes back to what `ifNotRead` holds, except
// one that the user set meanwhile. Gives the read taken.
std::optional<StoredParameters> ParameterTransactions::readParameters(StoredParameters ifNotRead)
{
    const KnownFields knownBefore = m_known;
    KnownFields storedByRead;
    m_setDuringRead.reset();
    const std::optional<StoredParameters> read = readAgreed([&](int field, std::uint8_t value) {
        if (storedByRead[field] && m_setDuringRead[field])
            return;
        storedByRead[field] = true;
        m_setDuringRead[field] = false;
        m_record.field(field) = value;
        showField(field);
    });
    if (read) {
        m_known.set();
    } else {
        for (int field = 0; field < kFieldCount; ++field) {
            if (m_setDuringRead[field])
                continue;
            m_known[field] = knownBefore[field];
            if (m_record.field(field) != ifNotRead.field(field)) {
                m_record.field(field) = ifNotRead.field(field);
                showField(field);
            }
        }
    }
    return read;
}

// Reads until two whole reads give the same, kReadsAtMost at most.
std::optional<StoredParameters> ParameterTransactions::readAgreed(const Store &store)
{
    std::vector<StoredParameters> whole;
    for (int reads = 0; reads < kReadsAtMost; ++reads) {
        if (whole.empty() && kReadsAtMost - reads < 2)
            break;  // no two could come whole any more
        StoredParameters read;
        if (!readOnce(read, store))
            continue;
        if (std::ranges::find(whole, read) != whole.end())
            return read;
        whole.push_back(read);
    }
    return std::nullopt;
}

// Whole only when the reply began with 254, each of its 21 bytes came in
// time, and nothing followed them on a quiet line: a byte after the end means
// that one inside was not the controller's. A byte that did not come is
// stored as 88 all the same.
bool ParameterTransactions::readOnce(StoredParameters &read, const Store &store)
{
    send(command::kReadParameters);
    bool whole = nextByte() == command::kReadParametersStart;
    if (whole) {
        for (int field = 0; field < kFieldCount; ++field) {
            const std::optional<std::uint8_t> byte = nextByte();
            whole = whole && byte;
            store(field, read.field(field) = byte.value_or(kGetDataTimeout));
        }
        whole = nextByte() && whole;  // the last byte tells nothing, but must come
        whole = whole && !pollForByte(m_link, m_pump, kQuietLinePolls);
    }
    if (!whole)
        m_lineUnsettled = true;
    return whole;
}

// Programmed until a read-back shows that the controller stores what was
// sent, kAttempts at most; and again while a bar was moved after its byte
// went out, so that the controller ends with what the window shows. The
// read-back ends on a quiet line, so a repeat needs no other wait.
ProgramResult ParameterTransactions::programParameters()
{
    if (!m_known.all()) {
        ProgramResult refused{Outcome::FieldsUnknown};
        for (int field = 0; field < kFieldCount; ++field) {
            if (!m_known[field])
                refused.fieldsUnknown.push_back(field);
        }
        return refused;
    }
    for (int spoiled = 0;;) {
        const std::optional<StoredParameters> sent = programOnce();
        if (!sent)
            return {Outcome::CutOff};
        const std::optional<StoredParameters> stored = readBack();
        if (!stored)
            return {Outcome::Unchecked};
        if (*stored != *sent) {
            if (++spoiled < kAttempts)
                continue;
            return {Outcome::Differs, differences(*sent, *stored)};
        }
        if (m_record == *sent)
            return {Outcome::Done};
    }
}

// Each field is taken from the record at the moment its byte goes out, so a
// bar moved while the programming runs still counts if its byte has not gone.
// The controller's answers tell nothing and are only waited for. Once its
// first byte has gone, the exchange is finished even when the user ends the
// program meanwhile, unless the controller has stopped answering: then it
// gives nothing. Else gives what was sent.
std::optional<StoredParameters> ParameterTransactions::programOnce()
{
    StoredParameters sent;
    // Before the hold: an end asked for meanwhile comes before any byte goes.
    settle();
    const EventPump::FinishFirst finishing(m_pump);
    send(command::kProgramParameters);
    try {
        Moment writtenAt = m_pump.now();
        for (int field = 0; field < kFieldCount; ++field) {
            if (!acknowledged(writtenAt) && m_pump.endHeldBack())
                return std::nullopt;
            // Before the controller gives the exchange up, quiet line or not.
            settle(writtenAt + kNextParameterWithin);
            m_link.writeByte(sent.field(field) = m_record.field(field));
            writtenAt = m_pump.now();
            if (field >= kFirstKeyField)
                pollUntil(m_pump, kKeyProgrammingPasses, [] { return false; });  // a byte does not end it
        }
        acknowledged(writtenAt);
    } catch (const SerialLinkError &failure) {
        // A pulled cable leaves the controller with the bytes that came before it.
        PortReport report = failure.report();
        report.remedy = "The programming was cut off: the VANTREL controller may hold part of the settings sent, "
                        "and must be programmed again. " + report.remedy;
        const SerialLinkError cutOff(failure.portNumber(), failure.device(), std::move(report));
        // The window tells what the pump recorded.
        m_pump.restate(std::make_exception_ptr(cutOff));
        throw cutOff;
    }
    return sent;
}

// A controller still busy with a byte loses the next: an acknowledgement that
// GetData gave up on is watched for on, until kAcknowledgementWatch after its
// byte went, even while the user waits to end the program.
bool ParameterTransactions::acknowledged(Moment writtenAt)
{
    if (nextByte())
        return true;
    return pollForByte(m_link, m_pump, pollsIn(writtenAt + kAcknowledgementWatch - m_pump.now())).has_value();
}

// Into a record of its own: the window keeps the user's values whatever the
// controller holds.
std::optional<StoredParameters> ParameterTransactions::readBack()
{
    m_view.setWindowChecking(true);
    const std::optional<StoredParameters> stored = readAgreed([](int, std::uint8_t) {});
    m_view.setWindowChecking(false);
    return stored;
}

// Taken only when the read after it shows the controller's defaults. A
// command that was not acknowledged (ignored, or a byte of it lost on the
// way) is sent again once, after a quiet line.
RestoreResult ParameterTransactions::restoreDefaults()
{
    bool acknowledged = false;
    for (int sent = 0; sent < 2 && !acknowledged; ++sent) {
        send(command::kRestoreDefaults);
        acknowledged = nextByte().has_value();
    }
    m_view.setWindowReading(true);
    const std::optional<StoredParameters> read = readParameters(m_record);
    m_view.setWindowReading(false);
    if (!read)
        return {Outcome::NotRead, acknowledged};
    if (*read != kControllerDefaults)
        return {Outcome::Differs, acknowledged, differences(kControllerDefaults, *read)};
    return {Outcome::Done, acknowledged};
}

// Nothing more once the program is to end: a programming finished for the
// user who ended it is not followed by its read-back.
void ParameterTransactions::send(std::span<const std::uint8_t> bytes)
{
    m_pump.throwIfStopped();
    settle();
    writeCommand(m_link, bytes);
}

// Before every byte, not only before commands: a parameter byte too must not
// go into a controller still busy with a reply that came late. The line is
// given at most until `sendBy`.
void ParameterTransactions::settle(Moment sendBy)
{
    if (m_lineUnsettled) {
        const std::chrono::nanoseconds left = std::max(sendBy - m_pump.now(), std::chrono::nanoseconds{0});
        settleLine(m_link, m_pump,
                   {.quietFor = kQuietLineWait, .atMost = std::min<std::chrono::nanoseconds>(kQuietLineWaitAtMost, left)});
    }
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
