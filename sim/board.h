#pragma once

#include "commands.h"
#include "modules.h"
#include "replies.h"
#include "stored_parameters.h"

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sim {

// A programming exchange's steps, each acknowledged with one byte: the
// command (1), then each parameter byte (2 to 20).
inline constexpr int kProgrammingSteps = 1 + kFieldCount;

// "d c k0 ... k16": the 19 values in decimal, separated by blanks.
std::string formatParameters(const StoredParameters &parameters);
// The reverse of formatParameters; empty unless `text` is exactly 19 numbers 0 to 255.
std::optional<StoredParameters> parseParameters(std::string_view text);

// The reading every channel gives when readings encode their channel: both
// bytes are the channel number, so a reading shown on another channel's bar,
// or put together from two replies, can be told at once.
constexpr std::uint16_t channelCode(int channel)
{
    return static_cast<std::uint16_t>(channel * 257);
}

// What channel `where` reads `sinceStart` after the board started, when no
// fixed value is set: one of a slow sine, a ramp, a constant and noise, chosen
// and shaped by the seed and the channel, in 0 to 4095.
std::uint16_t signalReading(std::uint32_t seed, const ChannelAddress &where, std::chrono::microseconds sinceStart);

// The bytes the board answers with where the protocol does not fix them.
struct ReplyBytes {
    std::uint8_t restore = 85;
    std::uint8_t programmingAck = 85;
    std::uint8_t readLast = 85;
};

struct BoardOptions {
    StoredParameters factory = kControllerDefaults;
    std::optional<StoredParameters> parameters;  // at power-up; the factory parameters when empty
    std::set<Module> modules = allModules();
    ReplyBytes replyBytes;
    std::map<ChannelAddress, std::uint16_t> channelValues;  // fixed readings, any 16-bit value
    bool encodeChannel = false;                             // readings are channelCode(channel)
    std::uint32_t seed = 1;
    std::chrono::microseconds keyWriteTime{4000};  // storing one key code, before its acknowledgement
    // A programming whose next parameter byte does not come within this span
    // is given up; empty: never, so that every byte the board gets, a
    // command's included, is stored as a parameter until the last has come.
    std::optional<std::chrono::milliseconds> programmingTimeOut = kProgrammingGivenUpAfter;
    // Restore-defaults commands get no reply and change nothing: every one
    // (0) or only the Nth since the start; empty: none.
    std::optional<int> ignoreRestore;
    // The field at this place of a programming, 0 the device number, 1 the
    // delay, 2 to 18 the key codes, is acknowledged but keeps what it held,
    // as a worn memory cell does; empty: every field takes its byte.
    std::optional<int> wornField;
};

// What the board does about one received byte.
struct Answer {
    std::vector<std::uint8_t> bytes;  // the reply; empty for none
    std::chrono::microseconds workTime{0};  // spent before the reply can start
    std::string note;                       // for the transcript; empty for none
    bool linkTest = false;                  // the reply answers a link test
    bool parametersStored = false;          // a programming exchange or a restore has completed
    // Which exchange the reply is part of, counted from 1 since the start, so
    // that a fault can pick one (0: not of that kind).
    int read = 0;             // the read-parameters command it answers
    int restore = 0;          // the restore-defaults command it answers, an ignored one included
    int programming = 0;      // the programming exchange it acknowledges a step of ...
    int programmingStep = 0;  // ... and that step, 1 to kProgrammingSteps
};

// The controller's command handling, without the line: bytes in, answers out.
// Not thread-safe.
class Board {
public:
    explicit Board(BoardOptions options);

    // `byte` has fully arrived `sinceStart` after the board started.
    Answer receive(std::uint8_t byte, std::chrono::microseconds sinceStart);

    const StoredParameters &parameters() const { return m_parameters; }

private:
    Answer commandByte(std::uint8_t byte, std::chrono::microseconds sinceStart);
    Answer dispatch(std::chrono::microseconds sinceStart);
    Answer program(std::uint8_t byte);
    Answer answerReading(std::chrono::microseconds sinceStart) const;

    BoardOptions m_options;
    StoredParameters m_parameters;
    std::vector<std::uint8_t> m_command;  // the command received so far; empty between commands
    int m_parametersProgrammed = -1;      // parameter bytes stored by the programming in progress; -1: none
    std::chrono::microseconds m_lastProgrammingByte{0};  // when the latest byte of that programming arrived
    int m_reads = 0;         // read-parameters commands since the start
    int m_programmings = 0;  // programming exchanges begun since the start, abandoned ones included
    int m_restores = 0;      // restore-defaults commands since the start, ignored ones included
};

} // namespace vantrel::sim
