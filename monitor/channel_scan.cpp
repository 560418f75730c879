#include "channel_scan.h"

#include "commands.h"
#include "polled_read.h"
#include "serial_link.h"

#include <chrono>

namespace vantrel::monitor {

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
    for (int channel = 0;; channel = (channel + 1) % kChannelCount) {
        // Through an adapter that holds received bytes for a while, every
        // other request can time out; asked again, after the quiet line, a
        // channel still gets its readings.
        if (!request(channel))
            request(channel);
    }
}

bool ChannelScan::request(int channel)
{
    if (m_lineUnsettled)
        waitForQuietLine(m_link, m_pump, kSerialInPolls, kQuietBeforeRequestPollsAtMost);
    bool staleBytes = m_link.dropWaiting();
    // The request starts with its first byte, however long the others take to write.
    const double requestStart = m_clock();
    writeCommand(m_link, command::analogRequest(m_view.portAChosen(), m_view.deviceChosen(), channel));
    const std::int32_t first = firstReplyByte(requestStart, staleBytes);
    const std::int32_t second = SerialIn(m_link, m_pump);
    countSample();
    // Anything between the last reply and this one means that reply was not
    // whole. Shown now, what the window draws is drawn while the next request
    // is on its way.
    if (m_unproven && !staleBytes)
        m_view.showReading(m_unproven->channel, m_unproven->value);
    m_unproven.reset();

    m_lineUnsettled = first == kSerialInTimeout || second == kSerialInTimeout;
    if (m_lineUnsettled)
        return false;
    const std::int32_t reading = second * 256 + first;
    if (reading <= kFullScale)
        m_unproven = Reading{channel, reading};
    return true;
}

// A reply cannot begin before the request has reached the controller, so a
// byte that is here sooner is the tail of an earlier exchange.
std::int32_t ChannelScan::firstReplyByte(double requestStart, bool &staleBytes)
{
    const double earliestReply = requestStart + std::chrono::duration<double>(command::kAnalogRequestLength * kByteTime).count();
    for (;;) {
        const std::int32_t first = SerialIn(m_link, m_pump);
        if (first == kSerialInTimeout || m_clock() >= earliestReply)
            return first;
        staleBytes = true;
    }
}

// Every request counts, whatever its reply, and the request that closes a
// period is counted in it.
void ChannelScan::countSample()
{
    ++m_sampleCount;
    if (m_clock() > m_periodStart + kPeriodSeconds) {
        m_periodStart = m_clock();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
}

} // namespace vantrel::monitor
