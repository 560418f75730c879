#include "polled_read.h"
#include "port_device.h"
#include "pseudo_terminal.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Port numbers far from the deliverables' own, so tests can run side by side.
constexpr int kPort = 21;

void writeAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class SleepCountingPump : public QtEventPump {
public:
    void sleepUntil(Moment deadline) override
    {
        ++sleeps;
        QtEventPump::sleepUntil(deadline);
    }
    int sleeps = 0;
};

class QtSerialLinkOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        pty.linkAt(serialDeviceFor(kPort));
        link.open(kPort);
    }

    // Pumps until `count` bytes wait, as the polled reads do, within a bound.
    bool pumpUntilWaiting(int count)
    {
        return pollUntil(pump, 20000, [&] { return link.waitingCount() >= count; }).has_value();
    }

    // Hangs the other end up, then runs only the event loop, as while a
    // program waits for its user, until the link tells its failure (or not).
    std::exception_ptr hangUpUntilTold()
    {
        std::exception_ptr told;
        link.setFailureHandler([&](std::exception_ptr failure) { told = failure; });
        pty.hangUp();
        for (int pass = 0; pass < 1000 && !told; ++pass) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return told;
    }

    sim::PseudoTerminal pty;
    QtSerialLink link{portDeviceOfThisRun};
    SleepCountingPump pump;
};

TEST_F(QtSerialLinkOverPty, EveryByteValuePassesUnchangedBothWays)
{
    std::vector<std::uint8_t> all(256);
    for (int value = 0; value < 256; ++value)
        all[value] = static_cast<std::uint8_t>(value);

    for (std::uint8_t value : all)
        link.writeByte(value);
    pump.pumpEvents();
    EXPECT_EQ(sim::readExactly(pty.masterFd(), all.size()), all);

    writeAll(pty.masterFd(), all);
    ASSERT_TRUE(pumpUntilWaiting(256));
    EXPECT_EQ(link.waitingCount(), 256);
    std::vector<std::uint8_t> received;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(link.waitingCount(), 256 - i);
        received.push_back(link.readByte());
    }
    EXPECT_EQ(received, all);
    EXPECT_EQ(link.waitingCount(), 0);
}

TEST_F(QtSerialLinkOverPty, SleepLastsToItsDeadlineUnlessAByteComesAndThenTheByteIsInTheQueue)
{
    // Nothing comes: one sleep to the deadline.
    pump.pumpEvents();  // what opening the port left for the event loop
    Moment start = pump.now();
    pump.sleepUntil(start + 20 * kPollInterval);
    EXPECT_GE(pump.now() - start, 20 * kPollInterval);

    // A byte on its way ends a sleep of ten seconds, and is waiting when it ends.
    writeAll(pty.masterFd(), {0x5a});
    start = pump.now();
    pump.sleepUntil(start + 10s);
    EXPECT_LT(pump.now() - start, 10s);
    ASSERT_EQ(link.waitingCount(), 1);
    EXPECT_EQ(link.readByte(), 0x5a);
}

// Whatever else an event pass does, such as painting the window, must not
// hold back a command written before it.
TEST_F(QtSerialLinkOverPty, BytesWrittenGoOutBeforeAnythingElseTheNextPassDoes)
{
    pump.pumpEvents();  // what opening the port left for the event loop
    class Earlier : public QObject {
    public:
        std::function<void()> handle;
        bool event(QEvent *event) override
        {
            if (event->type() != QEvent::User)
                return QObject::event(event);
            handle();
            return true;
        }
    } earlier;
    bool byteWasOut = false;
    earlier.handle = [&] {
        pollfd entry{pty.masterFd(), POLLIN, 0};
        byteWasOut = ::poll(&entry, 1, 2000) == 1;
    };
    QCoreApplication::postEvent(&earlier, new QEvent(QEvent::User));
    link.writeByte(0x5a);
    pump.pumpEvents();
    EXPECT_TRUE(byteWasOut);
    EXPECT_EQ(sim::readExactly(pty.masterFd(), 1), std::vector<std::uint8_t>{0x5a});
}

TEST_F(QtSerialLinkOverPty, DropTakesEveryWaitingByte)
{
    writeAll(pty.masterFd(), {1, 2, 3});
    ASSERT_TRUE(pumpUntilWaiting(3));
    EXPECT_EQ(link.dropWaiting(), 3);
    EXPECT_EQ(link.waitingCount(), 0);
    writeAll(pty.masterFd(), {4});
    ASSERT_TRUE(pumpUntilWaiting(1));
    EXPECT_EQ(link.readByte(), 4);
}

// Bytes the system has received but no event pass has moved into the queue
// yet are waiting too: the drop must not skip them, nor leave them out of
// its count.
TEST_F(QtSerialLinkOverPty, DropAlsoTakesBytesNotYetInTheQueue)
{
    writeAll(pty.masterFd(), {1, 2, 3});
    for (int wait = 0; wait < 5000 && link.arrivedCount() < 3; ++wait)  // the system has them; no event pass has run
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(link.dropWaiting(), 3);
    writeAll(pty.masterFd(), {4});
    ASSERT_TRUE(pumpUntilWaiting(1));
    EXPECT_EQ(link.readByte(), 4);
    EXPECT_EQ(link.waitingCount(), 0);
}

// A look at the line, and a drop, counts every byte that has come, in the
// queue, held by the system, or just written at the other end and not yet
// passed on by the kernel: the monitor takes a byte not counted for one that
// came later.
TEST_F(QtSerialLinkOverPty, LookCountsEveryByteThatHasComeWhereverItIs)
{
    for (int round = 0; round < 200; ++round) {
        writeAll(pty.masterFd(), {1, 2});
        ASSERT_EQ(link.arrivedCount(), 2) << "round " << round;
        writeAll(pty.masterFd(), {3});
        ASSERT_TRUE(pumpUntilWaiting(2));
        ASSERT_EQ(link.arrivedCount(), 3) << "round " << round;
        ASSERT_EQ(link.dropWaiting(), 3) << "round " << round;
        ASSERT_EQ(link.arrivedCount(), 0) << "round " << round;
    }
}

// The controller stores a key code during the pause after it: the waits of
// the pause never stand for more time than they slept, not even with a byte
// coming, which wakes one of them at once.
TEST_F(QtSerialLinkOverPty, PauseLastsItsPassesEvenWithAByteComing)
{
    constexpr int kPasses = 251;
    for (bool byteComing : {false, true}) {
        SCOPED_TRACE(byteComing);
        if (byteComing)
            writeAll(pty.masterFd(), {0x5a});
        const Moment start = pump.now();
        pump.sleeps = 0;
        EXPECT_FALSE(pollUntil(pump, kPasses, [] { return false; }));
        EXPECT_GE(pump.now() - start, (kPasses - pump.sleeps) * kPollInterval);
    }
}

// A full receive queue makes Qt stop listening to the port until it is
// read from; neither reading it empty byte by byte nor dropping it may leave
// the line deaf.
TEST_F(QtSerialLinkOverPty, LineStaysHeardAfterTheReceiveQueueFilledUp)
{
    const std::vector<std::uint8_t> flood(1500, 0x31);
    writeAll(pty.masterFd(), flood);
    ASSERT_TRUE(pumpUntilWaiting(1024));
    for (int i = 0; i < 1024; ++i)
        link.readByte();
    ASSERT_TRUE(pumpUntilWaiting(476));
    EXPECT_EQ(link.waitingCount(), 476);

    writeAll(pty.masterFd(), flood);
    ASSERT_TRUE(pumpUntilWaiting(1024));
    link.dropWaiting();
    writeAll(pty.masterFd(), {0x42});
    ASSERT_TRUE(pumpUntilWaiting(1));
    EXPECT_EQ(link.readByte(), 0x42);
}

TEST_F(QtSerialLinkOverPty, OtherEndHangingUpFailsTheNextOperation)
{
    pty.hangUp();
    try {
        for (int pass = 0; pass < 1000; ++pass) {
            pump.pumpEvents();
            link.waitingCount();
            pump.sleepUntil(pump.now() + kPollInterval);
        }
        FAIL() << "the hang-up was never reported";
    } catch (const SerialLinkError &error) {
        EXPECT_EQ(error.portNumber(), kPort);
        EXPECT_EQ(error.device(), serialDeviceFor(kPort));
        EXPECT_TRUE(error.report().whileOpen);
    }
    EXPECT_THROW(link.writeByte(1), SerialLinkError);
}

// Seen by the event loop alone, as while the program waits for the user. The
// text of Qt 6.4's own error would carry a stale errno.
TEST_F(QtSerialLinkOverPty, HangUpSeenBetweenWaitsIsReportedAsADisconnection)
{
    pty.hangUp();
    std::string headline;
    for (int pass = 0; pass < 1000 && headline.empty(); ++pass) {
        pump.pumpEvents();
        std::this_thread::sleep_for(1ms);
        try {
            link.waitingCount();
        } catch (const SerialLinkError &error) {
            headline = error.report().headline;
        }
    }
    EXPECT_EQ(headline, "Serial port " + std::to_string(kPort) + " failed: " + serialDeviceFor(kPort) +
                            " was disconnected.");
}

TEST_F(QtSerialLinkOverPty, HangUpIsToldAtOnceWhileNothingWaitsForTheLine)
{
    const std::exception_ptr told = hangUpUntilTold();
    ASSERT_TRUE(told);
    EXPECT_THROW(std::rethrow_exception(told), SerialLinkError);
}

// A line that has hung up is ready to be read for ever, and reads nothing.
// Once that has been told, the event loop (the report's message box, as a
// technician reads it) must sleep again, not spin on the line.
TEST_F(QtSerialLinkOverPty, LineThatHasFailedNoLongerWakesTheEventLoop)
{
    ASSERT_TRUE(hangUpUntilTold());
    bool over = false;
    QTimer::singleShot(200ms, [&] { over = true; });
    int passes = 0;
    while (!over) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++passes;
    }
    EXPECT_LT(passes, 20) << "the event loop woke up " << passes << " times in 200 ms";
}

// An adapter unplugged and plugged in again: the link opens the device again,
// at once, before the event pass that closes the line that failed, and the
// new line carries bytes both ways and is watched as the first was.
TEST_F(QtSerialLinkOverPty, OpensAgainAfterTheLineFailedAndTellsTheNextFailureToo)
{
    ASSERT_TRUE(hangUpUntilTold());
    sim::PseudoTerminal again;
    again.linkAt(serialDeviceFor(kPort));
    link.open(kPort);
    writeAll(again.masterFd(), {0x42});
    ASSERT_TRUE(pumpUntilWaiting(1));
    EXPECT_EQ(link.readByte(), 0x42);
    link.writeByte(0x17);
    link.sendNow();
    EXPECT_EQ(sim::readExactly(again.masterFd(), 1), std::vector<std::uint8_t>{0x17});

    std::exception_ptr told;
    link.setFailureHandler([&](std::exception_ptr failure) { told = failure; });
    again.hangUp();
    for (int pass = 0; pass < 1000 && !told; ++pass) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(told);
}

// What the system cannot take yet (its buffer full while the other end reads
// nothing) waits in the link and goes with a later pass, once there is room:
// nothing lost, nothing sent twice.
TEST_F(QtSerialLinkOverPty, BytesTheSystemCannotTakeYetGoWithALaterPass)
{
    // Filled through a descriptor of the test's own, until the system takes
    // nothing more, however long it is given to make room.
    const int filler = ::open(pty.terminalPath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    std::vector<std::uint8_t> expected;
    const std::vector<std::uint8_t> block(256, 0x11);
    for (int refusals = 0; refusals < 3;) {
        ASSERT_LT(expected.size(), 10'000'000u) << "the system never ran out of room";
        const ssize_t taken = ::write(filler, block.data(), block.size());
        if (taken > 0) {
            expected.insert(expected.end(), block.begin(), block.begin() + taken);
            refusals = 0;
        } else {
            ASSERT_EQ(errno, EAGAIN);
            ++refusals;
            std::this_thread::sleep_for(20ms);
        }
    }
    ::close(filler);

    // Less than the link hands over at once, so only passes send them.
    for (int i = 0; i < 300; ++i) {
        expected.push_back(static_cast<std::uint8_t>(i * 7 / 3));
        link.writeByte(expected.back());
    }
    pump.pumpEvents();
    pump.pumpEvents();

    std::vector<std::uint8_t> received;
    for (int pass = 0; received.size() < expected.size() && pass < 2000; ++pass) {
        int count = 0;
        ::ioctl(pty.masterFd(), FIONREAD, &count);
        const std::vector<std::uint8_t> more = sim::readExactly(pty.masterFd(), static_cast<std::size_t>(count));
        received.insert(received.end(), more.begin(), more.end());
        pump.pumpEvents();
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    pump.pumpEvents();
    int left = 0;
    ::ioctl(pty.masterFd(), FIONREAD, &left);
    EXPECT_EQ(left, 0) << "bytes sent twice";
    EXPECT_EQ(received, expected);
}

// A port that takes no more bytes (here: nobody reads the other end, as with
// an adapter that has stopped sending) fails instead of queueing for ever.
TEST_F(QtSerialLinkOverPty, PortThatSendsNothingFailsTheWrite)
{
    try {
        for (int byte = 0; byte < 1'000'000; ++byte)
            link.writeByte(0x55);
        FAIL() << "a million bytes went into a line that carries none";
    } catch (const SerialLinkError &error) {
        EXPECT_TRUE(error.report().headline.ends_with(" takes no more bytes.")) << error.report().headline;
        EXPECT_TRUE(error.report().remedy.starts_with("The adapter or its driver has stopped sending"))
            << error.report().remedy;
    }
}

// However long a sleep is to last, it ends when a byte comes.
TEST(QtEventPumpSleep, SleepOfSecondsEndsWhenAByteComes)
{
    sim::PseudoTerminal pty;
    pty.linkAt(serialDeviceFor(kPort));
    QtSerialLink link{portDeviceOfThisRun};
    QtEventPump pump;
    link.open(kPort);
    QCoreApplication::processEvents();  // what opening the port left for the event loop
    std::thread peer([&] {
        std::this_thread::sleep_for(100ms);
        writeAll(pty.masterFd(), {0x5a});
    });
    const Moment start = pump.now();
    pump.sleepUntil(start + 15s);
    EXPECT_LT(pump.now() - start, 15s);
    EXPECT_EQ(link.waitingCount(), 1) << "the sleep ended before the byte came";
    peer.join();
}

// A window event ends a sleep too, so the window is served at once however
// long the sleep was to last.
TEST(QtEventPumpSleep, SleepEndsWhenAWindowEventComes)
{
    sim::PseudoTerminal pty;
    pty.linkAt(serialDeviceFor(kPort));
    QtSerialLink link{portDeviceOfThisRun};
    QtEventPump pump;
    link.open(kPort);
    QCoreApplication::processEvents();  // what opening the port left for the event loop
    class Handled : public QObject {
    public:
        bool event(QEvent *event) override
        {
            handled = event->type() == QEvent::User;
            return handled || QObject::event(event);
        }
        std::atomic<bool> handled = false;
    } receiver;
    std::thread windowSystem([&] {
        std::this_thread::sleep_for(100ms);
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    });
    const Moment start = pump.now();
    pump.sleepUntil(start + 10s);
    EXPECT_LT(pump.now() - start, 10s);
    EXPECT_TRUE(receiver.handled);
    windowSystem.join();
}

// What an error of an open port means: Qt 6.4's spurious one is harmless
// once only, and nothing the system cannot vouch for is taken as harmless.
TEST(QtSerialLinkErrors, OnlyAFirstReadErrorOnALineThatHasNotHungUpIsSpurious)
{
    using enum PortErrorVerdict;
    struct Case {
        QSerialPort::SerialPortError error;
        std::optional<bool> hungUp;
        bool spuriousBefore;
        PortErrorVerdict verdict;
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
        EXPECT_EQ(judgePortError(c.error, c.hungUp, c.spuriousBefore), c.verdict);
    }
}


TEST(QtSerialLinkOpen, MissingDeviceNamesPortDeviceAndReason)
{
    const std::string device = serialDeviceFor(kPort + 1);
    std::filesystem::remove(device);
    QtSerialLink link{portDeviceOfThisRun};
    try {
        link.open(kPort + 1);
        FAIL() << "opened a device that does not exist";
    } catch (const SerialLinkError &error) {
        EXPECT_EQ(error.portNumber(), kPort + 1);
        EXPECT_EQ(error.device(), device);
        EXPECT_EQ(error.report().headline,
                  "Serial port " + std::to_string(kPort + 1) + " cannot be opened: " + device + " is not there.");
        EXPECT_FALSE(error.report().remedy.empty());
        EXPECT_FALSE(error.report().whileOpen);
    }
}

// The remedy follows the device's rights: a group that may use it is one to
// join; a device only its owner may open is the administrator's to give.
TEST(QtSerialLinkOpen, DeviceWithoutPermissionNamesTheRemedyItsRightsGive)
{
    struct Case {
        const char *name;
        mode_t mode;
        gid_t group;
        const char *remedy;
    } cases[] = {
        {"the dialout group's", 0660, 20, "sudo usermod -aG dialout $USER"},
        {"root's alone", 0600, 0, "Only root may open it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string device = serialDeviceFor(kPort + 2);
        sim::PseudoTerminal pty;
        pty.linkAt(device);
        ::chown(pty.terminalPath().c_str(), 0, c.group);
        ::chmod(pty.terminalPath().c_str(), c.mode);

        // Root opens anything: try it as an unprivileged user in a child.
        int results[2];
        ASSERT_EQ(::pipe(results), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(2);
            std::string report = "opened";
            try {
                QtSerialLink link{portDeviceOfThisRun};
                link.open(kPort + 2);
            } catch (const SerialLinkError &error) {
                report = error.what();
            }
            (void)!::write(results[1], report.data(), report.size());
            _exit(0);
        }
        ::close(results[1]);
        std::string report;
        char buffer[512];
        for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, got);
        ::close(results[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (::getuid() != 0 && ::geteuid() != 0 && report == "opened")
            GTEST_SKIP() << "this user owns the terminal";
        EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
        EXPECT_NE(report.find(c.remedy), std::string::npos) << report;
    }
}

} // namespace
} // namespace vantrel
