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

} // namespace
} // namespace vantrel::cli
