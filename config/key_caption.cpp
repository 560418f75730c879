/*
 * Turns a key code into button text by testing the exceptional codes first, so that whatever
 * remains can be used directly as its own Unicode code point.
 */
#include "key_caption.h"

#include <array>

namespace vantrel::config {
namespace {

constexpr std::array<const char *, 32> kControlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS", "US"};
constexpr std::uint8_t kDelete = 127;

// Windows-1252 from 0x80 to 0x9F; 0 where the code is unassigned.
constexpr std::array<char16_t, 32> kHighPunctuation{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
constexpr std::uint8_t kNoBreakSpace = 0xA0;
constexpr std::uint8_t kSoftHyphen = 0xAD;

// Called only for codes from 0x80 up, so two digits come without padding; the prefix stays small
// because toUpper sees the digits alone.
QString hexadecimal(std::uint8_t code)
{
    return QStringLiteral("x") + QString::number(code, 16).toUpper();
}

} // namespace

QString keyCaption(std::uint8_t code)
{
    // The table ends at 31, so 32, the space, falls through to the last return and shows as a
    // blank.
    if (code < kControlNames.size())
        return QString::fromLatin1(kControlNames[code]);
    if (code == kDelete)
        return QStringLiteral("DEL");
    if (code >= 0x80 && code <= 0x9F) {
        // 0x80 picks entry 0, the euro sign; 0x81 picks entry 1, which is 0, and becomes "x81".
        const char16_t character = kHighPunctuation[code - 0x80];
        return character ? QString(QChar(character)) : hexadecimal(code);
    }
    if (code == kNoBreakSpace || code == kSoftHyphen)
        return hexadecimal(code);
    // ASCII and the rest of Windows-1252 coincide with Unicode.
    return QString(QChar(code));
}

} // namespace vantrel::config
