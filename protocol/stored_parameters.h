#pragma once

#include "commands.h"

#include <array>
#include <cstdint>

namespace vantrel {

// The record's fields in the order the controller sends and takes them: the
// device number, the delay, then the key codes.
inline constexpr int kFieldCount = 2 + kKeyCount;
inline constexpr int kFirstKeyField = 2;

// The parameters the controller stores for its keypad interface, as the
// program last read or the user last set them.
struct StoredParameters {
    std::uint8_t deviceNumber = 0;
    std::uint8_t characterDelay = 0;
    // One for each key, in the order of kKeyCount; until a read succeeds, the
    // keypad's legends.
    std::array<std::uint8_t, kKeyCount> keyCode = kKeyLegends;

    std::uint8_t &field(int index)
    {
        return index == 0 ? deviceNumber : index == 1 ? characterDelay : keyCode[index - kFirstKeyField];
    }
    std::uint8_t field(int index) const { return const_cast<StoredParameters &>(*this).field(index); }

    bool operator==(const StoredParameters &) const = default;
};

// What a restore puts back.
inline constexpr StoredParameters kControllerDefaults{kDefaultDeviceNumber, kDefaultCharacterDelay, kKeyLegends};

} // namespace vantrel
