#include "reply_judge.h"

#include "replies.h"

#include <algorithm>

namespace vantrel::monitor {
namespace {

// A request's bytes reach the controller, and the first byte of its reply the PC.
constexpr nanoseconds kRequestAndReplyByte = (command::kAnalogRequestLength + 1) * kByteTime;

// Waits are stretched to what replies have been seen to take, by a quarter.
constexpr nanoseconds withSpare(nanoseconds took)
{
    return took * 5 / 4;
}

// The first look that had counted `bytes` bytes after `earliest`.
const LineLook *firstWith(int bytes, Moment earliest, std::span<const LineLook> looks)
{
    const int before = arrivedBefore(earliest, looks);
    for (const LineLook &look : looks)
        if (look.arrived - before >= bytes)
            return &look;
    return nullptr;
}

// Whether a look proves that a reply's second byte came too long after its first.
bool bytesTooFarApart(const ReplyWindow &window, std::span<const LineLook> looks)
{
    const int before = arrivedBefore(window.earliest, looks);
    const LineLook *first = firstWith(1, window.earliest, looks);
    if (!first)
        return false;
    for (const LineLook &look : looks)
        if (look.arrived - before == 1 && look.before - first->after >= window.bytesApartAtMost)
            return true;
    return false;
}

} // namespace

FirstByte whenFirstByteCame(Moment earliestReply, std::span<const LineLook> looks)
{
    std::optional<Moment> emptyAt;  // the clock before the latest look that found nothing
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

int arrivedBefore(Moment moment, std::span<const LineLook> looks)
{
    int arrived = 0;
    for (const LineLook &look : looks)
        if (look.after <= moment)
            arrived = look.arrived;
    return arrived;
}

void ShortestTurnaround::learn(nanoseconds seen)
{
    m_shortest = std::min(m_shortest.value_or(seen), seen);
}

nanoseconds ShortestTurnaround::sure() const
{
    return std::max(nanoseconds{0}, m_shortest.value_or(nanoseconds{0}) - kLookLateBy);
}

void ReplyTime::learn(nanoseconds took)
{
    if (took > kReplyWaitAtMost)
        return;
    m_slowest = std::clamp(took, m_slowest, nanoseconds{kReplyWaitAtMost} * 4 / 5);
}

void ReplyTime::forgetSome()
{
    m_slowest = m_slowest * 99 / 100;
}

nanoseconds ReplyTime::wait() const
{
    return std::clamp(withSpare(m_slowest), kReplyWaitAtLeast, nanoseconds{kReplyWaitAtMost});
}

nanoseconds ReplyTime::quietAfter(bool noReply) const
{
    const nanoseconds atLeast = noReply || m_slowest == nanoseconds{0} ? kMonitorQuietAfterNoReply : nanoseconds{0};
    return std::max(atLeast, withSpare(m_slowest));
}

void Holding::learn(nanoseconds took)
{
    m_fastest = std::min(m_fastest.value_or(took), took);
    m_slowest = std::max(m_slowest * 99 / 100, took);
}

nanoseconds Holding::spread() const
{
    return m_fastest ? std::max(nanoseconds{0}, m_slowest - *m_fastest) : nanoseconds{0};
}

void OwedReplies::owe(Moment handedOver)
{
    m_handedOver.push_back(handedOver);
    if (m_handedOver.size() > kRepliesOwedAtMost)
        m_handedOver.pop_front();
}

void OwedReplies::lapse(Moment now)
{
    std::erase_if(m_handedOver, [&](Moment handedOver) { return now - handedOver > kReplyWaitAtMost; });
}

void OwedReplies::payOldest()
{
    if (any())
        m_handedOver.pop_front();
}

std::optional<Settling> ReplyJudge::settlingBeforeRequest(Moment now)
{
    if (m_unexplained && m_settling == Settlement::None) {
        // A module heard from lately may still send the reply of a request
        // that got none, or not after its earliest moment: the line is
        // watched for it until the longest wait, so that it is dropped here
        // and what it shows is learned. The controller answers in turn, so
        // a reply owed may come as late after the bytes before it as after
        // its own request.
        Unexplained &u = *m_unexplained;
        u.watchedForOwed = u.noReply && (m_bytes.at(now) || u.earlyPair || u.ambiguous);
        const Moment watchFrom = std::max(u.handedOver, m_bytes.last().value_or(u.handedOver));
        const nanoseconds quiet = m_replyTime.quietAfter(u.noReply);
        m_settling = Settlement::Unexplained;
        // A controller heard from lately that has answered neither a request
        // nor the same one asked again has stopped, busy or stalled, and
        // answers in turn: a request now would only queue behind, and its
        // reply come late in turn. It is waited for while it may still answer.
        if (waitsOutAStall(now))
            return Settling{.quietFor = quiet,
                            .watchUntil = *m_bytes.last() + kHeardLately,
                            .untilBytesCome = true,
                            .atMost = kMonitorQuietSpansAtMost * quiet};
        return Settling{.quietFor = quiet,
                        .watchUntil = u.watchedForOwed ? watchFrom + kReplyWaitAtMost : Moment{},
                        .atMost = kMonitorQuietSpansAtMost * quiet};
    }
    if (m_settling != Settlement::None)
        return std::nullopt;
    // Where nothing has come for a while (an absent module) a request is
    // taken to owe nothing after the longest wait; a controller that sends
    // may be stalled or behind, and owes until a quiet line says otherwise.
    if (!m_bytes.at(now))
        m_owed.lapse(now);
    // A reading of a module not heard from lately is shown only after the
    // line has stayed quiet for as long as a reply may take: until then the
    // turn-around that catches a reply still owed is not known, and an
    // adapter may hold what is owed. A line that has given a round of
    // replies in step has shown how long it holds them; on one that has not,
    // that is the longest wait.
    if (!m_waiting.empty() && !m_heard.at(now)) {
        const nanoseconds quiet = m_inStepCount >= kChannelCount ? m_inStepReplies.wait() : nanoseconds{kReplyWaitAtMost};
        m_settling = Settlement::ProvingQuiet;
        return Settling{.quietFor = quiet, .atMost = kMonitorQuietSpansAtMost * quiet};
    }
    return std::nullopt;
}

std::vector<ProvenReading> ReplyJudge::settled(const Drained &drained, Moment now)
{
    if (drained.lastByteAt)
        m_bytes.seen(*drained.lastByteAt);
    // Nothing came after the readings waiting: the line proved them.
    std::vector<ProvenReading> proven;
    if (!drained.firstByteAt)
        proven = showAll(now);
    else
        m_waiting.clear();
    if (m_settling == Settlement::Unexplained) {
        learnFromSettling(*m_unexplained, drained);
        m_unexplained.reset();
    } else if (drained.bytes >= 2 && m_lastNoReply) {
        // The reply given up on came after all, and the reading waiting was behind it.
        m_replyTime.learn(*drained.firstByteAt - *m_lastNoReply);
    }
    m_settling = Settlement::None;
    if (drained.firstByteAt)
        m_silentInARow = 0;
    m_afterQuietLine = drained.quiet;
    m_inStep = m_inStep && !drained.firstByteAt;
    return proven;
}

void ReplyJudge::learnFromSettling(const Unexplained &u, const Drained &drained)
{
    if (u.earlyPair) {
        // Nothing was owed after the pair that came too soon, so it was this
        // request's reply: the controller, or an adapter that holds bytes
        // for a varying time, can answer that soon.
        if (drained.quiet && !drained.firstByteAt)
            m_turnaround.learn(*u.earlyPair);
    } else if (u.noReply && drained.bytes >= 2) {
        // A lone byte is no late reply: a key pressed on the keypad, most likely.
        m_replyTime.learn(*drained.firstByteAt - u.handedOver);
    } else if (u.noReply && drained.quiet && !u.ambiguous) {
        m_replyTime.forget();  // nothing answers at all
    }
    // Replies that did not come may still come, and would pass for a later
    // request's. A line with no reply on it after a reply that could have
    // been the one owed leaves none owed; a reply while the longest wait was
    // watched pays for the oldest. A lone byte is no reply.
    if (u.ambiguous && drained.bytes < 2)
        m_owed.clear();
    else if (u.watchedForOwed && drained.bytes >= 2)
        m_owed.payOldest();  // it came within the longest wait, which was watched to its end
}

void ReplyJudge::waitingAtRequest()
{
    // The last reply was then not whole, nor is the line in step.
    m_waiting.clear();
    m_inStep = false;
}

std::optional<Moment> ReplyJudge::requestNotBefore() const
{
    if (!m_inStep || m_holding.spread() == nanoseconds{0})
        return std::nullopt;
    return m_inStepReplyEnd + kByteTime + m_holding.spread() - kRequestAndReplyByte;
}

ReplyWindow ReplyJudge::windowFor(Moment handedOver) const
{
    // After a quiet line nothing is owed, nor after an exchange in step with
    // none owed: any turn-around is then the controller's own. Otherwise a
    // reply the controller queued for an earlier request must not pass for
    // this one's, and it comes sooner than this one's could.
    const bool inStep = m_afterQuietLine || (m_inStep && !m_owed.any());
    return {.handedOver = handedOver,
            .earliest = handedOver + kRequestAndReplyByte + (inStep ? nanoseconds{0} : m_turnaround.sure()),
            .deadline = handedOver + m_replyTime.wait(),
            .bytesApartAtMost = kReplyBytesApartAtMost + m_holding.spread()};
}

// Until two bytes have come after the earliest moment of the reply, or the
// deadline has passed. One look comes at the earliest moment, before the
// reply can be there: that look is what proves a later byte came after it.
// Once the first byte is there, the second is looked for as long after it as
// a reply's can come.
std::optional<Moment> ReplyJudge::nextLook(const ReplyWindow &window, std::span<const LineLook> looks) const
{
    const LineLook &last = looks.back();
    const int afterEarliest = last.arrived - arrivedBefore(window.earliest, looks);
    if (afterEarliest >= 2 || last.after >= window.deadline)
        return std::nullopt;
    if (last.arrived == 0 && last.before < window.earliest)
        return window.earliest;
    if (afterEarliest == 1) {
        const Moment secondByLatest = firstWith(1, window.earliest, looks)->after + window.bytesApartAtMost;
        if (last.before >= secondByLatest)
            return std::nullopt;  // too far apart for a reply's
        return std::min(window.deadline, secondByLatest);
    }
    return window.deadline;
}

ReplyJudge::Classified ReplyJudge::classify(const Exchange &exchange, FirstByte first) const
{
    const std::span<const LineLook> looks = exchange.looks;
    const Moment handedOver = exchange.window.handedOver;
    const LineLook *wholeSeen = firstWith(2, exchange.window.earliest, looks);
    const bool whole = first == FirstByte::AfterEarliestReply && wholeSeen && wholeSeen->arrived == 2 &&
                       exchange.bytes.size() == 2 && !bytesTooFarApart(exchange.window, looks);
    if (!whole) {
        switch (first) {
        case FirstByte::None:
            return {Verdict::NoReply, false, {}};
        case FirstByte::BeforeEarliestReply:
            return {Verdict::Early, false, {}};
        case FirstByte::Unproven:
            return {Verdict::Ambiguous, false, {}};
        case FirstByte::AfterEarliestReply:
            return {Verdict::NotWhole, false, {}};
        }
    }
    const std::optional<int> value = readingOf(exchange.bytes[0], exchange.bytes[1]);
    // No reading of a 12-bit module: unasked bytes, and the reply may still come.
    if (!value)
        return {Verdict::OutOfRange, true, {}};
    // The reply owed to an earlier request, or this one's: it cannot be told.
    if (m_owed.any())
        return {Verdict::Ambiguous, true, {}};
    const LineLook *firstSeen = firstWith(1, exchange.window.earliest, looks);
    return {Verdict::InStep, true,
            Reading{.reading = {exchange.channel, *value, exchange.module},
                    .turnaround = firstSeen->after - handedOver - kRequestAndReplyByte,
                    .took = wholeSeen->after - handedOver,
                    .afterQuietLine = m_afterQuietLine}};
}

ReplyJudge::Judgement ReplyJudge::judge(const Exchange &exchange)
{
    const std::span<const LineLook> looks = exchange.looks;
    const Moment at = looks.back().after;
    for (const LineLook &look : looks)
        if (look.arrived > 0)
            m_bytes.seen(look.after);
    const FirstByte first = whenFirstByteCame(exchange.window.earliest, looks);
    const Classified classified = classify(exchange, first);

    // A reading waiting is shown once the reply after it came whole after its
    // earliest moment and the line then proved that reply ended there too, or
    // nothing at all came after it: a byte held back by the line, one too
    // many, would have come first. A byte before the earliest moment, or one
    // that no look tells, ends every proof under way.
    std::vector<ProvenReading> proven;
    if (first == FirstByte::None) {
        proven = showAll(at);
    } else if (first != FirstByte::AfterEarliestReply) {
        m_waiting.clear();
    } else {
        if (!m_waiting.empty() && m_waiting.front().followed) {
            proven.push_back(show(m_waiting.front(), at));
            m_waiting.pop_front();
        }
        if (classified.wholePair && !m_waiting.empty())
            m_waiting.front().followed = true;
        else
            m_waiting.clear();
    }

    m_afterQuietLine = false;
    if (exchange.module != m_silentModule)
        m_silentInARow = 0;
    m_silentModule = exchange.module;
    m_silentInARow = first == FirstByte::None ? m_silentInARow + 1 : 0;
    m_inStep = classified.verdict == Verdict::InStep;
    if (m_inStep) {
        m_inStepReplyEnd = exchange.window.handedOver + classified.reading->took;
        m_waiting.push_back(*classified.reading);
        ++m_inStepCount;
        m_inStepReplies.learn(classified.reading->took);
    } else {
        unexplained(exchange, classified);
    }
    return {classified.verdict, proven};
}

void ReplyJudge::unexplained(const Exchange &exchange, const Classified &classified)
{
    const Verdict verdict = classified.verdict;
    const std::span<const LineLook> looks = exchange.looks;
    const Moment handedOver = exchange.window.handedOver;
    const int afterEarliest = looks.back().arrived - arrivedBefore(exchange.window.earliest, looks);
    // Unless a reply came whole, this request's may still be on its way.
    const bool owedReply = verdict == Verdict::Ambiguous && classified.wholePair;
    const bool noReply = verdict == Verdict::OutOfRange || owedReply || afterEarliest < 2;
    Unexplained u{.handedOver = handedOver, .noReply = noReply, .ambiguous = owedReply};
    // A reply that may be the one owed leaves as many owed as before: the
    // oldest came, or this request's own did.
    if (noReply && !owedReply) {
        m_lastNoReply = handedOver;
        m_owed.owe(handedOver);
    }
    // Sooner than any reply could come, two bytes teach nothing now; a quiet
    // line after them says they were this request's reply.
    const auto firstSeen = std::ranges::find_if(looks, [](const LineLook &look) { return look.arrived > 0; });
    if (verdict == Verdict::Early && looks.back().arrived == 2 && firstSeen != looks.end()) {
        const nanoseconds turnaround = firstSeen->after - handedOver - kRequestAndReplyByte;
        if (turnaround >= nanoseconds{0})
            u.earlyPair = turnaround;
    }
    m_unexplained = u;
}

ProvenReading ReplyJudge::show(const Reading &reading, Moment at)
{
    // Only a reading proven teaches: its exchange was in step.
    m_heard.seen(at);
    m_heardFrom[reading.reading.module].seen(at);
    if (reading.afterQuietLine)
        m_turnaround.learn(reading.turnaround);
    m_replyTime.forgetSome();
    m_replyTime.learn(reading.took);
    m_holding.learn(reading.took);
    return reading.reading;
}

std::vector<ProvenReading> ReplyJudge::showAll(Moment at)
{
    std::vector<ProvenReading> proven;
    for (const Reading &reading : m_waiting)
        proven.push_back(show(reading, at));
    m_waiting.clear();
    return proven;
}

} // namespace vantrel::monitor
