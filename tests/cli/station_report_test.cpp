#include "station_report.h"

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

// One line of JSON a board, its texts escaped so that any path or field
// name keeps the line whole and valid.
TEST(StationReport, IsOneLineOfJsonABoard)
{
    const auto at = std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}};
    BoardRecord record{"program", 2, "/dev/tty\"odd\\", "a\nb.txt", "differs", {"Key 4: sent 'd', stored 'e'"}};
    EXPECT_EQ(jsonLine(record, at),
              "{\"time\": \"2027-01-15T08:00:00Z\", \"port\": 2, \"device\": \"/dev/tty\\\"odd\\\\\", \"stableName\": "
              "null, \"command\": \"program\", \"file\": \"a\\u000ab.txt\", \"outcome\": \"differs\", \"details\": "
              "[\"Key 4: sent 'd', stored 'e'\"]}\n");
    record.file.reset();
    record.details.clear();
    EXPECT_EQ(jsonLine(record, at).find("\"file\""), std::string::npos);
    EXPECT_NE(jsonLine(record, at).find("\"details\": []}"), std::string::npos);
}

// What several boards' runs tell of each comes from their lines.
TEST(StationReport, ItsLinesAreReadBack)
{
    const auto at = std::chrono::system_clock::now();
    const BoardRecord records[] = {
        {"program", 2, "/dev/tty\"odd\\", "a\nb.txt", "differs", {"Key 4: sent 'd', stored 'e'", "Key 5: \x1b"}},
        {"sweep", 99, "/dev/ttyUSB0", std::nullopt, "check passed", {}},
        // A name in Latin-1, and one whose UTF-8 ends early.
        {"read", 1, "/tmp/carte-\xe9", "caf\xc3\xa9-\xc3", "read", {"\xf0\x9f\x94\x8c"}},
    };
    for (const BoardRecord &record : records) {
        const std::optional<BoardRecord> read = recordOf(jsonLine(record, at));
        ASSERT_TRUE(read) << jsonLine(record, at);
        EXPECT_EQ(read->command, record.command);
        EXPECT_EQ(read->port, record.port);
        EXPECT_EQ(read->device, record.device);
        EXPECT_EQ(read->file, record.file);
        EXPECT_EQ(read->outcome, record.outcome);
        EXPECT_EQ(read->details, record.details);
    }
    EXPECT_NE(jsonLine(records[2], at).find("\"device\": \"/tmp/carte-\\u00e9\", "), std::string::npos);
    EXPECT_NE(jsonLine(records[2], at).find("\"file\": \"caf\xc3\xa9-\\u00c3\", "), std::string::npos);
    const std::string whole = jsonLine(records[0], at);
    for (const std::string &text : {std::string(), std::string("port 1: differs"), whole.substr(0, whole.size() / 2),
                                    whole + "x", std::string("{\"outcome\": \"bad \\q\"}")})
        EXPECT_FALSE(recordOf(text)) << text;
}

} // namespace
} // namespace vantrel::cli
