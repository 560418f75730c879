#pragma once

#include "event_pump.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vantrel {

// Ends an event pass that nothing else ends. Qt's timers count whole
// milliseconds; a look at the line due a few hundred microseconds after a
// request needs the system's own timer where there is one. Where there is
// none, or it cannot be had, Qt's timer ends the pass a little late, which
// costs a look its proof and never shows a false reading.
class WaitEnd {
public:
    WaitEnd();
    ~WaitEnd();
    WaitEnd(const WaitEnd &) = delete;
    WaitEnd &operator=(const WaitEnd &) = delete;

    void start(std::chrono::nanoseconds span);
    void stop();

private:
    QTimer m_coarse;
#ifdef Q_OS_LINUX
    int m_timer = -1;
    std::unique_ptr<QSocketNotifier> m_fired;
    bool m_running = false;
#endif
};

// The pump over Qt's event processing, on the steady clock.
class QtEventPump : public EventPump {
public:
    void pumpEvents() override;
    void sleepUntil(Moment deadline) override;
    Moment now() const override;

protected:
    // Leaves QApplication::exec() when the stop comes while no wait is running.
    void onStopped() override;

private:
    WaitEnd m_waitEnd;
};

} // namespace vantrel
