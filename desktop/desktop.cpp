/*
 * Runs programs on a private X server and drives and inspects their windows from outside. Building
 * a VirtualDesktop starts Xvfb, reads the display number it prints and opens one Xlib connection,
 * which the window queries, the pictures and the close request share; clicks and keys go through a
 * separate xdotool process on the same display. A ProgramRun takes its display from a
 * VirtualDesktop, so the desktop is built first and has to outlive the program. What cannot be
 * started is thrown, while a query about a window that has gone gives an empty result.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace vantrel::test_support {
namespace {

// Windows come and go under our feet; an X error about one that has just
// gone is no reason to end the test process, as Xlib's default handler would.
int ignoreXError(Display *, XErrorEvent *)
{
    // Xlib ignores this value. The call that failed still tells it by its own result, which the
    // queries below test.
    return 0;
}

QProcessEnvironment environmentFor(const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    // The inherited value may be another one, as the demo sets "offscreen" for itself; a Qt
    // program started with that would put no window on the server.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("WAYLAND_DISPLAY");
    return environment;
}

// The condition is tested before the clock, so it gets at least one try even with a timeout of
// zero. No events are processed between tries.
template <typename Condition>
bool waitFor(std::chrono::milliseconds timeout, Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (condition())
            return true;
        if (timer.elapsed() > timeout.count())
            return false;
        QThread::msleep(20);
    }
}

} // namespace

VirtualDesktop::VirtualDesktop() : m_serverLog(QDir::tempPath() + "/vantrel-xvfb-XXXXXX.log")
{
    // The handler holds for the whole process, not for one display, and stays set after this
    // desktop is gone.
    XSetErrorHandler(ignoreXError);
    // The server claims the first free display itself and names it on its
    // output once it listens. A number chosen here instead could be taken by
    // a desktop starting at the same moment, and its server would be another's.
    m_server.setProgram("Xvfb");
    m_server.setArguments({"-displayfd", "1", "-screen", "0",
                           QStringLiteral("%1x%2x24").arg(kScreenSize.width()).arg(kScreenSize.height()), "-nolisten",
                           "tcp", "-noreset"});
    // What the server says (each display it finds taken on its way to a free
    // one) is no news unless it fails.
    if (!m_serverLog.open())
        throw std::runtime_error("cannot write Xvfb's log in " + QDir::tempPath().toStdString());
    // The temporary file has its final name only once it is open, so this comes after open(), and
    // before start() for the server to use it.
    m_server.setStandardErrorFile(m_serverLog.fileName());
    m_server.start();
    if (!m_server.waitForStarted(5000))
        throw std::runtime_error("Xvfb cannot be started: is the xvfb package installed?");
    // Ends with a whole line, or without one when the server exits or says nothing for ten
    // seconds.
    while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
    }
    const QByteArray number = m_server.readLine().trimmed();
    if (!number.isEmpty()) {
        // The server prints a bare number: "99" and a newline become ":99".
        m_display = ':' + QString::fromLatin1(number);
        m_x = XOpenDisplay(m_display.toLatin1().constData());
    }
    // A constructor that throws gets no destructor call, so the server is stopped here. The log
    // would be deleted with its object, and the message sends the reader to it.
    if (!m_x) {
        stopServer();
        m_serverLog.setAutoRemove(false);
        throw std::runtime_error("Xvfb gave no display; what it said is in " + m_serverLog.fileName().toStdString());
    }
}

VirtualDesktop::~VirtualDesktop()
{
    // The connection closes while the server still runs: Xlib ends the whole process when it finds
    // a connection broken.
    XCloseDisplay(m_x);
    stopServer();
}

void VirtualDesktop::stopServer()
{
    m_server.terminate();
    if (!m_server.waitForFinished(3000))
        m_server.kill();
}

QString VirtualDesktop::title(WindowId window) const
{
    const Atom netName = XInternAtom(m_x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_x, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString text;
    // The length counts units of four bytes, so at most 4096 bytes of a title are read.
    if (XGetWindowProperty(m_x, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(count));
    }
    if (data)
        XFree(data);
    return text;
}

QStringList VirtualDesktop::windowClass(WindowId window) const
{
    XClassHint hint{};
    if (!XGetClassHint(m_x, window, &hint))
        return {};
    const QStringList names{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

// Looks once, without waiting, at the root's direct children. That finds program windows because
// no window manager puts them inside frames of its own.
bool VirtualDesktop::hasWindow(const QString &wanted) const
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            found = XGetWindowAttributes(m_x, children[i], &attributes) && attributes.map_state == IsViewable &&
                    title(children[i]) == wanted;
        }
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<WindowId> VirtualDesktop::findWindow(const QString &wanted, std::chrono::milliseconds timeout) const
{
    std::optional<WindowId> result;
    // The list of windows is fetched anew on each try, since the wanted one may not exist yet. It
    // runs from the bottom of the stack up, so of two windows with the same title the lower is
    // taken.
    waitFor(timeout, [&] {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !result; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(m_x, children[i], &attributes) && attributes.map_state == IsViewable &&
                    title(children[i]) == wanted)
                    result = children[i];
            }
        }
        if (children)
            XFree(children);
        return result.has_value();
    });
    return result;
}

QRect VirtualDesktop::geometry(WindowId window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_x, window, &attributes))
        return {};
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

void VirtualDesktop::xdotool(const QStringList &arguments) const
{
    QProcess tool;
    // Without this, xdotool would act on the display this process inherited, moving the user's own
    // pointer.
    tool.setProcessEnvironment(environmentFor(m_display));
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        throw std::runtime_error("xdotool failed: " + arguments.join(' ').toStdString());
}

void VirtualDesktop::click(WindowId window, QPoint at) const
{
    const QString id = QString::number(window);
    // No --sync: it waits for the pointer to move, for ever when it is there
    // already (a second click at the same place). The server takes the move
    // before the click either way.
    xdotool({"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void VirtualDesktop::pressKey(WindowId window, const QString &key) const
{
    // The key goes to the window with the focus, and no window manager hands that out, so it is
    // set first and waited for.
    xdotool({"windowfocus", "--sync", QString::number(window), "key", key});
}

// Sends the request a window manager sends for its close button, so the program closes in its own
// way. It returns at once; waitForExit() tells when the program has ended.
void VirtualDesktop::closeWindow(WindowId window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_x, window, False, NoEventMask, &event);
    XFlush(m_x);
}

QImage VirtualDesktop::grab(WindowId window) const
{
    const QRect area = geometry(window);
    if (area.isEmpty())
        return {};
    // Gives null for a window that is unmapped, has gone since geometry() or reaches past the
    // screen's edge.
    XImage *image = XGetImage(m_x, window, 0, 0, area.width(), area.height(), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage picture;
    if (image->bits_per_pixel == 32) {
        // This QImage only borrows the X image's memory, which XDestroyImage frees below, hence
        // the deep copy. Any other pixel size leaves the picture null.
        picture = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                         image->bytes_per_line, QImage::Format_RGB32)
                      .copy();
    }
    XDestroyImage(image);
    return picture;
}

bool VirtualDesktop::screenshot(WindowId window, const QString &path) const
{
    const QImage picture = grab(window);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return !picture.isNull() && picture.save(path, "PNG");
}

ProgramRun::ProgramRun(const VirtualDesktop &desktop, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment)
{
    QProcessEnvironment full = environmentFor(desktop.display());
    // Inserted last, so the caller's variables win over those set for the display.
    full.insert(environment);
    m_process.setProcessEnvironment(full);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + program.toStdString());
}

ProgramRun::~ProgramRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramRun::waitForExit(std::chrono::milliseconds timeout)
{
    // The state is tested first because waitForFinished() gives false for a process that has
    // already ended.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(static_cast<int>(timeout.count()));
}

int ProgramRun::exitStatus() const
{
    // Tells something only once waitForExit() has given true. A crash has no meaningful exit code,
    // so it becomes -1.
    return m_process.exitStatus() == QProcess::CrashExit ? -1 : m_process.exitCode();
}

QString ProgramRun::standardError()
{
    QCoreApplication::processEvents();
    // Reading empties the process's buffer, so the text is gathered here and each call returns all
    // of it since the start.
    m_stderr += m_process.readAllStandardError();
    return QString::fromLocal8Bit(m_stderr);
}

QString ProgramRun::standardOutput()
{
    QCoreApplication::processEvents();
    m_stdout += m_process.readAllStandardOutput();
    return QString::fromLocal8Bit(m_stdout);
}

// One pixel unlike the top left one is enough. A window still in a single colour, or an empty
// picture from a failed grab(), counts as not painted.
bool painted(const QImage &picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) != picture.pixel(0, 0))
                return true;
        }
    }
    return false;
}

} // namespace vantrel::test_support
