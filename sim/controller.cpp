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

} // namespace

Controller::Controller(ControllerOptions options) : m_options(std::move(options)), m_model(m_options)
{
    m_model.onNote = [this](Clock::time_point at, const std::string &text) { note(at, text); };
    m_model.onReceived = [this](Clock::time_point at, std::uint8_t byte) { logByte(TranscriptEntry::Kind::Rx, at, byte); };
    m_model.onParametersStored = [this](const StoredParameters &stored) { m_stored.push_back(stored); };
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
    // steady_clock is CLOCK_MONOTONIC, so the model's moments arm the timer as they are.
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_timer < 0)
        throwErrno("timerfd_create");
    if (!m_options.transcriptPath.empty())
        m_transcript = TranscriptWriter(m_options.transcriptPath);
    m_pty->linkAt(linkPath);

    m_start = Clock::now();
    m_model.start(m_start);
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
            sendFromLog(scripted, m_start);
        m_model.answerInstead = [this](Clock::time_point at, std::uint8_t byte) { return answerFromLog(at, byte); };
    }
    m_thread = std::thread([this] { serve(); });
}

void Controller::stop()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_model.end(now);
        }
        note(now, "stopped");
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

StoredParameters Controller::storedParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_model.board().parameters();
}

void Controller::serve()
{
    do {
        advance(Clock::now());
    } while (waitForWork());
}

// Lets the model do what is due by `now`, then reports what the board stored
// and writes what the model handed over, in that order.
void Controller::advance(Clock::time_point now)
{
    bool hungUp = false;
    {
        std::lock_guard lock(m_mutex);
        for (const Delivered &byte : m_model.advanceTo(now))
            m_handedOver.push_back(byte.byte);
        hungUp = m_online && !m_model.online();
    }
    if (m_options.onParametersStored) {
        for (const StoredParameters &stored : m_stored)
            m_options.onParametersStored(stored);
    }
    m_stored.clear();
    writeHandedOver();
    if (hungUp)
        closeLine();
}

// Sleeps until the model's next moment, a byte from the PC, room for a byte
// to the PC or stop(); false on stop().
bool Controller::waitForWork()
{
    itimerspec alarm{};
    bool roomForArrivals = false;
    {
        std::lock_guard lock(m_mutex);
        if (const std::optional<Clock::time_point> next = m_model.nextMoment())
            alarm.it_value = toTimespec(*next);
        roomForArrivals = m_model.bytesOnTheirWay() < kArrivalBacklog;
    }
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &alarm, nullptr);

    short lineEvents = 0;
    if (roomForArrivals)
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
    if (line & POLLOUT) {
        m_blocked = false;
        writeHandedOver();
    }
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
    std::lock_guard lock(m_mutex);
    m_model.hand(std::span(buffer, static_cast<std::size_t>(got)), now);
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

// The board has had every byte all along, so that once the PC leaves the
// log it answers as it would have from the start.
bool Controller::answerFromLog(Clock::time_point at, std::uint8_t byte)
{
    const Replayed replayed = m_replay->receive(byte);
    if (!replayed.departure.empty()) {
        note(at, replayed.departure);
        if (m_options.onLeavingReplay)
            m_options.onLeavingReplay(replayed.departure);
    }
    if (!replayed.fromLog)
        return false;
    for (const ScriptedByte &scripted : replayed.bytes)
        sendFromLog(scripted, at);
    return true;
}

// Complete at the PC `scripted.after` the moment `since`, as the log shows it,
// or as soon after as the line allows.
void Controller::sendFromLog(const ScriptedByte &scripted, Clock::time_point since)
{
    const Clock::duration onLine = m_options.pacing ? kByteTime : Clock::duration{};
    m_model.send(scripted.byte, std::max(since, since + scripted.after - onLine));
}

// The bytes handed over together go in one write, as an adapter passes on
// what it holds: the PC can read them all at once.
void Controller::writeHandedOver()
{
    if (m_handedOver.empty() || m_blocked || !m_online)
        return;
    const ssize_t written = ::write(m_pty->masterFd(), m_handedOver.data(), m_handedOver.size());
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
    for (ssize_t i = 0; i < written; ++i)
        logByte(TranscriptEntry::Kind::Tx, now, m_handedOver[static_cast<std::size_t>(i)]);
    m_handedOver.erase(m_handedOver.begin(), m_handedOver.begin() + written);
    m_blocked = !m_handedOver.empty();
}

void Controller::hangUp(Clock::time_point at, const std::string &why)
{
    {
        std::lock_guard lock(m_mutex);
        m_model.hangUp(at, why);
    }
    closeLine();
}

void Controller::closeLine()
{
    if (!m_online)
        return;
    m_pty->hangUp();
    m_online = false;
    m_blocked = false;
    m_handedOver.clear();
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
