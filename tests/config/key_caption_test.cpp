/*
 * Checks keyCaption against a table of chosen codes covering control codes, plain characters and
 * the upper half of Windows-1252.
 */
#include "key_caption.h"

#include <gtest/gtest.h>

namespace vantrel::config {
namespace {

TEST(KeyCaption, ShowsTheWindows1252CharacterOrAStandInForAnInvisibleCode)
{
    // Codes without a visible character show a control code's name or x and two hex digits: 129 is
    // 0x81, so "x81". 160 and 173, the no-break space and soft hyphen, are treated likewise, but
    // 32 stays a space.
    const std::pair<int, const char16_t *> cases[] = {
        {0, u"NUL"},       {9, u"HT"},        {13, u"CR"},       {27, u"ESC"},      {31, u"US"},
        {32, u" "},        {33, u"!"},        {38, u"&"},        {49, u"1"},        {88, u"X"},
        {126, u"~"},       {127, u"DEL"},     {128, u"\u20AC"}, {129, u"x81"},     {130, u"\u201A"},
        {138, u"\u0160"}, {141, u"x8D"},     {143, u"x8F"},     {144, u"x90"},     {150, u"\u2013"},
        {153, u"\u2122"}, {157, u"x9D"},     {159, u"\u0178"}, {160, u"xA0"},     {161, u"\u00A1"},
        {173, u"xAD"},     {174, u"\u00AE"}, {233, u"\u00E9"}, {255, u"\u00FF"},
    };
    for (const auto &[code, caption] : cases)
        EXPECT_EQ(keyCaption(static_cast<std::uint8_t>(code)), QString::fromUtf16(caption)) << code;
}

} // namespace
} // namespace vantrel::config
