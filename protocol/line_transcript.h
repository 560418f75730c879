#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel {

// A record of the line, one line per byte, as the controller sees it:
//   <seconds since start, 6 decimals> rx <byte>   a byte from the PC
//   <seconds since start, 6 decimals> tx <byte>   a byte to the PC
//   <seconds since start, 6 decimals> # <text>    a note (a byte skipped, a fault, ...)
// Bytes in decimal. The simulated controller keeps one (its transcript), and
// so does every program when VANTREL_LINE_LOG names a file (its line log),
// so that either can be read alike and played back (vantrel-sim --replay).
struct TranscriptEntry {
    enum class Kind { Rx, Tx, Note };

    std::chrono::microseconds time{0};
    Kind kind = Kind::Note;
    std::uint8_t byte = 0;  // Rx and Tx
    std::string note;       // Note

    bool operator==(const TranscriptEntry &) const = default;
};

// Each line is flushed as it is written, so that the file can be read while
// the writer runs.
class TranscriptWriter {
public:
    TranscriptWriter() = default;  // writes nothing
    // Throws std::system_error naming `path` and the system's reason when the
    // file cannot be created. With a bound, once the file holds `bound` bytes
    // or more it is renamed `path`.1, replacing an older one, and a new
    // `path` begins: at most twice the bound, and a line, is on disk.
    explicit TranscriptWriter(std::string path, std::optional<std::uintmax_t> bound = std::nullopt);

    // A file that cannot be written any more (a full disk, a rename refused)
    // is reported once on stderr, and nothing more is written.
    void write(const TranscriptEntry &entry);

private:
    void put(const TranscriptEntry &entry);
    void startAnotherFile(std::chrono::microseconds time);
    void giveUp(const std::string &what, std::error_code error);

    struct Closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    std::string m_path;
    std::optional<std::uintmax_t> m_bound;
    std::uintmax_t m_written = 0;  // bytes in the file now
    std::unique_ptr<std::FILE, Closer> m_file;
};

// The line log of every program: the file this variable names, bounded so
// that an hour's sweep, some 3500 bytes a second of some 19 characters each
// (about 240 MB), fills no disk; the two files keep at least its last 16
// minutes.
inline constexpr char kLineLogVariable[] = "VANTREL_LINE_LOG";
inline constexpr std::uintmax_t kLineLogBound = 64 * 1024 * 1024;

// The file the line log goes to; empty when the variable is unset or empty.
std::string lineLogPath();
// A writer of the line log; none when the variable is unset or empty. Every
// program calls it at start. Throws std::system_error
// "VANTREL_LINE_LOG: cannot write FILE: reason" when the file cannot be
// created.
std::optional<TranscriptWriter> openLineLog();

// Every complete line of the transcript at `path`; a last line still being
// written is left out. Throws std::runtime_error when the file cannot be read
// or holds a line of another form.
std::vector<TranscriptEntry> readTranscript(const std::string &path);

// The bytes of one direction (Kind::Rx or Kind::Tx), in order.
std::vector<std::uint8_t> bytesOf(const std::vector<TranscriptEntry> &entries, TranscriptEntry::Kind direction);

// The notes, in order.
std::vector<std::string> notesOf(const std::vector<TranscriptEntry> &entries);

} // namespace vantrel
