#pragma once

#include "channel_scan.h"
#include "event_pump.h"
#include "line_model.h"
#include "serial_link.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace vantrel::test_support {

// What the PC's own work costs on a virtual clock.
struct BusyPc {
    std::chrono::nanoseconds workPerCall{0};    // each call on the link and each event pass
    std::chrono::nanoseconds wakesLateUpTo{0};  // each sleep ends a random 0 to this much late
    std::uint32_t seed = 1;
};

// The link and the event pump of a program on a virtual clock, with the far
// end of the line played by sim::LineModel: a test runs the real sweep
// against a modelled controller and sees, for every byte the PC took, which
// reply it was part of. Time moves only by the PC's work and by sleeps, which
// end at their deadline, as a byte is handed to the PC, or at a window event,
// and on a busy PC late. A misuse fails the test.
class ModelledLine : public SerialLink, public EventPump {
public:
    // The model's clock, from the same start as the pump's.
    using ModelMoment = sim::LineModel::Moment;

    // What the PC took: a byte and the reply it came in (0: none).
    struct Taken {
        std::uint8_t byte;
        int reply;
    };
    // A reply as it went out: what it answered, when, and what it sent.
    struct SentReply {
        std::vector<std::uint8_t> asked;
        Moment askedAt;
        std::vector<std::uint8_t> bytes;
        bool anyLost;
    };

    explicit ModelledLine(sim::LineModelOptions options, BusyPc pc = {});

    // SerialLink.
    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    void sendNow() override;
    int waitingCount() override;
    int arrivedCount() override;
    std::uint8_t readByte() override;
    int dropWaiting() override;

    // EventPump.
    void pumpEvents() override;
    void sleepUntil(Moment deadline) override;
    Moment now() const override { return m_now; }

    // A window event at `at` on the clock, handled in the first pass at or after it.
    void schedule(Moment at, std::function<void()> event);
    void closeWindowAt(Moment at);
    // Keypad presses on the board, unasked bytes at `at`.
    void press(std::vector<std::uint8_t> bytes, Moment at);

    sim::LineModel &model() { return m_model; }
    // The caller's word on each reply's fate, after the model's faults.
    std::function<void(sim::PlannedReply &reply)> decideReply;

    std::optional<int> openedPort() const { return m_openedPort; }
    const std::vector<std::uint8_t> &written() const { return m_written; }
    // Every byte handed to the PC, with its moment and reply.
    const std::vector<sim::Delivered> &delivered() const { return m_delivered; }
    const std::vector<Taken> &taken() const { return m_taken; }
    // By reply number, from 1.
    const SentReply &reply(int number) const { return m_replies.at(static_cast<std::size_t>(number - 1)); }
    int replyCount() const { return static_cast<int>(m_replies.size()); }
    Moment onClock(ModelMoment at) const { return Moment{at - ModelMoment{}}; }

private:
    ModelMoment moment() const { return ModelMoment{} + m_now.time_since_epoch(); }
    void work();
    void send();
    void pass();
    void advanceModelTo(ModelMoment to);
    // The bytes handed over are held for the next pass; gives when the last came (kNoDeadline: none).
    Moment arrive(std::span<const sim::Delivered> handed);
    void takeIn();

    sim::LineModel m_model;
    BusyPc m_pc;
    std::mt19937 m_lateness;
    Moment m_now{};
    std::optional<int> m_openedPort;
    std::vector<std::uint8_t> m_written;
    std::size_t m_sent = 0;  // of the bytes written
    std::deque<sim::Delivered> m_held;  // handed to the PC, not yet taken in by an event pass
    std::deque<sim::Delivered> m_waiting;
    std::vector<sim::Delivered> m_delivered;
    std::vector<Taken> m_taken;
    std::vector<SentReply> m_replies;
    std::multimap<Moment, std::function<void()>> m_events;
};

// The sweep's window, which holds every reading shown against the reply that
// carried it: a reply to a request for the row's channel, none of whose bytes
// was lost, newer than the row's reading before. A reply that sent a byte
// twice still carries its reading in its first byte and its last. The view
// keeps the moments each row was shown at.
class CheckedScanView : public monitor::ScanView {
public:
    explicit CheckedScanView(const ModelledLine &line) : m_line(line) {}

    void makeVisible() override { ++shown; }
    bool portAChosen() const override { return portA; }
    int deviceChosen() const override { return device; }
    void showReading(int channel, int reading) override;
    void showReadingOld(int channel) override { old.push_back(channel); }
    void showSampleCount(std::int64_t count) override { counts.push_back(count); }

    // The share of the rows' time from `from` to `to` in which the row showed
    // a reading younger than `age`.
    double youngShare(Moment from, Moment to, std::chrono::nanoseconds age) const;

    bool portA = true;
    int device = 0;
    int shown = 0;
    std::vector<int> old;
    std::vector<std::int64_t> counts;
    std::array<std::vector<Moment>, kChannelCount> shownAt;

private:
    const ModelledLine &m_line;
    std::array<int, kChannelCount> m_lastReply{};
};

} // namespace vantrel::test_support
