// What Qt Serial Port does that the link makes up for or follows. Each test
// here fails once Qt stops behaving so: the link's way round it may then go.
#include "port_device.h"
#include "port_report.h"
#include "pseudo_terminal.h"
#include "qt_serial_quirks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 22;

class QtQuirksOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        pty.linkAt(serialDeviceFor(kPort));
        port.setPortName(QString::fromStdString(serialDeviceFor(kPort)));
    }
    // Runs the event loop until `done` holds, a second at most.
    bool pumpUntil(const std::function<bool()> &done)
    {
        for (int pass = 0; pass < 1000; ++pass) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    sim::PseudoTerminal pty;
    QSerialPort port;
};

TEST_F(QtQuirksOverPty, InputThatWaitedBeforeOpeningIsKept)
{
    const std::vector<std::uint8_t> early{1, 2, 3};
    ASSERT_EQ(::write(pty.masterFd(), early.data(), early.size()), 3);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    EXPECT_TRUE(pumpUntil([&] { return port.bytesAvailable() == 3; }))
        << "Qt no longer keeps it: dropInputFromBeforeOpening() has nothing left to drop";
    qt_quirks::dropInputFromBeforeOpening(port);
    EXPECT_EQ(port.bytesAvailable(), 0);
}

// The hang-up is told as one of the errors that a read returning nothing
// gives, not as a disconnection of its own: only the system can tell them apart.
TEST_F(QtQuirksOverPty, HangUpIsToldAsAResourceOrReadError)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    std::vector<QSerialPort::SerialPortError> errors;
    QObject::connect(&port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            errors.push_back(error);
    });
    pty.hangUp();
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); })) << "Qt tells no error of a hang-up";
    EXPECT_TRUE(errors.front() == QSerialPort::ResourceError || errors.front() == QSerialPort::ReadError)
        << errors.front();
    EXPECT_TRUE(port.isOpen()) << "Qt now closes a port that hung up";
}

// The link's bytes go out from these two signals, at the start of every pass.
TEST(QtQuirks, EveryEventPassStartsWithAboutToBlockOrAwake)
{
    QObject context;
    int runs = 0;
    qt_quirks::runAtEveryPass(&context, [&] { ++runs; });
    QCoreApplication::processEvents();
    EXPECT_GE(runs, 1) << "a pass that handles nothing";
    runs = 0;
    QTimer::singleShot(5ms, [] {});
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_GE(runs, 2) << "a pass that sleeps: before it blocks, and as it wakes";
    runs = 0;
    qt_quirks::runAtEveryPass(&context, [&] { runs += 100; });  // in place of the first
    QCoreApplication::processEvents();
    EXPECT_GT(runs, 0);
    EXPECT_EQ(runs % 100, 0);
}

// The report of a port locked by another program names the lock file; it
// must be where Qt puts it.
TEST_F(QtQuirksOverPty, LockFileIsInTheFirstUsableOfTheLockFolders)
{
    const std::optional<std::string> path = lockFileOf(serialDeviceFor(kPort));
    ASSERT_TRUE(path) << "no lock folder is usable here";
    ASSERT_FALSE(QFile::exists(QString::fromStdString(*path)));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(*path))) << *path;
    port.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(*path)));
}

// What an error of an open port means: Qt 6.4's spurious one is harmless once
// only, and nothing the system cannot vouch for is taken as harmless.
TEST(QtQuirks, OnlyAFirstReadErrorOnALineThatHasNotHungUpIsSpurious)
{
    using enum qt_quirks::PortErrorVerdict;
    struct Case {
        QSerialPort::SerialPortError error;
        std::optional<bool> hungUp;
        bool spuriousBefore;
        qt_quirks::PortErrorVerdict verdict;
    };
    const Case cases[] = {
        {QSerialPort::ReadError, false, false, Spurious},
        {QSerialPort::ResourceError, false, false, Spurious},
        {QSerialPort::ReadError, false, true, Failed},  // it came again before any byte
        {QSerialPort::ResourceError, std::nullopt, false, Failed},
        {QSerialPort::WriteError, false, false, Failed},
        {QSerialPort::ReadError, true, false, Disconnected},
        {QSerialPort::WriteError, true, true, Disconnected},
        {QSerialPort::TimeoutError, false, true, NotAFailure},
        {QSerialPort::UnsupportedOperationError, std::nullopt, false, NotAFailure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "error " << c.error << ", hung up " << (c.hungUp ? int(*c.hungUp) : -1)
                                        << ", spurious before " << c.spuriousBefore);
        EXPECT_EQ(qt_quirks::judgePortError(c.error, c.hungUp, c.spuriousBefore), c.verdict);
    }
}

} // namespace
} // namespace vantrel
