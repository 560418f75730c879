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
#include <QSocketNotifier>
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

// Qt 6.4 keeps it; Qt 6.8 drops it as it opens.
TEST_F(QtQuirksOverPty, InputThatWaitedBeforeOpeningIsKeptWhereSaidAndThenDropped)
{
    const std::vector<std::uint8_t> early{1, 2, 3};
    ASSERT_EQ(::write(pty.masterFd(), early.data(), early.size()), 3);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    const bool kept = pumpUntil([&] { return port.bytesAvailable() == 3; });
    EXPECT_EQ(kept, qt_quirks::kKeepsInputFromBeforeOpening)
        << (kept ? "this Qt keeps it, as 6.4 does" : "this Qt drops it, as 6.8 does");
    qt_quirks::dropInputFromBeforeOpening(port);
    EXPECT_EQ(port.bytesAvailable(), 0);
}

// Qt 6.4 tells a hang-up as one of the errors that a read returning nothing
// gives, not as a disconnection of its own: only the system can tell them
// apart. Qt 6.8 tells nothing, and its read notifier wakes for ever.
TEST_F(QtQuirksOverPty, HangUpIsToldAsAResourceOrReadErrorOrNotAtAll)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    std::vector<QSerialPort::SerialPortError> errors;
    QObject::connect(&port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            errors.push_back(error);
    });
    int wakeUps = 0;
    qt_quirks::runAtEveryReadNotification(port, [&] { ++wakeUps; });
    pty.hangUp();
    if (qt_quirks::kReportsAReadOfNothing) {
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); })) << "this Qt tells no error of a hang-up, as 6.8";
        EXPECT_TRUE(errors.front() == QSerialPort::ResourceError || errors.front() == QSerialPort::ReadError)
            << errors.front();
    } else {
        EXPECT_TRUE(pumpUntil([&] { return wakeUps >= 100; })) << "the read notifier woke " << wakeUps << " times";
        EXPECT_TRUE(errors.empty()) << "this Qt tells a hang-up as error " << errors.front() << ", as 6.4";
    }
    EXPECT_TRUE(port.isOpen()) << "Qt now closes a port that hung up";
}

// The link asks the system about the line from there; so it runs as bytes
// come, before Qt has read them, and no more once the port is closed.
TEST_F(QtQuirksOverPty, EveryReadNotificationIsSeenBeforeQtReads)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    std::vector<qint64> availableAtWakeUp;
    qt_quirks::runAtEveryReadNotification(port, [&] { availableAtWakeUp.push_back(port.bytesAvailable()); });
    const std::uint8_t byte = 0x5a;
    ASSERT_EQ(::write(pty.masterFd(), &byte, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return port.bytesAvailable() == 1; }));
    EXPECT_EQ(availableAtWakeUp, std::vector<qint64>{0});

    port.close();
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    ASSERT_EQ(::write(pty.masterFd(), &byte, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return port.bytesAvailable() == 1; }));
    EXPECT_EQ(availableAtWakeUp.size(), 1u) << "it ran for the port opened again";
}

// The ResourceError of a spurious error turned Qt's read notifier off, as
// here; the recovery must turn it on again, or no more input would arrive.
TEST_F(QtQuirksOverPty, RecoveryFromASpuriousErrorHearsTheLineAgain)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.setReadBufferSize(64);
    for (QSocketNotifier *notifier : port.findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(false);
    }
    const std::uint8_t byte = 0x5a;
    ASSERT_EQ(::write(pty.masterFd(), &byte, 1), 1);
    ASSERT_FALSE(pumpUntil([&] { return port.bytesAvailable() > 0; })) << "the read notifier was not off";
    qt_quirks::recoverFromSpuriousError(port);
    EXPECT_TRUE(pumpUntil([&] { return port.bytesAvailable() == 1; }));
    EXPECT_EQ(port.readBufferSize(), 64);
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
    const std::optional<std::string> path = lockFileOf(serialDeviceFor(kPort), qt_quirks::lockFolders());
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
