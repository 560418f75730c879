/*
 * Takes a command line apart by removing options from a list of words until the operands are left,
 * and turns option values into checked numbers. flag, value and values erase what they match, so
 * operands() has to be called last. Text that does not fit ends in a UsageError, except in
 * numberIn, which returns empty and leaves the message to its caller.
 */
#include "command_words.h"

#include <charconv>
#include <cmath>

namespace vantrel::cli {
namespace {

// The longest wait or run given in seconds: a year, far beyond any bench's
// and well within the clocks' range.
constexpr std::chrono::hours kLongestGiven{365 * 24};

} // namespace

std::vector<std::string> commaSeparated(const std::string &text)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // At the last part comma is npos, and npos - start still exceeds what is left, so substr
        // takes the rest. "1,,3" gives "1", "" and "3"; an empty text gives one empty part.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

std::optional<int> numberIn(std::string_view text, int lowest, int highest)
{
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars skips no blanks and takes no plus sign, and the end test refuses leftovers, so "
    // 2", "+2" and "2x" all fail.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || number < lowest ||
        number > highest)
        return std::nullopt;
    return number;
}

CommandWords::CommandWords(std::vector<std::string> words) : m_words(std::move(words)) {}

bool CommandWords::flag(std::string_view name, std::string_view shortName)
{
    return std::erase_if(m_words, [&](const std::string &word) {
               return word == name || (!shortName.empty() && word == shortName);
           }) > 0;
}

std::optional<std::string> CommandWords::value(std::string_view name)
{
    const std::vector<std::string> given = values(name);
    if (given.size() > 1)
        throw UsageError(std::string(name) + " is given more than once");
    if (given.empty())
        return std::nullopt;
    return given.front();
}

std::vector<std::string> CommandWords::values(std::string_view name)
{
    std::vector<std::string> given;
    const std::string joined = std::string(name) + "=";
    for (auto word = m_words.begin(); word != m_words.end();) {
        if (*word == name) {
            if (word + 1 == m_words.end())
                throw UsageError(std::string(name) + " needs a value");
            // The next word is the value whatever it looks like: in "--port --wait 5" the port is
            // "--wait". It is copied before erase invalidates the iterators.
            given.push_back(word[1]);
            word = m_words.erase(word, word + 2);
        } else if (word->starts_with(joined)) {
            given.push_back(word->substr(joined.size()));
            word = m_words.erase(word);
        } else {
            ++word;
        }
    }
    return given;
}

std::vector<std::string> CommandWords::operands() const
{
    for (const std::string &word : m_words) {
        if (word.size() > 1 && word.front() == '-')
            throw UsageError(inQuotes(word) + " is not understood");
    }
    return m_words;
}

int wholeNumber(const std::string &text, std::string_view what, int lowest, int highest)
{
    const std::optional<int> number = numberIn(text, lowest, highest);
    if (!number)
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + ", not " + inQuotes(text));
    return *number;
}

std::chrono::nanoseconds secondsValue(const std::string &text, std::string_view what)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    const std::chrono::duration<double> given(seconds);
    // from_chars accepts "inf" and "nan", and both comparisons are false for a nan, hence
    // isfinite. The upper limit keeps the rounding to nanoseconds within 64 bits.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || !std::isfinite(seconds) ||
        seconds <= 0 || given > kLongestGiven)
        throw UsageError(std::string(what) + " must be a number of seconds above 0, not " + inQuotes(text));
    return std::chrono::round<std::chrono::nanoseconds>(given);
}

} // namespace vantrel::cli
