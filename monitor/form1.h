#pragma once

#include "channel_scan.h"

#include <QWidget>

#include <array>

class QLabel;
class QRadioButton;

namespace vantrel {

class EventPump;
class ChannelBar;

// The monitor's window: a row of name, bar and value for each channel, the
// port and device choices the sweep reads before every request, and the
// samples of the last period. Created hidden; the sweep shows it once the
// port is open.
class Form1 : public QWidget, public ScanView {
public:
    explicit Form1(EventPump &pump);

    void makeVisible() override;
    bool portAChosen() const override;
    int deviceChosen() const override;
    void showReading(int channel, int reading) override;
    void showSampleCount(std::int64_t count) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    EventPump &m_pump;
    std::array<QRadioButton *, 2> m_port{};
    std::array<QRadioButton *, 3> m_device{};
    QLabel *m_samplesPerSecond = nullptr;
    std::array<ChannelBar *, kChannels> m_bar{};
    std::array<QLabel *, kChannels> m_value{};
};

} // namespace vantrel
