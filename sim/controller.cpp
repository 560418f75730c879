#include "controller.h"

#include "line_settings.h"
#include "throw_errno.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::sim {
namespace {

// Bytes read from the pseudo-terminal and not yet arrived. A line takes no
// more than its pace, so beyond this the PC's writes are left waiting in the
// pseudo-terminal, as they would wait in a full send buffer.
constexpr std::size_t kArrivalBacklog = 4096;

timespec toTimespec(std::chrono::steady_clock::time_point at)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

// Uniform from 0 to `most`, both included.
std::chrono::microseconds upTo(std::chrono::microseconds most, std::mt19937 &generator)
{
    using Rep = std::chrono::microseconds::rep;
    return std::chrono::microseconds(std::uniform_int_distribution<Rep>(0, most.count())(generator));
}

std::string bytesCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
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

Controller::Controller(ControllerOptions options)
    : m_options(std::move(options)),
      m_board(m_options.board),
      m_garbage(m_options.board.seed),
      m_jitter(m_options.board.seed),
      m_unsolicitedGaps(m_options.board.seed)
{
}

Controller::~Controller()
{
    stop();
}

void Controller::start(const std::string &linkPath)
{
    if (m_pty)
        throw std::logic_error("the simulated controller has been started already");
    if (!m_options.replayPath.empty())
        m_replay.emplace(readTranscript(m_options.replayPath));
    m_pty = std::make_unique<PseudoTerminal>();
    // The thread must never block in a write: it also has to see stop().
    if (fcntl(m_pty->masterFd(), F_SETFL, fcntl(m_pty->masterFd(), F_GETFL) | O_NONBLOCK) != 0)
        throwErrno("fcntl");
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throwErrno("eventfd");
    // steady_clock is CLOCK_MONOTONIC, so its time points arm the timer as they are.
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_timer < 0)
        throwErrno("timerfd_create");
    if (!m_options.transcriptPath.empty())
        m_transcript = TranscriptWriter(m_options.transcriptPath);
    m_pty->linkAt(linkPath);

    m_start = m_lastArrival = m_lineFreeAt = Clock::now();
    const Faults &faults = m_options.faults;
    if (!faults.unsolicited.empty())
        m_nextUnsolicited =
            faults.unsolicitedRandomEvery.count() > 0 ? unsolicitedAfter(m_start) : m_start + faults.unsolicitedAt;
    m_online = true;
    note(m_start, "serving " + linkPath + " (" + m_pty->terminalPath() + ")");
    if (m_options.deliverEvery.count() > 0)
        note(m_start, "bytes to the PC handed over every " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.deliverEvery).count()) +
                          " ms");
    if (m_replay) {
        note(m_start, "replaying " + m_options.replayPath + ": " + bytesCount(m_replay->bytesFromPc()) +
                          " from the PC, " + bytesCount(m_replay->bytesToPc()) + " to it");
        for (const ScriptedByte &scripted : m_replay->opening())
            queueFromLog(scripted, m_start);
    }
    m_thread = std::thread([this] { serve(); });
}

void Controller::stop()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
        // A busy span that has not ended by now is told here.
        if (m_waitedWhileBusy + m_lostWhileBusy > 0)
            noteBusySpan(Clock::now());
        note(Clock::now(), "stopped");
    }
    for (int *fd : {&m_wake, &m_timer}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_pty.reset();
}

const std::string &Controller::terminalPath() const
{
    static const std::string kNone;
    return m_pty ? m_pty->terminalPath() : kNone;
}

Parameters Controller::storedParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_board.parameters();
}

void Controller::serve()
{
    do {
        while (doNextDue(Clock::now())) {
        }
    } while (waitForWork());
}

std::optional<std::chrono::steady_clock::time_point> Controller::nextMoment() const
{
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    if (!m_arrivals.empty())
        consider(m_arrivals.front().at);
    if (resumesAfterBusy())
        consider(m_busyUntil);
    if (!m_departures.empty() && !m_blocked)
        consider(handOverAt(m_departures.front().due));
    if (m_nextUnsolicited)
        consider(*m_nextUnsolicited);
    return next;
}

// Does the earliest thing that is due by `now`, so that the transcript keeps
// the order of events; false when nothing is due.
bool Controller::doNextDue(Clock::time_point now)
{
    const std::optional<Clock::time_point> next = nextMoment();
    if (!next || *next > now)
        return false;
    // Before an arrival at the same moment, which must not pass the bytes that waited.
    if (resumesAfterBusy() && m_busyUntil == *next) {
        resumeAfterBusy();
    } else if (!m_arrivals.empty() && m_arrivals.front().at == *next) {
        const Arrival arrival = m_arrivals.front();
        m_arrivals.pop_front();
        handleArrival(arrival);
    } else if (m_nextUnsolicited == next) {
        sendUnsolicited();
    } else {
        sendDueBytes();
    }
    return true;
}

// Sleeps until the next moment, a byte from the PC, room for a byte to the PC
// or stop(); false on stop().
bool Controller::waitForWork()
{
    itimerspec alarm{};
    if (const std::optional<Clock::time_point> next = nextMoment())
        alarm.it_value = toTimespec(*next);
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &alarm, nullptr);

    short lineEvents = 0;
    if (m_arrivals.size() < kArrivalBacklog)
        lineEvents |= POLLIN;
    if (m_blocked)
        lineEvents |= POLLOUT;
    pollfd watched[] = {{m_wake, POLLIN, 0}, {m_timer, POLLIN, 0}, {m_online ? m_pty->masterFd() : -1, lineEvents, 0}};
    if (::poll(watched, std::size(watched), -1) < 0)
        return errno == EINTR;
    if (watched[0].revents)
        return false;
    if (watched[1].revents) {
        std::uint64_t expirations = 0;
        (void)!::read(m_timer, &expirations, sizeof expirations);
    }
    const short line = watched[2].revents;
    if (line & POLLOUT)
        m_blocked = false;
    if (line & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
        receiveFromPty(Clock::now());
    return true;
}

void Controller::receiveFromPty(Clock::time_point now)
{
    std::uint8_t buffer[256];
    const ssize_t got = ::read(m_pty->masterFd(), buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        hangUp(now, std::string("the line failed: ") + (got < 0 ? std::strerror(errno) : "end of input"));
        return;
    }
    checkLineSettings(now);
    for (ssize_t i = 0; i < got; ++i) {
        // On the line a byte starts when the PC has written it and the one
        // before has arrived, and takes one byte time.
        Clock::time_point at = now;
        if (m_options.pacing) {
            at = std::max(now, m_lastArrival) + kByteTime;
            m_lastArrival = at;
        }
        m_arrivals.push_back({buffer[i], at});
    }
}

// The PC sets its port up when it opens it, before its first byte; a look
// at every read also sees a later change.
void Controller::checkLineSettings(Clock::time_point now)
{
    termios settings{};
    // On Linux the master end gives the terminal end's settings.
    if (tcgetattr(m_pty->masterFd(), &settings) != 0)
        return;
    std::string report = lineSettingsReport(settings);
    if (report == m_lineSettingsReport)
        return;
    m_lineSettingsReport = report;
    note(now, report);
    if (m_options.onLineSettings)
        m_options.onLineSettings(report);
}

void Controller::handleArrival(const Arrival &arrival)
{
    // It has taken its time on the line all the same.
    if (++m_fromPc == m_options.faults.losePcByte) {
        note(arrival.at, "the PC's byte " + std::to_string(m_fromPc) + " lost on the line");
        return;
    }
    logByte(TranscriptEntry::Kind::Rx, arrival.at, arrival.byte);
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
void Controller::take(std::uint8_t byte, Clock::time_point at)
{
    Answer answer;
    Parameters stored;
    {
        std::lock_guard lock(m_mutex);
        answer = m_board.receive(byte, sinceStart(at));
        stored = m_board.parameters();
    }
    if (!answer.note.empty())
        note(at, answer.note);
    if (answer.parametersStored && m_options.onParametersStored)
        m_options.onParametersStored(stored);
    if (++m_received == m_options.faults.hangUpAfter) {
        hangUp(at, "hung up after " + std::to_string(m_received) + " bytes received");
        return;
    }
    // The board has had every byte all along, so that once the PC leaves the
    // log it answers as it would have from the start.
    if (m_replay) {
        const Replayed replayed = m_replay->receive(byte);
        if (!replayed.departure.empty()) {
            note(at, replayed.departure);
            if (m_options.onLeavingReplay)
                m_options.onLeavingReplay(replayed.departure);
        }
        if (replayed.fromLog) {
            for (const ScriptedByte &scripted : replayed.bytes)
                queueFromLog(scripted, at);
            return;
        }
    }
    if (!answer.bytes.empty())
        queueReply(answer, at);
}

// Whether something waits for the end of the busy span: its note, or bytes
// in the receive queue.
bool Controller::resumesAfterBusy() const
{
    return !m_receiveQueue.empty() || m_waitedWhileBusy + m_lostWhileBusy > 0;
}

// At the end of a busy span its note comes first, then the bytes that
// waited, one at a time: one that completes a command makes the controller
// busy again, and the rest wait for that reply.
void Controller::resumeAfterBusy()
{
    if (m_waitedWhileBusy + m_lostWhileBusy > 0) {
        noteBusySpan(m_busyUntil);
        return;
    }
    const std::uint8_t byte = m_receiveQueue.front();
    m_receiveQueue.pop_front();
    take(byte, m_busyUntil);
}

void Controller::noteBusySpan(Clock::time_point at)
{
    std::string text = "busy:";
    if (m_waitedWhileBusy > 0)
        text.append(" ").append(bytesCount(m_waitedWhileBusy)).append(" waited in the receive queue");
    if (m_lostWhileBusy > 0)
        text.append(m_waitedWhileBusy > 0 ? ", " : " ").append(bytesCount(m_lostWhileBusy)).append(" lost");
    if (m_lostWhileBusy > 0 && m_options.whenBusy == WhenBusy::Queue)
        text += ": the receive queue holds " + bytesCount(kReceiveQueueBytes);
    note(at, text);
    m_waitedWhileBusy = 0;
    m_lostWhileBusy = 0;
}

void Controller::queueReply(const Answer &answer, Clock::time_point arrivedAt)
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
    const int reply = ++m_replies;
    std::chrono::microseconds conversion = m_options.replyLatency;
    if (m_options.latencyJitter.count() > 0) {
        conversion += upTo(m_options.latencyJitter, m_jitter);
        note(arrivedAt, "conversion time " + std::to_string(conversion.count()) + " us");
    }
    Clock::time_point ready = arrivedAt + answer.workTime + conversion;
    const bool lateDue = faults.lateAckStep > 0
                             ? answer.programmingStep == faults.lateAckStep && touches(faults, answer.programming)
                             : reply % std::max(faults.lateEvery, 1) == 0;
    if (faults.lateBy.count() > 0 && lateDue) {
        ready += faults.lateBy;
        const std::string late = "late by " + std::to_string(faults.lateBy.count()) + " us";
        note(arrivedAt, faults.lateAckStep > 0
                            ? "reply to programming step " + std::to_string(answer.programmingStep) + " " + late
                            : "reply " + late);
    }
    const bool stallDue =
        faults.stallEvery > 0 ? reply % faults.stallEvery == 0 : !m_stalled && arrivedAt - m_start >= faults.stallAt;
    if (faults.stallFor.count() > 0 && stallDue) {
        m_stalled = true;
        ready += faults.stallFor;
        note(arrivedAt, "stall of " + std::to_string(faults.stallFor.count()) + " ms");
    }
    std::vector<std::uint8_t> bytes = answer.bytes;
    // A cut counts the read's own bytes; an unasked byte beyond it is never sent either.
    if (touches(faults, answer.read)) {
        if (faults.cutRead) {
            bytes.resize(static_cast<std::size_t>(*faults.cutRead));
            note(arrivedAt, "the read's reply cut after byte " + std::to_string(*faults.cutRead));
        }
        if (faults.strayInRead && static_cast<std::size_t>(*faults.strayInRead) <= bytes.size()) {
            bytes.insert(bytes.begin() + *faults.strayInRead, kStrayByte);
            note(arrivedAt, "unasked byte " + std::to_string(kStrayByte) + " after byte " +
                                std::to_string(*faults.strayInRead) + " of the read's reply");
        }
        if (faults.shiftRead && static_cast<std::size_t>(*faults.shiftRead) <= bytes.size()) {
            bytes.erase(bytes.begin() + (*faults.shiftRead - 1));
            bytes.push_back(kStrayByte);
            note(arrivedAt, "the read's reply lost byte " + std::to_string(*faults.shiftRead) + " and gained a " +
                                std::to_string(kStrayByte) + " at its end");
        }
    }
    if (faults.garbage)
        note(arrivedAt, "garbage instead of the reply");
    for (std::uint8_t byte : bytes) {
        if (faults.garbage)
            byte = static_cast<std::uint8_t>(m_garbage());
        const int number = ++m_replyBytes;
        const bool lost = number == faults.dropReplyByte;
        queue(byte, ready, lost);
        const int sinceDoubled = number - faults.doubleReplyByte;
        if (faults.doubleReplyByte > 0 && sinceDoubled >= 0 &&
            (faults.doubleEvery > 0 ? sinceDoubled % faults.doubleEvery : sinceDoubled) == 0) {
            note(arrivedAt, "reply byte " + std::to_string(number) + " sent twice");
            queue(byte, ready, lost);
        }
    }
    m_busyUntil = m_lineFreeAt;
}

void Controller::queue(std::uint8_t byte, Clock::time_point ready, bool lost)
{
    // A byte starts when it is ready and the one before has left, and is
    // complete at the PC one byte time later.
    const Clock::time_point due = std::max(ready, m_lineFreeAt) + (m_options.pacing ? kByteTime : Clock::duration{});
    m_lineFreeAt = due;
    m_departures.push_back({byte, due, lost});
}

// Complete at the PC `scripted.after` the moment `since`, as the log shows it,
// or as soon after as the line allows.
void Controller::queueFromLog(const ScriptedByte &scripted, Clock::time_point since)
{
    const Clock::duration onLine = m_options.pacing ? kByteTime : Clock::duration{};
    queue(scripted.byte, std::max(since, since + scripted.after - onLine), false);
}

void Controller::sendUnsolicited()
{
    const Clock::time_point at = *m_nextUnsolicited;
    note(at, "unsolicited bytes");
    for (std::uint8_t byte : m_options.faults.unsolicited)
        queue(byte, at, false);
    m_nextUnsolicited = unsolicitedAfter(at);
}

// When the unsolicited bytes sent at `at` come again; empty for never.
std::optional<std::chrono::steady_clock::time_point> Controller::unsolicitedAfter(Clock::time_point at)
{
    const Faults &faults = m_options.faults;
    if (faults.unsolicitedRandomEvery.count() > 0)
        return at + upTo(2 * std::chrono::duration_cast<std::chrono::microseconds>(faults.unsolicitedRandomEvery),
                         m_unsolicitedGaps);
    if (faults.unsolicitedEvery.count() > 0)
        return at + faults.unsolicitedEvery;
    return std::nullopt;
}

std::chrono::steady_clock::time_point Controller::handOverAt(Clock::time_point due) const
{
    const Clock::duration every = m_options.deliverEvery;
    if (every <= Clock::duration::zero())
        return due;
    // The first tick of the adapter's timer at or after the byte's arrival.
    return m_start + (due - m_start + every - Clock::duration(1)) / every * every;
}

void Controller::sendDueBytes()
{
    if (m_departures.front().lost) {
        note(m_departures.front().due, "reply byte " + std::to_string(m_options.faults.dropReplyByte) + " lost");
        m_departures.pop_front();
        return;
    }
    // The bytes handed over at the same moment go in one write, as an adapter
    // passes on what it holds: the PC can read them all at once.
    const Clock::time_point at = handOverAt(m_departures.front().due);
    std::vector<std::uint8_t> burst;
    for (const Departure &departure : m_departures) {
        if (departure.lost || handOverAt(departure.due) != at)
            break;
        burst.push_back(departure.byte);
    }
    const ssize_t written = ::write(m_pty->masterFd(), burst.data(), burst.size());
    if (written < 0 && errno == EAGAIN) {
        m_blocked = true;  // the PC reads nothing; keep the bytes until it does
        return;
    }
    if (written < 0 && errno == EINTR)
        return;
    if (written <= 0) {
        hangUp(Clock::now(), std::string("the line failed: ") + std::strerror(errno));
        return;
    }
    const Clock::time_point now = Clock::now();
    for (ssize_t i = 0; i < written; ++i) {
        logByte(TranscriptEntry::Kind::Tx, now, m_departures.front().byte);
        m_departures.pop_front();
    }
}

void Controller::hangUp(Clock::time_point at, const std::string &why)
{
    note(at, why);
    m_pty->hangUp();
    m_online = false;
    m_blocked = false;
    m_arrivals.clear();
    m_receiveQueue.clear();
    m_departures.clear();
    m_nextUnsolicited.reset();
}

void Controller::logByte(TranscriptEntry::Kind direction, Clock::time_point at, std::uint8_t byte)
{
    m_transcript.write({sinceStart(at), direction, byte, {}});
}

void Controller::note(Clock::time_point at, std::string text)
{
    m_transcript.write({sinceStart(at), TranscriptEntry::Kind::Note, 0, std::move(text)});
}

std::chrono::microseconds Controller::sinceStart(Clock::time_point at) const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at - m_start);
}

} // namespace vantrel::sim
