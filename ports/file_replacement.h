#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// Puts `text` in the file at `path` in one step: it is written to
// "<path>.new", which then takes the file's place. A program that reads the
// file meanwhile sees the old one or the new one whole, and a write that
// fails keeps the old one. A link is written through, to the file it names.
// Only a file is replaced: a device, a pipe or a folder at `path` (/dev/null
// given by mistake, and run as root) is refused and stays as it is. Gives the
// error, none when it is done.
std::error_code replaceFile(const std::string &path, std::string_view text);

} // namespace vantrel
