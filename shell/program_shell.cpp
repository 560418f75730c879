#include "program_shell.h"

#include "event_pump.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "serial_link.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>

#include <cstdio>

namespace vantrel {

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

ProgramWindow::ProgramWindow(EventPump &pump, QWidget *parent) : QWidget(parent), m_pump(pump) {}

void ProgramWindow::closeEvent(QCloseEvent *event)
{
    m_pump.stop(std::make_exception_ptr(WindowClosed{}));
    event->accept();
}

int runProgram(QtEventPump &pump, QtSerialLink &link, const std::function<void()> &startUp)
{
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    link.setFailureHandler([&pump](std::exception_ptr failure) { pump.stop(std::move(failure)); });
    try {
        pump.runGuarded(startUp);
        if (!pump.stopped())
            QApplication::exec();
        pump.throwIfStopped();
        return 0;  // the last window closed without a stop being recorded
    } catch (const WindowClosed &) {
        return 0;
    } catch (const SerialLinkError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(error.what()));
        return 1;
    }
}

} // namespace vantrel
