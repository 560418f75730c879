#pragma once

#include <cstdint>
#include <functional>

namespace vantrel {
struct StoredParameters;
}

namespace vantrel::config {

// Where the value bar stands until the first selection, whatever code the
// selected key holds.
inline constexpr std::uint8_t kValueBarStart = 32;

// What the window's four scroll bars do to the stored parameters. Each
// handler takes a bar's new position, for every change of it.
//
// The selection is the editor's own and outlives a read that replaces the
// record; the value bar keeps its position then too, so its next move writes
// into the selected key whatever the read put there.
class KeypadEditor {
public:
    // `setByUser` hears of each field a bar changes, by its index in the
    // record; a bar that moves to the value its field holds changes nothing.
    KeypadEditor(StoredParameters &record, std::function<void(int field)> setByUser);

    // The key the value bar edits, from 0 to kHiddenKey; key 0 at first.
    int selectedKey() const { return m_selectedKey; }

    // Gives the position the value bar moves to: the new key's code.
    std::uint8_t selectKey(int key);
    void setSelectedKeyCode(std::uint8_t code);
    void setDeviceNumber(std::uint8_t value);
    void setCharacterDelay(std::uint8_t value);

private:
    void set(int field, std::uint8_t value);

    StoredParameters &m_record;
    std::function<void(int field)> m_setByUser;
    int m_selectedKey = 0;
};

} // namespace vantrel::config
