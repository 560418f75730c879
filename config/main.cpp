// One deliverable per serial port: VANTREL_PORT_NUMBER is given at compile time.
#include "form1.h"
#include "logged_link.h"
#include "program_shell.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"

#include <QApplication>

// Wires the port, its logged link, the pump and the record into one window, then hands runProgram
// the start-up as a callback.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    vantrel::QtSerialLink port{vantrel::portDeviceOfThisRun};
    vantrel::LoggedLink link = vantrel::withLineLog(port);
    vantrel::QtEventPump pump;
    vantrel::StoredParameters record;
    // Holds references to link, pump and record, so it must be declared after them to be destroyed
    // first.
    vantrel::config::Form1 window(link, pump, record);
    return vantrel::runProgram(QStringLiteral("vantrel-config-com%1").arg(VANTREL_PORT_NUMBER), pump, port, window,
                               [&] { window.startUp(VANTREL_PORT_NUMBER); });
}
