/*
 * Lists the modules a board can have and turns a module into its two-character name and back, so
 * parseModule(moduleName(m)) gives m again for each one listed.
 */
#include "modules.h"

#include "commands.h"

namespace vantrel {

std::set<Module> allModules()
{
    std::set<Module> modules;
    for (char port : {'A', 'B'})
        for (int address = 0; address < kDeviceAddressCount; ++address)
            modules.insert({port, address});
    return modules;
}

std::optional<Module> parseModule(std::string_view text)
{
    // With three addresses, "B2" passes while "b2", "A3" and "A10" are refused.
    if (text.size() != 2 || (text[0] != 'A' && text[0] != 'B') || text[1] < '0' || text[1] >= '0' + kDeviceAddressCount)
        return std::nullopt;
    return Module{text[0], text[1] - '0'};
}

std::string moduleName(const Module &module)
{
    return std::string(1, module.port).append(std::to_string(module.address));
}

} // namespace vantrel
