#pragma once

#include "channel_scan.h"
#include "program_shell.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <chrono>

class QLabel;
class QRadioButton;

namespace vantrel::monitor {

class ChannelBar;

// Readings come far faster than an eye can follow, and every frame costs the
// window system a round trip and the program its painting. So the window
// shows them at most once a frame, at a panel meter's pace; every frame shows
// each channel's latest reading.
inline constexpr std::chrono::milliseconds kFrameInterval{100};

// The monitor's window: a row of name, bar and value for each channel, the
// port and device choices the sweep reads before every request, and the
// samples of the last period. Created hidden; the sweep shows it once the
// port is open. Readings are shown at most once a frame.
class Form1 : public ProgramWindow, public ScanView {
public:
    explicit Form1(EventPump &pump);

    void makeVisible() override;
    bool portAChosen() const override;
    int deviceChosen() const override;
    void showReading(int channel, int reading) override;
    void showReadingOld(int channel) override;
    void showModuleReading(const ChannelAddress &where, int reading) override;
    void showSampleCount(std::int64_t count) override;

private:
    void showFrame();
    // Every row as never read, once another module is chosen.
    void showNoRowRead(bool choiceMade);
    void showNeverRead(int channel);
    // Puts the row's latest reading into its bar and value.
    void drawRow(int channel);
    void mute(int channel, bool muted);

    QElapsedTimer m_sinceFrame;
    QTimer m_frameTimer;  // shows the readings not yet shown
    std::array<int, kChannelCount> m_latestReadings{};
    std::array<bool, kChannelCount> m_unshown{};  // its latest reading not drawn yet
    std::array<QRadioButton *, 2> m_portButtons{};
    std::array<QRadioButton *, kDeviceAddressCount> m_deviceButtons{};
    QLabel *m_samplesPerSecondLabel = nullptr;
    std::array<ChannelBar *, kChannelCount> m_bars{};
    std::array<QLabel *, kChannelCount> m_valueLabels{};
};

} // namespace vantrel::monitor
