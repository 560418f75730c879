#pragma once

#include "commands.h"
#include "reply_judge.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::monitor {

inline constexpr int kMonitorPort = 1;
inline constexpr std::chrono::seconds kPeriod{1};
// A row whose reading is older than this is drawn muted: the module has not
// been heard from, and the technician must not take the bar for today's.
inline constexpr std::chrono::seconds kReadingOldAfter{2};

// What the sweep needs of its window. Called between the sweep's steps, on
// its own thread.
class ScanView {
public:
    virtual ~ScanView() = default;

    virtual void makeVisible() = 0;
    virtual bool portAChosen() const = 0;
    // The device address, 0 to 2.
    virtual int deviceChosen() const = 0;
    // An accepted reading, 0 to 4095, of channel 0 to 15. A row never read
    // is drawn muted; its first reading brings it back.
    virtual void showReading(int channel, int reading) = 0;
    // The channel's reading is older than kReadingOldAfter: drawn muted until
    // the next one.
    virtual void showReadingOld(int channel) = 0;
    // The number of requests in the period that has just closed.
    virtual void showSampleCount(std::int64_t count) = 0;

    // The modules swept, round robin over each one's channels: the one the
    // window chooses, unless a view sweeps several.
    virtual std::vector<Module> modulesChosen() const
    {
        return {Module{portAChosen() ? 'A' : 'B', deviceChosen()}};
    }
    // A reading, or its growing old, of a module swept, which a view of one
    // module shows on the channel's row. A window whose choice can change
    // shows only those of the module it chooses now.
    virtual void showModuleReading(const ChannelAddress &where, int reading) { showReading(where.channel, reading); }
    virtual void showModuleReadingOld(const ChannelAddress &where) { showReadingOld(where.channel); }
};

// The monitor's sweep over the 16 channels of one expansion module, or of
// several in turn: it writes each request, watches the line and reads the
// reply, and shows what its ReplyJudge proves the module's own reading, with
// that module.
class ChannelScan {
public:
    ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, int portNumber = kMonitorPort);

    // Opens the port, shows the window and sweeps without end. Returns only by
    // an exception: the pump's stop (WindowClosed) or a SerialLinkError, which
    // leaves every row shown old. May be run again after a SerialLinkError.
    [[noreturn]] void run();
    // Which of `modules` answer: channel 0 of each asked as the sweep asks a
    // channel, each that answered again until its first reading is proven and
    // shown (three times at most). One that gives no reply at all counts as
    // absent.
    // Opens the port; throws as run() does.
    std::vector<Module> modulesAnswering(std::span<const Module> modules);

private:
    void start();
    // A request of the channel `address` gives as it is written, and its
    // reply: how the judge found the exchange.
    Verdict request(const std::function<ChannelAddress()> &address);
    void waitUntil(Moment moment);
    void watch(Exchange &exchange);
    void readReply(Exchange &exchange);
    Drained drain(const Settling &settling);
    void show(const std::vector<ProvenReading> &readings);
    void markOldReadings();
    void countSample();

    SerialLink &m_link;
    EventPump &m_pump;
    ScanView &m_view;
    int m_portNumber;
    ReplyJudge m_judge;
    Exchange m_exchange{};
    Moment m_periodStart{};
    std::int64_t m_sampleCount = 0;
    struct Shown {
        Moment at;
        bool old = false;
    };
    std::map<ChannelAddress, Shown> m_shown;
    std::vector<Module> m_swept;  // as the view chose them for the latest request
    bool swept(const Module &module) const;
};

} // namespace vantrel::monitor
