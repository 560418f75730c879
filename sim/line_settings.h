#pragma once

#include <string>
#include <vector>

#include <termios.h>

namespace vantrel::sim {

// What the PC must set on its port: 38400 bit/s, 8 data bits, no parity,
// 1 stop bit, no flow control, raw.
inline const std::string kLineSettingsRight = "line settings right: 38400 bit/s, no parity, 1 stop bit, no flow control, raw";

// The settings the terminal end of the pseudo-terminal starts with: raw, no
// speed, and PARODD set. Linux's pseudo-terminals always keep 8 data bits
// and no parity (they clear CSIZE and PARENB whatever the PC sets), so data
// bits and odd parity cannot be seen; but Qt Serial Port clears PARODD for
// even parity and leaves it alone for none, so the mark tells even parity.
termios initialLineSettings();

// Each setting that differs from the right ones, e.g. "9600 bit/s", "even
// parity", "not raw: ICANON ECHO"; empty when all are right.
std::vector<std::string> wrongLineSettings(const termios &settings);

// kLineSettingsRight, or "line settings wrong: " and the wrong ones.
std::string lineSettingsReport(const termios &settings);

} // namespace vantrel::sim
