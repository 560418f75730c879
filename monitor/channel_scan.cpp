#include "channel_scan.h"

#include "commands.h"
#include "serial_link.h"

#include <algorithm>
#include <utility>

namespace vantrel::monitor {
namespace {

// A slow reply is forgotten by a hundredth at each whole reply after it, so
// that one slow moment of the PC does not stretch the waits for good.
constexpr double kSlowestReplyKept = 0.99;

double seconds(std::chrono::nanoseconds span)
{
    return std::chrono::duration<double>(span).count();
}

std::chrono::nanoseconds span(double seconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// A request's bytes reach the controller, and the first byte of its reply the PC.
const double kRequestAndReplyByte = seconds((command::kAnalogRequestLength + 1) * kByteTime);

} // namespace

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FirstByte whenFirstByteCame(double earliestReply, std::span<const LineLook> looks)
{
    std::optional<double> emptyAt;  // the clock before the latest look that found nothing
    for (const LineLook &look : looks) {
        if (look.arrived == 0) {
            emptyAt = look.before;
            continue;
        }
        if (look.after <= earliestReply)
            return FirstByte::BeforeEarliestReply;
        if (emptyAt && *emptyAt >= earliestReply)
            return FirstByte::AfterEarliestReply;
        return FirstByte::Unproven;
    }
    return FirstByte::None;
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
        // A channel whose exchange went wrong is asked once more, after the
        // line has settled, so that every row is served through an adapter
        // that holds bytes or a controller that stalls now and then.
        if (!request(channel))
            request(channel);
    }
}

bool ChannelScan::request(int channel)
{
    if (m_unexplained) {
        const double quiet = std::max(m_nothingCame || m_slowestReply == 0 ? seconds(kQuietAfterNoReply) : 0.0,
                                      kReplyWaitToSpare * m_slowestReply);
        // A module that answers may still send the reply it missed: it is
        // waited for, so that it is dropped here and its lateness learned.
        // One never heard from is asked at the pace of the read budgets.
        const double lateReplyUntil = m_nothingCame && m_heardFrom ? *m_unexplained + seconds(kReplyWaitAtMost) : 0.0;
        const Drained drained = drain(quiet, lateReplyUntil);
        if (m_nothingCame && drained.firstByteAt) {
            learnReplyTime(*drained.firstByteAt - *m_unexplained);
        } else if (m_nothingCame && drained.quiet) {
            m_slowestReply = 0;  // nothing answers at all: an absent module
            m_heardFrom = false;
        } else if (m_earlyPair && drained.quiet && !drained.firstByteAt) {
            // Nothing was owed after the pair that came too soon, so it was
            // this request's reply: the controller, or an adapter that holds
            // bytes for a varying time, can answer that soon.
            m_shortestTurnaround = std::min(m_shortestTurnaround.value_or(*m_earlyPair), std::max(*m_earlyPair, 0.0));
        }
        m_afterQuietLine = drained.quiet;
        m_unexplained.reset();
    }
    // Anything waiting came after the last reply, which was then not whole.
    if (m_link.dropWaiting())
        m_unproven.reset();
    writeCommand(m_link, command::analogRequest(m_view.portAChosen(), m_view.deviceChosen(), channel));
    // Read before the hand-over, so that no reply can come before the moment it gives.
    const double handedOver = m_clock();
    m_link.sendNow();
    // After a quiet line nothing is owed, so any turn-around is the controller's own.
    const double turnaround =
        m_afterQuietLine ? 0.0 : std::max(0.0, m_shortestTurnaround.value_or(0.0) - seconds(kLookLateBy));
    const double earliestReply = handedOver + kRequestAndReplyByte + turnaround;
    const double deadline = handedOver + replyWait();
    watchReply(deadline, earliestReply);
    m_unproven.reset();  // something came that may have been its tail
    countSample();
    markOldReadings();

    const FirstByte first = whenFirstByteCame(earliestReply, m_looks);
    const bool afterQuietLine = std::exchange(m_afterQuietLine, false);
    const auto firstSeen = std::ranges::find_if(m_looks, [](const LineLook &look) { return look.arrived >= 1; });
    const auto wholeSeen = std::ranges::find_if(m_looks, [](const LineLook &look) { return look.arrived >= 2; });
    bool whole = first == FirstByte::AfterEarliestReply && wholeSeen != m_looks.end() && wholeSeen->arrived == 2;
    // A look counts what the system holds too; the bytes must be in the queue to be read.
    while (whole && m_link.waitingCount() < 2) {
        const double now = m_clock();
        whole = now < deadline;
        if (whole)
            m_link.waitFor(m_pump, span(deadline - now));
    }
    if (!whole) {
        m_link.dropWaiting();  // not this request's reply, whatever came
        m_unexplained = handedOver;
        m_nothingCame = first == FirstByte::None;
        m_earlyPair.reset();
        if (first == FirstByte::BeforeEarliestReply && m_looks.back().arrived == 2)
            m_earlyPair = firstSeen->after - handedOver - kRequestAndReplyByte;
        return false;
    }
    m_heardFrom = true;
    const std::int32_t low = m_link.readByte();
    const std::int32_t reading = m_link.readByte() * 256 + low;
    if (reading <= kFullScale)
        m_unproven = Reading{channel, reading, firstSeen->after - handedOver - kRequestAndReplyByte,
                             wholeSeen->after - handedOver, afterQuietLine};
    return true;
}

// Looks at the line until two bytes are there, the first byte's moment
// cannot be proven, or the deadline has passed. One look comes at the
// earliest moment of the reply, before it can be there: that look is what
// proves a later byte came after it, and that nothing came after the reading
// before, which it shows.
void ChannelScan::watchReply(double deadline, double earliestReply)
{
    m_looks.clear();
    for (;;) {
        const LineLook look = lookAtLine();
        m_looks.push_back(look);
        if (m_unproven && look.arrived == 0 && look.before >= earliestReply) {
            learn(*m_unproven);
            show(*m_unproven);
            m_unproven.reset();
        }
        if (look.arrived >= 2 || look.after >= deadline)
            return;
        if (look.arrived > 0 && whenFirstByteCame(earliestReply, m_looks) == FirstByte::Unproven)
            return;
        const double until = look.arrived == 0 && look.before < earliestReply ? earliestReply : deadline;
        m_link.waitFor(m_pump, span(until - look.after));
    }
}

LineLook ChannelScan::lookAtLine()
{
    const double before = m_clock();
    const int arrived = m_link.arrivedCount();
    return {before, arrived, m_clock()};
}

// Drops what comes until the line has been quiet for `quietSeconds` and
// either something came or `lateReplyUntil` has passed; at most for
// kQuietSpansAtMost such spans after that.
ChannelScan::Drained ChannelScan::drain(double quietSeconds, double lateReplyUntil)
{
    Drained drained{std::nullopt, false};
    const double start = m_clock();
    const double end = std::max(start, lateReplyUntil) + kQuietSpansAtMost * quietSeconds;
    double quietSince = start;
    for (;;) {
        if (m_link.dropWaiting()) {
            quietSince = m_clock();
            drained.firstByteAt = drained.firstByteAt.value_or(quietSince);
        }
        const double now = m_clock();
        drained.quiet = now - quietSince >= quietSeconds;
        if ((drained.quiet && (drained.firstByteAt || now >= lateReplyUntil)) || now >= end)
            return drained;
        const double quietEnds = quietSince + quietSeconds;
        const double until = drained.quiet ? lateReplyUntil : quietEnds;
        m_link.waitFor(m_pump, span(std::min(until, end) - now));
    }
}

// Only a reading shown teaches: its exchange was in step.
void ChannelScan::learn(const Reading &reading)
{
    if (reading.afterQuietLine)
        m_shortestTurnaround = std::min(m_shortestTurnaround.value_or(reading.turnaround), reading.turnaround);
    m_slowestReply *= kSlowestReplyKept;
    learnReplyTime(reading.replyTook);
}

void ChannelScan::learnReplyTime(double took)
{
    m_slowestReply = std::clamp(took, m_slowestReply, seconds(kReplyWaitAtMost) / kReplyWaitToSpare);
}

double ChannelScan::replyWait() const
{
    return std::clamp(kReplyWaitToSpare * m_slowestReply, seconds(kReplyWaitAtLeast), seconds(kReplyWaitAtMost));
}

void ChannelScan::show(const Reading &reading)
{
    m_view.showReading(reading.channel, reading.value);
    m_shownAt[reading.channel] = m_clock();
    m_old[reading.channel] = false;
}

void ChannelScan::markOldReadings()
{
    const double now = m_clock();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_shownAt[channel] && !m_old[channel] && now - *m_shownAt[channel] > kReadingOldAfterSeconds) {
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
    if (m_clock() > m_periodStart + kPeriodSeconds) {
        m_periodStart = m_clock();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
}

} // namespace vantrel::monitor
