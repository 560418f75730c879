#pragma once

#include "quoted_text.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

// A command line that cannot be understood: exit status 2, with `what()`
// and the command's usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The words of a command line after its subcommand, taken option by option:
// "--port 2" or "--port=2". What is left once every option has been taken
// are its operands.
class CommandWords {
public:
    explicit CommandWords(std::vector<std::string> words);

    // Whether the option without a value was given, as `name` or `shortName`.
    bool flag(std::string_view name, std::string_view shortName = {});
    // The value of an option given once at most.
    std::optional<std::string> value(std::string_view name);
    // The values of an option that may be given more than once, in order.
    std::vector<std::string> values(std::string_view name);
    // The words left; an option among them is not understood.
    std::vector<std::string> operands() const;

private:
    std::vector<std::string> m_words;
};

// The parts of a value apart by commas, "A0,B2" or "1,3": every part, an empty one too.
std::vector<std::string> commaSeparated(const std::string &text);

// All of `text` as a whole number from `lowest` to `highest`; empty when it is none.
std::optional<int> numberIn(std::string_view text, int lowest, int highest);
// A whole number from `lowest` to `highest`, or a UsageError naming `what`.
int wholeNumber(const std::string &text, std::string_view what, int lowest, int highest);
// A number of seconds, more than none, as the time it stands for to the
// nanosecond; or a UsageError naming `what`.
std::chrono::nanoseconds secondsValue(const std::string &text, std::string_view what);

} // namespace vantrel::cli
