#include "port_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantrel {
namespace {

TEST(SerialDeviceFor, ReplacesBothPlaceholders)
{
    struct Case {
        std::string_view pattern;
        int port;
        std::string device;
    } cases[] = {
        {"/dev/ttyS{N-1}", 1, "/dev/ttyS0"},
        {"/dev/ttyUSB{N-1}", 4, "/dev/ttyUSB3"},
        {"COM{N}", 2, "COM2"},
        {"/tmp/ports/COM{N}", 3, "/tmp/ports/COM3"},
        {"/dev/port{N}-{N-1}", 2, "/dev/port2-1"},
        {"/dev/ttyACM0", 3, "/dev/ttyACM0"},
        {"{N", 1, "{N"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serialDeviceFor(c.port, c.pattern), c.device) << c.pattern;
}

TEST(PatternFault, AcceptsBothPlaceholdersAndPlainPathsOnly)
{
    struct Case {
        std::string_view pattern;
        std::string fault;  // empty: a pattern
    } cases[] = {
        {"/dev/ttyS{N-1}", ""},
        {"COM{N}", ""},
        {"/dev/port{N}-{N-1}", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/ttyUSB{M}", "\"{M}\" is no placeholder"},
        {"/dev/ttyUSB{N+1}", "\"{N+1}\" is no placeholder"},
        {"/dev/ttyUSB{}", "\"{}\" is no placeholder"},
        {"/dev/ttyUSB{N", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB{N-1", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB{N}{", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB0}", "its brace \"}\" closes nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(patternFault(c.pattern), c.fault) << c.pattern;
}

// Sets the variable for one test and puts back what it was.
class WithDeviceVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *value = std::getenv(kDeviceVariable))
            m_kept = value;
    }
    void TearDown() override
    {
        if (m_kept)
            ::setenv(kDeviceVariable, m_kept->c_str(), 1);
        else
            ::unsetenv(kDeviceVariable);
    }

private:
    std::optional<std::string> m_kept;
};

TEST_F(WithDeviceVariable, BlanksAroundItAreDroppedAndOnlyBlanksCountAsUnset)
{
    struct Case {
        const char *value;  // nullptr: unset
        std::optional<std::string> read;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"  \t", std::nullopt},
        {"/dev/ttyUSB{N-1}", "/dev/ttyUSB{N-1}"},
        {" /dev/ttyUSB0\t ", "/dev/ttyUSB0"},
    };
    for (const Case &c : cases) {
        if (c.value)
            ::setenv(kDeviceVariable, c.value, 1);
        else
            ::unsetenv(kDeviceVariable);
        EXPECT_EQ(deviceVariable(), c.read) << (c.value ? c.value : "unset");
    }
}

TEST(SystemLocation, IsWhereQtSerialPortLooksForTheDevice)
{
    EXPECT_EQ(systemLocation("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(systemLocation("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(systemLocation("COM1"), "/dev/COM1");
    EXPECT_EQ(systemLocation("./ports/COM1"), "./ports/COM1");
    EXPECT_EQ(systemLocation("../ports/COM1"), "../ports/COM1");
}

} // namespace
} // namespace vantrel
