#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::test_support {

// All of a file's bytes; empty when it cannot be read.
inline std::string contentsOf(const std::string &path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

} // namespace vantrel::test_support
