#include "keypad_editor.h"

#include "stored_parameters.h"

#include <utility>

namespace vantrel::config {

KeypadEditor::KeypadEditor(StoredParameters &record, std::function<void(int field)> setByUser)
    : m_record(record), m_setByUser(std::move(setByUser))
{
}

std::uint8_t KeypadEditor::selectKey(int key)
{
    // Kept unchecked and used as an index here and in setSelectedKeyCode, so it must be below
    // kKeyCount.
    m_selectedKey = key;
    return m_record.keyCode[key];
}

void KeypadEditor::setSelectedKeyCode(std::uint8_t code)
{
    set(kFirstKeyField + m_selectedKey, code);
}

void KeypadEditor::setDeviceNumber(std::uint8_t value)
{
    set(0, value);
}

void KeypadEditor::setCharacterDelay(std::uint8_t value)
{
    set(1, value);
}

// A read shows each value it stores by moving its bar, and a new selection
// moves the value bar to the key's code: neither is the user's doing.
void KeypadEditor::set(int field, std::uint8_t value)
{
    if (m_record.field(field) == value)
        return;
    m_record.field(field) = value;
    m_setByUser(field);
}

} // namespace vantrel::config
