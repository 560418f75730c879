#include "port_device.h"
#include "qt_serial_link.h"

#include <gtest/gtest.h>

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

TEST(RemedyFor, NamesWhatTheUserCanDo)
{
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Permission denied").find("dialout"), std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Device or resource busy").find("Another program"),
              std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Permission error while locking the device")
                  .find("Another program"),
              std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::DeviceNotFoundError, "No such file or directory").find("plugged"),
              std::string::npos);
    EXPECT_EQ(remedyFor(QSerialPort::UnknownError, "Unknown error"), "");
}

TEST(SerialLinkError, MessageNamesPortDeviceReasonAndRemedy)
{
    SerialLinkError error(2, "/dev/ttyS1", "Permission denied", "Join the dialout group.");
    EXPECT_STREQ(error.what(), "Serial port 2 (/dev/ttyS1): Permission denied. Join the dialout group.");
}

} // namespace
} // namespace vantrel
