#include "channel_scan.h"

#include "commands.h"
#include "event_pump.h"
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

// A moment on the pump's clock.
std::chrono::nanoseconds moment(double seconds)
{
    return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// A request's bytes reach the controller, and the first byte of its reply the PC.
const double kRequestAndReplyByte = seconds((command::kAnalogRequestLength + 1) * kByteTime);

} // namespace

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

int arrivedBefore(double moment, std::span<const LineLook> looks)
{
    int arrived = 0;
    for (const LineLook &look : looks)
        if (look.after <= moment)
            arrived = look.arrived;
    return arrived;
}

ChannelScan::ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, int portNumber)
    : m_link(link), m_pump(pump), m_view(view), m_portNumber(portNumber)
{
}

double ChannelScan::now() const
{
    return seconds(m_pump.now());
}

void ChannelScan::run()
{
    forgetLine();
    m_link.open(m_portNumber);
    m_view.makeVisible();
    m_periodStart = now();
    m_sampleCount = 0;
    try {
        for (int channel = 0;; channel = (channel + 1) % kChannelCount) {
            // A channel whose exchange went wrong is asked once more, after the
            // line has settled, so that every row is served through an adapter
            // that holds bytes or a controller that stalls now and then.
            if (!request(channel))
                request(channel);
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

// Run again once the port is back (an adapter plugged in again), the sweep
// is on a new line: nothing learned of the old one holds, nor is any reply
// owed on it still to come. The rows keep the ages of their readings.
void ChannelScan::forgetLine()
{
    m_shortestTurnaround.reset();
    m_slowestReply = 0;
    m_afterQuietLine = true;
    m_lastHeard.reset();
    m_lastBytes.reset();
    m_unexplained.reset();
    m_noReply = false;
    m_lastNoReply.reset();
    m_owed.clear();
    m_ambiguous = false;
    m_earlyPair.reset();
    m_unproven.reset();
}

bool ChannelScan::request(int channel)
{
    if (m_unexplained)
        settle();
    // Where nothing has come for a while (an absent module) a request is
    // taken to owe nothing after the longest wait; a controller that sends
    // may be stalled or behind, and owes until a quiet line says otherwise.
    if (!lately(m_lastBytes))
        std::erase_if(m_owed, [&](double owedSince) { return now() - owedSince > seconds(kReplyWaitAtMost); });
    // A reading of a module not heard from lately is shown only after the
    // line has stayed quiet for as long as a reply may take: until then the
    // turn-around that catches a reply still owed is not known, and an
    // adapter may hold what is owed.
    if (m_unproven && !lately(m_lastHeard)) {
        const Drained drained = drain(seconds(kReplyWaitAtMost), 0.0);
        if (!drained.firstByteAt)
            confirm(*m_unproven);
        else if (m_lastNoReply)  // the reply given up on came after all, and this one's behind it
            learnReplyTime(*drained.firstByteAt - *m_lastNoReply);
        m_unproven.reset();
        m_afterQuietLine = drained.quiet;
    }
    // Anything waiting came after the last reply, which was then not whole.
    if (m_link.dropWaiting())
        m_unproven.reset();
    writeCommand(m_link, command::analogRequest(m_view.portAChosen(), m_view.deviceChosen(), channel));
    // Read before the hand-over, so that no reply can come before the moment it gives.
    const double handedOver = now();
    m_link.sendNow();
    // After a quiet line nothing is owed, so any turn-around is the controller's own.
    const double turnaround =
        m_afterQuietLine ? 0.0 : std::max(0.0, m_shortestTurnaround.value_or(0.0) - seconds(kLookLateBy));
    const double earliestReply = handedOver + kRequestAndReplyByte + turnaround;
    const double deadline = handedOver + replyWait();
    watchReply(deadline, earliestReply);
    countSample();

    const FirstByte first = whenFirstByteCame(earliestReply, m_looks);
    const bool afterQuietLine = std::exchange(m_afterQuietLine, false);
    const auto firstSeen = std::ranges::find_if(m_looks, [](const LineLook &look) { return look.arrived >= 1; });
    const auto wholeSeen = std::ranges::find_if(m_looks, [](const LineLook &look) { return look.arrived >= 2; });
    // What this exchange says of the controller's turn-around.
    const double turnaroundSeen =
        firstSeen == m_looks.end() ? 0.0 : firstSeen->after - handedOver - kRequestAndReplyByte;
    bool whole = first == FirstByte::AfterEarliestReply && wholeSeen != m_looks.end() && wholeSeen->arrived == 2;
    // A look counts what the system holds too; the bytes must be in the queue to be read.
    while (whole && m_link.waitingCount() < 2) {
        whole = now() < deadline;
        if (whole)
            m_pump.sleepUntil(moment(deadline));
    }
    // The reading before is proven whole when nothing at all came after it,
    // or this reply came whole, after its earliest moment: a tail of the
    // reply before, held back or late, would have come first.
    if (m_unproven && (first == FirstByte::None || whole))
        confirm(*m_unproven);
    m_unproven.reset();
    markOldReadings();

    if (!whole) {
        m_link.dropWaiting();  // not this request's reply, whatever came
        // Unless two bytes came after its earliest moment, this request's
        // reply may still be on its way.
        const bool early = first == FirstByte::BeforeEarliestReply;
        unexplained(handedOver, m_looks.back().arrived - arrivedBefore(earliestReply, m_looks) < 2);
        // Sooner than any reply could come, two bytes teach nothing.
        if (early && m_looks.back().arrived == 2 && turnaroundSeen >= 0)
            m_earlyPair = turnaroundSeen;
        return false;
    }
    const std::int32_t low = m_link.readByte();
    const std::int32_t reading = m_link.readByte() * 256 + low;
    // No reading of a 12-bit module: unasked bytes, and the reply may still come.
    if (reading > kFullScale) {
        unexplained(handedOver, true);
        return false;
    }
    // The reply owed to an earlier request, or this one's: it cannot be
    // told, and this one's may still come. The module answers, so the line
    // is watched until the longest wait.
    if (!m_owed.empty()) {
        unexplained(handedOver, true);
        m_ambiguous = true;
        return false;
    }
    m_unproven = Reading{channel, reading, turnaroundSeen, wholeSeen->after - handedOver, afterQuietLine};
    return true;
}

void ChannelScan::unexplained(double handedOver, bool noReply)
{
    m_unexplained = handedOver;
    m_noReply = noReply;
    if (noReply) {
        m_lastNoReply = handedOver;
        m_owed.push_back(handedOver);
        if (m_owed.size() > kRepliesOwedAtMost)
            m_owed.pop_front();
    }
    m_earlyPair.reset();
}

// Drops what comes until the line has been quiet for longer than a reply of
// this controller takes. A module heard from lately may still send the reply
// of a request that got none, or not after its earliest moment: the line is
// watched for it until the longest wait, so that it is dropped here and what
// it shows is learned. One not heard from is asked at the pace of the read
// budgets.
void ChannelScan::settle()
{
    const double handedOver = *std::exchange(m_unexplained, std::nullopt);
    const double quiet = std::max(m_noReply || m_slowestReply == 0 ? seconds(kMonitorQuietAfterNoReply) : 0.0,
                                  kReplyWaitToSpare * m_slowestReply);
    const bool ambiguous = std::exchange(m_ambiguous, false);
    const bool owed = m_noReply && (lately(m_lastBytes) || m_earlyPair || ambiguous);
    // The controller answers in turn, so a reply owed may come as late after
    // the bytes before it as after its own request.
    const double watchFrom = std::max(handedOver, m_lastBytes.value_or(handedOver));
    const Drained drained = drain(quiet, owed ? watchFrom + seconds(kReplyWaitAtMost) : 0.0);
    if (m_earlyPair) {
        // Nothing was owed after the pair that came too soon, so it was this
        // request's reply: the controller, or an adapter that holds bytes
        // for a varying time, can answer that soon.
        if (drained.quiet && !drained.firstByteAt)
            m_shortestTurnaround = std::min(m_shortestTurnaround.value_or(*m_earlyPair), *m_earlyPair);
    } else if (m_noReply && drained.firstByteAt) {
        learnReplyTime(*drained.firstByteAt - handedOver);
    } else if (m_noReply && drained.quiet && !ambiguous) {
        m_slowestReply = 0;  // nothing answers at all
    }
    // Replies that did not come may still come, and would pass for a later
    // request's. A quiet line after a reply that could have been the one
    // owed leaves none owed; bytes while the longest wait was watched pay for
    // the oldest.
    if (ambiguous && !drained.firstByteAt)
        m_owed.clear();
    else if (owed && drained.firstByteAt && !m_owed.empty())
        m_owed.pop_front();  // it came within the longest wait, which was watched to its end
    m_afterQuietLine = drained.quiet;
}

// Looks at the line until two bytes have come after the earliest moment of
// the reply, or the deadline has passed. One look comes at the
// earliest moment of the reply, before it can be there: that look is what
// proves a later byte came after it.
void ChannelScan::watchReply(double deadline, double earliestReply)
{
    m_looks.clear();
    for (;;) {
        const LineLook look = lookAtLine();
        m_looks.push_back(look);
        if (look.arrived > 0)
            m_lastBytes = look.after;
        if (look.arrived - arrivedBefore(earliestReply, m_looks) >= 2 || look.after >= deadline)
            return;
        const double until = look.arrived == 0 && look.before < earliestReply ? earliestReply : deadline;
        m_pump.sleepUntil(moment(until));
    }
}

LineLook ChannelScan::lookAtLine()
{
    const double before = now();
    const int arrived = m_link.arrivedCount();
    return {before, arrived, now()};
}

// Drops what comes until the line has been quiet for `quietSeconds` and
// `lateReplyUntil` has passed; at most for kMonitorQuietSpansAtMost such
// spans after that.
ChannelScan::Drained ChannelScan::drain(double quietSeconds, double lateReplyUntil)
{
    const Settled settled = settleLine(m_link, m_pump,
                                       {.quietFor = moment(quietSeconds),
                                        .watchUntil = moment(lateReplyUntil),
                                        .atMost = kMonitorQuietSpansAtMost * moment(quietSeconds)});
    if (settled.lastByteAt)
        m_lastBytes = seconds(*settled.lastByteAt);
    return {settled.firstByteAt ? std::optional(seconds(*settled.firstByteAt)) : std::nullopt, settled.quiet};
}

// Only a reading proven teaches: its exchange was in step.
void ChannelScan::confirm(const Reading &reading)
{
    m_view.showReading(reading.channel, reading.value);
    m_shownAt[reading.channel] = m_lastHeard = now();
    m_old[reading.channel] = false;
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

bool ChannelScan::lately(const std::optional<double> &moment) const
{
    return moment && now() - *moment < kHeardLatelySeconds;
}

void ChannelScan::markOldReadings()
{
    const double at = now();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_shownAt[channel] && !m_old[channel] && at - *m_shownAt[channel] > kReadingOldAfterSeconds) {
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
    if (now() > m_periodStart + kPeriodSeconds) {
        m_periodStart = now();
        m_view.showSampleCount(m_sampleCount);
        m_sampleCount = 0;
    }
}

} // namespace vantrel::monitor
