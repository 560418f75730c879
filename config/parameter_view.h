#pragma once

#include <cstdint>

namespace vantrel::config {

// What the window shows while a parameter transaction runs. Each call takes
// effect at once and shows at the next event pass. How the transaction ended
// is not told here: each gives it as its result.
class ParameterView {
public:
    virtual ~ParameterView() = default;

    virtual void showDeviceNumber(std::uint8_t value) = 0;
    virtual void showCharacterDelay(std::uint8_t value) = 0;
    virtual void showKeyCode(int index, std::uint8_t code) = 0;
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
};

} // namespace vantrel::config
