/*
 * Turns stored parameters into text and that text back into parameters. Writing and parsing go
 * through the same field names and value forms, so a file written here can be read again.
 * parseParameterFile works on text alone and names the line at fault where there is one;
 * readParameterFile fetches the text, refuses what is too long or not text, and puts the source's
 * name before the parser's message. A reading holds either every field or an error, never a part
 * of the fields. parameterSheet is a layout for people, which the parser does not accept.
 */
#include "parameter_file.h"

#include "field_names.h"
#include "file_replacement.h"
#include "port_device.h"
#include "quoted_text.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vantrel::cli {
namespace {

using config::fieldName;

constexpr int kPadColumns = 4;
constexpr char kQuote = '\'';
constexpr char kComment = '#';
// A file of this program's is some 1.5 KB; anything much longer is another
// file, read no further.
constexpr std::size_t kLongestFile = 64 * 1024;
// Put at the start by some Windows editors.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isKeyField(int field)
{
    // Fields 0 and 1 are the device number and the character delay; the keys' codes follow from
    // kFirstKeyField on.
    return field >= kFirstKeyField;
}

bool printable(char character)
{
    // char may be signed, so code 200 can arrive as -56; as 200 or as -56 it is outside the range.
    // Unlike isprint, this does not depend on the locale.
    return character >= ' ' && character <= '~';
}

// A key's place in a grid: as wide as the widest code, '1' or 255.
std::string inColumn(const std::string &text)
{
    // At most three characters may come in: with four, 3 - size() would wrap round to a huge
    // count.
    return std::string(3 - text.size(), ' ') + text;
}

std::string fieldLine(int field, std::uint8_t value)
{
    return fieldName(field) + ": " + fieldValueText(field, value) + "\n";
}

std::string systemReason()
{
    // errno has to be fresh: call this before any other library call that may change it.
    return std::generic_category().message(errno);
}

std::optional<int> fieldNamed(std::string_view name)
{
    for (int field = 0; field < kFieldCount; ++field) {
        // The match is exact, capitals and inner blanks included, so "key 4" does not find "Key
        // 4".
        if (fieldName(field) == name)
            return field;
    }
    return std::nullopt;
}

// The value a line gives its field, or why it gives none. `text` is what
// follows the colon.
std::variant<std::uint8_t, std::string> valueOf(int field, std::string_view text)
{
    text = trimmed(text);
    // A quoted character is taken whole first, since it may be the quote, a
    // blank or the comment sign.
    const bool quotedCharacter = text.size() >= 3 && text[0] == kQuote && text[2] == kQuote;
    // Unquoted, a value ends at the first blank or #, so "65#A" is 65 with a comment. Quoted, "'#'
    // # hash" gives '#' as the value and "# hash" as the rest.
    const std::string_view value = quotedCharacter ? text.substr(0, 3) : text.substr(0, text.find_first_of(" \t#"));
    const std::string_view rest = trimmed(text.substr(value.size()));
    if (value.empty())
        return fieldName(field) + " is given no value";
    if (!rest.empty() && rest.front() != kComment)
        return inQuotes(rest) + " follows the value (a line holds one value, then at most a comment from #)";
    // An unprintable character in quotes falls through to the number parsing, which stops at the
    // quote and refuses it.
    if (quotedCharacter && printable(value[1])) {
        if (!isKeyField(field))
            return fieldName(field) + " is a number from 0 to 255, not a character";
        return static_cast<std::uint8_t>(value[1]);
    }
    // A number in decimal, or in hexadecimal after 0x, as code tables give them.
    const bool hexadecimal = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    unsigned number = 0;
    const char *last = value.data() + value.size();
    // "0x" alone is too short to count as hexadecimal; in decimal it stops after the 0 and is
    // refused below.
    const auto [end, error] = std::from_chars(value.data() + (hexadecimal ? 2 : 0), last, number, hexadecimal ? 16 : 10);
    // Text that is no number leaves end at its start, so this test covers that too; "-1" fails
    // here, as an unsigned number takes no sign.
    if (end != last)
        return isKeyField(field) ? inQuotes(value) + " is no key code: write a printable ASCII character in single "
                                                   "quotes ('A') or a number from 0 to 255 (65, or 0x41)"
                                 : inQuotes(value) + " is no number from 0 to 255";
    // from_chars leaves number at 0 when the digits overflow, so without the error test
    // 99999999999 would pass as 0.
    if (error == std::errc::result_out_of_range || number > 255)
        return std::string(value) + " is no byte (0 to 255)";
    return static_cast<std::uint8_t>(number);
}

std::string fieldList()
{
    return fieldName(0) + ", " + fieldName(1) + ", " + fieldName(kFirstKeyField) + " to " +
           fieldName(kFirstKeyField + kHiddenKey - 1) + " and " + fieldName(kFirstKeyField + kHiddenKey);
}

std::string fileHeader()
{
    std::string header =
        "# The parameters that a VANTREL controller stores for its keypad, for `vantrel program FILE`.\n"
        "#\n"
        "# A line per field, \"NAME: VALUE\": every field once, in any order. From a # to the end of\n"
        "# its line is a comment (but for the character '#'), and blank lines are for people too.\n"
        "# The VUX device number and the delay between characters are numbers from 0 to 255.\n"
        "# A key code is a printable ASCII character in single quotes, as 'A', '1', ' ' or ''',\n"
        "# or else its number, 0 to 255 or 0x00 to 0xFF: '1', 49 and 0x31 are the digit one, 1 another.\n"
        "# Key 1 to Key 16 are the keypad's keys, row by row, marked as on the right:\n";
    for (int row = 0; row < kHiddenKey / kPadColumns; ++row) {
        std::string numbers;
        std::string legends;
        for (int column = 0; column < kPadColumns; ++column) {
            // Keys are numbered from 1 but legends indexed from 0: row 1, column 2 is key 7 with
            // the legend at 6.
            numbers += inColumn(std::to_string(row * kPadColumns + column + 1));
            legends += std::string(" ") + static_cast<char>(kKeyLegends[row * kPadColumns + column]);
        }
        header += "#  " + numbers + "     " + legends + "\n";
    }
    return header + "# The hidden character is the one the controller uses for PIN numbers.\n\n";
}

} // namespace

std::string codeText(std::uint8_t code)
{
    const char character = static_cast<char>(code);
    // The quote itself is printable: code 39 becomes ''', which valueOf reads back as 39, while
    // code 10 becomes the number 10.
    return printable(character) ? std::string{kQuote, character, kQuote} : std::to_string(code);
}

std::string fieldValueText(int field, std::uint8_t value)
{
    return isKeyField(field) ? codeText(value) : std::to_string(value);
}

std::string parameterFileText(const StoredParameters &parameters)
{
    std::string text = fileHeader();
    for (int field = 0; field < kFieldCount; ++field)
        text += fieldLine(field, parameters.field(field));
    return text;
}

ParameterFileReading parseParameterFile(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    StoredParameters parameters;
    std::array<int, kFieldCount> lineOfField{};  // 0 for a field not given yet
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline empties the text. end + 1 would wrap to 0 there, remove
        // nothing and loop for ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto failure = [number](const std::string &why) {
            return ParameterFileError{"line " + std::to_string(number) + ": " + why};
        };
        if (line.empty() || line.front() == kComment)
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return failure(inQuotes(line) + " is no field: a line is \"NAME: VALUE\", as \"" +
                           fieldName(kFirstKeyField) + ": '1'\"");
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::optional<int> field = fieldNamed(name);
        if (!field)
            return failure(inQuotes(name) + " is no field (the fields are " + fieldList() + ")");
        if (const int earlier = lineOfField[*field])
            return failure(fieldName(*field) + " is given twice, first on line " + std::to_string(earlier));
        const std::variant<std::uint8_t, std::string> value = valueOf(*field, line.substr(colon + 1));
        if (const std::string *why = std::get_if<std::string>(&value))
            return failure(*why);
        parameters.field(*field) = std::get<std::uint8_t>(value);
        lineOfField[*field] = number;
    }
    std::string missing;
    // Every missing field is gathered before failing, so one attempt names them all; no line can
    // be blamed, so none is given.
    for (int field = 0; field < kFieldCount; ++field) {
        if (!lineOfField[field])
            missing += (missing.empty() ? "missing: " : ", ") + fieldName(field);
    }
    if (!missing.empty())
        return ParameterFileError{missing};
    return parameters;
}

ParameterFileReading readParameterFile(const std::string &path)
{
    const bool standardInput = path == kStandardStream;
    const auto failure = [&](const std::string &why) {
        return ParameterFileError{(standardInput ? std::string("the standard input") : withControlsEscaped(path)) +
                                  ": " + why};
    };
    std::FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (!file)
        return failure("cannot be opened: " + systemReason());
    // One byte over the limit is asked for, so a file of exactly 65536 bytes passes and a longer
    // one shows itself without being read on.
    std::string text(kLongestFile + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    const bool readFailed = std::ferror(file);
    // Taken before fclose, which may change errno; it is used only when the read failed.
    const std::string reason = systemReason();
    if (!standardInput)
        std::fclose(file);
    if (readFailed)
        return failure("cannot be read: " + reason);
    if (text.size() > kLongestFile)
        return failure("is no parameter file: it is longer than " + std::to_string(kLongestFile) + " bytes");
    // resize has cut the zero filling to the bytes read, so a NUL found here came from the input.
    if (text.find('\0') != std::string::npos)
        return failure("is no text file");
    ParameterFileReading reading = parseParameterFile(text);
    if (ParameterFileError *error = std::get_if<ParameterFileError>(&reading))
        return failure(error->message);
    return reading;
}

std::optional<ParameterFileError> writeParameterFile(const std::string &path, const StoredParameters &parameters)
{
    const std::error_code error = replaceFile(path, parameterFileText(parameters));
    if (!error)
        return std::nullopt;
    // The file is written anew beside the old one: a refusal is its folder's.
    std::string why = error.message();
    // Only these refusals are put down to the folder; any other error keeps the system's message
    // alone.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        std::error_code unknown;
        // Made absolute first, since a bare file name has no parent folder to name.
        const std::string folder =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path), unknown).parent_path().string();
        why = (error == std::errc::read_only_file_system ? "its folder " + withControlsEscaped(folder) +
                                                               " is on a read-only file system"
                                                         : "this user may not write in its folder " +
                                                               withControlsEscaped(folder)) +
              " (" + why + ")";
    }
    return ParameterFileError{withControlsEscaped(path) + ": cannot be written: " + why};
}

std::string parameterSheet(const StoredParameters &parameters)
{
    std::string sheet = fieldLine(0, parameters.deviceNumber) + fieldLine(1, parameters.characterDelay) +
                        "Keys, as they lie on the keypad:\n";
    // Indexes start at 0, so 3, 7 and 11 end a row of four. The hidden character has no place in
    // the grid and follows on a line of its own.
    for (int key = 0; key < kHiddenKey; ++key) {
        sheet += "  " + inColumn(codeText(parameters.keyCode[key])) + (key % kPadColumns == kPadColumns - 1 ? "\n" : "");
    }
    return sheet + fieldLine(kFirstKeyField + kHiddenKey, parameters.keyCode[kHiddenKey]);
}

} // namespace vantrel::cli
