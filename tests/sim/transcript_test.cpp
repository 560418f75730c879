/*
 * Checks the transcript's text form in both directions: entries written by TranscriptWriter come
 * back equal from readTranscript, and the file's exact text is fixed. The other tests write raw
 * text to see how the reader treats an unfinished last line, malformed lines and a missing file.
 * The fixture removes the file after each test.
 */
#include "transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vantrel::sim {
namespace {

using Kind = TranscriptEntry::Kind;

class TranscriptFile : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path); }

    void writeRaw(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

    // Process id and test name together keep tests apart, whether they run in one process or in
    // several at once.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vantrel-transcript-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                                 .string();
};

TEST_F(TranscriptFile, WrittenEntriesReadBackTheSame)
{
    // The times try the six-digit fraction: 260 microseconds needs leading zeros (0.000260),
    // 1'000'001 keeps its last digit, and 12'345'678'901 does not fit in 32 bits. The bytes
    // include both ends of the range, 0 and 255.
    const std::vector<TranscriptEntry> entries{
        {std::chrono::microseconds(0), Kind::Note, 0, "serving x"},
        {std::chrono::microseconds(260), Kind::Rx, 254, {}},
        {std::chrono::microseconds(1'000'001), Kind::Tx, 0, {}},
        {std::chrono::microseconds(12'345'678'901), Kind::Tx, 255, {}},
    };
    {
        TranscriptWriter writer(path);
        for (const TranscriptEntry &entry : entries)
            writer.write(entry);
        // Flushed line by line: readable while the writer is still open.
        EXPECT_EQ(readTranscript(path), entries);
    }
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "0.000000 # serving x\n0.000260 rx 254\n1.000001 tx 0\n12345.678901 tx 255\n");
    EXPECT_EQ(bytesOf(entries, Kind::Tx), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(notesOf(entries), std::vector<std::string>{"serving x"});
}

TEST_F(TranscriptFile, LineStillBeingWrittenIsLeftOut)
{
    // The second line has no newline yet, so only the first counts.
    writeRaw("0.000260 rx 254\n0.000520 rx");
    EXPECT_EQ(readTranscript(path).size(), 1u);
}

TEST_F(TranscriptFile, LineOfAnotherFormIsAnErrorNamingIt)
{
    // In turn: five decimals, a byte above 255, a negative byte, an unknown kind, a note without
    // its space, a negative time, two spaces, no time, and an empty line.
    for (const char *bad : {"0.00026 rx 254", "0.000260 rx 256", "0.000260 rx -1", "0.000260 xx 1", "0.000260 #x",
                            "-0.000260 rx 1", "0.000260  rx 1", "rx 1", ""}) {
        // A good first line puts the bad one second, which is why the message must contain ":2:".
        writeRaw(std::string("0.000000 # fine\n") + bad + "\n");
        try {
            readTranscript(path);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(":2:"), std::string::npos) << error.what();
        }
    }
}

TEST_F(TranscriptFile, MissingFileIsAnError)
{
    EXPECT_THROW(readTranscript(path), std::runtime_error);
}

} // namespace
} // namespace vantrel::sim
