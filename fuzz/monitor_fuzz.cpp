// The monitor's sweep against a controller, an adapter and two users that the
// fuzz input plays: one at the window's option buttons, one at the board's
// keypad. The line runs in time: the clock moves with the sweep's waits and
// the PC's own work, and every byte comes when a real line could bring it.
// Each reply reads a value of its own request's, so that every reading shown
// is held against the reply it came from.
#include "tape_line.h"

#include "channel_scan.h"
#include "commands.h"
#include "line_model.h"
#include "serial_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

namespace vantrel::fuzz {

using namespace vantrel::monitor;
namespace {

// Spans of the line's time. Its moments are the pump's, from the adapter's
// first tick, which the model counts from too.
using Time = std::chrono::nanoseconds;
using ModelMoment = sim::LineModel::Moment;
constexpr Time kMicrosecond = std::chrono::microseconds(1);
constexpr Time kMillisecond = std::chrono::milliseconds(1);
constexpr std::size_t kRequestLength = command::kAnalogRequestLength;
// An event pass takes this long at least, however short its span.
constexpr Time kPassAtLeast = kMicrosecond;
// A reply late by n steps squared: the controller may be busy for up to
// 61.5 ms beyond a conversion, within the 150 ms that the sweep waits for a
// reply at most. A controller busy for longer than any wait answers at
// moments that no look can tell from a later request's reply.
constexpr Time kStallStep = 64 * kMicrosecond;

// What request n's reply reads: a value of its own for each of the first
// kReadings requests, so that a reading shown names the reply it came from.
// The high byte changes from each request to the next, so that a low byte
// with a neighbour's high byte names another request than either. The low
// byte is 16 to 255, so that neither a reply's low byte nor a keypad code (32
// to 126) can be the high byte of a reading in range: such a reading ends with
// a reply's high byte. The line never loses a reply's first byte: the high
// byte left would make a reading with any byte before it that the PC had not
// read (a keypad code, the last byte of a reply sent twice), and an adapter
// that hands both over at once leaves no look that could tell it from a reply.
// So whatever the PC reads before a reply's high byte is that reply's low
// byte, or comes of a line that it could have seen was out of step.
constexpr int kLowBytes = 240;
constexpr int kReadings = kLowBytes * 16;

int readingOf(int request)
{
    const int low = request % kLowBytes;
    return (low + request / kLowBytes) % 16 * 256 + 16 + low;
}

std::optional<int> requestOf(int reading)
{
    const int low = (reading & 255) - 16;
    if (low < 0)
        return std::nullopt;
    return ((reading >> 8) - low % 16 + 16) % 16 * kLowBytes + low;
}

// What the input makes of the controller, its adapter and the PC, once for the run.
struct Board {
    std::chrono::microseconds turnaround;  // the controller's shortest, from a request's last byte to its reply
    // Its conversions take up to this much longer: less than 0.8 ms. A request
    // that waited while the controller was busy is answered 5 byte times sooner
    // after the next request than that one could be; with more jitter than
    // that, less the lateness of a loaded PC's look, no look can tell the two.
    Time jitter;
    Time holding;  // the adapter hands bytes over every this much; 0: at once
    Time work;     // the PC's own time for each call on the link
    Moment start;  // the clock at the start, and so the adapter's phase
};

Board readBoard(FuzzedDataProvider &tape)
{
    Board board{};
    board.turnaround = tape.ConsumeIntegral<std::uint8_t>() * std::chrono::microseconds(32);
    board.jitter = tape.ConsumeIntegral<std::uint8_t>() * 3 * kMicrosecond;
    const int holding = tape.ConsumeIntegral<std::uint8_t>();
    board.holding = holding < 128 ? Time(0) : (holding - 127) * kMillisecond / 2;
    board.work = tape.ConsumeIntegral<std::uint8_t>() * Time(200);
    board.start = Moment{tape.ConsumeIntegral<std::uint8_t>() * kMillisecond};
    return board;
}

// One line of the record that a broken invariant prints.
struct Note {
    enum Kind { Planned, Arrives, Lost, Look, Drop, Read, Pass, Shown, Old, Count, Choice, Key };

    Kind kind;
    Moment at;
    int a = 0;
    int b = 0;
    int c = 0;
};

// A request and what became of its reply.
struct Request {
    int channel;
    bool whole = false;  // both bytes of its reply reached the PC
};

// The line to a controller that converts the requests one at a time in the
// order they came, and an adapter that may hold what it receives: the line
// model, its receive queue holding the requests that come while it is busy.
// What each reply does is the tape's choice, within what a real line can do:
// on time, late or after a stall, lost, its last byte lost, a byte sent
// twice; keypad codes go out between replies.
class BoardLine : public test_support::FakeLink {
public:
    BoardLine(FuzzedDataProvider &tape, const Board &board, std::vector<Note> &notes)
        : m_tape(tape), m_board(board), m_notes(notes), m_model(modelOptions(board)), m_now(board.start)
    {
        // The adapter's ticks count from the clock's zero, so the start sets their phase.
        m_model.start(ModelMoment{});
        m_model.decideReply = [this](sim::PlannedReply &reply) { decide(reply); };
    }

    // The sweep's clock: a row is muted at exactly its age.
    Moment now() const { return m_now; }
    std::size_t requestCount() const { return m_requests.size(); }
    const Request &request(std::size_t index) const { return m_requests[index]; }
    // The controller answered bytes of two requests as one, its receive
    // queue full: no look can tell that reply from either request's.
    bool outOfStep() const { return m_outOfStep; }

    // A key pressed on the board's keypad, `after` from now.
    void press(std::uint8_t code, Time after)
    {
        m_notes.push_back({Note::Key, m_now + after, code});
        m_model.press(std::span(&code, 1), onModel(m_now + after));
    }

    void writeByte(std::uint8_t value) override
    {
        work();
        check(openedPort.has_value(), "a byte written before the port was opened");
        FakeLink::writeByte(value);
    }
    void sendNow() override
    {
        work();
        FakeLink::sendNow();
        send();
    }
    int waitingCount() override
    {
        work();
        return FakeLink::waitingCount();
    }
    int arrivedCount() override
    {
        work();
        advanceTo(m_now);
        const int count = static_cast<int>(waiting.size() + m_coming.size());
        m_notes.push_back({Note::Look, m_now, count});
        return count;
    }
    std::uint8_t readByte() override
    {
        work();
        check(!waiting.empty(), "a byte read with none waiting");
        const std::uint8_t byte = FakeLink::readByte();
        m_notes.push_back({Note::Read, m_now, byte});
        return byte;
    }
    int dropWaiting() override
    {
        work();
        advanceTo(m_now);
        takeIn();
        const int dropped = FakeLink::dropWaiting();
        m_notes.push_back({Note::Drop, m_now, dropped});
        return dropped;
    }
    // Makes `pump` sleep on this line's clock.
    void drive(test_support::CountingPump &pump)
    {
        pump.clock = [this] { return m_now; };
        pump.onSleep = [this](Moment deadline) { sleepUntil(deadline); };
    }

private:
    static sim::LineModelOptions modelOptions(const Board &board)
    {
        sim::LineModelOptions options;
        options.board.encodeChannel = true;  // the quickest reading: each reply's is set in decide()
        options.replyLatency = board.turnaround;
        options.whenBusy = sim::WhenBusy::Queue;
        options.deliverEvery = board.holding;
        return options;
    }
    static ModelMoment onModel(Moment at) { return ModelMoment{} + at.time_since_epoch(); }
    static Moment onPump(ModelMoment at) { return Moment{at - ModelMoment{}}; }

    // The sleep ends at its deadline or as the next byte is handed over, and
    // the pass after it takes in what has come.
    void sleepUntil(Moment deadline)
    {
        send();
        advanceTo(m_now);
        const Time span = deadline - m_now;
        Moment wake = deadline;
        if (!m_coming.empty())
            wake = m_now;
        else if (const std::span<const sim::Delivered> handed = m_model.advanceToFirstDelivery(onModel(deadline));
                 !handed.empty())
            wake = arrive(handed);
        m_now = std::max(wake, m_now + kPassAtLeast);
        advanceTo(m_now);
        takeIn();
        m_notes.push_back({Note::Pass, m_now, static_cast<int>(span / kMicrosecond)});
    }

    void work() { m_now += m_board.work; }

    // What is written goes out now.
    void send()
    {
        if (m_sent == written.size())
            return;
        m_model.hand(std::span(written).subspan(m_sent), onModel(m_now));
        m_sent = written.size();
    }

    // Each reply reads a value of its own request's, and meets the fate the tape gives it.
    void decide(sim::PlannedReply &reply)
    {
        const std::size_t index = m_requests.size();
        const std::span<const std::uint8_t> asked(written.data() + index * kRequestLength, kRequestLength);
        if (!std::ranges::equal(reply.asked, asked))
            m_outOfStep = true;
        m_requests.push_back({reply.asked.back()});
        if (index >= kReadings) {
            for (sim::PlannedReply::Byte &byte : reply.bytes)
                byte.lost = true;
            return;
        }
        const auto fate = m_tape.ConsumeIntegral<std::uint8_t>();
        const int shade = fate >> 3;
        const int reading = readingOf(static_cast<int>(index));
        reply.bytes = {{static_cast<std::uint8_t>(reading & 255), false},
                       {static_cast<std::uint8_t>(reading >> 8), false}};
        switch (fate & 7) {
        case 4:  // late, or after a stall of up to 61.5 ms
            reply.lateBy += shade * shade * kStallStep;
            break;
        case 5:
            reply.bytes[0].lost = reply.bytes[1].lost = true;
            break;
        case 6:  // its last byte lost, never its first (see readingOf)
            reply.bytes[1].lost = true;
            break;
        case 7:  // a byte sent twice
            reply.bytes.insert(reply.bytes.begin() + (shade & 1), reply.bytes[shade & 1]);
            break;
        default:
            reply.lateBy += shade * m_board.jitter / 31;
            break;
        }
        m_requests.back().whole = std::ranges::none_of(reply.bytes, &sim::PlannedReply::Byte::lost);
        m_notes.push_back({Note::Planned, onPump(reply.askedAt), static_cast<int>(index), reply.asked.back(), fate});
        for (const sim::PlannedReply::Byte &byte : reply.bytes)
            if (byte.lost)
                m_notes.push_back({Note::Lost, onPump(reply.askedAt), byte.value, static_cast<int>(index)});
    }

    void advanceTo(Moment to)
    {
        // Most calls find nothing handed over; they cost no more than the look.
        if (const std::span<const sim::Delivered> handed = m_model.advanceTo(onModel(to)); !handed.empty())
            arrive(handed);
    }

    // Bytes handed over join those coming; gives when the last came.
    Moment arrive(std::span<const sim::Delivered> handed)
    {
        for (const sim::Delivered &byte : handed) {
            m_notes.push_back({Note::Arrives, onPump(byte.at), byte.byte, byte.reply - 1});
            m_coming.push_back(byte.byte);
        }
        return handed.empty() ? m_now : onPump(handed.back().at);
    }

    void takeIn()
    {
        for (std::uint8_t byte : m_coming)
            waiting.push_back(byte);
        m_coming.clear();
    }

    FuzzedDataProvider &m_tape;
    const Board &m_board;
    std::vector<Note> &m_notes;
    sim::LineModel m_model;
    Moment m_now;
    std::size_t m_sent = 0;  // of the bytes written
    std::vector<std::uint8_t> m_coming;  // handed to the PC, not yet taken in by an event pass
    std::vector<Request> m_requests;    // by reply, the first reply's first
    bool m_outOfStep = false;
};

class MonitorRun : public ScanView {
public:
    MonitorRun(FuzzedDataProvider &tape, std::vector<Note> &notes)
        : m_tape(tape), m_board(readBoard(tape)), m_events(tape), m_notes(notes)
    {
        m_line.onWrite = [this](std::uint8_t byte) { checkWritten(byte); };
        m_pump.onPass = [this](int pass) { onPass(pass); };
        m_line.drive(m_pump);
    }

    void run()
    {
        PrintOnFailure print([this] { printRecord(); });
        ChannelScan scan(m_line, m_pump, *this);
        try {
            scan.run();
        } catch (const WindowClosed &) {
        }
        check(m_visible, "the window never shown");
    }

    void makeVisible() override
    {
        check(m_line.openedPort == kMonitorPort, "the window shown before its port was opened");
        check(m_line.written.empty(), "the window shown after the sweep began");
        m_visible = true;
        m_periodStart = m_line.now();
    }
    bool portAChosen() const override { return m_portA; }
    int deviceChosen() const override { return m_device; }

    // Only a reply's own reading, on the channel its request asked for, and
    // never one older than the row showed before.
    void showReading(int channel, int reading) override
    {
        const std::optional<int> request = requestOf(reading);
        m_notes.push_back({Note::Shown, m_line.now(), channel, reading, request.value_or(-1)});
        check(channel >= 0 && channel < kChannelCount, "a reading shown for no channel");
        check(reading >= 0 && reading <= kFullScale, "a reading outside 0 to 4095 shown");
        check(request && static_cast<std::size_t>(*request) < m_line.requestCount() &&
                  m_line.request(*request).whole,
              "a reading shown that no whole reply carried");
        check(m_line.request(*request).channel == channel, "a reading shown on another channel than its request's");
        check(!m_shown[channel] || *request > m_shown[channel]->request,
              "a reading shown older than the one its row showed before");
        m_shown[channel] = Shown{*request, m_line.now()};
    }
    void showReadingOld(int channel) override
    {
        m_notes.push_back({Note::Old, m_line.now(), channel});
        check(channel >= 0 && channel < kChannelCount && m_shown[channel] &&
                  m_line.now() - m_shown[channel]->at > kReadingOldAfter,
              "a row muted whose reading is not old");
    }
    // Every request counted once, in a period of more than a second.
    void showSampleCount(std::int64_t count) override
    {
        const std::size_t requests = m_line.written.size() / kRequestLength;
        m_notes.push_back({Note::Count, m_line.now(), static_cast<int>(count)});
        check(count == static_cast<std::int64_t>(requests - m_counted),
              "a period's count is not its number of requests");
        check(m_line.now() > m_periodStart + kPeriod, "a period closed within a second");
        m_periodStart = m_line.now();
        m_counted = requests;
    }

private:
    struct Shown {
        int request;
        Moment at;
    };

    // Each request is its five bytes for the choices of the moment, and the
    // channel after the one before, or the same again.
    void checkWritten(std::uint8_t byte)
    {
        const std::size_t at = (m_line.written.size() - 1) % kRequestLength;
        if (at + 1 < kRequestLength) {
            check(byte == command::analogRequest(m_portA, m_device, 0)[at], "a request byte wrong");
            return;
        }
        check(byte == m_channel || byte == (m_channel + 1) % kChannelCount, "a request out of channel order");
        m_channel = byte;
    }

    void onPass(int pass)
    {
        // The sweep has no end of its own: the user closes the window at the
        // end of the tape, once every reply has had a reading of its own, or
        // once a reply has answered what no request asked alone.
        if (m_events.tapeSpent() || m_line.requestCount() >= kReadings || m_line.outOfStep()) {
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
            return;
        }
        if (!m_events.due(pass))
            return;
        const int what = m_tape.ConsumeIntegralInRange(0, 6);
        if (what == 5) {
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
            return;
        }
        if (what == 6) {
            const auto code = static_cast<std::uint8_t>(m_tape.ConsumeIntegralInRange(32, 126));
            m_line.press(code, m_tape.ConsumeIntegral<std::uint8_t>() * kMillisecond / 8);
            return;
        }
        if (what < 2)
            m_portA = what == 0;
        else
            m_device = what - 2;
        m_notes.push_back({Note::Choice, m_line.now(), m_portA, m_device});
    }

    // The record in the order of time, from the run's start in milliseconds.
    void printRecord() const
    {
        std::fprintf(stderr, "controller: turn-around %.3f ms, jitter to %.3f ms; adapter holds %.1f ms; PC: %.1f us"
                             " a call on the link\n",
                     m_board.turnaround.count() / 1e3, m_board.jitter.count() / 1e6, m_board.holding.count() / 1e6,
                     m_board.work.count() / 1e3);
        std::vector<Note> notes = m_notes;
        std::ranges::stable_sort(notes, {}, &Note::at);
        for (const Note &note : notes) {
            std::fprintf(stderr, "%10.4f ", (note.at - m_board.start).count() / 1e6);
            switch (note.kind) {
            case Note::Planned: {
                static const char *const kFates[] = {"on time", "on time", "on time", "on time", "late",
                                                     "lost",    "its last byte lost", "a byte twice"};
                std::fprintf(stderr, "request %d (channel %d) at the controller; its reply reads %d: %s (shade %d)\n",
                             note.a, note.b, readingOf(note.a), kFates[note.c & 7], note.c >> 3);
                break;
            }
            case Note::Arrives:
            case Note::Lost:
                std::fprintf(stderr, "  byte %3d of %s %d %s\n", note.a, note.b < 0 ? "key" : "reply", note.b,
                             note.kind == Note::Lost ? "lost" : "handed over");
                break;
            case Note::Look:
                std::fprintf(stderr, "    look: %d\n", note.a);
                break;
            case Note::Drop:
                std::fprintf(stderr, "    drop %d\n", note.a);
                break;
            case Note::Read:
                std::fprintf(stderr, "    read %d\n", note.a);
                break;
            case Note::Pass:
                std::fprintf(stderr, "    pass (span %d us)\n", note.a);
                break;
            case Note::Shown:
                std::fprintf(stderr, "SHOWN on channel %d: %d, the reading of reply %d\n", note.a, note.b, note.c);
                break;
            case Note::Old:
                std::fprintf(stderr, "muted channel %d\n", note.a);
                break;
            case Note::Count:
                std::fprintf(stderr, "count %d\n", note.a);
                break;
            case Note::Choice:
                std::fprintf(stderr, "user: port %c, device %d\n", note.a ? 'A' : 'B', note.b);
                break;
            case Note::Key:
                std::fprintf(stderr, "  key %d pressed\n", note.a);
                break;
            }
        }
    }

    FuzzedDataProvider &m_tape;
    const Board m_board;
    EventTimes m_events;
    std::vector<Note> &m_notes;
    BoardLine m_line{m_tape, m_board, m_notes};
    test_support::CountingPump m_pump;
    bool m_visible = false;
    bool m_portA = true;
    int m_device = 0;
    int m_channel = -1;  // of the last request
    std::size_t m_counted = 0;  // requests in the periods closed
    Moment m_periodStart{};
    std::array<std::optional<Shown>, kChannelCount> m_shown{};
};

} // namespace

void fuzzMonitor(FuzzedDataProvider &tape)
{
    // Kept from run to run: a run's record then costs no allocations.
    static std::vector<Note> notes;
    notes.clear();
    MonitorRun(tape, notes).run();
}

} // namespace vantrel::fuzz
