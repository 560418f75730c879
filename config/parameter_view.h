#pragma once

#include <cstdint>

namespace vantrel::config {

// The buttons that start the parameter transactions, named after them.
enum class TransactionButton { GetSettings, ProgramSettings, RestoreSettings };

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
};

} // namespace vantrel::config
