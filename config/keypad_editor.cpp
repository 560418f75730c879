/*
 * Writes scroll bar positions straight into the caller's record, with no copy to save afterwards.
 */
#include "keypad_editor.h"

#include "stored_parameters.h"

namespace vantrel::config {

KeypadEditor::KeypadEditor(StoredParameters &record) : m_record(record)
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
    m_record.keyCode[m_selectedKey] = code;
}

void KeypadEditor::setDeviceNumber(std::uint8_t value)
{
    m_record.deviceNumber = value;
}

void KeypadEditor::setCharacterDelay(std::uint8_t value)
{
    m_record.characterDelay = value;
}

} // namespace vantrel::config
