#include "channel_scan.h"

#include "event_pump.h"
#include "serial_link.h"

#include <algorithm>
#include <utility>

namespace vantrel::monitor {

ChannelScan::ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, int portNumber)
    : m_link(link), m_pump(pump), m_view(view), m_portNumber(portNumber)
{
}

void ChannelScan::start()
{
    // Run again once the port is back (an adapter plugged in again), the
    // sweep is on a new line: nothing learned of the old one holds. The rows
    // keep the ages of their readings.
    m_judge.forgetLine();
    m_link.open(m_portNumber);
    m_view.makeVisible();
    m_periodStart = m_pump.now();
    m_sampleCount = 0;
}

void ChannelScan::run()
{
    start();
    try {
        // Channel by channel, each module swept in turn on it. The window's
        // choice is read as each request is written: a change takes effect
        // with the next one.
        for (std::size_t step = 0;; ++step) {
            const auto address = [&] {
                m_swept = m_view.modulesChosen();
                return ChannelAddress{m_swept[step % m_swept.size()],
                                      static_cast<int>(step / m_swept.size() % kChannelCount)};
            };
            // A channel whose exchange went wrong is asked once more, after the
            // line has settled, so that every row is served through an adapter
            // that holds bytes or a controller that stalls now and then; and
            // again after a stall, lest the same rows always meet it.
            for (int tries = 1; request(address) != Verdict::InStep; ++tries) {
                if (m_judge.waitsOutAStall(m_pump.now()))
                    tries = 0;  // its turn starts again once the stall is over
                else if (tries == 2)
                    break;
            }
        }
    } catch (const SerialLinkError &) {
        // Nothing is read while the port is down, which may last: no row
        // stands for the board's reading any more.
        for (auto &[where, shown] : m_shown) {
            if (!std::exchange(shown.old, true))
                m_view.showModuleReadingOld(where);
        }
        m_view.showSampleCount(0);
        throw;
    }
}

std::vector<Module> ChannelScan::modulesAnswering(std::span<const Module> modules)
{
    start();
    m_swept.assign(modules.begin(), modules.end());
    std::vector<Module> answering;
    // Channel 0 of each, as a sweep asks an absent module's channel: once, and
    // once more when that went wrong. Any reply at all is the module's
    // answer, in step or not (a busy PC may look late at a whole one).
    for (const Module &module : modules) {
        bool answered = false;
        for (int tries = 1; tries <= 2; ++tries) {
            const Verdict verdict = request([&] { return ChannelAddress{module, 0}; });
            answered = answered || verdict != Verdict::NoReply;
            if (verdict == Verdict::InStep)
                break;
        }
        if (answered)
            answering.push_back(module);
    }
    // A reading is proven only by the exchanges after it: each that answered
    // and has shown none yet is asked again, a few times at most.
    for (int round = 0; round < 3; ++round) {
        for (const Module &module : answering) {
            if (!m_shown.contains({module, 0}))
                request([&] { return ChannelAddress{module, 0}; });
        }
    }
    return answering;
}

Verdict ChannelScan::request(const std::function<ChannelAddress()> &address)
{
    while (const std::optional<Settling> settling = m_judge.settlingBeforeRequest(m_pump.now()))
        show(m_judge.settled(drain(*settling), m_pump.now()));
    if (const std::optional<Moment> notBefore = m_judge.requestNotBefore())
        waitUntil(*notBefore);
    if (m_link.dropWaiting() > 0)
        m_judge.waitingAtRequest();
    const ChannelAddress where = address();
    writeCommand(m_link, command::analogRequest(where.module.onPortA(), where.module.address, where.channel));
    // Read before the hand-over, so that no reply can come before the moment it gives.
    const Moment handedOver = m_pump.now();
    m_link.sendNow();
    // One exchange's record, its room kept from request to request.
    Exchange &exchange = m_exchange;
    exchange.channel = where.channel;
    exchange.module = where.module;
    exchange.window = m_judge.windowFor(handedOver);
    exchange.looks.clear();
    exchange.bytes.clear();
    watch(exchange);
    countSample();
    readReply(exchange);
    const ReplyJudge::Judgement judgement = m_judge.judge(exchange);
    show(judgement.proven);
    markOldReadings();
    return judgement.verdict;
}

// The window is served meanwhile; what comes is left waiting.
void ChannelScan::waitUntil(Moment moment)
{
    while (m_pump.now() < moment)
        m_pump.sleepUntil(moment);
}

void ChannelScan::watch(Exchange &exchange)
{
    for (;;) {
        const Moment before = m_pump.now();
        const int arrived = m_link.arrivedCount();
        exchange.looks.push_back({before, arrived, m_pump.now()});
        const std::optional<Moment> next = m_judge.nextLook(exchange.window, exchange.looks);
        if (!next)
            return;
        m_pump.sleepUntil(*next);
    }
}

// A look counts what the system holds too: what it counted is waited for in
// the queue, until the deadline, and all of it is read.
void ChannelScan::readReply(Exchange &exchange)
{
    const Moment deadline = exchange.window.deadline;
    while (m_link.waitingCount() < exchange.looks.back().arrived && m_pump.now() < deadline)
        m_pump.sleepUntil(deadline);
    while (m_link.waitingCount() > 0)
        exchange.bytes.push_back(m_link.readByte());
}

Drained ChannelScan::drain(const Settling &settling)
{
    const Settled settled = settleLine(m_link, m_pump, settling);
    return {settled.firstByteAt, settled.lastByteAt, settled.dropped, settled.quiet};
}

// Each with the module it was asked of: the view may have chosen another
// since, and must not show it as that one's.
void ChannelScan::show(const std::vector<ProvenReading> &readings)
{
    for (const ProvenReading &reading : readings) {
        if (!swept(reading.module))
            continue;  // the window chose another since: no row of its is this one's
        const ChannelAddress where{reading.module, reading.channel};
        m_view.showModuleReading(where, reading.value);
        m_shown[where] = {m_pump.now()};
    }
}

bool ChannelScan::swept(const Module &module) const
{
    return std::ranges::find(m_swept, module) != m_swept.end();
}

// Only the rows of the modules swept: those of a module no longer chosen are
// drawn as never read, and their row may show another module's reading now.
void ChannelScan::markOldReadings()
{
    std::erase_if(m_shown, [&](const auto &row) { return !swept(row.first.module); });
    const Moment at = m_pump.now();
    for (auto &[where, shown] : m_shown) {
        if (!shown.old && at - shown.at > kReadingOldAfter) {
            shown.old = true;
            m_view.showModuleReadingOld(where);
        }
    }
}

// Every request counts, whatever its reply, and the request that closes a
// period is counted in it.
void ChannelScan::countSample()
{
    ++m_sampleCount;
    if (m_pump.now() > m_periodStart + kPeriod) {
        m_periodStart = m_pump.now();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
}

} // namespace vantrel::monitor
