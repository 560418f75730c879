#include "qt_event_pump.h"

#include <QCoreApplication>

namespace vantrel {

void QtEventPump::pumpEvents()
{
    throwIfStopped();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    throwIfStopped();
}

void QtEventPump::onStopped()
{
    QCoreApplication::exit(0);
}

} // namespace vantrel
