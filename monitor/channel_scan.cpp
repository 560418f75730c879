#include "channel_scan.h"

#include "commands.h"
#include "polled_read.h"
#include "serial_link.h"

#include <chrono>

namespace vantrel {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ChannelScan::ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, SecondsClock clock)
    : m_link(link), m_pump(pump), m_view(view), m_clock(std::move(clock))
{
}

void ChannelScan::run()
{
    m_link.open(kMonitorPort);
    m_view.makeVisible();
    m_periodStart = m_clock();
    m_sampleCount = 0;
    for (;;) {
        for (int channel = 0; channel < kChannels; ++channel)
            request(channel);
    }
}

void ChannelScan::request(int channel)
{
    // A reply that came after its reads gave up would otherwise be read as the
    // next one, and every later reading would land on the wrong channel.
    m_link.dropWaiting();
    writeCommand(m_link, command::analogRequest(m_view.portAChosen(), m_view.deviceChosen(), channel));
    const std::int32_t first = SerialIn(m_link, m_pump);
    const std::int32_t second = SerialIn(m_link, m_pump);
    ++m_sampleCount;
    // A timed-out read enters as -1, so the sum ranges from -257 to 65535.
    const std::int32_t reading = second * 256 + first;

    if (m_clock() > m_periodStart + kPeriodSeconds) {
        m_periodStart = m_clock();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
    if (reading >= 0 && reading <= kFullScale)
        m_view.showReading(channel, reading);
}

} // namespace vantrel
