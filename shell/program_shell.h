#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QGroupBox;
class QStyle;

namespace vantrel {

class EventPump;
class QtEventPump;
class QtSerialLink;

// Ends both windows' captions.
inline constexpr char kWebAddress[] = "www.vantrel.example";

// Window layouts are kept in twips; Qt's logical pixels are 1/96 inch, so 15
// twips a pixel, and Qt scales them on high-DPI screens.
constexpr int twips(int value)
{
    return value / 15;
}

// Places a control by its layout in twips, relative to its container. The
// fixed size also spares Qt a layout request on every change of text.
template <typename Widget>
Widget *place(Widget *widget, const QString &name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setFixedSize(twips(width), twips(height));
    widget->move(twips(left), twips(top));
    return widget;
}

// The windows' face: one with Arial's metrics (Liberation Sans, or on Windows
// MS Sans Serif), so every caption fits its control; without it the system's
// sans-serif face.
QFont windowFont(int points = 8, bool bold = false);

// A program's one window: closing it, with its close button or with Ctrl+Q
// or Ctrl+W, ends the wait in progress, if any, and with it the program;
// an exchange that must not be cut is finished first.
class ProgramWindow : public QWidget {
public:
    explicit ProgramWindow(EventPump &pump, QWidget *parent = nullptr);

protected:
    // A group frame placed as place() does, its line through the middle of
    // its caption: the layouts' controls lie inside that line.
    QGroupBox *frame(QWidget *container, const QString &name, const QString &caption, int left, int top, int width,
                     int height);

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    EventPump &m_pump;

private:
    QStyle *m_frameStyle;
};

// What a program offers when its port fails while open: to end, or to wait
// for the device to come back and run its start-up again.
enum class AfterLineFailure { End, Reconnect };

// The window's caption while it waits for `device` to come back.
QString waitingCaption(const std::string &device);

// Runs a program's start-up and event loop, and ends it the way every bench
// tool ends: status 0 when the user closed the window, whatever wait was in
// progress. A port that cannot be opened or that fails, even while nothing
// waits for the controller, is reported on stderr and in a message box over
// `window`, which offers the devices the report offers: one taken is assigned
// to the port in the user's file and the start-up runs again. A port that
// failed while open may be waited for (Reconnect), the window usable
// meanwhile. Otherwise, and when the window is closed while the program
// waits for its device, status 1. `desktopEntry` is the file name of the
// program's menu entry without ".desktop": a Wayland desktop ties the windows
// to the entry by it, an X11 one by their class, the program's name, which
// the entry names too.
int runProgram(const QString &desktopEntry, QtEventPump &pump, QtSerialLink &link, ProgramWindow &window,
               const std::function<void()> &startUp, AfterLineFailure afterLineFailure = AfterLineFailure::End);

} // namespace vantrel
