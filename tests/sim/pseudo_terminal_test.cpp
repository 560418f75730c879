/*
 * Checks that PseudoTerminal::linkAt replaces a symbolic link already at its path, refuses a
 * regular file there, and that the link goes when the object does.
 */
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vantrel::sim {
namespace {

namespace fs = std::filesystem;

class PseudoTerminalLink : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // The process id keeps test processes running at the same time out of each other's folders. It
    // is declared before path, whose initialiser uses it.
    const fs::path folder = fs::temp_directory_path() / ("vantrel-pseudo-terminal-" + std::to_string(::getpid()));
    const fs::path path = folder / "COM1";
};

TEST_F(PseudoTerminalLink, StaleLinkIsReplacedAndOursRemovedAtTheEnd)
{
    fs::create_symlink("/dev/pts/no-such-terminal", path);
    {
        PseudoTerminal pty;
        pty.linkAt(path.string());
        EXPECT_EQ(fs::read_symlink(path), pty.terminalPath());
    }
    // symlink_status looks at the link itself. A plain exists follows it, and would also be false
    // for a link left behind to a closed terminal.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(PseudoTerminalLink, FileInTheWayIsLeftAsItIs)
{
    std::ofstream(path) << "notes";
    PseudoTerminal pty;
    EXPECT_THROW(pty.linkAt(path.string()), fs::filesystem_error);
    std::ifstream file(path);
    std::string text;
    file >> text;
    EXPECT_EQ(text, "notes");
}

} // namespace
} // namespace vantrel::sim
