/*
 * Turns the outcome of a command on one board into a line of JSON and back, and appends such lines
 * to a report file. jsonLine writes the text and recordOf reads it through JsonReader, which
 * understands little more than the forms jsonLine produces, so a change to the one needs a
 * matching change to the other. appendRecord stamps the current time on a record, makes its line
 * and hands it to appendLine, which opens the file, writes once and closes it.
 * requireReportOfItsOwn compares file names beforehand and writes nothing. No state is kept
 * between calls.
 */
#include "station_report.h"

#include "command_words.h"
#include "port_assignment.h"
#include "quoted_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace vantrel::cli {
namespace {

// The length of the UTF-8 sequence that `text` starts with at `at`, 0 when
// none starts there.
std::size_t utf8SequenceAt(const std::string &text, std::size_t at)
{
    // Unsigned, because plain char may be signed and a byte such as 0xc3 would then compare as
    // negative, below 0x80.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // 0x80 to 0xbf can only continue a sequence, 0xc0 and 0xc1 could only begin an overlong one,
    // and those above 0xf4 lie beyond Unicode: all of these give 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4                  ? 4
                                                                               : 0;
    // A sequence cut off by the end of the text counts as none, which also keeps the reads below
    // inside the text.
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    }
    // Neither overlong, nor a surrogate, nor beyond U+10FFFF.
    const unsigned char second = length > 1 ? byte(at + 1) : 0;
    // For example, 0xe0 0x9f 0xbf would be U+07FF, which fits in two bytes, and 0xed 0xa0 0x80
    // would be U+D800, the first surrogate.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second >= 0x90))
        return 0;
    return length;
}

// A JSON string: quotes, backslashes and control characters escaped, and
// each byte that is no part of UTF-8 (a name in Latin-1) as the character
// of its value, so that the line is valid JSON whatever the name.
std::string quoted(const std::string &text)
{
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = utf8SequenceAt(text, at);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            // A whole sequence is copied at once, so the step of one byte below is skipped; it
            // would land inside the sequence.
            json.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return json + '"';
}

std::string utcText(std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    // gmtime_r fills this local value, where gmtime would share one buffer with the rest of the
    // process.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Reads the JSON values that jsonLine writes, one after another.
class JsonReader {
public:
    // Just a view is kept, so the text must outlive the reader.
    explicit JsonReader(std::string_view text) : m_rest(text) {}

    // Takes `c`, after any blanks; false when it does not come next.
    bool take(char c)
    {
        // The blanks are gone even when `c` does not follow, which does no harm, as the other
        // reading methods skip blanks first too.
        skipBlanks();
        if (m_rest.empty() || m_rest.front() != c)
            return false;
        m_rest.remove_prefix(1);
        return true;
    }
    bool atEnd() const { return m_rest.empty(); }

    // Undoes quoted(). On failure the part already read is not put back, so the caller has to give
    // up the whole line.
    std::optional<std::string> string()
    {
        if (!take('"'))
            return std::nullopt;
        std::string text;
        while (!m_rest.empty()) {
            const char c = m_rest.front();
            m_rest.remove_prefix(1);
            if (c == '"')
                return text;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (m_rest.empty())
                return std::nullopt;
            const char escaped = m_rest.front();
            m_rest.remove_prefix(1);
            if (escaped == 'u') {
                // Only the control characters and the bytes that are no part of UTF-8 are written so.
                unsigned code = 0;
                if (m_rest.size() < 4 || std::sscanf(std::string(m_rest.substr(0, 4)).c_str(), "%4x", &code) != 1 ||
                    code > 0xff || (code >= 0x20 && code < 0x80))
                    return std::nullopt;
                text += static_cast<char>(code);
                m_rest.remove_prefix(4);
            } else if (escaped == '"' || escaped == '\\') {
                text += escaped;
            } else {
                return std::nullopt;
            }
        }
        // The text ended before the closing quote, as in a line cut short.
        return std::nullopt;
    }

    std::optional<int> number()
    {
        skipBlanks();
        int value = 0;
        // from_chars works on a range, so the view needs no ending null; a number too large for
        // int is an error and gives nothing.
        const auto [end, error] = std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
        if (error != std::errc{})
            return std::nullopt;
        m_rest.remove_prefix(static_cast<std::size_t>(end - m_rest.data()));
        return value;
    }

    // Leaves any other value in place, so that the caller can go on to read it as a string.
    bool null()
    {
        skipBlanks();
        if (!m_rest.starts_with("null"))
            return false;
        m_rest.remove_prefix(4);
        return true;
    }

    std::optional<std::vector<std::string>> strings()
    {
        std::vector<std::string> list;
        if (!take('['))
            return std::nullopt;
        // The empty list is taken first, because the loop below requires a string after the
        // bracket and after each comma.
        if (take(']'))
            return list;
        do {
            std::optional<std::string> item = string();
            if (!item)
                return std::nullopt;
            list.push_back(std::move(*item));
        } while (take(','));
        if (!take(']'))
            return std::nullopt;
        return list;
    }

private:
    void skipBlanks()
    {
        while (!m_rest.empty() && m_rest.front() == ' ')
            m_rest.remove_prefix(1);
    }

    std::string_view m_rest;
};

} // namespace

// Takes the pairs in any order. A key that is absent leaves its field at the default, and a
// repeated one replaces the value before it; `{}` gives nothing, as at least one key is required.
std::optional<BoardRecord> recordOf(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    JsonReader json(line);
    if (!json.take('{'))
        return std::nullopt;
    BoardRecord record;
    do {
        const std::optional<std::string> key = json.string();
        if (!key || !json.take(':'))
            return std::nullopt;
        bool read = true;
        if (*key == "port") {
            const std::optional<int> port = json.number();
            read = port.has_value();
            record.port = port.value_or(0);
        } else if (*key == "details") {
            std::optional<std::vector<std::string>> details = json.strings();
            read = details.has_value();
            record.details = std::move(details).value_or(std::vector<std::string>{});
        } else if (*key == "stableName" && json.null()) {
        } else {
            // Any other value must be a string. One under a key not named below, such as the time,
            // is read to get past it and then dropped.
            std::optional<std::string> value = json.string();
            read = value.has_value();
            if (*key == "device")
                record.device = value.value_or("");
            else if (*key == "command")
                record.command = value.value_or("");
            else if (*key == "file")
                record.file = value;
            else if (*key == "outcome")
                record.outcome = value.value_or("");
        }
        if (!read)
            return std::nullopt;
    } while (json.take(','));
    if (!json.take('}') || !json.atEnd())
        return std::nullopt;
    return record;
}

std::string jsonLine(const BoardRecord &record, std::chrono::system_clock::time_point at)
{
    // Looked up as the line is made; the record itself holds only the device.
    const std::optional<std::string> stable = stableNameOf(record.device);
    std::string line = "{\"time\": " + quoted(utcText(at)) + ", \"port\": " + std::to_string(record.port) +
                       ", \"device\": " + quoted(record.device) +
                       ", \"stableName\": " + (stable ? quoted(*stable) : std::string("null")) +
                       ", \"command\": " + quoted(record.command);
    // Without a file the key is left out rather than written as null, which recordOf would refuse
    // here.
    if (record.file)
        line += ", \"file\": " + quoted(*record.file);
    line += ", \"outcome\": " + quoted(record.outcome) + ", \"details\": [";
    // Compares addresses, not texts, so that a later detail equal to the first still gets its
    // comma.
    for (const std::string &detail : record.details)
        line += (&detail == &record.details.front() ? "" : ", ") + quoted(detail);
    return line + "]}\n";
}

namespace {

// Whether two names given are one file: the same path once made whole, or
// two names (links) of a file there is.
bool sameFile(const std::string &one, const std::string &other)
{
    std::error_code oneError;
    std::error_code otherError;
    const std::filesystem::path oneWhole = std::filesystem::weakly_canonical(one, oneError);
    const std::filesystem::path otherWhole = std::filesystem::weakly_canonical(other, otherError);
    // A path that cannot be resolved leaves just the names to compare, letter for letter.
    if (oneError || otherError)
        return one == other;
    // equivalent finds hard links, whose paths differ; it gives false when a file is not there
    // yet.
    return oneWhole == otherWhole || std::filesystem::equivalent(one, other, oneError);
}

} // namespace

void requireReportOfItsOwn(const std::string &report, const std::vector<std::pair<std::string, std::string>> &others)
{
    for (const auto &[what, name] : others) {
        // An empty name stands for an option that was not given.
        if (!name.empty() && name != "-" && sameFile(report, name))
            throw UsageError("--report names the same file as " + what + ", " + inQuotes(report) +
                             ": the report needs a file of its own");
    }
}

std::optional<std::string> appendLine(const std::string &path, const std::string &line)
{
    // O_APPEND puts the write at the file's end as it is at that moment, even when another process
    // has just added a line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return withControlsEscaped(path) + ": cannot be written: " + std::generic_category().message(errno);
    const ssize_t written = ::write(fd, line.data(), line.size());
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    // A short write sets no errno, so it is told as a full disk; the part written stays in the
    // file.
    if (written != static_cast<ssize_t>(line.size()))
        return withControlsEscaped(path) + ": cannot be written: " +
               std::generic_category().message(written < 0 ? error : ENOSPC);
    return std::nullopt;
}

std::optional<std::string> appendRecord(const std::string &path, const BoardRecord &record)
{
    return appendLine(path, jsonLine(record, std::chrono::system_clock::now()));
}

} // namespace vantrel::cli
