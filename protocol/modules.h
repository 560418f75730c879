#pragma once

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantrel {

// A KELMOR A/D module on port A or B of the board, at device address 0 to 2.
struct Module {
    char port = 'A';
    int address = 0;

    bool onPortA() const { return port == 'A'; }
    auto operator<=>(const Module &) const = default;
};
// The six a board may have.
std::set<Module> allModules();
// "A0" etc.; empty unless `text` names a module.
std::optional<Module> parseModule(std::string_view text);
std::string moduleName(const Module &module);

// A channel, 0 to 15, of a module.
struct ChannelAddress {
    Module module;
    int channel = 0;

    auto operator<=>(const ChannelAddress &) const = default;
};

} // namespace vantrel
