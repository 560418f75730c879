// vantrel-demo [config|monitor]: the demo where there is no display. Starts a
// private X server and the simulated controller on port 1 of this build, runs
// the program on them through a short session as a technician would, saves a
// picture of the window after each step and prints where they and the line's
// transcript are. Ends with status 0 when every step was seen through.
//
// The pictures are the technician's guide's (docs/pictures, made again by
// ./run guide-pictures), so every step is one the guide shows, named by what
// it shows, and the board's readings are fixed so that a bar is the same in
// every run. The private X server has no window manager: each picture has the
// window's caption drawn above it, since the caption is what tells a reading
// or a check going on.
#include "config_captions.h"
#include "desktop.h"
#include "line_transcript.h"
#include "monitor_caption.h"
#include "own_ports.h"
#include "port_device.h"
#include "window_controls.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace vantrel::demo {
namespace {

using namespace std::chrono_literals;
using test_support::optionIndicator;
using test_support::rightArrow;
using test_support::VirtualDesktop;
using test_support::WindowControls;
using test_support::WindowId;

// Far longer than any step takes.
constexpr std::chrono::seconds kPatience{20};

// The configuration program's name, the caption of its reports.
const QString kConfigProgramName = QStringLiteral("VANTREL_Config_COM1");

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

// The window's picture under a strip with its caption, as a window manager
// would show it.
QImage withCaption(const QImage &window, const QString &caption)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    font.setBold(true);
    const QFontMetrics metrics(font);
    constexpr int kMargin = 8;
    const int strip = metrics.height() + kMargin;
    // A caption longer than the window is shown whole: the strip grows.
    const int width = std::max(window.width(), metrics.horizontalAdvance(caption) + 2 * kMargin);
    QImage picture(width, strip + window.height(), QImage::Format_RGB32);
    picture.fill(QColor(0x5e, 0x5e, 0x5e));
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kMargin, 0, width - 2 * kMargin, strip), Qt::AlignLeft | Qt::AlignVCenter, caption);
    painter.drawImage(0, strip, window);
    return picture;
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
        // A step left out or renamed leaves no picture behind.
        for (const QString &old : QDir(folder).entryList({QStringLiteral("%1-*.png").arg(m_name)}))
            QFile::remove(folder + "/" + old);
    }

    // A fresh transcript of the line, "<session>-<part>.transcript".
    QString newTranscript(const char *part)
    {
        const QString path = QStringLiteral("%1/%2-%3.transcript").arg(m_folder, m_name, part);
        QFile::remove(path);
        m_transcripts << path;
        return path;
    }

    // A picture of the window, "<session>-<step>.png", with its caption, once
    // it has painted and neither has changed for a moment. With `caption`, one
    // that the window shows for a while and then no more: the picture is of
    // that while.
    void picture(WindowId window, const QString &step, const std::optional<QString> &caption = {})
    {
        if (caption)
            waitUntil("the caption to be pictured", [&] { return m_desktop.title(window) == *caption; });
        QImage last;
        QString lastCaption;
        waitUntil("a painted window", [&] {
            const QString nowCaption = m_desktop.title(window);
            const QImage now = m_desktop.grab(window);
            const bool same = now == last && nowCaption == lastCaption;
            last = now;
            lastCaption = nowCaption;
            QThread::msleep(150);
            return test_support::painted(now) && same;
        });
        if (caption && lastCaption != *caption)
            throw std::runtime_error("the caption \"" + caption->toStdString() + "\" went before its picture was taken");
        const QString path = QStringLiteral("%1/%2-%3.png").arg(m_folder, m_name, step);
        if (!withCaption(last, lastCaption).save(path, "PNG"))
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
        std::printf("The line's transcripts:\n");
        for (const QString &path : m_transcripts)
            std::printf("  %s\n", qPrintable(path));
    }

private:
    const char *m_name;
    QString m_folder;
    VirtualDesktop m_desktop;
    std::optional<test_support::ProgramRun> m_program;
    QStringList m_pictures;
    QStringList m_transcripts;
};

std::size_t bytesSent(const QString &transcript)
{
    return bytesOf(readTranscript(transcript.toStdString()), TranscriptEntry::Kind::Tx).size();
}

// The start-up read, after two link tests that the board leaves unanswered so
// that the wait is seen; a key changed and programmed, with the check that
// reads it back; the defaults restored. The board cuts the check's first read
// short by three bytes, so that the check lasts the three seconds of waiting
// for them and its try again, long enough to be pictured.
void configRun(Session &session)
{
    const QString transcript = session.newTranscript("line");
    Board board(transcript, {"--parameters", kBoardValues, "--answer-from-link-test", "3", "--cut-read", "18",
                             "--only", "2"});
    session.start(VANTREL_CONFIG_PROGRAM);
    const WindowId window = session.window(config::kReadingCaption);
    session.picture(window, "reading", config::kReadingCaption);
    session.window(config::kCaption);
    session.picture(window, "read");

    const WindowControls &controls = WindowControls::configWindow();
    // The value bar one step right: it stood at 32, so key 1 ("q") gets 33 ("!").
    session.desktop().click(window, rightArrow(controls.rect("HScroll2")));
    session.picture(window, "key-changed");

    const std::size_t sentBeforeProgramming = bytesSent(transcript);
    session.desktop().click(window, controls.rect("ProgramSettings").center());
    board.waitForParameters();
    session.picture(window, "checking", config::kCheckingCaption);
    // The 20 acknowledgements, then the reads that check them; the caption
    // says it went well, for a moment.
    waitUntil("the read-back of the programming", [&] {
        return bytesSent(transcript) >= sentBeforeProgramming + 20 + 18 + 21 &&
               session.desktop().title(window) == config::kProgrammedCaption;
    });
    session.picture(window, "programmed", config::kProgrammedCaption);
    waitUntil("the usual caption", [&] { return session.desktop().title(window) == config::kCaption; });

    const std::size_t sentBefore = bytesSent(transcript);
    session.desktop().click(window, controls.rect("RestoreSettings").center());
    board.waitForParameters();
    // The reply to the restore, then the read of what it put back.
    waitUntil("the read after the restore", [&] {
        return bytesSent(transcript) >= sentBefore + 1 + 21 && session.desktop().title(window) == config::kCaption;
    });
    session.picture(window, "defaults-restored");
    session.close(window);
}

// A board whose reads never come whole (each begins with a keypad press): the
// start-up read is tried three times, then reported; the window shows no
// value as the board's.
void configUnreadRun(Session &session)
{
    Board board(session.newTranscript("unread-line"), {"--parameters", kBoardValues, "--stray-in-read", "0"});
    session.start(VANTREL_CONFIG_PROGRAM);
    const WindowId report = session.window(kConfigProgramName);
    session.picture(report, "unread-report");
    // The window once the report is read and dismissed: the report stood in front of it.
    session.desktop().pressKey(report, "Return");
    waitUntil("the report to go", [&] { return !session.desktop().hasWindow(kConfigProgramName); });
    const WindowId window = session.window(config::kCaption);
    session.picture(window, "unread");
    session.close(window);
}

void configSession(const QString &folder)
{
    Session session("config", folder);
    configRun(session);
    configUnreadRun(session);
    session.report();
}

struct Request {
    int port, device;
    double seconds;  // when its first byte came
};

std::vector<Request> requestsIn(const QString &transcript)
{
    std::vector<TranscriptEntry> received = readTranscript(transcript.toStdString());
    std::erase_if(received, [](const TranscriptEntry &entry) { return entry.kind != TranscriptEntry::Kind::Rx; });
    std::vector<Request> requests;
    for (std::size_t at = 0; at + 5 <= received.size(); at += 5)
        requests.push_back({received[at + 2].byte, received[at + 3].byte,
                            std::chrono::duration<double>(received[at].time).count()});
    return requests;
}

// Waits until the monitor has asked port `port` (13 A, 14 B), device `device`
// for `seconds`.
void waitForSweep(const QString &transcript, int port, int device, double seconds)
{
    std::optional<double> since;
    waitUntil("requests to the module chosen", [&] {
        const std::vector<Request> requests = requestsIn(transcript);
        if (requests.empty() || requests.back().port != port || requests.back().device != device)
            return false;
        if (!since)
            since = requests.back().seconds;
        return requests.back().seconds - *since >= seconds;
    });
}

// Port A, device 0, where no module answers; port B, device 2, where one does,
// each channel reading channel x 257 and channel 15 full scale; device 1,
// where none answers: no row keeps device 2's reading.
void monitorSession(const QString &folder)
{
    // Past the first period of the sample count, which holds the start-up.
    constexpr double kPastAPeriod = 1.5;
    Session session("monitor", folder);
    const QString transcript = session.newTranscript("line");
    Board board(transcript, {"--modules", "B2", "--encode-channel", "--channel", "B2:15=4095"});
    session.start(KELMOR_TEST_PROGRAM);
    const WindowId window = session.window(monitor::kCaption);
    waitForSweep(transcript, 13, 0, kPastAPeriod);
    session.picture(window, "no-answer");

    const WindowControls &controls = WindowControls::monitorWindow();
    const auto choose = [&](const char *optionButton) {
        session.desktop().click(window, optionIndicator(controls.rect(optionButton)));
    };
    choose("PORT(1)");
    choose("DEVICE(2)");
    waitForSweep(transcript, 14, 2, kPastAPeriod);
    session.picture(window, "sweeping");

    choose("DEVICE(1)");
    waitForSweep(transcript, 14, 1, kPastAPeriod);
    session.picture(window, "other-module");
    session.close(window);
    session.report();
}

} // namespace
} // namespace vantrel::demo

int main(int argc, char **argv)
{
    const vantrel::test_support::OwnPortsOnly ownPorts;
    // The demo draws the captions on its pictures and shows no window of its
    // own (the programs' windows it builds to find their controls stay
    // hidden); the programs it starts are given the private X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != "config" && arguments[0] != "monitor")) {
        std::fprintf(stderr, "usage: vantrel-demo [config|monitor]\n");
        return 2;
    }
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
