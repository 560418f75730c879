#include "line_model.h"

#include "commands.h"

#include <algorithm>

namespace vantrel::sim {
namespace {

// Uniform from 0 to `most`, both included.
std::chrono::microseconds upTo(std::chrono::microseconds most, std::mt19937 &generator)
{
    using Rep = std::chrono::microseconds::rep;
    return std::chrono::microseconds(std::uniform_int_distribution<Rep>(0, most.count())(generator));
}

// What a press of the keypad's "1" sends, with the factory's key codes.
constexpr std::uint8_t kStrayByte = kKeyLegends[0];

// Whether the faults of one programming or one read touch the `nth` of
// them (0: the reply is part of none).
bool touches(const Faults &faults, int nth)
{
    return nth > 0 && (faults.onlyNth == 0 || nth == faults.onlyNth);
}

} // namespace

std::string bytesCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

LineModel::LineModel(LineModelOptions options)
    : m_options(std::move(options)),
      m_board(m_options.board),
      m_garbage(m_options.board.seed),
      m_jitter(m_options.board.seed),
      m_unsolicitedGaps(m_options.board.seed),
      m_holds(m_options.board.seed)
{
}

void LineModel::start(Moment at)
{
    m_start = m_lastArrival = m_lineFreeAt = m_lastHandOver = m_busyUntil = at;
    const Faults &faults = m_options.faults;
    if (!faults.unsolicited.empty())
        m_nextUnsolicited = faults.unsolicitedRandomEvery.count() > 0 ? unsolicitedAfter(at) : at + faults.unsolicitedAt;
}

void LineModel::hand(std::span<const std::uint8_t> bytes, Moment at)
{
    if (!m_online)
        return;
    for (std::uint8_t byte : bytes) {
        // On the line a byte starts when the PC has handed it over and the
        // one before has arrived, and takes one byte time.
        Moment arrives = at;
        if (m_options.pacing) {
            arrives = std::max(at, m_lastArrival) + kByteTime;
            m_lastArrival = arrives;
        }
        m_arrivals.push_back({byte, arrives});
    }
}

void LineModel::press(std::span<const std::uint8_t> bytes, Moment at)
{
    if (m_online)
        m_presses.emplace(at, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void LineModel::send(std::uint8_t byte, Moment ready)
{
    queue(byte, ready, false, 0);
}

void LineModel::hangUp(Moment at, const std::string &why)
{
    note(at, why);
    m_online = false;
    m_arrivals.clear();
    m_receiveQueue.clear();
    m_departures.clear();
    m_presses.clear();
    m_nextUnsolicited.reset();
}

void LineModel::end(Moment at)
{
    if (m_waitedWhileBusy + m_lostWhileBusy > 0)
        noteBusySpan(at);
}

std::optional<LineModel::Moment> LineModel::nextMoment() const
{
    std::optional<Moment> next;
    auto consider = [&](Moment at) {
        if (!next || at < *next)
            next = at;
    };
    if (!m_arrivals.empty())
        consider(m_arrivals.front().at);
    if (resumesAfterBusy())
        consider(m_busyUntil);
    if (!m_departures.empty())
        consider(m_departures.front().handOver);
    if (m_nextUnsolicited)
        consider(*m_nextUnsolicited);
    if (!m_presses.empty())
        consider(m_presses.begin()->first);
    return next;
}

std::span<const Delivered> LineModel::advanceTo(Moment to)
{
    m_delivered.clear();
    while (doNextDue(to)) {
    }
    return m_delivered;
}

std::span<const Delivered> LineModel::advanceToFirstDelivery(Moment to)
{
    m_delivered.clear();
    while (m_delivered.empty() && doNextDue(to)) {
    }
    return m_delivered;
}

// Does the earliest thing that is due by `to`, so that the notes keep the
// order of events; false when nothing is due.
bool LineModel::doNextDue(Moment to)
{
    const std::optional<Moment> next = nextMoment();
    if (!next || *next > to)
        return false;
    // Before an arrival at the same moment, which must not pass the bytes that waited.
    if (resumesAfterBusy() && m_busyUntil == *next) {
        resumeAfterBusy();
    } else if (!m_arrivals.empty() && m_arrivals.front().at == *next) {
        const Arrival arrival = m_arrivals.front();
        m_arrivals.pop_front();
        handleArrival(arrival);
    } else if (m_nextUnsolicited == next) {
        const Moment at = *m_nextUnsolicited;
        note(at, "unsolicited bytes");
        for (std::uint8_t byte : m_options.faults.unsolicited)
            queue(byte, at, false, 0);
        m_nextUnsolicited = unsolicitedAfter(at);
    } else if (!m_presses.empty() && m_presses.begin()->first == *next) {
        pressDue();
    } else {
        sendDue();
    }
    return true;
}

void LineModel::handleArrival(const Arrival &arrival)
{
    // It has taken its time on the line all the same.
    if (++m_fromPc == m_options.faults.losePcByte) {
        note(arrival.at, "the PC's byte " + std::to_string(m_fromPc) + " lost on the line");
        return;
    }
    if (onReceived)
        onReceived(arrival.at, arrival.byte);
    if (m_options.whenBusy == WhenBusy::Overlap || arrival.at >= m_busyUntil) {
        take(arrival.byte, arrival.at);
    } else if (m_options.whenBusy == WhenBusy::Queue && m_receiveQueue.size() < kReceiveQueueBytes) {
        m_receiveQueue.push_back(arrival.byte);
        ++m_waitedWhileBusy;
    } else {
        ++m_lostWhileBusy;
    }
}

// The board handles `byte` at `at`: when it arrived, or when the controller
// got to it after a busy span.
void LineModel::take(std::uint8_t byte, Moment at)
{
    const Answer answer = m_board.receive(byte, std::chrono::duration_cast<std::chrono::microseconds>(at - m_start));
    m_asked.push_back(byte);
    if (!answer.note.empty())
        note(at, answer.note);
    if (answer.parametersStored && onParametersStored)
        onParametersStored(m_board.parameters());
    if (++m_received == m_options.faults.hangUpAfter) {
        hangUp(at, "hung up after " + std::to_string(m_received) + " bytes received");
        return;
    }
    // The board has had every byte all along, so that once the caller stops
    // answering in its place it answers as it would have from the start.
    if (answerInstead && answerInstead(at, byte)) {
        m_asked.clear();
        return;
    }
    if (!answer.bytes.empty()) {
        queueReply(answer, at);
        m_asked.clear();
    }
}

// Whether something waits for the end of the busy span: its note, or bytes
// in the receive queue.
bool LineModel::resumesAfterBusy() const
{
    return !m_receiveQueue.empty() || m_waitedWhileBusy + m_lostWhileBusy > 0;
}

// At the end of a busy span its note comes first, then the bytes that
// waited, one at a time: one that completes a command makes the controller
// busy again, and the rest wait for that reply.
void LineModel::resumeAfterBusy()
{
    if (m_waitedWhileBusy + m_lostWhileBusy > 0) {
        noteBusySpan(m_busyUntil);
        return;
    }
    const std::uint8_t byte = m_receiveQueue.front();
    m_receiveQueue.pop_front();
    take(byte, m_busyUntil);
}

void LineModel::noteBusySpan(Moment at)
{
    if (noting()) {
        std::string text = "busy:";
        if (m_waitedWhileBusy > 0)
            text.append(" ").append(bytesCount(m_waitedWhileBusy)).append(" waited in the receive queue");
        if (m_lostWhileBusy > 0)
            text.append(m_waitedWhileBusy > 0 ? ", " : " ").append(bytesCount(m_lostWhileBusy)).append(" lost");
        if (m_lostWhileBusy > 0 && m_options.whenBusy == WhenBusy::Queue)
            text += ": the receive queue holds " + bytesCount(kReceiveQueueBytes);
        note(at, text);
    }
    m_waitedWhileBusy = 0;
    m_lostWhileBusy = 0;
}

void LineModel::queueReply(const Answer &answer, Moment arrivedAt)
{
    const Faults &faults = m_options.faults;
    if (faults.silent) {
        note(arrivedAt, "silent: no reply");
        return;
    }
    if (answer.linkTest && ++m_linkTests < faults.answerFromLinkTest) {
        note(arrivedAt, "link test " + std::to_string(m_linkTests) + " not answered");
        return;
    }
    PlannedReply &reply = m_reply;
    reply.number = ++m_replies;
    reply.asked = m_asked;
    reply.askedAt = arrivedAt;
    reply.lateBy = {};
    reply.bytes.clear();
    for (std::uint8_t byte : answer.bytes)
        reply.bytes.push_back({byte, false});
    std::chrono::microseconds conversion = m_options.replyLatency;
    if (m_options.latencyJitter.count() > 0) {
        conversion += upTo(m_options.latencyJitter, m_jitter);
        note(arrivedAt, "conversion time " + std::to_string(conversion.count()) + " us");
    }
    const bool lateDue = faults.lateAckStep > 0
                             ? answer.programmingStep == faults.lateAckStep && touches(faults, answer.programming)
                             : reply.number % std::max(faults.lateEvery, 1) == 0;
    if (faults.lateBy.count() > 0 && lateDue) {
        reply.lateBy += faults.lateBy;
        const std::string late = "late by " + std::to_string(faults.lateBy.count()) + " us";
        note(arrivedAt, faults.lateAckStep > 0
                            ? "reply to programming step " + std::to_string(answer.programmingStep) + " " + late
                            : "reply " + late);
    }
    const bool stallDue = faults.stallEvery > 0 ? reply.number % faults.stallEvery == 0
                                                : !m_stalled && arrivedAt - m_start >= faults.stallAt;
    if (faults.stallFor.count() > 0 && stallDue) {
        m_stalled = true;
        reply.lateBy += faults.stallFor;
        note(arrivedAt, "stall of " + std::to_string(faults.stallFor.count()) + " ms");
    }
    std::vector<PlannedReply::Byte> &bytes = reply.bytes;
    // A cut counts the read's own bytes; an unasked byte beyond it is never sent either.
    if (touches(faults, answer.read)) {
        if (faults.cutRead) {
            bytes.resize(static_cast<std::size_t>(*faults.cutRead));
            note(arrivedAt, "the read's reply cut after byte " + std::to_string(*faults.cutRead));
        }
        if (faults.strayInRead && static_cast<std::size_t>(*faults.strayInRead) <= bytes.size()) {
            bytes.insert(bytes.begin() + *faults.strayInRead, {kStrayByte, false});
            note(arrivedAt, "unasked byte " + std::to_string(kStrayByte) + " after byte " +
                                std::to_string(*faults.strayInRead) + " of the read's reply");
        }
        if (faults.shiftRead && static_cast<std::size_t>(*faults.shiftRead) <= bytes.size()) {
            bytes.erase(bytes.begin() + (*faults.shiftRead - 1));
            bytes.push_back({kStrayByte, false});
            note(arrivedAt, "the read's reply lost byte " + std::to_string(*faults.shiftRead) + " and gained a " +
                                std::to_string(kStrayByte) + " at its end");
        }
    }
    if (faults.garbage)
        note(arrivedAt, "garbage instead of the reply");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (faults.garbage)
            bytes[i].value = static_cast<std::uint8_t>(m_garbage());
        const int number = ++m_replyBytes;
        bytes[i].lost = number == faults.dropReplyByte;
        const int sinceDoubled = number - faults.doubleReplyByte;
        if (faults.doubleReplyByte > 0 && sinceDoubled >= 0 &&
            (faults.doubleEvery > 0 ? sinceDoubled % faults.doubleEvery : sinceDoubled) == 0) {
            note(arrivedAt, "reply byte " + std::to_string(number) + " sent twice");
            const PlannedReply::Byte twice = bytes[i];
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(++i), twice);
        }
    }
    if (decideReply)
        decideReply(reply);
    const Moment ready = arrivedAt + answer.workTime + conversion + reply.lateBy;
    for (const PlannedReply::Byte &byte : reply.bytes)
        queue(byte.value, ready, byte.lost, reply.number);
    m_busyUntil = m_lineFreeAt;
}

void LineModel::queue(std::uint8_t byte, Moment ready, bool lost, int reply)
{
    // A byte starts when it is ready and the one before has left, and is
    // complete at the PC one byte time later.
    const Moment due = std::max(ready, m_lineFreeAt) + (m_options.pacing ? kByteTime : Clock::duration{});
    m_lineFreeAt = due;
    Departure departure{byte, due, onAdapterGrid(due), lost, reply, {}};
    const Faults &faults = m_options.faults;
    if (!lost && faults.heldUpTo.count() > 0 && ++m_toPc % std::max(faults.heldEvery, 1) == 0) {
        departure.heldFor = upTo(faults.heldUpTo, m_holds);
        departure.handOver += departure.heldFor;
    }
    // A byte due while one before it is held comes out with it.
    departure.handOver = m_lastHandOver = std::max(departure.handOver, m_lastHandOver);
    m_departures.push_back(departure);
}

// The bytes handed over at the same moment go together, as an adapter passes
// on what it holds: the PC can read them all at once.
void LineModel::sendDue()
{
    const Departure &front = m_departures.front();
    if (front.lost) {
        note(front.due, "reply byte " + std::to_string(m_options.faults.dropReplyByte) + " lost");
        m_departures.pop_front();
        return;
    }
    const Moment at = front.handOver;
    while (!m_departures.empty() && !m_departures.front().lost && m_departures.front().handOver == at) {
        const Departure &departure = m_departures.front();
        if (departure.heldFor.count() > 0)
            note(at, "held by a busy PC for " + std::to_string(departure.heldFor.count()) + " us");
        m_delivered.push_back({departure.byte, at, departure.reply});
        m_departures.pop_front();
    }
}

void LineModel::pressDue()
{
    const auto press = m_presses.begin();
    for (std::uint8_t byte : press->second)
        queue(byte, press->first, false, 0);
    m_presses.erase(press);
}

// When the unsolicited bytes sent at `at` come again; empty for never.
std::optional<LineModel::Moment> LineModel::unsolicitedAfter(Moment at)
{
    const Faults &faults = m_options.faults;
    if (faults.unsolicitedRandomEvery.count() > 0)
        return at + upTo(2 * std::chrono::duration_cast<std::chrono::microseconds>(faults.unsolicitedRandomEvery),
                         m_unsolicitedGaps);
    if (faults.unsolicitedEvery.count() > 0)
        return at + faults.unsolicitedEvery;
    return std::nullopt;
}

// The first tick of the adapter's timer at or after the byte's arrival.
LineModel::Moment LineModel::onAdapterGrid(Moment due) const
{
    const Clock::duration every = m_options.deliverEvery;
    if (every <= Clock::duration::zero())
        return due;
    return m_start + (due - m_start + every - Clock::duration(1)) / every * every;
}

void LineModel::note(Moment at, const std::string &text)
{
    if (noting())
        onNote(at, text);
}

} // namespace vantrel::sim
