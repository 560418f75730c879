/*
 * Names a field by its number: 0 and 1 are settings of their own, the others count as keys.
 */
#include "field_names.h"

#include "stored_parameters.h"

namespace vantrel::config {

std::string fieldName(int field)
{
    if (field == 0)
        return "VUX device number";
    if (field == 1)
        return "Delay between characters";
    const int key = field - kFirstKeyField;
    return key == kHiddenKey ? "Hidden character" : "Key " + std::to_string(key + 1);
}

} // namespace vantrel::config
