/*
 * Writes line transcripts and reads them back; put() and parseLine() are the two ends of one
 * format and must change together. An entry given to write() first has the file's size checked
 * against the bound, which may start another file, then goes out through put(). The open file is
 * also the writer's state: once giveUp() has closed it, later writes do nothing. Reading is
 * strict, so one malformed complete line fails the whole transcript.
 */
#include "line_transcript.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vantrel {
namespace {

// A whole number made of digits only, or empty.
std::optional<long long> parseNumber(std::string_view text)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a minus sign and stops quietly at the first non-digit, so both are
    // refused here. The empty test must precede text[0].
    if (text.empty() || text[0] == '-' || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<TranscriptEntry> parseLine(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    const std::size_t point = line.find('.');
    // Exactly six decimals: in "12.000345 rx 85" the point is at 2 and the blank at 9. Fewer
    // digits would be read as the wrong number of microseconds.
    if (blank == std::string_view::npos || point == std::string_view::npos || blank != point + 7)
        return std::nullopt;
    const auto seconds = parseNumber(line.substr(0, point));
    const auto micros = parseNumber(line.substr(point + 1, 6));
    if (!seconds || !micros)
        return std::nullopt;

    TranscriptEntry entry;
    entry.time = std::chrono::seconds(*seconds) + std::chrono::microseconds(*micros);
    const std::string_view rest = line.substr(blank + 1);
    if (rest.starts_with("# ")) {
        entry.note = rest.substr(2);
        return entry;
    }
    if (!rest.starts_with("rx ") && !rest.starts_with("tx "))
        return std::nullopt;
    const auto byte = parseNumber(rest.substr(3));
    // parseNumber() has already refused negatives, so only the upper end needs a test before the
    // cast.
    if (!byte || *byte > 255)
        return std::nullopt;
    entry.kind = rest[0] == 'r' ? TranscriptEntry::Kind::Rx : TranscriptEntry::Kind::Tx;
    entry.byte = static_cast<std::uint8_t>(*byte);
    return entry;
}

} // namespace

// The file is opened by m_path, as `path` has been moved from; m_path must stay declared before
// m_file. Mode "w" empties an existing file, which is why m_written may start at 0.
TranscriptWriter::TranscriptWriter(std::string path, std::optional<std::uintmax_t> bound)
    : m_path(std::move(path)), m_bound(bound), m_file(std::fopen(m_path.c_str(), "w"))
{
    if (!m_file)
        throw std::system_error(errno, std::generic_category(), "cannot write " + m_path);
}

void TranscriptWriter::write(const TranscriptEntry &entry)
{
    // Tested before the line is written, so a file can pass the bound by its last line.
    if (m_file && m_bound && m_written >= *m_bound)
        startAnotherFile(entry.time);
    // Tested again because startAnotherFile() may have given up.
    if (m_file)
        put(entry);
}

void TranscriptWriter::put(const TranscriptEntry &entry)
{
    const long long micros = entry.time.count();
    const long long seconds = micros / 1'000'000;
    // Padded to six digits when printed: 12000345 becomes 12 and 345, written "12.000345".
    const long long fraction = micros % 1'000'000;
    int written = 0;
    switch (entry.kind) {
    case TranscriptEntry::Kind::Rx:
    case TranscriptEntry::Kind::Tx:
        written = std::fprintf(m_file.get(), "%lld.%06lld %s %u\n", seconds, fraction,
                               entry.kind == TranscriptEntry::Kind::Rx ? "rx" : "tx",
                               static_cast<unsigned>(entry.byte));
        break;
    case TranscriptEntry::Kind::Note:
        written = std::fprintf(m_file.get(), "%lld.%06lld # %s\n", seconds, fraction, entry.note.c_str());
        break;
    }
    if (written < 0 || std::fflush(m_file.get()) != 0) {
        giveUp("cannot write " + m_path, {errno, std::generic_category()});
        return;
    }
    m_written += static_cast<std::uintmax_t>(written);
}

void TranscriptWriter::startAnotherFile(std::chrono::microseconds time)
{
    // Closed before the rename, which some systems refuse for an open file.
    m_file.reset();
    const std::string older = m_path + ".1";
    std::error_code error;
    std::filesystem::rename(m_path, older, error);
    if (error) {
        giveUp("cannot rename " + m_path + " to " + older, error);
        return;
    }
    m_file.reset(std::fopen(m_path.c_str(), "w"));
    if (!m_file) {
        giveUp("cannot write " + m_path, {errno, std::generic_category()});
        return;
    }
    m_written = 0;
    // Through put(), not write(): with a bound of 0, write() would start another file again
    // without end.
    put({time, TranscriptEntry::Kind::Note, 0, "goes on from " + older});
}

void TranscriptWriter::giveUp(const std::string &what, std::error_code error)
{
    std::fprintf(stderr, "%s: %s; nothing more is written to it\n", what.c_str(), error.message().c_str());
    m_file.reset();
}

std::string lineLogPath()
{
    const char *path = std::getenv(kLineLogVariable);
    return path ? path : "";
}

std::optional<TranscriptWriter> openLineLog()
{
    const std::string path = lineLogPath();
    if (path.empty())
        return std::nullopt;
    try {
        return std::optional<TranscriptWriter>(std::in_place, path, kLineLogBound);
    } catch (const std::system_error &error) {
        // Thrown anew to name the variable; the system's reason is appended from the code.
        throw std::system_error(error.code(), std::string(kLineLogVariable) + ": cannot write " + path);
    }
}

std::vector<TranscriptEntry> readTranscript(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::vector<TranscriptEntry> entries;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // A half-written "rx 255" could otherwise pass as "rx 25".
        if (file.eof())
            break;  // no newline yet: the line is still being written
        std::optional<TranscriptEntry> entry = parseLine(line);
        if (!entry)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": not a transcript line: " + line);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::uint8_t> bytesOf(const std::vector<TranscriptEntry> &entries, TranscriptEntry::Kind direction)
{
    std::vector<std::uint8_t> bytes;
    for (const TranscriptEntry &entry : entries)
        if (entry.kind == direction)
            bytes.push_back(entry.byte);
    return bytes;
}

// After a change of files these include the "goes on from" note; the earlier entries are in the
// ".1" file, which readTranscript() does not follow.
std::vector<std::string> notesOf(const std::vector<TranscriptEntry> &entries)
{
    std::vector<std::string> notes;
    for (const TranscriptEntry &entry : entries)
        if (entry.kind == TranscriptEntry::Kind::Note)
            notes.push_back(entry.note);
    return notes;
}

} // namespace vantrel
