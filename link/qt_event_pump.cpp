#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QThread>

namespace vantrel {

void QtEventPump::pumpEvents()
{
    throwIfStopped();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    throwIfStopped();
}

void QtEventPump::pumpEventsOrSleep()
{
    throwIfStopped();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    throwIfStopped();
}

void QtEventPump::onStopped()
{
    // Only a loop that runs may be told to quit: told before, Qt lets no later
    // loop run at all, not even that of the message box reporting the failure.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

} // namespace vantrel
