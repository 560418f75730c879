#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::sim {

// The simulated controller's record of the line, one line per byte:
//   <seconds since start, 6 decimals> rx <byte>   a byte from the PC has arrived
//   <seconds since start, 6 decimals> tx <byte>   a byte has been handed to the PC
//   <seconds since start, 6 decimals> # <text>    a note (a byte skipped, a fault, ...)
// Bytes in decimal. Each line is flushed as it is written, so that a test can
// read the file while the controller runs.
struct TranscriptEntry {
    enum class Kind { Rx, Tx, Note };

    std::chrono::microseconds time{0};
    Kind kind = Kind::Note;
    std::uint8_t byte = 0;  // Rx and Tx
    std::string note;       // Note

    bool operator==(const TranscriptEntry &) const = default;
};

class TranscriptWriter {
public:
    TranscriptWriter() = default;  // writes nothing
    // Throws std::system_error when the file cannot be created.
    explicit TranscriptWriter(const std::string &path);

    void write(const TranscriptEntry &entry);

private:
    struct Closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> m_file;
};

// Every complete line of the transcript at `path`; a last line still being
// written is left out. Throws std::runtime_error when the file cannot be read
// or holds a line of another form.
std::vector<TranscriptEntry> readTranscript(const std::string &path);

// The bytes of one direction (Kind::Rx or Kind::Tx), in order.
std::vector<std::uint8_t> bytesOf(const std::vector<TranscriptEntry> &entries, TranscriptEntry::Kind direction);

// The notes, in order.
std::vector<std::string> notesOf(const std::vector<TranscriptEntry> &entries);

} // namespace vantrel::sim
