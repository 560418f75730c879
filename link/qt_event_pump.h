#pragma once

#include "event_pump.h"

namespace vantrel {

// pumpEvents over Qt's event processing.
class QtEventPump : public EventPump {
public:
    void pumpEvents() override;
    void pumpEventsOrSleep() override;

protected:
    // Leaves QApplication::exec() when the stop comes while no wait is running.
    void onStopped() override;
};

} // namespace vantrel
