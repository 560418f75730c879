/*
 * Wires port, logging wrapper, event pump, window and scan together; the scan talks through the
 * logged link, while runProgram gets the bare port.
 */
#include "channel_scan.h"
#include "form1.h"
#include "logged_link.h"
#include "program_shell.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"

#include <QApplication>

int main(int argc, char **argv)
{
    using namespace vantrel;
    using namespace vantrel::monitor;
    // Qt needs its application object before any widget exists.
    QApplication app(argc, argv);

    QtSerialLink port{vantrel::portDeviceOfThisRun};
    LoggedLink link = withLineLog(port);
    QtEventPump pump;
    Form1 window(pump);
    ChannelScan scan(link, pump, window);
    return runProgram(QStringLiteral("kelmor-test"), pump, port, window, [&] { scan.run(); },
                      AfterLineFailure::Reconnect);
}
