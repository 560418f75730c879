#include "quoted_text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(WithControlsEscaped, EscapesWhatATerminalWouldActOnAndShowsTextAsItIs)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Key 5: '4' # the pound sign ~", "Key 5: '4' # the pound sign ~"},
        {"\x1b]2;owned\x07", "\\e]2;owned\\a"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        // A backslash of the text stays as it is.
        {"C:\\e", "C:\\e"},
        {"Ger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0", "Ger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        // C1 controls in UTF-8: CSI and OSC.
        {"\xC2\x9B" "31m \xC2\x9D", "\\xc2\\x9b31m \\xc2\\x9d"},
        // No UTF-8: Latin-1, a lone continuation or C1 byte, a character cut short, an overlong form,
        // a surrogate, beyond U+10FFFF, bytes that never begin a character.
        {"Ger\xE4t", "Ger\\xe4t"},
        {"\x9B" "1", "\\x9b1"},
        {"\xE2\x82", "\\xe2\\x82"},
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xF8\xBF\xBF\xBF", "\\xf8\\xbf\\xbf\\xbf"},
        {"\xFF", "\\xff"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withControlsEscaped(c.text), c.shown) << c.shown;
    EXPECT_EQ(inQuotes("--fr\rob"), "\"--fr\\rob\"");
}

} // namespace
} // namespace vantrel
