#include "program_shell.h"

#include "event_pump.h"
#include "port_assignment.h"
#include "port_device.h"
#include "port_report.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "qt_widgets_quirks.h"
#include "serial_link.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <qdrawutil.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// The layouts place a frame's controls inside its line, which runs through
// the middle of the caption, as the toolkit they were made for drew it; Qt's
// own styles may draw it below the caption, across the controls' tops. So the
// frame starts at the caption's middle, its etched line is drawn along the
// frame's edge with no margin of the base style's own, and it stops either
// side of the caption, which moves off the frame's left edge to let the line
// show there.
class GroupFrameStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control != CC_GroupBox)
            return rect;
        if (part == SC_GroupBoxLabel)
            rect.translate(kCaptionIndent, 0);
        else if (part == SC_GroupBoxFrame)
            rect.setTop(subControlRect(control, option, SC_GroupBoxLabel, widget).center().y());
        return rect;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !frame) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionGroupBox part = *frame;
        part.subControls = frame->subControls & SC_GroupBoxFrame;
        painter->save();
        painter->setClipRegion(QRegion(frame->rect) - subControlRect(control, frame, SC_GroupBoxLabel, widget),
                               Qt::IntersectClip);
        QProxyStyle::drawComplexControl(control, &part, painter, widget);
        painter->restore();
        part.subControls = frame->subControls & ~SC_GroupBoxFrame;
        QProxyStyle::drawComplexControl(control, &part, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameGroupBox)
            qDrawShadeRect(painter, option->rect, option->palette, true, 1, 0);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // In pixels: as much as "KELMOR is Connected to:" leaves of its frame.
    static constexpr int kCaptionIndent = 3;
};

} // namespace

QFont windowFont(int points, bool bold)
{
    QFont font;
    // Only a face the system has: each one it lacks costs a fontconfig
    // substitution for every size and weight asked for.
#ifdef Q_OS_WIN
    font.setFamilies({"MS Sans Serif", "Arial"});
#else
    font.setFamily("Liberation Sans");
#endif
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

ProgramWindow::ProgramWindow(EventPump &pump, QWidget *parent)
    : QWidget(parent), m_pump(pump), m_frameStyle(new GroupFrameStyle)
{
    m_frameStyle->setParent(this);
}

QGroupBox *ProgramWindow::frame(QWidget *container, const QString &name, const QString &caption, int left, int top,
                                int width, int height)
{
    auto *frame = place(new QGroupBox(caption, container), name, left, top, width, height);
    frame->setStyle(m_frameStyle);
    return frame;
}

// Ctrl+Q and Ctrl+W close the window the way its close button does. They are
// caught here, not by a QShortcut, which would not fire in a disabled window,
// as the configuration window is while it waits for the controller.
bool ProgramWindow::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const QKeyCombination key = static_cast<QKeyEvent *>(event)->keyCombination();
        if (key == (Qt::CTRL | Qt::Key_Q) || key == (Qt::CTRL | Qt::Key_W)) {
            close();
            return true;
        }
    }
    return QWidget::event(event);
}

// A programming in progress is finished first, with the window still up;
// the program then ends as if the window had closed at that moment.
void ProgramWindow::closeEvent(QCloseEvent *event)
{
    m_pump.requestEnd(std::make_exception_ptr(WindowClosed{}));
    event->setAccepted(!m_pump.endHeldBack());
}

QString waitingCaption(const std::string &device)
{
    return QStringLiteral("Waiting for %1 to come back...").arg(QString::fromStdString(device));
}

namespace {

// Runs the start-up, then the event loop, until the program ends: gives the
// port failure that ended it, or nothing when the window was closed (or the
// last window closed without a stop being recorded).
std::optional<SerialLinkError> runUntilEnd(QtEventPump &pump, const std::function<void()> &startUp)
{
    try {
        pump.runGuarded(startUp);
        if (!pump.stopped())
            QApplication::exec();
        pump.throwIfStopped();
    } catch (const WindowClosed &) {
    } catch (const SerialLinkError &failure) {
        return failure;
    }
    return std::nullopt;
}

// What the user answered to a report.
struct Answer {
    std::optional<std::string> device;  // a device offered, taken for the port
    bool reconnect = false;
    bool tryAgain = false;
};

// Shows the report over the window, until the user answers; in the middle of
// the screen, where the window will come, when it is not up yet (the monitor
// shows it only once its port is open). A port that could not be opened may
// be tried again at once: the adapter plugged in meanwhile, the other program
// closed.
Answer askAbout(const SerialLinkError &failure, QWidget &window, bool reconnectable)
{
    const PortReport &report = failure.report();
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(report.headline),
                    QMessageBox::NoButton, window.isVisible() ? &window : nullptr);
    QString then = QString::fromStdString(report.remedy);
    std::vector<std::pair<QAbstractButton *, std::string>> offers;
    for (const DeviceOffer &offer : report.offers) {
        const QString caption = QString::fromStdString(offer.caption).replace('&', QStringLiteral("&&"));
        offers.emplace_back(box.addButton('&' + caption, QMessageBox::AcceptRole), offer.device);
    }
    if (!offers.empty())
        then += QStringLiteral("\n\nOr use another device as port %1 from now on: choose it below.")
                    .arg(failure.portNumber());
    QPushButton *reconnect = nullptr;
    QPushButton *tryAgain = nullptr;
    if (reconnectable) {
        reconnect = box.addButton(QStringLiteral("&Reconnect"), QMessageBox::AcceptRole);
        then += QStringLiteral("\n\nOr plug it in again and press Reconnect: the program goes on once the device is "
                               "back.");
    } else if (!report.whileOpen) {
        tryAgain = box.addButton(QStringLiteral("&Try Again"), QMessageBox::AcceptRole);
        then += QStringLiteral("\n\nOr, once that is done, press Try Again.");
    }
    QPushButton *close = box.addButton(QMessageBox::Close);
    box.setDefaultButton(reconnect ? reconnect : close);
    box.setEscapeButton(close);
    box.setInformativeText(then);
    QString details;
    for (const std::string &detail : report.details)
        details += (details.isEmpty() ? "" : "\n") + QString::fromStdString(detail);
    box.setDetailedText(details);
    // So that a command in the report can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (QLabel *informative = qt_quirks::informativeLabelOf(box))
        informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!window.isVisible()) {
        box.adjustSize();
        QRect place(QPoint(), box.size());
        place.moveCenter(window.screen()->availableGeometry().center());
        box.move(place.topLeft());
    }
    box.exec();

    for (const auto &[button, device] : offers) {
        if (box.clickedButton() == button)
            return {device};
    }
    return {std::nullopt, reconnect && box.clickedButton() == reconnect, tryAgain && box.clickedButton() == tryAgain};
}

// Waits, the window usable and its caption saying so, until `device` is
// there again and may be opened: false when the window was closed first.
// The device's folder is watched, or the nearest folder there is, since a
// folder may go with its last device (/dev/serial/by-id with the last adapter).
bool waitForDevice(QtEventPump &pump, QWidget &window, const std::string &device)
{
    const QString caption = window.windowTitle();
    window.setWindowTitle(waitingCaption(device));
    const QString path = QString::fromStdString(systemLocation(device));
    QFileSystemWatcher watcher;
    try {
        for (;;) {
            // Watched before it is looked at: a device that comes meanwhile wakes the pass.
            QString folder = QFileInfo(path).absolutePath();
            while (!QFileInfo(folder).isDir())
                folder = QFileInfo(folder).absolutePath();
            if (watcher.directories() != QStringList{folder}) {
                if (!watcher.directories().isEmpty())
                    watcher.removePaths(watcher.directories());
                watcher.addPath(folder);
            }
            // The system makes a device before it lets the user's group use it.
            const QFileInfo now(path);
            if (now.exists() && now.isReadable() && now.isWritable())
                break;
            pump.sleepUntil(EventPump::kNoDeadline);
        }
    } catch (const WindowClosed &) {
        return false;
    }
    window.setWindowTitle(caption);
    return true;
}

} // namespace

int runProgram(const QString &desktopEntry, QtEventPump &pump, QtSerialLink &link, ProgramWindow &window,
               const std::function<void()> &startUp, AfterLineFailure afterLineFailure)
{
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    QGuiApplication::setDesktopFileName(desktopEntry);
    link.setFailureHandler([&pump](std::exception_ptr failure) { pump.stop(std::move(failure)); });
    std::optional<SerialLinkError> failure = runUntilEnd(pump, startUp);
    // A device that is back may not open at once (a service that probes new
    // ports holds it a moment): after Reconnect, a failed open offers it again.
    bool reconnecting = false;
    while (failure) {
        std::fprintf(stderr, "%s\n", failure->what());
        const Answer answer =
            askAbout(*failure, window,
                     afterLineFailure == AfterLineFailure::Reconnect && (failure->report().whileOpen || reconnecting));
        reconnecting = answer.reconnect;
        pump.resume();
        if (answer.device) {
            try {
                assignPort(failure->portNumber(), *answer.device, userAssignmentsPath());
            } catch (const std::exception &error) {
                failure = assignFailure(failure->portNumber(), *answer.device, error.what());
                continue;
            }
        } else if (!answer.tryAgain && (!answer.reconnect || !waitForDevice(pump, window, failure->device()))) {
            return 1;
        }
        failure = runUntilEnd(pump, startUp);
    }
    return 0;
}

} // namespace vantrel
