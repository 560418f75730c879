#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <chrono>
#include <optional>

typedef struct _XDisplay Display;

namespace vantrel::test_support {

using WindowId = unsigned long;

// The size of the virtual screen.
inline constexpr QSize kScreenSize{1280, 1024};

// A private X server for one process, and what a person does on it:
// find a window by its caption, click into it, close it as a window manager
// would, take its picture. There is no window manager: windows get no frame,
// so client coordinates are window coordinates.
class VirtualDesktop {
public:
    VirtualDesktop();  // starts Xvfb; throws std::runtime_error when it cannot, naming its log
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop &) = delete;
    VirtualDesktop &operator=(const VirtualDesktop &) = delete;

    // ":N", for the DISPLAY of the programs started on this desktop.
    const QString &display() const { return m_display; }

    // A visible top-level window whose caption is exactly `title`, waiting up to `timeout`.
    std::optional<WindowId> findWindow(const QString &title, std::chrono::milliseconds timeout) const;
    // Whether any visible top-level window has exactly this caption now.
    bool hasWindow(const QString &title) const;
    QString title(WindowId window) const;
    // The window's WM_CLASS: its instance name, then its class; empty when it has none.
    QStringList windowClass(WindowId window) const;
    QRect geometry(WindowId window) const;

    // Moves the pointer to (x, y) of the window's client area and clicks the left button.
    void click(WindowId window, QPoint at) const;
    // Gives the window the keyboard focus and presses `key`, an X key name such as "Return".
    void pressKey(WindowId window, const QString &key) const;
    // Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window.
    void closeWindow(WindowId window) const;
    // Saves what the window shows as PNG; false when it cannot be read.
    bool screenshot(WindowId window, const QString &path) const;
    QImage grab(WindowId window) const;

private:
    void xdotool(const QStringList &arguments) const;
    void stopServer();

    QTemporaryFile m_serverLog;  // kept when the server gives no display
    QProcess m_server;
    QString m_display;
    Display *m_x = nullptr;
};

// A real program started on a virtual desktop, with its output and exit status.
class ProgramRun {
public:
    // `environment` is set for the program over the test's own.
    ProgramRun(const VirtualDesktop &desktop, const QString &program, const QStringList &arguments = {},
               const QProcessEnvironment &environment = {});
    ~ProgramRun();  // kills the program if it is still running

    bool waitForExit(std::chrono::milliseconds timeout);
    // Valid once waitForExit() gave true; -1 when it crashed.
    int exitStatus() const;
    QString standardError();
    QString standardOutput();
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// Whether a window's picture has more than one colour in it: it has painted.
bool painted(const QImage &picture);

} // namespace vantrel::test_support
