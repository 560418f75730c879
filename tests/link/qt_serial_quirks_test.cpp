// What Qt does that the programs make up for or follow. Each test here fails
// once Qt stops behaving so: the way round it may then go.
#include "port_device.h"
#include "port_report.h"
#include "pseudo_terminal.h"
#include "qt_serial_quirks.h"
#include "qt_widgets_quirks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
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

// The link closes a failed port at the next pass, not from inside the read
// notifier's wake-up, where it may learn of a hang-up: a port closed there
// crashes once the wake-up goes on (seen on 6.4).
TEST_F(QtQuirksOverPty, ClosingAPortDeletesItsNotifiersThereAndThen)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.write("x", 1);  // so that there is a write notifier too
    std::vector<QPointer<QSocketNotifier>> notifiers;
    for (QSocketNotifier *notifier : port.findChildren<QSocketNotifier *>())
        notifiers.emplace_back(notifier);
    ASSERT_FALSE(notifiers.empty());
    port.close();
    for (const QPointer<QSocketNotifier> &notifier : notifiers)
        EXPECT_TRUE(notifier.isNull()) << "this Qt deletes a notifier of a closed port later";

    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    bool stillWanted = false;
    qt_quirks::closeAtNextPass(port, [&] { return stillWanted; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(port.isOpen()) << "closed though no longer wanted";
    stillWanted = true;
    qt_quirks::closeAtNextPass(port, [&] { return stillWanted; });
    EXPECT_TRUE(port.isOpen()) << "closed at once";
    QCoreApplication::processEvents();
    EXPECT_FALSE(port.isOpen());
}

// With its receive buffer full Qt reads no more, and so tells nothing of a
// line that hangs up meanwhile: the link asks the system at every look.
TEST_F(QtQuirksOverPty, HangUpIsNotToldWhileTheReceiveBufferIsFull)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.setReadBufferSize(3);
    std::vector<QSerialPort::SerialPortError> errors;
    QObject::connect(&port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            errors.push_back(error);
    });
    const std::vector<std::uint8_t> more{1, 2, 3, 4};
    ASSERT_EQ(::write(pty.masterFd(), more.data(), more.size()), 4);
    ASSERT_TRUE(pumpUntil([&] { return port.bytesAvailable() == 3; }));
    pty.hangUp();
    EXPECT_FALSE(pumpUntil([&] { return !errors.empty(); })) << "this Qt tells it, as error " << errors.front();
    const std::optional<qt_quirks::LineState> line = qt_quirks::askSystemAboutLine(port);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->hungUp);
    EXPECT_TRUE(port.isOpen());
}

// Qt's own write leaves its write notifier on after the bytes have left, and
// a later pass wakes for it alone to turn it off; the link's writes leave no
// notifier on.
TEST_F(QtQuirksOverPty, QtWritesThroughAWriteNotifierThatOutlastsTheBytes)
{
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    const auto writeNotifierOn = [&] {
        const QList<QSocketNotifier *> notifiers = port.findChildren<QSocketNotifier *>();
        return std::any_of(notifiers.begin(), notifiers.end(), [](const QSocketNotifier *notifier) {
            return notifier->type() == QSocketNotifier::Write && notifier->isEnabled();
        });
    };
    port.write("abc", 3);
    EXPECT_TRUE(writeNotifierOn()) << "this Qt writes without a write notifier";
    ASSERT_TRUE(pumpUntil([&] { return port.bytesToWrite() == 0; }));
    EXPECT_TRUE(writeNotifierOn()) << "this Qt turns it off as the bytes leave";
    EXPECT_TRUE(pumpUntil([&] { return !writeNotifierOn(); }));
    EXPECT_EQ(sim::readExactly(pty.masterFd(), 3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));

    EXPECT_EQ(qt_quirks::writeToDevice(port, "def"), 3);
    EXPECT_FALSE(writeNotifierOn());
    EXPECT_EQ(sim::readExactly(pty.masterFd(), 3), (std::vector<std::uint8_t>{'d', 'e', 'f'}));
}

// The pump stops the application's loop when the program must end; a stop
// that comes while no loop runs must not end the report's message box.
TEST(QtQuirks, ExitToldWhileNoLoopRunsEndsEveryLaterLoopAsItStarts)
{
    const auto laterLoopRuns = [] {
        QEventLoop later;
        bool ran = false;
        QTimer::singleShot(0, &later, [&] {
            ran = true;
            later.quit();
        });
        later.exec();
        return ran;
    };
    QCoreApplication::exit(0);
    EXPECT_FALSE(laterLoopRuns()) << "this Qt forgets an exit told while no loop runs";
    // The application's loop, told as it runs, forgets it.
    QTimer giveUp;
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(10s);
    QTimer::singleShot(0, [] { qt_quirks::exitRunningEventLoops(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(laterLoopRuns());

    qt_quirks::exitRunningEventLoops();
    EXPECT_TRUE(laterLoopRuns());
}

// The report's informative text is made selectable through its label, which
// the message box's own flags do not reach: it keeps the style's.
TEST(QtQuirks, MessageBoxInformativeTextIsALabelTheBoxsFlagsDoNotReach)
{
    QMessageBox box(QMessageBox::Critical, "title", "text");
    box.setInformativeText("informative");
    box.setTextInteractionFlags(Qt::TextSelectableByKeyboard);  // a style's hint never gives it alone
    QLabel *informative = qt_quirks::informativeLabelOf(box);
    ASSERT_TRUE(informative) << "this Qt names the label of the informative text otherwise";
    EXPECT_EQ(informative->text(), "informative");
    EXPECT_NE(informative->textInteractionFlags(), Qt::TextSelectableByKeyboard)
        << "this Qt sets the informative text's flags with the box's";
}

} // namespace
} // namespace vantrel
