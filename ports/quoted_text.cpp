#include "quoted_text.h"

#include <cstdio>

namespace vantrel {
namespace {

// How many bytes the character at the start of `text` takes when it is shown
// as it is: printable ASCII, or well-formed UTF-8 that is no C1 control; 0
// for a byte to escape.
std::size_t printableLength(std::string_view text)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (byte(0) < 0x80)
        return byte(0) >= ' ' && byte(0) != 0x7F ? 1 : 0;
    const std::size_t length = byte(0) >= 0xF0 ? 4 : byte(0) >= 0xE0 ? 3 : byte(0) >= 0xC0 ? 2 : 0;
    if (length == 0 || byte(0) > 0xF4 || length > text.size())
        return 0;
    char32_t point = byte(0) & (0x7F >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (byte(at) & 0x3F);
    }
    // Only the shortest form of a character is UTF-8, and no surrogate; a C1 control is escaped.
    constexpr char32_t kLeastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeastOfLength[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
        point <= 0x9F)
        return 0;
    return length;
}

std::string escaped(unsigned char byte)
{
    constexpr std::string_view kNamed = "\a\b\t\n\v\f\r\x1b";
    constexpr std::string_view kNames = "abtnvfre";
    if (const std::size_t named = kNamed.find(static_cast<char>(byte)); named != std::string_view::npos)
        return {'\\', kNames[named]};
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02x", byte);
    return code;
}

} // namespace

std::string withControlsEscaped(std::string_view text)
{
    std::string shown;
    while (!text.empty()) {
        const std::size_t length = printableLength(text);
        if (length > 0) {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            shown += escaped(static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        }
    }
    return shown;
}

std::string inQuotes(std::string_view text)
{
    // Built up rather than added to a literal, which gcc 12 warns of wrongly (-Wrestrict).
    std::string result(1, '"');
    result.append(withControlsEscaped(text));
    result.push_back('"');
    return result;
}

} // namespace vantrel
