/*
 * Plays the controller's side of the serial protocol, one received byte at a time. While a
 * programming is under way, receive() hands each byte to program(); otherwise commandByte()
 * gathers bytes in m_command until dispatch() can recognise or reject them. The Answer that comes
 * back holds the bytes to send and what a caller may want to report. Nothing here reads a clock:
 * time is what the caller passes in, so the same bytes at the same times give the same answers.
 */
#include "board.h"

#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <numbers>
#include <span>

namespace vantrel::sim {
namespace {

// The commands that are recognised by their bytes alone.
constexpr std::array<std::span<const std::uint8_t>, 4> kFixedCommands{
    command::kLinkTest, command::kRestoreDefaults, command::kProgramParameters, command::kReadParameters};

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix)
{
    // The size test comes first because std::equal reads as many bytes as the prefix has, however
    // short `bytes` is.
    return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string bytesText(std::span<const std::uint8_t> bytes)
{
    // Decimal, with single spaces between: 254 and 7 give "254 7", a form parseParameters can
    // read.
    std::string text;
    for (std::uint8_t byte : bytes)
        text.append(text.empty() ? "" : " ").append(std::to_string(byte));
    return text;
}

// A well-mixed 64-bit value from any 64-bit value (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t value)
{
    // Without this addition zero would stay zero, since the shifts and multiplications below leave
    // it unchanged.
    value += 0x9e3779b97f4a7c15u;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
    return value ^ (value >> 31);
}

// The `n`th byte of `bits` as a fraction from 0 to 1.
double fraction(std::uint64_t bits, int n)
{
    // `n` runs from 0, the lowest byte, to 7; a larger one would shift by 64 bits or more, which
    // is undefined. A byte of 51 gives 0.2.
    return static_cast<double>((bits >> (8 * n)) & 0xff) / 255.0;
}

// "2 s", or "500 ms" where it is not whole seconds.
std::string spanText(std::chrono::milliseconds span)
{
    return span.count() % 1000 == 0 ? std::to_string(span.count() / 1000) + " s" : std::to_string(span.count()) + " ms";
}

Answer noteOnly(std::string note)
{
    Answer answer;
    answer.note = std::move(note);
    return answer;
}

Answer reply(std::vector<std::uint8_t> bytes)
{
    Answer answer;
    answer.bytes = std::move(bytes);
    return answer;
}

std::optional<char> portOf(std::uint8_t portCode)
{
    if (portCode == command::kPortA)
        return 'A';
    if (portCode == command::kPortB)
        return 'B';
    return std::nullopt;
}

} // namespace

std::string formatParameters(const StoredParameters &parameters)
{
    // The order must match parseParameters, which reads this text back into the same record.
    std::vector<std::uint8_t> values{parameters.deviceNumber, parameters.characterDelay};
    values.insert(values.end(), parameters.keyCode.begin(), parameters.keyCode.end());
    return bytesText(values);
}

std::optional<StoredParameters> parseParameters(std::string_view text)
{
    std::vector<std::uint8_t> values;
    const char *next = text.data();
    const char *end = text.data() + text.size();
    for (;;) {
        while (next != end && *next == ' ')
            ++next;
        if (next == end)
            break;
        unsigned value = 0;
        auto [stop, error] = std::from_chars(next, end, value);
        // from_chars takes no minus sign for an unsigned value, so "-1" fails here, as do "256"
        // and "12x": a number must end at a space or at the end of the text.
        if (error != std::errc{} || value > 255 || (stop != end && *stop != ' '))
            return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(value));
        next = stop;
    }
    // Empty or blank text arrives here with no values and is refused like any other wrong count.
    if (values.size() != kFieldCount)
        return std::nullopt;
    StoredParameters parameters{values[0], values[1], {}};
    std::copy(values.begin() + 2, values.end(), parameters.keyCode.begin());
    return parameters;
}

std::uint16_t signalReading(std::uint32_t seed, const ChannelAddress &where, std::chrono::microseconds sinceStart)
{
    // Seed, port, address and channel occupy separate bits, so no two channels share an input:
    // port B, address 2, channel 5 gives 4096 + 512 + 5 = 4613 below the seed. The whole signal
    // follows from this value, with nothing stored between calls.
    const std::uint64_t shape = mix((std::uint64_t{seed} << 32) | (where.module.port == 'B' ? 1u << 12 : 0u) |
                                    static_cast<std::uint64_t>(where.module.address << 8) |
                                    static_cast<std::uint64_t>(where.channel));
    const double seconds = std::chrono::duration<double>(sinceStart).count();
    constexpr double kTurn = 2 * std::numbers::pi;
    double value = 0;
    // The kind comes from the lowest two bits and the fractions from byte 1 upwards, so the kind
    // does not bias the figures.
    switch (shape % 4) {
    case 0: {  // slow sine, 4 to 20 s a cycle
        const double period = 4 + 16 * fraction(shape, 1);
        const double middle = 1024 + 2048 * fraction(shape, 2);
        // The extremes are 1024 - 1023 = 1 and 3072 + 1023 = 4095, so the sine is not clipped at
        // either end.
        const double amplitude = 256 + 767 * fraction(shape, 3);
        value = middle + amplitude * std::sin(kTurn * (seconds / period + fraction(shape, 4)));
        break;
    }
    case 1: {  // ramp from 0 to full scale, 2 to 10 s long
        const double period = 2 + 8 * fraction(shape, 1);
        // The second fraction is where in the ramp the signal starts. With a 2 s period and a
        // start of 0, 3 s gives fmod(1.5, 1) = 0.5, half of full scale.
        value = kFullScale * std::fmod(seconds / period + fraction(shape, 2), 1.0);
        break;
    }
    case 2:  // constant
        value = kFullScale * fraction(shape, 1);
        break;
    default: {  // noise about a level, new every millisecond
        const double level = 512 + 3071 * fraction(shape, 1);
        const int spread = 16 + static_cast<int>(240 * fraction(shape, 2));
        // Drawn from the millisecond rather than a running generator, so requests within one
        // millisecond agree and the order of requests does not matter.
        const std::uint64_t draw = mix(shape ^ static_cast<std::uint64_t>(sinceStart.count() / 1000));
        // The remainder runs from 0 to twice the spread; with a spread of 16, 0 to 32 becomes -16
        // to 16.
        value = level + static_cast<int>(draw % (2 * spread + 1)) - spread;
        break;
    }
    }
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, static_cast<long>(kFullScale)));
}

// The record is taken from m_options because `options` has been moved from by then; this needs
// m_options declared before m_parameters in the class.
Board::Board(BoardOptions options)
    : m_options(std::move(options)), m_parameters(m_options.parameters.value_or(m_options.factory))
{
}

Answer Board::receive(std::uint8_t byte, std::chrono::microseconds sinceStart)
{
    std::string aside;
    // Zero or more means a programming is under way and counts the parameter bytes taken; below
    // zero means none is. The pause is judged before the byte is routed, so one that comes too
    // late is treated as a command byte. With no timer, a time-out shows only when the next byte
    // arrives.
    if (m_parametersProgrammed >= 0) {
        const std::optional<std::chrono::milliseconds> &timeOut = m_options.programmingTimeOut;
        const std::chrono::microseconds pause = sinceStart - m_lastProgrammingByte;
        if (timeOut && pause > *timeOut) {
            aside = "programming abandoned after " + std::to_string(m_parametersProgrammed) + " of " +
                    std::to_string(kFieldCount) + " parameter bytes: none came for " + spanText(*timeOut);
            m_parametersProgrammed = -1;
        } else if (!timeOut && pause > kProgrammingGivenUpAfter) {
            // Where the real board would have given up.
            aside = "no time-out: parameter byte " + std::to_string(m_parametersProgrammed + 1) + " of " +
                    std::to_string(kFieldCount) + " taken after a pause of " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()) + " ms";
        }
    }
    // Parameter bytes are data, 254 included.
    Answer answer = m_parametersProgrammed >= 0 ? program(byte) : commandByte(byte, sinceStart);
    // This also runs for the byte that completes the programming command, which gives the first
    // parameter byte a time to be measured from.
    if (m_parametersProgrammed >= 0)
        m_lastProgrammingByte = sinceStart;
    // The pause came before this byte, so its note goes ahead of the byte's own.
    if (!aside.empty())
        answer.note = aside + (answer.note.empty() ? "" : "; " + answer.note);
    return answer;
}

Answer Board::commandByte(std::uint8_t byte, std::chrono::microseconds sinceStart)
{
    // No valid value in any position of a command is 254, so a lead byte
    // always starts a new command.
    if (byte == command::kLead) {
        Answer answer;
        if (!m_command.empty())
            answer.note = "incomplete command " + bytesText(m_command) + " dropped";
        m_command = {byte};
        return answer;
    }
    // Bytes after a rejected command end up here too, since dispatch() has emptied m_command, and
    // are skipped until the next lead byte.
    if (m_command.empty())
        return noteOnly("skipped " + std::to_string(byte) + ": not part of a command");
    // The lead byte is already held, so dispatch() sees at least two bytes and may read
    // m_command[1].
    m_command.push_back(byte);
    return dispatch(sinceStart);
}

// Runs after each byte that follows a lead byte. Returning {} early keeps m_command so that more
// bytes can join it; reaching the end clears it, whether the command was carried out or rejected.
Answer Board::dispatch(std::chrono::microseconds sinceStart)
{
    Answer answer;
    if (std::ranges::equal(m_command, command::kLinkTest)) {
        answer.bytes = {command::kLinkTestAnswer};
        answer.linkTest = true;
    } else if (std::ranges::equal(m_command, command::kRestoreDefaults)) {
        // Ignored restores are counted as well, so a setting of 2 drops the second one only, and 0
        // drops them all.
        answer.restore = ++m_restores;
        const std::optional<int> &ignored = m_options.ignoreRestore;
        if (ignored && (*ignored == 0 || *ignored == answer.restore)) {
            answer.note = "restore ignored";
        } else {
            m_parameters = m_options.factory;
            answer.bytes = {m_options.replyBytes.restore};
            answer.parametersStored = true;
        }
    } else if (std::ranges::equal(m_command, command::kProgramParameters)) {
        // From the next byte on, receive() calls program() instead of commandByte(), until the
        // last field or a time-out.
        m_parametersProgrammed = 0;
        answer.bytes = {m_options.replyBytes.programmingAck};
        answer.programming = ++m_programmings;
        answer.programmingStep = 1;
    } else if (std::ranges::equal(m_command, command::kReadParameters)) {
        const auto reply = readReply(m_parameters, m_options.replyBytes.readLast);
        answer.bytes.assign(reply.begin(), reply.end());
        answer.read = ++m_reads;
    } else if (m_command[1] == command::kAnalogRequest) {
        // The length must be checked before answerReading(), which reads m_command up to index 4.
        if (m_command.size() < command::kAnalogRequestLength)
            return {};
        answer = answerReading(sinceStart);
    } else if (std::ranges::any_of(kFixedCommands, [&](auto known) { return startsWith(known, m_command); })) {
        // What has come so far begins a known command, so it is kept until a further byte
        // completes or spoils it.
        return {};
    } else {
        answer.note = "unknown command " + bytesText(m_command) + ": skipped up to the next 254";
    }
    m_command.clear();
    return answer;
}

Answer Board::answerReading(std::chrono::microseconds sinceStart) const
{
    // A request that names no channel, or a module the board lacks, gets a note but no bytes, so
    // the sender sees silence.
    const std::optional<char> port = portOf(m_command[2]);
    const int address = m_command[3];
    const int channel = m_command[4];
    if (!port || address >= kDeviceAddressCount || channel >= kChannelCount)
        return noteOnly("request " + bytesText(m_command) + " names no channel: no reply");
    const ChannelAddress where{{*port, address}, channel};
    if (!m_options.modules.contains(where.module))
        return noteOnly("no module at " + moduleName(where.module) + ": no reply");

    // A value set for this very channel wins over the channel code, which wins over the generated
    // signal.
    std::uint16_t value = 0;
    if (auto fixed = m_options.channelValues.find(where); fixed != m_options.channelValues.end())
        value = fixed->second;
    else if (m_options.encodeChannel)
        value = channelCode(channel);
    else
        value = signalReading(m_options.seed, where, sinceStart);
    const auto bytes = readingReply(value);
    return reply({bytes.begin(), bytes.end()});
}

Answer Board::program(std::uint8_t byte)
{
    // Counts from 0, in the record's field order; the counter itself moves on to the number of
    // bytes taken.
    const int index = m_parametersProgrammed++;
    Answer answer = reply({m_options.replyBytes.programmingAck});
    answer.programming = m_programmings;
    // The command's own acknowledgement was step 1, so the first parameter byte is step 2 and the
    // last is kFieldCount + 1.
    answer.programmingStep = 2 + index;
    if (index >= 2)
        answer.workTime = m_options.keyWriteTime;
    // A worn field still acknowledges its byte and counts it, so only reading the parameters back
    // shows that the value was not kept.
    if (index == m_options.wornField)
        answer.note = "field " + std::to_string(index + 1) + " is worn: it kept what it held";
    else if (index == 0)
        m_parameters.deviceNumber = byte;
    else if (index == 1)
        m_parameters.characterDelay = byte;
    else
        m_parameters.keyCode[index - 2] = byte;
    // Each field was written as its byte came, so a programming abandoned halfway leaves the
    // earlier fields changed. Only the last byte reports the record as stored, and -1 sends the
    // next byte back to commandByte().
    if (m_parametersProgrammed == kFieldCount) {
        m_parametersProgrammed = -1;
        answer.parametersStored = true;
    }
    return answer;
}

} // namespace vantrel::sim
