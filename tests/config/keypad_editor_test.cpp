/*
 * Checks that a KeypadEditor writes bar movements straight into the StoredParameters it was built
 * on, and that selecting a key only picks which key code the value bar writes to. The record is
 * created first and the editor on top of it, so a test drives the editor and then looks at its own
 * record. Where writes are tested, the whole record is compared with a fresh one carrying the one
 * expected change, so a stray write elsewhere fails too.
 */
#include "keypad_editor.h"
#include "stored_parameters.h"

#include <gtest/gtest.h>

namespace vantrel::config {
namespace {

// A record as a read leaves it: device number 9, delay 3, key codes 100 to 116.
StoredParameters readRecord()
{
    StoredParameters record{9, 3};
    // Each key gets a different code, so reading or writing the wrong index shows up as a wrong
    // number.
    for (int key = 0; key < kKeyCount; ++key)
        record.keyCode[key] = static_cast<std::uint8_t>(100 + key);
    return record;
}

TEST(KeypadEditor, EachBarChangesItsOwnFieldAndNoOther)
{
    struct Case {
        const char *what;
        void (*moveBars)(KeypadEditor &);
        // Makes the same change directly on a plain record, without the editor, so the expected
        // value does not depend on the code under test.
        void (*expectedChange)(StoredParameters &);
    };
    const Case cases[] = {
        {"value bar before any selection: key 0",
         [](KeypadEditor &editor) { editor.setSelectedKeyCode(0); },
         [](StoredParameters &record) { record.keyCode[0] = 0; }},
        {"value bar at its top on key 5",
         [](KeypadEditor &editor) {
             editor.selectKey(5);
             editor.setSelectedKeyCode(255);
         },
         [](StoredParameters &record) { record.keyCode[5] = 255; }},
        {"value bar on the hidden key, the selection bar's top",
         [](KeypadEditor &editor) {
             editor.selectKey(kHiddenKey);
             editor.setSelectedKeyCode(0);
         },
         [](StoredParameters &record) { record.keyCode[kHiddenKey] = 0; }},
        {"value bar on the last of several selections",
         [](KeypadEditor &editor) {
             // Key 3 must keep its 103 and key 12 go from 112 to 7: a later selection replaces the
             // earlier one.
             editor.selectKey(3);
             editor.selectKey(12);
             editor.setSelectedKeyCode(7);
         },
         [](StoredParameters &record) { record.keyCode[12] = 7; }},
        {"selection bar alone, to both ends",
         [](KeypadEditor &editor) {
             editor.selectKey(kHiddenKey);
             editor.selectKey(0);
         },
         [](StoredParameters &) {}},
        {"device number bar at 0", [](KeypadEditor &editor) { editor.setDeviceNumber(0); },
         [](StoredParameters &record) { record.deviceNumber = 0; }},
        {"device number bar at 255", [](KeypadEditor &editor) { editor.setDeviceNumber(255); },
         [](StoredParameters &record) { record.deviceNumber = 255; }},
        {"delay bar at 0", [](KeypadEditor &editor) { editor.setCharacterDelay(0); },
         [](StoredParameters &record) { record.characterDelay = 0; }},
        {"delay bar at 255", [](KeypadEditor &editor) { editor.setCharacterDelay(255); },
         [](StoredParameters &record) { record.characterDelay = 255; }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // A new record and editor for each case put the selection back at key 0, which the first
        // case relies on.
        StoredParameters record = readRecord();
        KeypadEditor editor(record);
        testCase.moveBars(editor);
        StoredParameters expected = readRecord();
        testCase.expectedChange(expected);
        EXPECT_EQ(record, expected);
    }
}

TEST(KeypadEditor, SelectingAKeyMovesTheValueBarToItsCode)
{
    StoredParameters record = readRecord();
    KeypadEditor editor(record);
    EXPECT_EQ(editor.selectedKey(), 0);
    // Key 0 comes last because it is selected at the start; coming back to it from another key
    // proves a real move.
    for (int key : {1, kHiddenKey, 0}) {
        EXPECT_EQ(editor.selectKey(key), 100 + key) << key;
        EXPECT_EQ(editor.selectedKey(), key);
    }
}

TEST(KeypadEditor, TheSelectionOutlivesAReadThatReplacesTheRecord)
{
    StoredParameters record;
    KeypadEditor editor(record);
    editor.selectKey(5);
    editor.setSelectedKeyCode(40);

    // Assigns into the object the editor already refers to: key 5 goes from 40 to 105, while the
    // selection, kept outside the record, stays at 5.
    record = readRecord();
    EXPECT_EQ(editor.selectedKey(), 5);
    // The value bar, where it stood, writes into the key read.
    editor.setSelectedKeyCode(41);
    StoredParameters expected = readRecord();
    expected.keyCode[5] = 41;
    EXPECT_EQ(record, expected);
    // A selection brings the code read to the value bar.
    EXPECT_EQ(editor.selectKey(6), 106);
}

} // namespace
} // namespace vantrel::config
