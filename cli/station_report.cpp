#include "station_report.h"

#include "port_assignment.h"
#include "quoted_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace vantrel::cli {
namespace {

// A JSON string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string &text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + '"';
}

std::string utcText(std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

std::string jsonLine(const BoardRecord &record, std::chrono::system_clock::time_point at)
{
    const std::optional<std::string> stable = stableNameOf(record.device);
    std::string line = "{\"time\": " + quoted(utcText(at)) + ", \"port\": " + std::to_string(record.port) +
                       ", \"device\": " + quoted(record.device) +
                       ", \"stableName\": " + (stable ? quoted(*stable) : std::string("null")) +
                       ", \"command\": " + quoted(record.command);
    if (record.file)
        line += ", \"file\": " + quoted(*record.file);
    line += ", \"outcome\": " + quoted(record.outcome) + ", \"details\": [";
    for (const std::string &detail : record.details)
        line += (&detail == &record.details.front() ? "" : ", ") + quoted(detail);
    return line + "]}\n";
}

std::optional<std::string> appendRecord(const std::string &path, const BoardRecord &record)
{
    const std::string line = jsonLine(record, std::chrono::system_clock::now());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return withControlsEscaped(path) + ": cannot be written: " + std::generic_category().message(errno);
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        return withControlsEscaped(path) + ": cannot be written: " +
               std::generic_category().message(written < 0 ? error : ENOSPC);
    return std::nullopt;
}

} // namespace vantrel::cli
