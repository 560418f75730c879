#pragma once

#include <cstdint>
#include <span>

namespace vantrel::config {

// The buttons that start the parameter transactions, named after them.
enum class TransactionButton { GetSettings, ProgramSettings, RestoreSettings };

// What the window shows once no read of the controller's settings has come
// whole, however often it was tried.
enum class ShownAfterFailedRead {
    ValuesBefore,  // what it showed before the read
    NothingRead,   // the time-out value 88 in every field: "X" on every key
};

// A field that the controller does not hold as it was meant to.
struct FieldDifference {
    int field;  // StoredParameters::field's index
    std::uint8_t sent;    // what it was meant to hold
    std::uint8_t stored;  // what a read shows it holds
};

// What the parameter transactions tell the window. Each call takes effect at
// once and shows at the next event pass.
class ParameterView {
public:
    virtual ~ParameterView() = default;

    virtual void showDeviceNumber(std::uint8_t value) = 0;
    virtual void showCharacterDelay(std::uint8_t value) = 0;
    virtual void showKeyCode(int index, std::uint8_t code) = 0;
    virtual void setButtonEnabled(TransactionButton button, bool enabled) = 0;
    // On: shows the window, disables it and puts up the reading caption,
    // keeping the caption it had; off: puts that caption back and enables it.
    virtual void setWindowReading(bool on) = 0;
    // The same, with the caption that says a programming is being checked.
    virtual void setWindowChecking(bool on) = 0;
    // On, inside the reading caption: the controller answered the link test
    // as one in the middle of something (a programming cut off), and may hold
    // a half-written record; nothing is sent until it has given up. Off: it
    // has, and the reading goes on.
    virtual void setControllerBusy(bool on) = 0;

    // Each tells the user, without waiting for an answer.
    virtual void reportReadFailed(ShownAfterFailedRead shown) = 0;
    virtual void reportProgrammingDiffers(std::span<const FieldDifference> differences) = 0;
    // The settings were programmed, but no read-back came whole to check them.
    virtual void reportProgrammingUnchecked() = 0;
    // The program is ending, and the controller stopped answering in the
    // middle of the programming that was being finished first: it may hold
    // a half-written record.
    virtual void reportProgrammingCutOff() = 0;
    // Nothing was programmed: these fields hold neither a value read from the
    // controller nor one the user set.
    virtual void reportProgrammingRefused(std::span<const int> fieldsUnknown) = 0;
    // The read after a restore came whole, but the controller does not hold
    // its defaults: `sent` of each difference is the default. `acknowledged`:
    // it answered the restore command, sent at most twice.
    virtual void reportRestoreFailed(bool acknowledged, std::span<const FieldDifference> fromDefaults) = 0;
};

} // namespace vantrel::config
