// main() for tests that need a Qt application: the serial port's notifiers
// and every widget need one. With no platform named, widgets go offscreen.
// The tests and the programs they start see no port assignment of the PC's
// (OwnPortsOnly), so that none leads them to a real controller.
#include "own_ports.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    const vantrel::test_support::OwnPortsOnly ownPorts;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
