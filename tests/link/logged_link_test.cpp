/*
 * Runs a LoggedLink over a FakeLink and checks both sides of it: the calls that reach the port
 * beneath, and the entries the transcript file holds afterwards. Bytes go in through feed or
 * writeByte, pass through the link, and are read back from the file with readTranscript. With no
 * transcript writer, the link has to leave the port's own calls as they are.
 */
#include "fake_link.h"
#include "logged_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace vantrel {
namespace {

using Kind = TranscriptEntry::Kind;

class LoggedLinkTest : public ::testing::Test {
protected:
    // The test without a log creates no file; remove then just returns false.
    void TearDown() override { std::filesystem::remove(path); }

    // The log's entries without their times.
    std::vector<TranscriptEntry> logged() const
    {
        std::vector<TranscriptEntry> entries = readTranscript(path);
        // Times differ from run to run, so they are blanked to let whole entries be compared with
        // ==.
        for (TranscriptEntry &entry : entries)
            entry.time = {};
        return entries;
    }

    // Process id and test name keep tests that run at the same time out of each other's logs.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vantrel-logged-link-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                                 .string();
    test_support::FakeLink port;
};

TEST_F(LoggedLinkTest, LogsEveryByteAsTheControllerSeesIt)
{
    LoggedLink link(port, TranscriptWriter(path));
    link.open(3);
    link.writeByte(254);
    link.writeByte(0);
    port.feed({85, 49, 50});
    ASSERT_GT(link.waitingCount(), 0);
    EXPECT_EQ(link.readByte(), 85);
    // The bytes dropped are the PC's too: they came.
    EXPECT_EQ(link.dropWaiting(), 2);
    // An empty drop gives 0 and must add no entry to the log.
    EXPECT_EQ(link.dropWaiting(), 0);

    EXPECT_EQ(port.openedPort, 3);
    EXPECT_EQ(port.written, (std::vector<std::uint8_t>{254, 0}));
    EXPECT_TRUE(port.waiting.empty());
    // Directions are the controller's: the 254 and 0 written here are Rx, the fed 85, 49 and 50
    // are Tx. The link is still alive at this point, so its entries must reach the file without
    // waiting for its destructor.
    EXPECT_EQ(logged(), (std::vector<TranscriptEntry>{{{}, Kind::Note, 0, "port 3 opened"},
                                                      {{}, Kind::Rx, 254, {}},
                                                      {{}, Kind::Rx, 0, {}},
                                                      {{}, Kind::Tx, 85, {}},
                                                      {{}, Kind::Tx, 49, {}},
                                                      {{}, Kind::Tx, 50, {}}}));
    // Reads the file directly, because logged() has wiped the times.
    EXPECT_TRUE(std::ranges::is_sorted(readTranscript(path), {}, &TranscriptEntry::time));
}

TEST_F(LoggedLinkTest, WithoutALogOnlyPassesTheCallsOn)
{
    LoggedLink link(port, std::nullopt);
    port.feed({1, 2});
    EXPECT_EQ(link.dropWaiting(), 2);
    // The link's own drop, not reads.
    EXPECT_EQ(port.drops, 1);
    EXPECT_EQ(port.reads, 0);
}

} // namespace
} // namespace vantrel
