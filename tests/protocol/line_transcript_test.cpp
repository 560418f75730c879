/*
 * Checks the line transcript both as text on disk and as entries in memory: what a writer puts
 * down reads back equal, a cut last line is left out, and a malformed line is refused by its
 * number. The fixture gives each test a path of its own, and a bounded log moves its older lines
 * to that path with ".1" added. The last tests go through the environment variable that names the
 * log, so they set it before openLineLog() and unset it when they end.
 */
#include "line_transcript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace vantrel {
namespace {

using Kind = TranscriptEntry::Kind;

class TranscriptFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::filesystem::remove(path);
        // Recursive, since one test puts a folder with something in it here, which a plain remove
        // would refuse. Neither call minds a missing file.
        std::filesystem::remove_all(path + ".1");
    }

    // The stream is a temporary, gone at the end of the statement, so the text is on disk before
    // anything reads it. Each call replaces what the file held.
    void writeRaw(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

    // The process number and the test's name keep tests that run side by side off each other's
    // files.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vantrel-transcript-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                                 .string();
};

TEST_F(TranscriptFile, WrittenEntriesReadBackTheSame)
{
    // 260 µs must be padded to 0.000260, and 12'345'678'901 µs is more than 32 bits hold; 0 and
    // 255 are the ends of a byte.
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
    writeRaw("0.000260 rx 254\n0.000520 rx");
    EXPECT_EQ(readTranscript(path).size(), 1u);
}

TEST_F(TranscriptFile, LineOfAnotherFormIsAnErrorNamingIt)
{
    for (const char *bad : {"0.00026 rx 254", "0.000260 rx 256", "0.000260 rx -1", "0.000260 xx 1", "0.000260 #x",
                            "-0.000260 rx 1", "0.000260  rx 1", "rx 1", ""}) {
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

// A byte entry a second apart from the one before, so that each line is
// told apart by its time: "<n>.000000 rx 1\n".
TranscriptEntry byteAt(int second)
{
    return {std::chrono::seconds(second), Kind::Rx, 1, {}};
}

TEST_F(TranscriptFile, BoundedFileGoesOnInAnotherKeepingTheNewestLines)
{
    // One hundred lines of 14 to 16 bytes come to 1492 bytes, so the file is moved aside more than
    // once.
    constexpr std::uintmax_t kBound = 400;
    constexpr int kWritten = 100;  // far more than two files hold
    {
        TranscriptWriter writer(path, kBound);
        for (int second = 1; second <= kWritten; ++second)
            writer.write(byteAt(second));
    }
    const std::string older = path + ".1";
    std::vector<TranscriptEntry> kept = readTranscript(older);
    const std::vector<TranscriptEntry> newest = readTranscript(path);
    EXPECT_EQ(notesOf(newest), std::vector<std::string>{"goes on from " + older});
    kept.insert(kept.end(), newest.begin(), newest.end());
    // The older file was itself begun after a move and may open with a note as well.
    std::erase_if(kept, [](const TranscriptEntry &entry) { return entry.kind == Kind::Note; });
    // Nothing lost between the two files, up to the last line written.
    ASSERT_GE(kept.size(), kBound / std::string("100.000000 rx 1\n").size());
    // Counted back from the last: with 30 kept, the first must be second 71 (100 - 29).
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], byteAt(kWritten - static_cast<int>(kept.size() - 1 - i)));
    // The last line of a file may run past the bound, hence the 40 bytes to spare.
    for (const std::string &file : {older, path})
        EXPECT_LT(std::filesystem::file_size(file), kBound + 40) << file;
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

TEST_F(TranscriptFile, FileThatCannotGoOnStopsTheLogWithAReport)
{
    // A folder in the way of the older file refuses the rename.
    std::filesystem::create_directories(path + ".1/in-the-way");
    ::testing::internal::CaptureStderr();
    {
        // A single line is 14 bytes, so a bound of 10 is passed at once and the second write needs
        // the file moved.
        TranscriptWriter writer(path, 10);
        writer.write(byteAt(1));
        writer.write(byteAt(2));
    }
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("cannot rename " + path + " to " + path + ".1: "), std::string::npos) << report;
    EXPECT_NE(report.find("nothing more is written"), std::string::npos) << report;
    EXPECT_EQ(readTranscript(path), std::vector<TranscriptEntry>{byteAt(1)});
}

// VANTREL_LINE_LOG set to `value`, or unset, for one test.
class LineLogVariable : public TranscriptFile {
protected:
    void set(const std::optional<std::string> &value)
    {
        if (value)
            ::setenv(kLineLogVariable, value->c_str(), 1);
        else
            ::unsetenv(kLineLogVariable);
    }
    void TearDown() override
    {
        ::unsetenv(kLineLogVariable);
        // The override hides the base's clean-up, which has to be called for the files to go.
        TranscriptFile::TearDown();
    }
};

TEST_F(LineLogVariable, UnsetOrEmptyIsNoLog)
{
    // No value unsets the variable, while an empty string sets it to nothing; both mean no log.
    for (const std::optional<std::string> &value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        set(value);
        EXPECT_FALSE(openLineLog()) << (value ? "empty" : "unset");
    }
}

TEST_F(LineLogVariable, NamesTheFileWritten)
{
    set(path);
    {
        std::optional<TranscriptWriter> writer = openLineLog();
        ASSERT_TRUE(writer);
        writer->write(byteAt(1));
    }
    EXPECT_EQ(readTranscript(path), std::vector<TranscriptEntry>{byteAt(1)});
}

TEST_F(LineLogVariable, FileThatCannotBeWrittenIsAnErrorNamingItAndWhy)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Whoever runs the tests, root included, can write neither.
    for (const auto &[file, reason] : std::vector<std::pair<std::string, std::string>>{
             {folder, "Is a directory"}, {path + "-missing/log", "No such file or directory"}}) {
        set(file);
        try {
            openLineLog();
            ADD_FAILURE() << "opened " << file;
        } catch (const std::system_error &error) {
            EXPECT_EQ(std::string(error.what()), "VANTREL_LINE_LOG: cannot write " + file + ": " + reason);
        }
    }
}

} // namespace
} // namespace vantrel
