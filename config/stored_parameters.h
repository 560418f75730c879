#pragma once

#include "commands.h"

#include <array>
#include <cstdint>

namespace vantrel::config {

// The parameters the controller stores for its keypad interface, as the
// program last read or the user last set them.
struct StoredParameters {
    std::uint8_t deviceNumber = 0;
    std::uint8_t characterDelay = 0;
    // One for each key, in the order of kKeyCount; until a read succeeds, the
    // keypad's legends.
    std::array<std::uint8_t, kKeyCount> keyCode = kKeyLegends;

    bool operator==(const StoredParameters &) const = default;
};

} // namespace vantrel::config
