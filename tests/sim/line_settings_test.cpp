/*
 * Puts chosen termios settings on the terminal end of a simulated controller, sends a link test
 * and checks what the controller then says of those settings. The fixture starts the controller,
 * opens its terminal and gathers the reports that come through a callback, under a mutex shared
 * with the waiting test. Settings have to be in place before the link test is written, since its
 * bytes are what bring the report.
 */
#include "commands.h"
#include "controller.h"
#include "line_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::sim {
namespace {

using namespace std::chrono_literals;

// The simulated controller and a client that opens its terminal end with
// settings of its own, as a program opens a serial port.
class LineSettingsCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ControllerOptions options;
        options.transcriptPath = folder + "/line.transcript";
        // This fills m_reports while reportsAfterALinkTest reads it, so both hold m_mutex; the
        // notify makes that wait count again.
        options.onLineSettings = [this](const std::string &report) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(report);
            m_reported.notify_all();
        };
        // The transcript and COM1 both lie in this folder, so it has to exist before the
        // controller starts.
        std::filesystem::create_directories(folder);
        controller.emplace(std::move(options));
        controller->start(folder + "/COM1");
        client = ::open(controller->terminalPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(client, 0);
    }

    void TearDown() override
    {
        ::close(client);
        // The callback uses m_mutex, m_reported and m_reports, which are declared after the
        // controller and would be destroyed before it; ending the controller here keeps it from
        // calling into dead members.
        controller.reset();
        std::filesystem::remove_all(folder);
    }

    // Sets the client's end up as Qt Serial Port does for 38400 bit/s 8N1
    // with no flow control, then as `change` has it.
    void setUp(const std::function<void(termios &)> &change)
    {
        termios settings{};
        ASSERT_EQ(tcgetattr(client, &settings), 0);
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&settings, B38400);
        // Comes after the baseline so that a case can override it, as cfsetspeed with B9600
        // replaces B38400.
        change(settings);
        ASSERT_EQ(tcsetattr(client, TCSANOW, &settings), 0);
    }

    // Sends a link test and waits until the controller has given `count` reports.
    std::vector<std::string> reportsAfterALinkTest(std::size_t count)
    {
        EXPECT_EQ(::write(client, command::kLinkTest.data(), command::kLinkTest.size()),
                  static_cast<ssize_t>(command::kLinkTest.size()));
        std::unique_lock lock(m_mutex);
        // The count is of reports since the test began, not since this write. If 10 seconds pass
        // without enough of them, the shorter list is returned and the caller's comparison
        // decides.
        m_reported.wait_for(lock, 10s, [&] { return m_reports.size() >= count; });
        return m_reports;
    }

    const std::string folder =
        (std::filesystem::temp_directory_path() / ("vantrel-line-settings-" + std::to_string(::getpid()))).string();
    std::optional<Controller> controller;
    int client = -1;

private:
    std::mutex m_mutex;
    std::condition_variable m_reported;
    std::vector<std::string> m_reports;
};

struct SettingsCase {
    const char *name;
    std::function<void(termios &)> change;
    std::string report;
};

void PrintTo(const SettingsCase &settings, std::ostream *out)
{
    *out << settings.name;
}

class LineSettingsReport : public LineSettingsCheck, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(LineSettingsReport, NamesWhatIsWrongInTheReportAndTheTranscript)
{
    setUp(GetParam().change);
    EXPECT_EQ(reportsAfterALinkTest(1), std::vector<std::string>{GetParam().report});
    // Stopped first, so that the count of 1 below is taken from a finished transcript.
    controller->stop();
    const std::vector<std::string> notes = notesOf(readTranscript(folder + "/line.transcript"));
    EXPECT_EQ(std::ranges::count(notes, GetParam().report), 1);
}

std::string wrong(const std::string &what)
{
    return "line settings wrong: " + what;
}

// ONLCR acts only under OPOST, and only OPOST is expected in the report. Flags are named in the
// report's own order: ISTRIP comes before ICRNL though the case sets them the other way round.
// With PARENB and CMSPAR, PARODD set means mark parity and PARODD clear means space parity.
INSTANTIATE_TEST_SUITE_P(
    RightAndWrong, LineSettingsReport,
    ::testing::Values(
        SettingsCase{"Right", [](termios &) {}, kLineSettingsRight},
        SettingsCase{"SpeedNeverSet", [](termios &t) { cfsetspeed(&t, B0); }, wrong("0 bit/s")},
        SettingsCase{"Speed9600", [](termios &t) { cfsetspeed(&t, B9600); }, wrong("9600 bit/s")},
        SettingsCase{"EvenParity", [](termios &t) { t.c_cflag = (t.c_cflag & ~PARODD) | PARENB; }, wrong("even parity")},
        SettingsCase{"MarkParity", [](termios &t) { t.c_cflag |= PARENB | PARODD | CMSPAR; }, wrong("mark parity")},
        SettingsCase{"SpaceParity", [](termios &t) { t.c_cflag = (t.c_cflag & ~PARODD) | PARENB | CMSPAR; },
                     wrong("space parity")},
        SettingsCase{"TwoStopBits", [](termios &t) { t.c_cflag |= CSTOPB; }, wrong("2 stop bits")},
        SettingsCase{"RtsCtsFlowControl", [](termios &t) { t.c_cflag |= CRTSCTS; }, wrong("RTS/CTS flow control")},
        SettingsCase{"XonXoffFlowControl", [](termios &t) { t.c_iflag |= IXON | IXOFF; }, wrong("XON/XOFF flow control")},
        SettingsCase{"XoffAlone", [](termios &t) { t.c_iflag |= IXOFF; }, wrong("XON/XOFF flow control")},
        SettingsCase{"CanonicalWithEcho", [](termios &t) { t.c_lflag |= ICANON | ECHO | ISIG; }, wrong("not raw: ICANON ECHO ISIG")},
        SettingsCase{"InputTranslation", [](termios &t) { t.c_iflag |= ICRNL | ISTRIP; }, wrong("not raw: ISTRIP ICRNL")},
        SettingsCase{"OutputProcessing", [](termios &t) { t.c_oflag |= OPOST | ONLCR; }, wrong("not raw: OPOST")},
        SettingsCase{"SeveralAtOnce",
                     [](termios &t) {
                         // Two deviations share one prefix and are joined by a comma, speed before
                         // parity.
                         cfsetspeed(&t, B9600);
                         t.c_cflag = (t.c_cflag & ~PARODD) | PARENB;
                     },
                     wrong("9600 bit/s, even parity")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineSettingsCheck, ChangeIsReportedWithTheNextByteAndOnlyThen)
{
    setUp([](termios &) {});
    EXPECT_EQ(reportsAfterALinkTest(1), std::vector<std::string>{kLineSettingsRight});
    // No second report is expected, so this call waits out its full 10 seconds and returns the
    // list of one.
    EXPECT_EQ(reportsAfterALinkTest(2), std::vector<std::string>{kLineSettingsRight});
    setUp([](termios &t) { cfsetspeed(&t, B9600); });
    EXPECT_EQ(reportsAfterALinkTest(2), (std::vector<std::string>{kLineSettingsRight, wrong("9600 bit/s")}));
}

} // namespace
} // namespace vantrel::sim
