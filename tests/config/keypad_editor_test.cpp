#include "keypad_editor.h"
#include "stored_parameters.h"

#include <gtest/gtest.h>

#include <vector>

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

// Each change is heard of as the user's; a bar moved to the value its field
// holds changes nothing.
TEST(KeypadEditor, EachBarChangesItsOwnFieldAndNoOther)
{
    struct Case {
        const char *what;
        void (*moveBars)(KeypadEditor &);
        void (*expectedChange)(StoredParameters &);
        std::vector<int> setByUser;  // the fields heard of, in order
    };
    const Case cases[] = {
        {"value bar before any selection: key 0",
         [](KeypadEditor &editor) { editor.setSelectedKeyCode(0); },
         [](StoredParameters &record) { record.keyCode[0] = 0; }, {kFirstKeyField}},
        {"value bar at its top on key 5",
         [](KeypadEditor &editor) {
             editor.selectKey(5);
             editor.setSelectedKeyCode(255);
         },
         [](StoredParameters &record) { record.keyCode[5] = 255; }, {kFirstKeyField + 5}},
        {"value bar on the hidden key, the selection bar's top",
         [](KeypadEditor &editor) {
             editor.selectKey(kHiddenKey);
             editor.setSelectedKeyCode(0);
         },
         [](StoredParameters &record) { record.keyCode[kHiddenKey] = 0; }, {kFirstKeyField + kHiddenKey}},
        {"value bar on the last of several selections",
         [](KeypadEditor &editor) {
             editor.selectKey(3);
             editor.selectKey(12);
             editor.setSelectedKeyCode(7);
         },
         [](StoredParameters &record) { record.keyCode[12] = 7; }, {kFirstKeyField + 12}},
        {"selection bar alone, to both ends",
         [](KeypadEditor &editor) {
             editor.selectKey(kHiddenKey);
             editor.selectKey(0);
         },
         [](StoredParameters &) {}, {}},
        // As the value bar does when a new selection moves it to the key's code.
        {"value bar to the code the key holds",
         [](KeypadEditor &editor) { editor.setSelectedKeyCode(editor.selectKey(4)); }, [](StoredParameters &) {}, {}},
        // As the bars do when a read shows the values it stored.
        {"device number and delay bars to their values",
         [](KeypadEditor &editor) {
             editor.setDeviceNumber(9);
             editor.setCharacterDelay(3);
         },
         [](StoredParameters &) {}, {}},
        {"device number bar at 0", [](KeypadEditor &editor) { editor.setDeviceNumber(0); },
         [](StoredParameters &record) { record.deviceNumber = 0; }, {0}},
        {"device number bar at 255", [](KeypadEditor &editor) { editor.setDeviceNumber(255); },
         [](StoredParameters &record) { record.deviceNumber = 255; }, {0}},
        {"delay bar at 0", [](KeypadEditor &editor) { editor.setCharacterDelay(0); },
         [](StoredParameters &record) { record.characterDelay = 0; }, {1}},
        {"delay bar at 255", [](KeypadEditor &editor) { editor.setCharacterDelay(255); },
         [](StoredParameters &record) { record.characterDelay = 255; }, {1}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        StoredParameters record = readRecord();
        std::vector<int> heard;
        KeypadEditor editor(record, [&](int field) { heard.push_back(field); });
        testCase.moveBars(editor);
        StoredParameters expected = readRecord();
        testCase.expectedChange(expected);
        EXPECT_EQ(record, expected);
        EXPECT_EQ(heard, testCase.setByUser);
    }
}

TEST(KeypadEditor, SelectingAKeyMovesTheValueBarToItsCode)
{
    StoredParameters record = readRecord();
    KeypadEditor editor(record, [](int) {});
    EXPECT_EQ(editor.selectedKey(), 0);
    for (int key : {1, kHiddenKey, 0}) {
        EXPECT_EQ(editor.selectKey(key), 100 + key) << key;
        EXPECT_EQ(editor.selectedKey(), key);
    }
}

TEST(KeypadEditor, TheSelectionOutlivesAReadThatReplacesTheRecord)
{
    StoredParameters record;
    KeypadEditor editor(record, [](int) {});
    editor.selectKey(5);
    editor.setSelectedKeyCode(40);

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
