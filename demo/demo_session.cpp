// vantrel-demo [config|monitor]: the demo where there is no display. Starts a
// private X server and the simulated controller on port 1 of this build, runs
// the program on them through a short session as a technician would, saves a
// picture of the window after each step and prints where they and the line's
// transcript are. Ends with status 0 when every step was seen through.
#include "config_captions.h"
#include "desktop.h"
#include "monitor_caption.h"
#include "port_device.h"
#include "program_shell.h"
#include "transcript.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace vantrel::demo {
namespace {

using namespace std::chrono_literals;
using test_support::VirtualDesktop;
using test_support::WindowId;

// Far longer than any step takes.
constexpr std::chrono::seconds kPatience{20};

// Controls' places in twips, as the windows lay them out (frames' places added).
QRect pixels(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}
const QRect kHScroll2 = pixels(3480 + 120, 840 + 240, 2655, 255);  // the selected key's code
const QRect kProgramSettings = pixels(3480, 3240, 3375, 375);
const QRect kRestoreSettings = pixels(120, 3720, 3255, 375);
// An option button, clicked near the left edge of its indicator.
QPoint optionButton(int frameLeft, int buttonLeft)
{
    return {twips(frameLeft + buttonLeft) + 4, twips(240) + twips(255) / 2};
}
const QPoint kPortB = optionButton(0, 1200);
const QPoint kDevice2 = optionButton(2160, 3000);

// Parameters that differ from the board's defaults, so that restoring them shows.
const char kBoardValues[] = "12 34 113 119 101 114 116 121 117 105 111 112 91 93 122 120 99 118 35";

void waitUntil(const char *what, const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > std::chrono::milliseconds(kPatience).count())
            throw std::runtime_error(std::string("never came: ") + what);
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

// vantrel-sim on port 1 of this build, with its transcript and its reports.
class Board {
public:
    Board(const QString &transcript, const QStringList &arguments)
    {
        m_process.setProgram(VANTREL_SIM_PROGRAM);
        m_process.setArguments(QStringList{"--link", QString::fromStdString(serialDeviceFor(1)), "--transcript",
                                           transcript} +
                               arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        waitUntil("the simulated controller's ready line", [&] { return take("ready "); });
    }
    ~Board()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // Waits for the report of what the board stores after a programming or a restore.
    void waitForParameters() { waitUntil("the board's report of its stored values", [&] { return take("parameters "); }); }

private:
    // Whether a line beginning with `start` came; takes the lines up to it.
    bool take(const char *start)
    {
        m_output += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_output.indexOf('\n')) >= 0;) {
            const QByteArray line = m_output.left(end);
            m_output.remove(0, end + 1);
            if (line.startsWith(start))
                return true;
        }
        return false;
    }

    QProcess m_process;
    QByteArray m_output;
};

class Session {
public:
    Session(const char *name, const QString &folder) : m_name(name), m_folder(folder)
    {
        QDir().mkpath(folder);
        QFile::remove(transcript());
    }

    QString transcript() const { return m_folder + "/" + m_name + "-line.transcript"; }

    // A picture of the window once it has painted and stopped changing for a moment.
    void picture(WindowId window, const QString &step, bool settle = true)
    {
        QImage last;
        waitUntil("a painted window", [&] {
            const QImage now = m_desktop.grab(window);
            const bool hasPainted = test_support::painted(now);
            const bool same = now == last;
            last = now;
            QThread::msleep(150);
            return hasPainted && (same || !settle);
        });
        const QString path = QStringLiteral("%1/%2-%3-%4.png").arg(m_folder, m_name).arg(m_pictures.size() + 1).arg(step);
        if (!last.save(path, "PNG"))
            throw std::runtime_error("cannot write " + path.toStdString());
        m_pictures << path;
    }

    WindowId window(const QString &caption)
    {
        const std::optional<WindowId> found = m_desktop.findWindow(caption, kPatience);
        if (!found)
            throw std::runtime_error("no window \"" + caption.toStdString() + "\"; the program said: " +
                                     m_program->standardError().toStdString());
        return *found;
    }

    void start(const char *program) { m_program.emplace(m_desktop, program); }

    // Closes the window as the user does; the program must end with status 0.
    void close(WindowId window)
    {
        m_desktop.closeWindow(window);
        if (!m_program->waitForExit(kPatience))
            throw std::runtime_error("the program did not end when its window was closed");
        if (m_program->exitStatus() != 0)
            throw std::runtime_error("the program ended with status " + std::to_string(m_program->exitStatus()) +
                                     ": " + m_program->standardError().toStdString());
    }

    const VirtualDesktop &desktop() const { return m_desktop; }

    void report() const
    {
        std::printf("Screenshots of the %s session:\n", m_name);
        for (const QString &path : m_pictures)
            std::printf("  %s\n", qPrintable(path));
        std::printf("The line's transcript:\n  %s\n", qPrintable(transcript()));
    }

private:
    const char *m_name;
    QString m_folder;
    VirtualDesktop m_desktop;
    std::optional<test_support::ProgramRun> m_program;
    QStringList m_pictures;
};

std::vector<sim::TranscriptEntry> lineOf(const Session &session)
{
    return sim::readTranscript(session.transcript().toStdString());
}

// The start-up read, a key changed and programmed, the defaults restored.
void configSession(const QString &folder)
{
    Session session("config", folder);
    Board board(session.transcript(), {"--parameters", kBoardValues});
    session.start(VANTREL_CONFIG_PROGRAM);
    const WindowId window = session.window(config::kCaption);
    session.picture(window, "start-up-read");

    // Key 0 ("q") one code up.
    session.desktop().click(window, {kHScroll2.right() - 5, kHScroll2.center().y()});
    session.picture(window, "key-0-changed");

    const auto sent = [&] { return sim::bytesOf(lineOf(session), sim::TranscriptEntry::Kind::Tx).size(); };
    const std::size_t sentBeforeProgramming = sent();
    session.desktop().click(window, kProgramSettings.center());
    board.waitForParameters();
    // The 20 acknowledgements, then the read that checks them.
    waitUntil("the read-back of the programming", [&] {
        return sent() >= sentBeforeProgramming + 20 + 21 && session.desktop().title(window) == config::kCaption;
    });
    session.picture(window, "programmed");

    const std::size_t sentBefore = sent();
    session.desktop().click(window, kRestoreSettings.center());
    board.waitForParameters();
    // The reply to the restore, then the read of what it put back.
    waitUntil("the read after the restore",
              [&] { return sent() >= sentBefore + 1 + 21 && session.desktop().title(window) == config::kCaption; });
    session.picture(window, "defaults-restored");
    session.close(window);
    session.report();
}

struct Request {
    int port, device;
};

std::vector<Request> requestsOf(const Session &session)
{
    const std::vector<std::uint8_t> received = sim::bytesOf(lineOf(session), sim::TranscriptEntry::Kind::Rx);
    std::vector<Request> requests;
    for (std::size_t at = 0; at + 5 <= received.size(); at += 5)
        requests.push_back({received[at + 2], received[at + 3]});
    return requests;
}

// The sweep on port A, device 0, then on port B, device 2, each past a
// period of the sample count (some 550 requests a second at most).
void monitorSession(const QString &folder)
{
    constexpr std::size_t kPastAPeriod = 700;
    Session session("monitor", folder);
    Board board(session.transcript(), {"--modules", "A0,B2"});
    session.start(KELMOR_TEST_PROGRAM);
    const WindowId window = session.window(monitor::kCaption);
    waitUntil("a second of the sweep", [&] { return requestsOf(session).size() >= kPastAPeriod; });
    session.picture(window, "port-A-device-0", false);

    session.desktop().click(window, kPortB);
    session.desktop().click(window, kDevice2);
    std::size_t switched = 0;
    waitUntil("requests to port B, device 2", [&] {
        const std::vector<Request> requests = requestsOf(session);
        if (!switched && !requests.empty() && requests.back().port == 14 && requests.back().device == 2)
            switched = requests.size();
        return switched && requests.size() >= switched + kPastAPeriod;
    });
    session.picture(window, "port-B-device-2", false);
    session.close(window);
    session.report();
}

} // namespace
} // namespace vantrel::demo

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != "config" && arguments[0] != "monitor")) {
        std::fprintf(stderr, "usage: vantrel-demo [config|monitor]\n");
        return 2;
    }
    // The demo's port is this build's, whatever the shell names.
    qunsetenv(vantrel::kDeviceVariable);
    try {
        if (arguments.value(0) == "monitor")
            vantrel::demo::monitorSession(VANTREL_DEMO_FOLDER);
        else
            vantrel::demo::configSession(VANTREL_DEMO_FOLDER);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "vantrel-demo: %s\n", failure.what());
        return 1;
    }
    return 0;
}
