#pragma once

#include "stored_parameters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::cli {

// The controller's parameters as a text file that a technician reads and
// edits: a header comment that says how, then a line per field,
// "Key 5: '5'". A key code is a printable ASCII character in single quotes
// or its number from 0 to 255, so that the code of the digit one, '1', is
// never taken for the number 1. Comments run from # to the end of a line.

// What is wrong with a parameter file, whole: "line 7: Key 5 is given twice".
struct ParameterFileError {
    std::string message;
};
using ParameterFileReading = std::variant<StoredParameters, ParameterFileError>;

// A key code as the file writes it: 'A' for a printable ASCII character, else
// its number.
std::string codeText(std::uint8_t code);
// A field's value as the file writes it: a key's code by codeText, the others as numbers.
std::string fieldValueText(int field, std::uint8_t value);

std::string parameterFileText(const StoredParameters &parameters);
// Every field exactly once, in any order; a line that is no field, a comment
// or blank is an error, as is a value out of range.
ParameterFileReading parseParameterFile(std::string_view text);

// The name that stands for the standard input or output, as with --csv.
inline constexpr char kStandardStream[] = "-";

// As above, from a file, or the standard input for kStandardStream; each
// error begins with the path: "params.txt: line 3: 300 is no byte (0 to
// 255)", "params.txt: cannot be opened: No such file or directory".
ParameterFileReading readParameterFile(const std::string &path);
// Writes the file in one step (a new file put in its place), so that a write
// that fails keeps the file there was. Gives what went wrong, if anything.
std::optional<ParameterFileError> writeParameterFile(const std::string &path,
                                                     const StoredParameters &parameters);

// The parameters for a person to read: the device number, the delay, the
// keys in a 4 x 4 grid as they lie on the keypad, and the hidden character,
// each code as the file writes it.
std::string parameterSheet(const StoredParameters &parameters);

} // namespace vantrel::cli
