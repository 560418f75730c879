#pragma once

#include <string>

namespace vantrel::config {

// A field of StoredParameters as the window and the parameter file name it:
// a key by the number that the key selection shows, from 1.
std::string fieldName(int field);

} // namespace vantrel::config
