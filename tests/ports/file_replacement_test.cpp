#include "file_replacement.h"
#include "file_contents.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vantrel {
namespace {

using test_support::contentsOf;

namespace fs = std::filesystem;

class FileReplacement : public ::testing::Test {
protected:
    fs::path at(const char *name) const { return fs::path(folder.path().toStdString()) / name; }

    QTemporaryDir folder;
};

TEST_F(FileReplacement, PutsTheTextInPlaceOfTheOldFileAndLeavesNothingElse)
{
    std::ofstream(at("board.txt")) << "old";
    EXPECT_FALSE(replaceFile(at("board.txt"), "new"));
    EXPECT_EQ(contentsOf(at("board.txt").string()), "new");
    EXPECT_FALSE(replaceFile(at("fresh.txt"), "first"));
    EXPECT_EQ(contentsOf(at("fresh.txt").string()), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(at("")), fs::directory_iterator()), 2);
}

// A link is written through: the file it names is replaced, and the link
// still names it.
TEST_F(FileReplacement, WritesThroughALink)
{
    std::ofstream(at("board.txt")) << "old";
    fs::create_symlink(at("board.txt"), at("link.txt"));
    EXPECT_FALSE(replaceFile(at("link.txt"), "new"));
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_EQ(contentsOf(at("board.txt").string()), "new");
}

// Only a file is replaced: a device, a pipe or a folder named by mistake
// (/dev/null, /dev/stdout, as root) stays what it is.
TEST_F(FileReplacement, RefusesWhatIsNoFile)
{
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink(at("pipe"), at("link-to-pipe"));
    fs::create_directory(at("folder"));
    struct Case {
        const char *name;
        std::string message;
    };
    for (const Case &c : {Case{"pipe", "is no file, and only a file is replaced"},
                          Case{"link-to-pipe", "is no file, and only a file is replaced"},
                          Case{"folder", "Is a directory"}, Case{"missing/board.txt", "No such file or directory"}}) {
        EXPECT_EQ(replaceFile(at(c.name), "new").message(), c.message) << c.name;
        EXPECT_FALSE(fs::exists(at(c.name).string() + ".new")) << c.name;
    }
    EXPECT_EQ(fs::status(at("pipe")).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(at("folder")));
}

} // namespace
} // namespace vantrel
