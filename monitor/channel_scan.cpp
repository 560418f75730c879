#include "channel_scan.h"

#include "event_pump.h"
#include "serial_link.h"

#include <utility>

namespace vantrel::monitor {

ChannelScan::ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, int portNumber)
    : m_link(link), m_pump(pump), m_view(view), m_portNumber(portNumber)
{
}

Moment ChannelScan::now() const
{
    return Moment{m_pump.now()};
}

void ChannelScan::run()
{
    // Run again once the port is back (an adapter plugged in again), the
    // sweep is on a new line: nothing learned of the old one holds. The rows
    // keep the ages of their readings.
    m_judge.forgetLine();
    m_link.open(m_portNumber);
    m_view.makeVisible();
    m_periodStart = now();
    m_sampleCount = 0;
    try {
        for (int channel = 0;; channel = (channel + 1) % kChannelCount) {
            // A channel whose exchange went wrong is asked once more, after the
            // line has settled, so that every row is served through an adapter
            // that holds bytes or a controller that stalls now and then; and
            // again after a stall, lest the same rows always meet it.
            for (int tries = 1; !request(channel); ++tries) {
                if (m_judge.waitsOutAStall(now()))
                    tries = 0;  // its turn starts again once the stall is over
                else if (tries == 2)
                    break;
            }
        }
    } catch (const SerialLinkError &) {
        // Nothing is read while the port is down, which may last: no row
        // stands for the board's reading any more.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (m_shownAt[channel] && !std::exchange(m_old[channel], true))
                m_view.showReadingOld(channel);
        }
        m_view.showSampleCount(0);
        throw;
    }
}

bool ChannelScan::request(int channel)
{
    while (const std::optional<Settling> settling = m_judge.settlingBeforeRequest(now()))
        show(m_judge.settled(drain(*settling), now()));
    if (const std::optional<Moment> notBefore = m_judge.requestNotBefore())
        waitUntil(*notBefore);
    if (m_link.dropWaiting() > 0)
        m_judge.waitingAtRequest();
    writeCommand(m_link, command::analogRequest(m_view.portAChosen(), m_view.deviceChosen(), channel));
    // Read before the hand-over, so that no reply can come before the moment it gives.
    const Moment handedOver = now();
    m_link.sendNow();
    // One exchange's record, its room kept from request to request.
    Exchange &exchange = m_exchange;
    exchange.channel = channel;
    exchange.window = m_judge.windowFor(handedOver);
    exchange.looks.clear();
    exchange.bytes.clear();
    watch(exchange);
    countSample();
    readReply(exchange);
    const ReplyJudge::Judgement judgement = m_judge.judge(exchange);
    show(judgement.proven);
    markOldReadings();
    return judgement.verdict == Verdict::InStep;
}

// The window is served meanwhile; what comes is left waiting.
void ChannelScan::waitUntil(Moment moment)
{
    while (now() < moment)
        m_pump.sleepUntil(moment.time_since_epoch());
}

void ChannelScan::watch(Exchange &exchange)
{
    for (;;) {
        const Moment before = now();
        const int arrived = m_link.arrivedCount();
        exchange.looks.push_back({before, arrived, now()});
        const std::optional<Moment> next = m_judge.nextLook(exchange.window, exchange.looks);
        if (!next)
            return;
        m_pump.sleepUntil(next->time_since_epoch());
    }
}

// A look counts what the system holds too: what it counted is waited for in
// the queue, until the deadline, and all of it is read.
void ChannelScan::readReply(Exchange &exchange)
{
    const nanoseconds deadline = exchange.window.deadline.time_since_epoch();
    while (m_link.waitingCount() < exchange.looks.back().arrived && m_pump.now() < deadline)
        m_pump.sleepUntil(deadline);
    while (m_link.waitingCount() > 0)
        exchange.bytes.push_back(m_link.readByte());
}

Drained ChannelScan::drain(const Settling &settling)
{
    const Settled settled = settleLine(m_link, m_pump, settling);
    const auto moment = [](const std::optional<nanoseconds> &at) {
        return at ? std::optional(Moment{*at}) : std::nullopt;
    };
    return {moment(settled.firstByteAt), moment(settled.lastByteAt), settled.dropped, settled.quiet};
}

void ChannelScan::show(const std::vector<ProvenReading> &readings)
{
    for (const ProvenReading &reading : readings) {
        m_view.showReading(reading.channel, reading.value);
        m_shownAt[reading.channel] = now();
        m_old[reading.channel] = false;
    }
}

void ChannelScan::markOldReadings()
{
    const Moment at = now();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_shownAt[channel] && !m_old[channel] && at - *m_shownAt[channel] > kReadingOldAfter) {
            m_old[channel] = true;
            m_view.showReadingOld(channel);
        }
    }
}

// Every request counts, whatever its reply, and the request that closes a
// period is counted in it.
void ChannelScan::countSample()
{
    ++m_sampleCount;
    if (now() > m_periodStart + kPeriod) {
        m_periodStart = now();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
}

} // namespace vantrel::monitor
