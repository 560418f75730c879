#pragma once

#include <array>
#include <cstdint>

namespace vantrel::config {

inline constexpr int kKeyCount = 17;     // the 16 keypad keys and the hidden character
inline constexpr int kHiddenKey = 16;

// The parameters the controller stores for its keypad interface, as the
// program last read or the user last set them.
struct StoredParameters {
    std::uint8_t deviceNumber = 0;
    std::uint8_t characterDelay = 0;
    // Keys row by row from the top left of the 4 x 4 keypad, then the hidden
    // character for PIN numbers; until a read succeeds, the keypad's legends.
    std::array<std::uint8_t, kKeyCount> keyCode{'1', '2', '3', 'A', '4', '5', '6', 'B', '7',
                                                '8', '9', 'C', '*', '0', '#', 'D', 'X'};

    bool operator==(const StoredParameters &) const = default;
};

} // namespace vantrel::config
