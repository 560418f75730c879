#pragma once

#include <QString>

#include <cstdint>

namespace vantrel::config {

// What a key button shows for a key code: the code's character in
// Windows-1252, the character set the controller's codes were chosen in.
// A code with no visible character there gets a short stand-in that tells
// it apart from every other code and fits a key button even in the marked
// key's 12-point bold: the ASCII name of a control code ("NUL", "DEL"), and
// the code in hexadecimal for the rest ("x81", "xA0" for the no-break space,
// "xAD" for the soft hyphen).
QString keyCaption(std::uint8_t code);

} // namespace vantrel::config
