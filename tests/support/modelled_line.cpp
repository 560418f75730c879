/*
 * Puts a virtual clock and a modelled line behind the serial and event-pump calls of the code
 * under test. Bytes written collect in one list until a sleep, an event pass or `sendNow` hands
 * the new ones to the model. Bytes the model delivers are held first, and an event pass or
 * `dropWaiting` moves them to the queue that `readByte` empties. The clock moves only in `work`
 * and `sleepUntil`, and the model is advanced to it afterwards. The bytes taken and the replies
 * recorded on the way let the view at the end trace each reading shown to its reply.
 */
#include "modelled_line.h"

#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace vantrel::test_support {
namespace {

// A pass takes this long at least, however short its sleep: time always moves.
constexpr std::chrono::nanoseconds kPassAtLeast = std::chrono::microseconds(1);

} // namespace

ModelledLine::ModelledLine(sim::LineModelOptions options, BusyPc pc)
    : m_model(std::move(options)), m_pc(pc), m_lateness(pc.seed)
{
    m_model.start(moment());
    // The callback keeps `this`, so the object must stay where it was built. The caller's
    // `decideReply` runs before the record is made, which therefore holds the bytes and losses as
    // the caller left them.
    m_model.decideReply = [this](sim::PlannedReply &reply) {
        if (decideReply)
            decideReply(reply);
        SentReply sent{{reply.asked.begin(), reply.asked.end()}, onClock(reply.askedAt), {}, false};
        for (const sim::PlannedReply::Byte &byte : reply.bytes) {
            sent.bytes.push_back(byte.value);
            sent.anyLost = sent.anyLost || byte.lost;
        }
        // `reply(n)` reads element n - 1, so the replies must be recorded in the order of their
        // numbers.
        m_replies.push_back(std::move(sent));
    };
}

void ModelledLine::open(int portNumber)
{
    m_openedPort = portNumber;
}

void ModelledLine::writeByte(std::uint8_t value)
{
    work();
    if (!m_openedPort)
        ADD_FAILURE() << "a byte written before the port was opened";
    m_written.push_back(value);
}

void ModelledLine::sendNow()
{
    work();
    send();
}

int ModelledLine::waitingCount()
{
    work();
    return static_cast<int>(m_waiting.size());
}

int ModelledLine::arrivedCount()
{
    work();
    advanceModelTo(moment());
    // Held bytes are counted but not taken in: a byte can be counted here while `readByte` still
    // has none to give until the next event pass.
    return static_cast<int>(m_waiting.size() + m_held.size());
}

std::uint8_t ModelledLine::readByte()
{
    work();
    if (m_waiting.empty()) {
        ADD_FAILURE() << "readByte with no byte waiting";
        return 0;
    }
    const sim::Delivered byte = m_waiting.front();
    m_waiting.pop_front();
    m_taken.push_back({byte.byte, byte.reply});
    return byte.byte;
}

int ModelledLine::dropWaiting()
{
    work();
    advanceModelTo(moment());
    // Taking in first makes the drop cover the held bytes too. Dropped bytes stay in `m_delivered`
    // but never enter `m_taken`.
    takeIn();
    const int dropped = static_cast<int>(m_waiting.size());
    m_waiting.clear();
    return dropped;
}

void ModelledLine::pumpEvents()
{
    work();
    pass();
}

// Ends at the deadline, as the adapter hands a byte over, or at a window
// event, whichever is first; on a busy PC later.
void ModelledLine::sleepUntil(Moment deadline)
{
    send();
    advanceModelTo(moment());
    Moment wake = deadline;
    if (!m_events.empty())
        wake = std::min(wake, m_events.begin()->first);
    // Bytes already held end the sleep at once. Otherwise the model runs no further than the
    // deadline or the first window event, and an earlier delivery becomes the wake time.
    if (!m_held.empty())
        wake = m_now;
    else if (const Moment handed = arrive(m_model.advanceToFirstDelivery(ModelMoment{} + wake.time_since_epoch()));
             handed < wake)
        wake = handed;
    // Tested before the lateness is added, since the sum would no longer equal `kNoDeadline`.
    if (wake == kNoDeadline)
        throw std::logic_error("a sleep with no deadline that nothing could end");
    if (m_pc.wakesLateUpTo.count() > 0)
        wake += std::chrono::nanoseconds(
            std::uniform_int_distribution<std::int64_t>(0, m_pc.wakesLateUpTo.count())(m_lateness));
    // The clock never stands still or goes back: with bytes held at 10 us and no lateness, the
    // sleep ends at 11 us.
    m_now = std::max(wake, m_now + kPassAtLeast);
    pass();
}

void ModelledLine::schedule(Moment at, std::function<void()> event)
{
    // Events set for the same moment keep the order in which they were scheduled.
    m_events.emplace(at, std::move(event));
}

void ModelledLine::closeWindowAt(Moment at)
{
    schedule(at, [this] { stop(std::make_exception_ptr(WindowClosed{})); });
}

void ModelledLine::press(std::vector<std::uint8_t> bytes, Moment at)
{
    m_model.press(bytes, ModelMoment{} + at.time_since_epoch());
}

void ModelledLine::work()
{
    m_now += m_pc.workPerCall;
}

// What is written goes out now.
void ModelledLine::send()
{
    if (m_sent == m_written.size())
        return;
    // Only the tail not yet handed over goes out: with 6 bytes written and 4 sent, the span starts
    // at index 4 and holds 2.
    m_model.hand(std::span(m_written).subspan(m_sent), moment());
    m_sent = m_written.size();
}

// An event pass: what was written goes out, what has arrived is taken in,
// the window events due are handled.
void ModelledLine::pass()
{
    throwIfStopped();
    send();
    advanceModelTo(moment());
    takeIn();
    while (!m_events.empty() && m_events.begin()->first <= m_now) {
        // The event is moved out and erased before it runs, so it may itself schedule events or
        // cause another pass without being run twice. One it schedules for now or earlier is
        // handled in this same loop.
        const std::function<void()> event = std::move(m_events.begin()->second);
        m_events.erase(m_events.begin());
        event();
    }
    throwIfStopped();
}

void ModelledLine::advanceModelTo(ModelMoment to)
{
    arrive(m_model.advanceTo(to));
}

Moment ModelledLine::arrive(std::span<const sim::Delivered> handed)
{
    for (const sim::Delivered &byte : handed) {
        m_held.push_back(byte);
        m_delivered.push_back(byte);
    }
    // The moment of the last byte stands for the whole batch; `kNoDeadline` compares as no earlier
    // wake in `sleepUntil`.
    return handed.empty() ? kNoDeadline : onClock(handed.back().at);
}

void ModelledLine::takeIn()
{
    m_waiting.insert(m_waiting.end(), m_held.begin(), m_held.end());
    m_held.clear();
}

// The pair of bytes the sweep took last with the reading's value is the
// reply that carried it.
void CheckedScanView::showReading(int channel, int reading)
{
    // A reading is shown once the line has proven it, some exchanges after its
    // reply came: the newest pair of bytes taken from one reply to a request
    // for this row that reads it is the one it stands for.
    const std::vector<ModelledLine::Taken> &taken = m_line.taken();
    std::optional<int> carried;
    // Searches from the newest pair back, with `i` one past the pair's second byte. The low byte
    // comes first: 52 then 2 reads 52 + 256 * 2 = 564. Unasked bytes have reply 0, and are ruled
    // out before `reply()` is called, which has no entry for them.
    for (std::size_t i = taken.size(); i >= 2 && !carried; --i) {
        const int reply = taken[i - 2].reply;
        if (reply > 0 && taken[i - 1].reply == reply && taken[i - 2].byte + 256 * taken[i - 1].byte == reading &&
            m_line.reply(reply).asked.back() == channel)
            carried = reply;
    }
    // A failed ASSERT returns from the method, so `*carried` below is never read when empty.
    ASSERT_TRUE(carried) << "reading " << reading << " on channel " << channel
                         << ": no reply to a request for this row carried it";
    const ModelledLine::SentReply &sent = m_line.reply(*carried);
    EXPECT_TRUE(sent.bytes.size() >= 2 && !sent.anyLost && sent.bytes.front() + 256 * sent.bytes.back() == reading)
        << "reading " << reading << ": reply " << *carried << " was not whole";
    const std::vector<std::uint8_t> &asked = sent.asked;
    // The request is located from the end of what was asked, as other bytes may precede it. The
    // length is tested first, because the subtraction would wrap on a shorter one.
    EXPECT_TRUE(asked.size() >= command::kAnalogRequestLength &&
                asked[asked.size() - command::kAnalogRequestLength] == command::kLead &&
                asked[asked.size() - command::kAnalogRequestLength + 1] == command::kAnalogRequest)
        << "reading " << reading << " on channel " << channel << ": reply " << *carried << " answered no request";
    // Strictly greater, so one reply cannot be shown twice for a row. The array starts at 0 and
    // replies at 1, so a row's first reading passes.
    EXPECT_GT(*carried, m_lastReply[channel]) << "channel " << channel << ": reply " << *carried
                                              << " shown after reply " << m_lastReply[channel];
    m_lastReply[channel] = *carried;
    shownAt[channel].push_back(m_line.now());
}

double CheckedScanView::youngShare(Moment from, Moment to, std::chrono::nanoseconds age) const
{
    std::chrono::nanoseconds young{0};
    for (const std::vector<Moment> &moments : shownAt) {
        for (std::size_t i = 0; i < moments.size(); ++i) {
            // A reading counts as young until it reaches `age` or the next one replaces it, so
            // overlapping spans are not counted twice. With readings at 0 and 30 ms and an age of
            // 50 ms, the window 0 to 100 ms gets 30 + 50 = 80 ms.
            const Moment until =
                i + 1 < moments.size() ? std::min(moments[i] + age, moments[i + 1]) : moments[i] + age;
            // Clips the span to the window; one wholly outside it would come out negative and
            // counts as 0.
            young += std::max(std::chrono::nanoseconds(0), std::min(until, to) - std::max(moments[i], from));
        }
    }
    // The whole is the window's length times the number of rows, so `to` must lie after `from`.
    return static_cast<double>(young.count()) / static_cast<double>(kChannelCount * (to - from).count());
}

} // namespace vantrel::test_support
