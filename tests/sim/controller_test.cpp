/*
 * Drives a simulated controller over a real serial link and compares what comes back, byte for
 * byte, with what the options of each test call for. A test fills in ControllerOptions, calls the
 * fixture's start(), then writes requests and reads replies through the link. finalTranscript()
 * then stops the controller and returns the recorded bytes and notes with their times, which
 * helpers reduce to delays, directions, bursts or matching notes. The parameterised suites run one
 * body over a table of cases: commands, busy handling, injected faults and replay of a recorded
 * log. All tests share one port, so two controllers must not run at once.
 */
#include "commands.h"
#include "link_test.h"
#include "controller.h"
#include "line_settings.h"
#include "polled_read.h"
#include "port_device.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "untimed_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace vantrel::sim {
namespace {

using Kind = TranscriptEntry::Kind;
using test_support::untimedBytes;
using namespace std::chrono_literals;

// Far from the deliverables' ports; the tests take turns on it.
constexpr int kPort = 31;

// Device number 200, character delay 254 and 17 key codes: 19 bytes in all. Since 254 is also the
// byte that starts a command, a controller that looked for commands among the parameters would
// fail on this set.
const StoredParameters kProgrammed{200, 254, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 254, 255, 88}};

// Puts the start byte, the two single parameters, the 17 key codes and `lastByte` in a row: 1 + 2
// + 17 + 1 = 21 bytes, the length the tests read for this command. The elements are 16 bits wide
// to compare directly with what GetData returns, which can also be kGetDataTimeout.
std::vector<std::int16_t> replyOf(const StoredParameters &parameters, std::uint8_t lastByte)
{
    std::vector<std::int16_t> reply{command::kReadParametersStart, parameters.deviceNumber, parameters.characterDelay};
    reply.insert(reply.end(), parameters.keyCode.begin(), parameters.keyCode.end());
    reply.push_back(lastByte);
    return reply;
}

// The same parameters as programming sends them, without the reply's start and last bytes. These
// 19 bytes, one step each, follow the command, which is a step of its own: 20 steps in all.
std::vector<std::uint8_t> bytesOfParameters(const StoredParameters &parameters)
{
    std::vector<std::uint8_t> bytes{parameters.deviceNumber, parameters.characterDelay};
    bytes.insert(bytes.end(), parameters.keyCode.begin(), parameters.keyCode.end());
    return bytes;
}

// A file of this run's own, so that runs from two build trees never mix;
// parameterised tests' names hold a slash.
std::string transcriptFor(std::string testName)
{
    // A slash left in the name would be read as a directory separator, and the path would lead
    // into a directory nobody has made.
    std::ranges::replace(testName, '/', '-');
    return (std::filesystem::temp_directory_path() /
            ("vantrel-sim-" + std::to_string(::getpid()) + "-" + testName + ".transcript"))
        .string();
}

// For exchanges one at a time: from each request's last byte to its reply's first.
std::vector<std::chrono::microseconds> replyDelays(const std::vector<TranscriptEntry> &transcript)
{
    std::vector<std::chrono::microseconds> delays;
    std::optional<std::chrono::microseconds> requestEnd;
    for (const TranscriptEntry &entry : transcript) {
        if (entry.kind == Kind::Rx) {
            // Each byte of a request overwrites the time before it, so what remains after 254 0 0
            // is the arrival of the last 0.
            requestEnd = entry.time;
        } else if (entry.kind == Kind::Tx && requestEnd) {
            delays.push_back(entry.time - *requestEnd);
            // Once this is cleared, the rest of the same reply adds nothing: a request with 21
            // reply bytes gives one delay, not 21. Bytes sent before any request are passed over
            // in the same way.
            requestEnd.reset();
        }
    }
    return delays;
}

// The bytes' directions in order, notes left out.
std::vector<Kind> lineKinds(const std::vector<TranscriptEntry> &transcript)
{
    // One answered link test gives Rx, Rx, Rx, Tx.
    std::vector<Kind> kinds;
    for (const TranscriptEntry &entry : transcript)
        if (entry.kind != Kind::Note)
            kinds.push_back(entry.kind);
    return kinds;
}

// The notes that hold `part`, in order.
std::vector<std::string> notesWith(const std::vector<TranscriptEntry> &transcript, std::string_view part)
{
    // `part` may stand anywhere in a note. A caller that cuts off a prefix of fixed length
    // therefore also relies on the note beginning with that text.
    std::vector<std::string> notes;
    for (const std::string &note : notesOf(transcript))
        if (note.find(part) != std::string::npos)
            notes.push_back(note);
    return notes;
}

// Whether `line` is "<seconds>.<6 digits> rx|tx <byte>" or "<seconds>.<6 digits> # <note>".
bool isTranscriptLine(std::string_view line)
{
    // Eats at most `most` digits from the front of `line` and succeeds if there were at least
    // `least`. Digits are eaten even when it fails, so a failed call has to end the check.
    const auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t count = 0;
        while (count < line.size() && count < most && line[count] >= '0' && line[count] <= '9')
            ++count;
        line.remove_prefix(count);
        return count >= least;
    };
    // Eats the text only when it is there, so alternatives such as "rx " and "tx " can be tried
    // one after the other on the same rest of the line.
    const auto skip = [&](std::string_view text) {
        const bool there = line.starts_with(text);
        if (there)
            line.remove_prefix(text.size());
        return there;
    };
    // The calls must keep the order of the layout, as each one moves the front of `line` on.
    // "0.010260 rx 254" loses 0, the point, 010260 and the space here. A seventh decimal would
    // stand where the space is due and fail the line.
    if (!digits(1, line.size()) || !skip(".") || !digits(6, 6) || !skip(" "))
        return false;
    if (skip("# "))
        return !line.empty();
    // The empty rest is what makes it one byte per line: "rx 254 0" would still hold " 0" after
    // the digits and fail.
    return (skip("rx ") || skip("tx ")) && digits(1, 3) && line.empty();
}

// The simulated controller on port 31, reached through the real serial link
// as the programs reach the board.
class SimulatedController : public ::testing::Test {
protected:
    // Takes the options complete, as they are moved into the controller, and replaces whatever
    // transcript path they hold with the fixture's own. The controller starts before the link
    // opens the port, because it is the controller that serves that device.
    void start(ControllerOptions options = {})
    {
        options.transcriptPath = transcriptPath;
        controller.emplace(std::move(options));
        controller->start(serialDeviceFor(kPort));
        link.open(kPort);
    }

    // Writes `request` and reads `replyLength` bytes, as the configuration program does.
    std::vector<std::int16_t> exchange(std::span<const std::uint8_t> request, int replyLength)
    {
        writeCommand(link, request);
        std::vector<std::int16_t> reply;
        // A reply that falls short shows up as kGetDataTimeout in the result. One that is too long
        // goes unnoticed here: its surplus stays on the link for the next read, which is why many
        // tests follow up with a link test.
        for (int i = 0; i < replyLength; ++i)
            reply.push_back(GetData(link, pump));
        return reply;
    }

    // Deletes the transcript only after a test without failures, so that a failed one leaves its
    // bytes, times and notes to look at.
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "transcript kept: " << transcriptPath << "\n";
        else
            std::filesystem::remove(transcriptPath);
    }

    // Stops the controller first, so that every line is in.
    std::vector<TranscriptEntry> finalTranscript()
    {
        // start() must have been called, or there is no controller to stop. The board answers
        // nothing after this, so it belongs after the last exchange of a test.
        controller->stop();
        return readTranscript(transcriptPath);
    }

    // GoogleTest builds the fixture while its test is the current one, so current_test_info() is
    // not null here. Asked for outside a running test, it would be.
    const std::string transcriptPath = transcriptFor(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Empty until start(), since the options are known only in the test's body. It stands before
    // the link because members are destroyed in reverse order: the link goes first, while the
    // controller still exists.
    std::optional<Controller> controller;
    QtSerialLink link{portDeviceOfThisRun};
    QtEventPump pump;
};

// One row of the command table: `configure` changes the default options before the start, and
// `request` is then written whole. `reply` must be complete, because the test reads exactly that
// many bytes and takes the next one for the answer to its link test.
struct CommandCase {
    const char *name;
    std::function<void(ControllerOptions &)> configure;
    std::vector<std::uint8_t> request;
    std::vector<std::int16_t> reply;
};

// GoogleTest finds this overload through the argument's namespace and uses it in its messages.
// Without it a case would be shown as a dump of the struct's raw bytes. The other case types have
// theirs for the same reason.
void PrintTo(const CommandCase &command, std::ostream *out)
{
    *out << command.name;
}

// Joins the fixture to GetParam(). WithParamInterface is the base to use here, as TestWithParam
// would bring in a second ::testing::Test beside the fixture's.
class CommandReply : public SimulatedController, public ::testing::WithParamInterface<CommandCase> {};

// Asks for as many bytes as the case expects, so a short reply ends in time-out values. A surplus
// byte would be read in place of the link test's answer.
TEST_P(CommandReply, IsExactlyTheExpectedBytes)
{
    ControllerOptions options;
    GetParam().configure(options);
    start(options);
    EXPECT_EQ(exchange(GetParam().request, static_cast<int>(GetParam().reply.size())), GetParam().reply);
    // The answer to a following link test is the very next byte: nothing more was sent.
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{command::kLinkTestAnswer});
}

// A request names port A with 13 and port B with 14, followed by the module's address and the
// channel. This channel is therefore asked for with 254 6 14 2 15.
const ChannelAddress kB2Channel15{{'B', 2}, 15};

// Readings go out low byte first: 4095 is 15 * 256 + 255 and comes as 255, 15, while 65535 comes
// as 255, 255 without being cut to twelve bits. The last argument makes each case's name part of
// the test's name, so names must be unique within the suite and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandReply,
    ::testing::Values(
        CommandCase{"LinkTest", [](ControllerOptions &) {},
                    {command::kLinkTest.begin(), command::kLinkTest.end()}, {85}},
        CommandCase{"RestoreGivesItsReplyByte", [](ControllerOptions &o) { o.board.replyBytes.restore = 7; },
                    {command::kRestoreDefaults.begin(), command::kRestoreDefaults.end()}, {7}},
        CommandCase{"ReadGivesTheStoredParametersAndTheLastByte",
                    [](ControllerOptions &o) {
                        o.board.parameters = kProgrammed;
                        // Unlike the 85 that a read ends with when nothing is set, as the last
                        // case shows, so the 9 can only come from this option.
                        o.board.replyBytes.readLast = 9;
                    },
                    {command::kReadParameters.begin(), command::kReadParameters.end()}, replyOf(kProgrammed, 9)},
        CommandCase{"ReadingIsLowByteThenHighByte",
                    [](ControllerOptions &o) { o.board.channelValues[kB2Channel15] = 4095; },
                    {254, 6, 14, 2, 15}, {255, 15}},
        CommandCase{"ReadingBeyondTwelveBitsIsSentAsItIs",
                    [](ControllerOptions &o) { o.board.channelValues[kB2Channel15] = 65535; },
                    {254, 6, 14, 2, 15}, {255, 255}},
        CommandCase{"EncodedReadingGivesTheChannelInBothBytes",
                    [](ControllerOptions &o) { o.board.encodeChannel = true; },
                    {254, 6, 13, 1, 9}, {9, 9}},
        CommandCase{"WithoutPacingTooTheSameBytes",
                    [](ControllerOptions &o) {
                        // Turning the pacing off may change when bytes go out but not which ones:
                        // the expected reply is still the full 21 bytes.
                        o.pacing = false;
                        o.board.parameters = kProgrammed;
                    },
                    {command::kReadParameters.begin(), command::kReadParameters.end()}, replyOf(kProgrammed, 85)}),
    [](const auto &info) { return std::string(info.param.name); });

// Sends the command and then one parameter byte at a time, waiting for each acknowledgement before
// writing the next byte. Afterwards it checks the result in four ways: the controller's stored
// parameters, a read over the line, the callback's reports and the order of bytes in the
// transcript.
TEST_F(SimulatedController, ProgrammingAcknowledgesEachByteInLockStepAndStoresThem)
{
    // The controller works while the test goes on, so its callback and the test body share
    // `reports` under this mutex.
    std::mutex reportsMutex;
    std::vector<StoredParameters> reports;
    ControllerOptions options;
    // A value other than 85 tells the acknowledgement apart from a link test's answer and from the
    // default acknowledgement.
    options.board.replyBytes.programmingAck = 66;
    options.onParametersStored = [&](const StoredParameters &stored) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(stored);
    };
    start(options);

    EXPECT_EQ(exchange(command::kProgramParameters, 1), std::vector<std::int16_t>{66});
    // 254 among the parameters is data, not the start of a command.
    for (std::uint8_t byte : bytesOfParameters(kProgrammed))
        EXPECT_EQ(exchange(std::array{byte}, 1), std::vector<std::int16_t>{66});
    EXPECT_EQ(controller->storedParameters(), kProgrammed);
    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kProgrammed, 85));

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    {
        std::lock_guard lock(reportsMutex);
        // One report for the whole programming, not one for each byte stored.
        EXPECT_EQ(reports, std::vector<StoredParameters>{kProgrammed});
    }
    // The command, one acknowledgement, then each byte answered before the next comes.
    std::vector<Kind> expected{Kind::Rx, Kind::Rx, Kind::Rx, Kind::Tx};
    // Adds one received and one sent byte for each parameter. With the four entries of the
    // command, 19 parameters make 4 + 38 = 42 entries.
    for (int i = 0; i < kFieldCount; ++i)
        expected.insert(expected.end(), {Kind::Rx, Kind::Tx});
    std::vector<Kind> kinds = lineKinds(transcript);
    // The transcript goes on with the read that followed the programming. Cutting it to the
    // expected length leaves that read out of the comparison.
    kinds.resize(expected.size());
    EXPECT_EQ(kinds, expected);
}

// Reads before and after the restore, so the second reply proves a change and not just the state
// at the start. This needs stored parameters that differ from the factory ones.
TEST_F(SimulatedController, RestorePutsBackTheFactoryParameters)
{
    ControllerOptions options;
    options.board.factory = kControllerDefaults;
    options.board.parameters = kProgrammed;
    std::vector<StoredParameters> reports;
    options.onParametersStored = [&](const StoredParameters &stored) { reports.push_back(stored); };
    start(options);

    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kProgrammed, 85));
    EXPECT_EQ(exchange(command::kRestoreDefaults, 1), std::vector<std::int16_t>{85});
    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kControllerDefaults, 85));
    EXPECT_EQ(controller->storedParameters(), kControllerDefaults);
    // Stopped before the reports are looked at, so that the callback adds nothing to the vector
    // while it is compared. A restore counts as one storing, and the reads on either side of it
    // report nothing.
    controller->stop();
    EXPECT_EQ(reports, std::vector<StoredParameters>{kControllerDefaults});
}

// Sends every request that should stay unanswered in one run and then two that are answered. If
// one of the first had produced a byte, it would be read as the start of the reading. The
// transcript's notes then tell why each was passed over.
TEST_F(SimulatedController, AbsentModuleAndUnknownBytesGetNoReply)
{
    ControllerOptions options;
    // Only A0 is fitted, so the same channel number asked for at B0 names a valid address with no
    // module behind it, which gets a note of its own.
    options.board.modules = {{'A', 0}};
    options.board.channelValues[{{'A', 0}, 3}] = 1234;
    start(options);

    const std::vector<std::uint8_t> noReply[] = {
        {254, 6, 14, 0, 3},   // no module at B0
        {254, 6, 13, 3, 3},   // no address 3
        {254, 6, 13, 0, 16},  // no channel 16
        {254, 6, 15, 0, 3},   // no port 15
        {7},                  // not a command
        {254, 9, 1},          // unknown command, and 1 skipped after it
        {254, 0, 254, 0, 7},  // the second 254 starts again; 254 0 7 is unknown
        {254, 6, 13},         // incomplete, dropped by the next 254
    };
    // Nothing is read between these writes, so each request also has to leave the controller ready
    // for the next. The last one, 254 6 13, is cut short on purpose: the 254 of the reading below
    // has to end it.
    for (const auto &request : noReply)
        writeCommand(link, request);
    // 1234 is 4 * 256 + 210, so the bytes are 210 and then 4.
    EXPECT_EQ(exchange(std::array<std::uint8_t, 5>{254, 6, 13, 0, 3}, 2), (std::vector<std::int16_t>{1234 & 0xff, 1234 >> 8}));
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});

    const std::string serving = "serving " + serialDeviceFor(kPort) + " (" + controller->terminalPath() + ")";
    // The whole list of notes is compared, so an additional note or a changed order fails the test
    // as surely as a missing one. An unknown command is noted at the byte that rules it out: the
    // second in 254 9, the third in 254 0 7.
    EXPECT_EQ(notesOf(finalTranscript()),
              (std::vector<std::string>{
                  serving,
                  kLineSettingsRight,
                  "no module at B0: no reply",
                  "request 254 6 13 3 3 names no channel: no reply",
                  "request 254 6 13 0 16 names no channel: no reply",
                  "request 254 6 15 0 3 names no channel: no reply",
                  "skipped 7: not part of a command",
                  "unknown command 254 9: skipped up to the next 254",
                  "skipped 1: not part of a command",
                  "incomplete command 254 0 dropped",
                  "unknown command 254 0 7: skipped up to the next 254",
                  "incomplete command 254 6 13 dropped",
                  "stopped",
              }));
}

// Reads each channel of B1 in turn and then works out from the transcript what each reading should
// have been. No channel values are set, so the readings come from the signal that the seed
// determines.
TEST_F(SimulatedController, ReadingsFollowTheSeededSignalAtTheRequestsArrival)
{
    ControllerOptions options;
    options.board.seed = 7;
    start(options);
    std::vector<std::uint16_t> readings;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::vector<std::int16_t> reply =
            exchange(std::array<std::uint8_t, 5>{254, 6, 14, 1, static_cast<std::uint8_t>(channel)}, 2);
        // The low byte comes first: 210 and 4 make 4 * 256 + 210 = 1234.
        readings.push_back(static_cast<std::uint16_t>(reply[1] * 256 + reply[0]));
    }

    // A request is answered with the value its channel has when the request's last byte arrives.
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    int received = 0;
    int channel = 0;
    for (const TranscriptEntry &entry : transcript) {
        // `received` goes up only for received bytes, since the left side of the || has already
        // dealt with the other entries. A request has five bytes, so the 5th received byte
        // completes channel 0, the 10th channel 1 and so on. A request of another length in this
        // test would upset the count.
        if (entry.kind != Kind::Rx || ++received % 5 != 0)
            continue;
        EXPECT_EQ(readings[channel], signalReading(7, {{'B', 1}, channel}, entry.time)) << "channel " << channel;
        EXPECT_LE(readings[channel], kFullScale);
        ++channel;
    }
    // Guards the loop above, which would pass without a single comparison if the transcript held
    // no requests.
    EXPECT_EQ(channel, kChannelCount);
}

// Checks the file twice, as raw lines against the layout and as the entries that readTranscript
// makes of them. Equal counts show that no line was dropped or split on the way.
TEST_F(SimulatedController, TranscriptHasOneLinePerByteAndNoteInTimeOrder)
{
    start();
    exchange(command::kLinkTest, 1);
    const std::vector<TranscriptEntry> entries = finalTranscript();

    std::ifstream file(transcriptPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    for (const std::string &line : lines)
        EXPECT_TRUE(isTranscriptLine(line)) << line;
    EXPECT_EQ(lines.size(), entries.size());
    EXPECT_EQ(bytesOf(entries, Kind::Rx), (std::vector<std::uint8_t>{254, 0, 0}));
    EXPECT_EQ(bytesOf(entries, Kind::Tx), std::vector<std::uint8_t>{85});
    // Equal times are in order too, which is needed where several bytes are handed over at one
    // moment.
    EXPECT_TRUE(std::ranges::is_sorted(entries, {}, &TranscriptEntry::time));
}

// How long the reply takes is a figure of the benchmark.
TEST_F(SimulatedController, ReadReplyFollowsTheWholeRequestOnTheLine)
{
    start();
    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kControllerDefaults, 85));
    // Three received bytes and then 21 sent ones: a reply begun before the request was complete
    // would put a Tx among the first three.
    std::vector<Kind> expected(3, Kind::Rx);
    expected.insert(expected.end(), 21, Kind::Tx);
    EXPECT_EQ(lineKinds(finalTranscript()), expected);
}

// The moments the first read's 21 reply bytes were handed to the PC, each
// checked to come no sooner than it has fully crossed the line after the
// request.
std::set<std::chrono::microseconds> readReplyBursts(const std::vector<TranscriptEntry> &transcript)
{
    std::chrono::microseconds requestArrived{0};
    std::set<std::chrono::microseconds> bursts;
    int replyByte = 0;
    for (const TranscriptEntry &entry : transcript) {
        // Moves on with each request byte until the reply begins, and so ends at the arrival of
        // the request's last byte. Later requests no longer change it.
        if (entry.kind == Kind::Rx && replyByte == 0)
            requestArrived = entry.time;
        // Only the first 21 sent bytes count, so the answer to a link test that follows the read
        // adds no burst.
        if (entry.kind != Kind::Tx || replyByte == 21)
            continue;
        ++replyByte;
        // `replyByte` counts from 1 because a byte can be handed over only once it has crossed the
        // line whole: the 21st comes at least 21 byte times, about 5.5 ms, after the request. The
        // cast drops fractions of a microsecond, which the transcript's times cannot show.
        EXPECT_GE(entry.time, requestArrived + std::chrono::duration_cast<std::chrono::microseconds>(replyByte * kByteTime))
            << "reply byte " << replyByte;
        // The set keeps one entry for bytes that share a moment, so its size is the number of
        // bursts: 21 for bytes handed over one by one, 1 for a reply that comes all at once.
        bursts.insert(entry.time);
    }
    EXPECT_EQ(replyByte, 21);
    return bursts;
}

TEST_F(SimulatedController, DeliveryIntervalHandsArrivedBytesOverInBursts)
{
    ControllerOptions options;
    // Longer than the 5.5 ms the reply spends on the line, so no more than one tick can fall
    // within it.
    options.deliverEvery = std::chrono::milliseconds(16);
    start(options);
    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kControllerDefaults, 85));
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(std::ranges::count(notesOf(transcript), "bytes to the PC handed over every 16 ms"), 1);
    // The read's 21 reply bytes take 5.5 ms on the line: one burst, or two
    // when a tick of the adapter's timer falls among them.
    EXPECT_LE(readReplyBursts(transcript).size(), 2u);
}

// A loaded PC runs the simulator late: the read's reply comes whole and in
// order, but late and in bursts, each byte no sooner than the line brings it
// and no later than the hold allows.
TEST_F(SimulatedController, BusyPcHoldsBytesAndLetsThemGoTogetherInOrder)
{
    constexpr std::chrono::microseconds kHeldUpTo{20000};
    ControllerOptions options;
    options.faults.heldUpTo = kHeldUpTo;
    start(options);
    EXPECT_EQ(exchange(command::kReadParameters, 21), replyOf(kControllerDefaults, 85));

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    const std::vector<std::string> holds = notesWith(transcript, "held by a busy PC for ");
    // Without a hold the loop below would check nothing and the test would pass empty.
    ASSERT_FALSE(holds.empty());
    // The text before the number is 22 characters long, and stoll stops at the first character
    // after the digits. A change to the wording of the note has to change this offset too.
    for (const std::string &hold : holds)
        EXPECT_LE(std::chrono::microseconds(std::stoll(hold.substr(22))), kHeldUpTo) << hold;
    // Fewer than 21 moments for 21 bytes means that at least two of them were handed over
    // together.
    EXPECT_LT(readReplyBursts(transcript).size(), 21u);
}

// The read gives the time-out value, and the transcript confirms that nothing was sent at all,
// which a time-out alone would not tell from a byte that came late.
TEST_F(SimulatedController, SilentControllerNeverAnswers)
{
    ControllerOptions options;
    options.faults.silent = true;
    start(options);
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{kGetDataTimeout});
    EXPECT_TRUE(bytesOf(finalTranscript(), Kind::Tx).empty());
}

// Test2Way has to repeat its test when no answer comes. The transcript shows two whole link tests
// received and a single 85 sent, the one for the second.
TEST_F(SimulatedController, LinkTestsBeforeTheKthGoUnanswered)
{
    ControllerOptions options;
    options.faults.answerFromLinkTest = 2;
    start(options);
    Test2Way(link, pump);
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(bytesOf(transcript, Kind::Rx), (std::vector<std::uint8_t>{254, 0, 0, 254, 0, 0}));
    EXPECT_EQ(bytesOf(transcript, Kind::Tx), std::vector<std::uint8_t>{85});
}

// Each of the three link tests has one reply byte, so reply byte 2 is the whole answer to the
// second. The PC can then read two bytes, and the lost one leaves a note in the transcript but no
// Tx entry.
TEST_F(SimulatedController, DroppedReplyByteNeverReachesThePC)
{
    ControllerOptions options;
    options.faults.dropReplyByte = 2;
    start(options);
    for (int i = 0; i < 3; ++i)
        writeCommand(link, command::kLinkTest);
    EXPECT_EQ(GetData(link, pump), 85);
    EXPECT_EQ(GetData(link, pump), 85);
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(bytesOf(transcript, Kind::Tx), (std::vector<std::uint8_t>{85, 85}));
    EXPECT_EQ(std::ranges::count(notesOf(transcript), "reply byte 2 lost"), 1);
}

TEST_F(SimulatedController, EveryNthReplyIsLateAndMissesItsRead)
{
    ControllerOptions options;
    // Far beyond the time GetData waits, so the second read ends in a time-out. Stopping the
    // controller does not wait for the late reply either: the transcript holds the first 85 alone.
    options.faults.lateBy = std::chrono::seconds(60);
    options.faults.lateEvery = 2;
    start(options);
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{kGetDataTimeout});
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(bytesOf(transcript, Kind::Tx), std::vector<std::uint8_t>{85});
    EXPECT_EQ(std::ranges::count(notesOf(transcript), "reply late by 60000000 us"), 1);
}

TEST_F(SimulatedController, GarbageReplacesEveryReplyByteButKeepsTheLength)
{
    ControllerOptions options;
    options.faults.garbage = true;
    options.board.parameters = kProgrammed;
    start(options);
    writeCommand(link, command::kReadParameters);
    writeCommand(link, command::kLinkTest);
    // Takes the read's 21 bytes and the link test's one, so that all have gone out before the
    // controller is stopped. The values are left aside here, as the transcript has them.
    for (int i = 0; i < 22; ++i)
        GetData(link, pump);
    const std::vector<std::uint8_t> sent = bytesOf(finalTranscript(), Kind::Tx);
    std::vector<std::uint8_t> real;
    for (std::int16_t byte : replyOf(kProgrammed, 85))
        real.push_back(static_cast<std::uint8_t>(byte));
    real.push_back(85);
    ASSERT_EQ(sent.size(), real.size());
    // Compares the sequences as a whole. A single garbage byte may happen to equal the real one,
    // so a comparison byte by byte could fail by chance.
    EXPECT_NE(sent, real);
}

// The third byte completes the link test and also ends the connection, so the request is received
// whole yet gets no reply. On the PC's side the read throws, where a controller that merely stays
// silent would give a time-out value.
TEST_F(SimulatedController, HangUpAfterTheGivenBytesFailsThePCsLink)
{
    ControllerOptions options;
    options.faults.hangUpAfter = 3;
    start(options);
    writeCommand(link, command::kLinkTest);
    EXPECT_THROW(GetData(link, pump), SerialLinkError);
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(bytesOf(transcript, Kind::Rx), (std::vector<std::uint8_t>{254, 0, 0}));
    EXPECT_TRUE(bytesOf(transcript, Kind::Tx).empty());
    EXPECT_EQ(std::ranges::count(notesOf(transcript), "hung up after 3 bytes received"), 1);
}

TEST_F(SimulatedController, UnsolicitedBytesComeUnasked)
{
    ControllerOptions options;
    options.faults.unsolicited = {49, 50};
    options.faults.unsolicitedEvery = std::chrono::milliseconds(10);
    start(options);
    // What came before the port was opened is gone; the next pair comes whole.
    std::int16_t first = GetData(link, pump);
    // A 50 here is the second half of a pair whose 49 came before the port was open. The next byte
    // then starts a whole pair.
    if (first == 50)
        first = GetData(link, pump);
    EXPECT_EQ(first, 49);
    EXPECT_EQ(GetData(link, pump), 50);
}

// One row for requests that arrive while a reply is still due. `reply` lists the bytes of the
// requests that get answered, `note` has to appear in the transcript exactly once, and the last
// field sets the earliest moment for the last reply byte.
struct BusyCase {
    const char *name;
    std::function<void(ControllerOptions &)> configure;
    std::vector<std::uint8_t> requests;  // written at once
    std::vector<std::int16_t> reply;     // all that answers them
    std::string note;
    std::chrono::milliseconds lastReplyByteNoSooner;  // after the first request byte has arrived
};

void PrintTo(const BusyCase &busy, std::ostream *out)
{
    *out << busy.name;
}

class SimulatedControllerWhenBusy : public SimulatedController, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SimulatedControllerWhenBusy, HandlesWhatComesWhileItRepliesAsTold)
{
    ControllerOptions options;
    // The two values are chosen byte by byte: 0x0201 is sent as 1, 2 and 0x0403 as 3, 4. The reply
    // thus shows which requests were answered and in what order.
    options.board.channelValues[{{'A', 0}, 1}] = 0x0201;
    options.board.channelValues[{{'A', 0}, 2}] = 0x0403;
    GetParam().configure(options);
    start(options);
    writeCommand(link, GetParam().requests);
    std::vector<std::int16_t> reply;
    for (std::size_t i = 0; i < GetParam().reply.size(); ++i)
        reply.push_back(GetData(link, pump));
    EXPECT_EQ(reply, GetParam().reply);
    // Free again, and nothing more was sent.
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(std::ranges::count(notesOf(transcript), GetParam().note), 1);
    std::vector<std::chrono::microseconds> sent;
    for (const TranscriptEntry &entry : transcript)
        if (entry.kind == Kind::Tx)
            sent.push_back(entry.time);
    // The first entries of a transcript are notes, so the first received byte has to be looked
    // for. The requests above guarantee that there is one.
    const auto firstArrival = std::ranges::find(transcript, Kind::Rx, &TranscriptEntry::kind)->time;
    // The additional byte is the answer to the closing link test. It also makes sure that the
    // index in the next check lies within `sent`.
    ASSERT_EQ(sent.size(), GetParam().reply.size() + 1);
    // The index picks the last byte that answers the case's requests, not the link test's: with
    // four reply bytes that is sent[3], while sent[4] belongs to the link test.
    EXPECT_GE(sent[GetParam().reply.size() - 1], firstArrival + GetParam().lastReplyByteNoSooner);
}

// Channels 1 and 2 of A0. The second request's five bytes need about 1.3 ms on the line, so they
// all arrive within the 10 ms that the first reading takes.
const std::vector<std::uint8_t> kTwoReadings{254, 6, 13, 0, 1, 254, 6, 13, 0, 2};

// `count` link tests as one block for a single write: 24 of them are 72 bytes.
std::vector<std::uint8_t> linkTests(int count)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), command::kLinkTest.begin(), command::kLinkTest.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    QueueOrDrop, SimulatedControllerWhenBusy,
    ::testing::Values(
        // Each request is converted only once the reply before it has gone: twice the latency.
        BusyCase{"QueuedRequestWaitsForTheReplyBefore",
                 [](ControllerOptions &o) {
                     o.whenBusy = WhenBusy::Queue;
                     o.replyLatency = 10ms;
                 },
                 kTwoReadings, {1, 2, 3, 4}, "busy: 5 bytes waited in the receive queue", 20ms},
        BusyCase{"RequestThatComesWhileBusyIsLost",
                 [](ControllerOptions &o) {
                     o.whenBusy = WhenBusy::Drop;
                     o.replyLatency = 10ms;
                 },
                 kTwoReadings, {1, 2}, "busy: 5 bytes lost", 10ms},
        // 23 link tests come during the first one's reply: 21 and the lead byte of the next fill the queue.
        BusyCase{"FullReceiveQueueLosesTheRest",
                 [](ControllerOptions &o) {
                     // The first test takes 3 of the 72 bytes and 69 arrive during its reply. The
                     // queue keeps 64, which is 21 tests and one lead byte, and 5 are lost. That
                     // makes 1 + 21 = 22 replies at 30 ms each, hence 660 ms. The leftover 254
                     // does no harm to the closing link test, whose own 254 starts a command
                     // afresh.
                     o.whenBusy = WhenBusy::Queue;
                     o.replyLatency = 30ms;
                 },
                 linkTests(24), std::vector<std::int16_t>(22, 85),
                 "busy: 64 bytes waited in the receive queue, 5 bytes lost: the receive queue holds 64 bytes", 660ms},
        BusyCase{"ControllerIsBusyThroughAStall",
                 [](ControllerOptions &o) {
                     o.whenBusy = WhenBusy::Drop;
                     // The first reply is held for 300 ms, and the second link test arrives within
                     // that time. Its three bytes are dropped, so a single 85 answers both tests.
                     o.faults.stallFor = 300ms;
                 },
                 linkTests(2), {85}, "busy: 3 bytes lost", 300ms}),
    [](const auto &info) { return std::string(info.param.name); });

// A way of choosing the reply that stalls. The length of the stall is set by the test itself, the
// same for each case.
struct StallCase {
    const char *name;
    std::function<void(Faults &)> configure;
};

void PrintTo(const StallCase &stall, std::ostream *out)
{
    *out << stall.name;
}

class SimulatedControllerStall : public SimulatedController, public ::testing::WithParamInterface<StallCase> {};

// Three link tests, the second half a second after the first: only the second's reply stalls.
TEST_P(SimulatedControllerStall, DelaysOnlyTheChosenReply)
{
    ControllerOptions options;
    options.faults.stallFor = 300ms;
    GetParam().configure(options.faults);
    start(options);
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});
    // Brings the second link test past the moment 400 ms after the start that one of the cases
    // uses, while the first was answered well before it.
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(std::ranges::count(notesOf(transcript), "stall of 300 ms"), 1);
    // Needs each exchange to be finished before the next begins, as replyDelays pairs each request
    // with the first byte sent after it.
    const std::vector<std::chrono::microseconds> delays = replyDelays(transcript);
    ASSERT_EQ(delays.size(), 3u);
    EXPECT_LT(delays[0], 300ms);
    EXPECT_GE(delays[1], 300ms);
    EXPECT_LT(delays[2], 300ms);
}

// With every second reply stalled, the third of the three goes out normally. With the moment of
// 400 ms, the first reply due after it stalls and the one that follows no longer does. Both cases
// therefore expect the same three delays.
INSTANTIATE_TEST_SUITE_P(
    EveryNthOrOnce, SimulatedControllerStall,
    ::testing::Values(StallCase{"EverySecondReply", [](Faults &f) { f.stallEvery = 2; }},
                      StallCase{"FirstReplyFromItsMoment", [](Faults &f) { f.stallAt = 400ms; }}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs the same eight link tests three times, twice with one seed and once with another. The noted
// conversion times must agree for equal seeds and differ for unequal ones.
TEST_F(SimulatedController, LatencyJitterStaysWithinItsBoundsAndFollowsTheSeed)
{
    constexpr auto kLatency = 2ms;
    constexpr auto kJitter = 3ms;
    // The conversion times of eight link tests' replies, each one checked to
    // have been waited for.
    auto conversionTimes = [&](std::uint32_t seed) {
        ControllerOptions options;
        options.board.seed = seed;
        options.replyLatency = kLatency;
        options.latencyJitter = kJitter;
        options.transcriptPath = transcriptPath;
        // A controller of its own for each run, with the fixture's left empty: finalTranscript()
        // cannot be used here. Each run has to stop its controller and read the transcript before
        // the next run takes the same port and path.
        Controller board(options);
        board.start(serialDeviceFor(kPort));
        QtSerialLink port{portDeviceOfThisRun};
        port.open(kPort);
        for (int i = 0; i < 8; ++i) {
            writeCommand(port, command::kLinkTest);
            EXPECT_EQ(GetData(port, pump), 85);
        }
        board.stop();
        const std::vector<TranscriptEntry> transcript = readTranscript(transcriptPath);
        std::vector<std::chrono::microseconds> times;
        for (const std::string &note : notesOf(transcript))
            if (note.starts_with("conversion time "))
                times.push_back(std::chrono::microseconds(std::stoll(note.substr(16))));
        const std::vector<std::chrono::microseconds> delays = replyDelays(transcript);
        EXPECT_EQ(delays.size(), times.size());
        // The shorter length keeps the loop within both vectors when the check above has failed,
        // since EXPECT_EQ lets the test go on.
        for (std::size_t i = 0; i < std::min(delays.size(), times.size()); ++i) {
            // With these options a conversion takes from 2 to 5 ms. The delay seen on the line is
            // at least one byte time longer, as the reply's first byte also has to cross it. It
            // has no upper limit here, because a loaded PC may add to it.
            EXPECT_GE(times[i], kLatency);
            EXPECT_LE(times[i], kLatency + kJitter);
            EXPECT_GE(delays[i], times[i] + std::chrono::duration_cast<std::chrono::microseconds>(kByteTime));
        }
        return times;
    };
    const std::vector<std::chrono::microseconds> first = conversionTimes(5);
    ASSERT_EQ(first.size(), 8u);
    // Eight equal times would lie within the bounds as well, so this shows that the jitter is
    // really applied.
    EXPECT_NE(std::ranges::min(first), std::ranges::max(first));
    EXPECT_EQ(conversionTimes(5), first);
    EXPECT_NE(conversionTimes(6), first);
}

// `first` is the reply byte sent twice and `every` the distance to the next one, with 0 for no
// repetition. The repeats themselves are not counted.
struct DoubleCase {
    const char *name;
    int first;
    int every;
    std::vector<int> doubled;  // reply bytes sent twice, counted from 1 over both replies
};

void PrintTo(const DoubleCase &twice, std::ostream *out)
{
    *out << twice.name;
}

class SimulatedControllerDoublingAByte : public SimulatedController,
                                         public ::testing::WithParamInterface<DoubleCase> {};

// A read and a link test at once: 22 reply bytes.
TEST_P(SimulatedControllerDoublingAByte, SendsItTwiceInARow)
{
    ControllerOptions options;
    options.board.parameters = kProgrammed;
    // The closing restore answers 7, so a surplus 85 from the replies before it cannot pass for
    // its answer.
    options.board.replyBytes.restore = 7;
    options.faults.doubleReplyByte = GetParam().first;
    options.faults.doubleEvery = GetParam().every;
    start(options);
    std::vector<std::int16_t> replies = replyOf(kProgrammed, 85);
    replies.push_back(85);
    std::vector<std::int16_t> expected;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        expected.push_back(replies[i]);
        // Positions count from 1 and refer to the replies without repeats: byte 22 is the link
        // test's 85, whatever was doubled before it.
        if (std::ranges::count(GetParam().doubled, static_cast<int>(i + 1)) > 0)
            expected.push_back(replies[i]);
    }
    writeCommand(link, command::kReadParameters);
    EXPECT_EQ(exchange(command::kLinkTest, static_cast<int>(expected.size())), expected);
    // Nothing more was sent.
    EXPECT_EQ(exchange(command::kRestoreDefaults, 1), std::vector<std::int16_t>{7});

    const std::vector<std::string> notes = notesOf(finalTranscript());
    for (int byte : GetParam().doubled)
        EXPECT_EQ(std::ranges::count(notes, "reply byte " + std::to_string(byte) + " sent twice"), 1) << byte;
    // Catches notes about bytes that the case does not list, which the loop above would not see.
    EXPECT_EQ(std::ranges::count_if(notes, [](const std::string &note) { return note.ends_with("sent twice"); }),
              static_cast<long>(GetParam().doubled.size()));
}

// From byte 3 in steps of 8 come 3, 11 and 19; the next would be 27, beyond the 22 bytes. In steps
// of 19 come 3 and 22, so the count has to run on from the read's 21 bytes into the link test's
// reply.
INSTANTIATE_TEST_SUITE_P(
    OnceOrRepeated, SimulatedControllerDoublingAByte,
    ::testing::Values(DoubleCase{"OnlyTheKth", 3, 0, {3}}, DoubleCase{"AndEveryNthAfterIt", 3, 8, {3, 11, 19}},
                      DoubleCase{"CountedOnIntoTheNextReply", 3, 19, {3, 22}}),
    [](const auto &info) { return std::string(info.param.name); });

// `replies` holds what the PC should get for each read, and it may be longer, shorter or empty.
// `notes` lists the texts about the read's reply over the whole test, so a read without a fault
// adds none.
struct ReadFaultCase {
    const char *name;
    std::function<void(Faults &)> configure;
    std::vector<std::vector<std::int16_t>> replies;  // to three reads in turn
    std::vector<std::string> notes;                  // of the faults, in order
};

void PrintTo(const ReadFaultCase &fault, std::ostream *out)
{
    *out << fault.name;
}

class SimulatedControllerReadFault : public SimulatedController, public ::testing::WithParamInterface<ReadFaultCase> {};

// Each read is followed by a link test: its 85 ends what the read's reply turned out to be.
TEST_P(SimulatedControllerReadFault, ChangesOnlyTheChosenReadsReply)
{
    ControllerOptions options;
    options.board.parameters = kProgrammed;
    GetParam().configure(options.faults);
    start(options);
    for (std::size_t read = 0; read < GetParam().replies.size(); ++read) {
        std::vector<std::int16_t> expected = GetParam().replies[read];
        expected.push_back(command::kLinkTestAnswer);
        writeCommand(link, command::kReadParameters);
        // The link test is written without waiting for the read's reply, and both replies are then
        // read as one sequence. A missing or surplus byte moves the 85 from its place, and the
        // next read starts from a clear line.
        EXPECT_EQ(exchange(command::kLinkTest, static_cast<int>(expected.size())), expected) << "read " << read + 1;
    }
    EXPECT_EQ(notesWith(finalTranscript(), "the read's reply"), GetParam().notes);
}

// Built from kProgrammed and so has to stay below it: within one source file such constants are
// initialised in the order they are defined.
const std::vector<std::int16_t> kRead = replyOf(kProgrammed, 85);

// Puts a 49 after the first `byte` bytes, with 0 for before the first. strayAfter(5) gives the
// start byte, 200, 254, 0, 1, then 49, then 2 and the rest: 22 bytes.
std::vector<std::int16_t> strayAfter(int byte, std::vector<std::int16_t> reply = kRead)
{
    reply.insert(reply.begin() + byte, 49);
    return reply;
}

// Keeps the first `byte` bytes, so 0 gives an empty reply: the read then gets nothing at all.
std::vector<std::int16_t> cutAfter(int byte)
{
    return {kRead.begin(), kRead.begin() + byte};
}

// Removes byte number `byte`, counted from 1, and adds a 49 at the end, so the length stays 21.
// shiftedFrom(5) loses the key code 1: the start byte, 200, 254, 0, 2, 3 and so on up to 85, 49.
std::vector<std::int16_t> shiftedFrom(int byte)
{
    std::vector<std::int16_t> reply = kRead;
    reply.erase(reply.begin() + (byte - 1));
    reply.push_back(49);
    return reply;
}

const std::string kStrayAfter5 = "unasked byte 49 after byte 5 of the read's reply";
const std::string kStrayAfter0 = "unasked byte 49 after byte 0 of the read's reply";
const std::string kShifted5 = "the read's reply lost byte 5 and gained a 49 at its end";
const std::string kShifted1 = "the read's reply lost byte 1 and gained a 49 at its end";

// Without onlyNth a fault meets every read, and with it only the read of that number.
INSTANTIATE_TEST_SUITE_P(
    StrayOrCut, SimulatedControllerReadFault,
    ::testing::Values(
        ReadFaultCase{"StrayByteInTheSecondReadOnly",
                      [](Faults &f) {
                          f.strayInRead = 5;
                          f.onlyNth = 2;
                      },
                      {kRead, strayAfter(5), kRead}, {kStrayAfter5}},
        ReadFaultCase{"StrayByteBeforeEveryRead", [](Faults &f) { f.strayInRead = 0; },
                      {strayAfter(0), strayAfter(0), strayAfter(0)}, {kStrayAfter0, kStrayAfter0, kStrayAfter0}},
        ReadFaultCase{"StrayByteBeforeTheLast",
                      [](Faults &f) {
                          f.strayInRead = 20;
                          f.onlyNth = 1;
                      },
                      {strayAfter(20), kRead, kRead}, {"unasked byte 49 after byte 20 of the read's reply"}},
        ReadFaultCase{"FirstReadCut",
                      [](Faults &f) {
                          f.cutRead = 7;
                          f.onlyNth = 1;
                      },
                      {cutAfter(7), kRead, kRead}, {"the read's reply cut after byte 7"}},
        ReadFaultCase{"ThirdReadCutBeforeItsFirstByte",
                      [](Faults &f) {
                          f.cutRead = 0;
                          f.onlyNth = 3;
                      },
                      {kRead, kRead, {}}, {"the read's reply cut after byte 0"}},
        // The cut counts the read's own bytes.
        ReadFaultCase{"StrayByteInACutRead",
                      [](Faults &f) {
                          // Ten of the read's own bytes and the stray one make 11 on the line. The
                          // note about the cut comes first in the transcript, although the stray
                          // byte is sent before the cut is reached.
                          f.cutRead = 10;
                          f.strayInRead = 5;
                          f.onlyNth = 2;
                      },
                      {kRead, strayAfter(5, cutAfter(10)), kRead},
                      {"the read's reply cut after byte 10", kStrayAfter5}},
        // 21 bytes come, as a whole reply would.
        ReadFaultCase{"SecondReadShiftedAfterItsFifthByte",
                      [](Faults &f) {
                          f.shiftRead = 5;
                          f.onlyNth = 2;
                      },
                      {kRead, shiftedFrom(5), kRead}, {kShifted5}},
        ReadFaultCase{"EveryReadLosesItsLeadByte", [](Faults &f) { f.shiftRead = 1; },
                      {shiftedFrom(1), shiftedFrom(1), shiftedFrom(1)},
                      {kShifted1, kShifted1, kShifted1}},
        ReadFaultCase{"ThirdReadsLastByteReplaced",
                      [](Faults &f) {
                          // Byte 21 is the last one, so losing it and gaining a 49 looks like a
                          // single wrong byte: the first 20 stay in place.
                          f.shiftRead = 21;
                          f.onlyNth = 3;
                      },
                      {kRead, kRead, shiftedFrom(21)}, {"the read's reply lost byte 21 and gained a 49 at its end"}}),
    [](const auto &info) { return std::string(info.param.name); });

// `step` counts from 1, with the command as step 1 and parameter byte n as step n + 1. An
// `onlyNth` of 0 stands for every programming.
struct LateAckCase {
    const char *name;
    int step;
    int onlyNth;
};

void PrintTo(const LateAckCase &late, std::ostream *out)
{
    *out << late.name;
}

class SimulatedControllerLateAck : public SimulatedController, public ::testing::WithParamInterface<LateAckCase> {};

// Two programmings in lock step. Where the chosen step's acknowledgement is
// due late, one more byte is written at once after that step's own: it comes
// before the acknowledgement, while the controller is busy, and is lost.
TEST_P(SimulatedControllerLateAck, ComesAfterAByteWrittenLaterThatIsLostWhileBusy)
{
    ControllerOptions options;
    // With WhenBusy::Queue the additional byte would wait and then be taken as the next parameter.
    // Dropping it is what keeps the programming in step.
    options.whenBusy = WhenBusy::Drop;
    // Long enough for the additional byte to arrive well before the acknowledgement, yet within
    // the time GetData waits, so the 85 is still read.
    options.faults.lateBy = 500ms;
    options.faults.lateAckStep = GetParam().step;
    options.faults.onlyNth = GetParam().onlyNth;
    start(options);
    const auto &programCommand = command::kProgramParameters;
    std::vector<std::vector<std::uint8_t>> steps{{programCommand.begin(), programCommand.end()}};
    for (std::uint8_t byte : bytesOfParameters(kProgrammed))
        steps.push_back({byte});
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(kProgrammingSteps));

    std::vector<Kind> expected;
    int lateAcks = 0;
    for (int programming = 1; programming <= 2; ++programming) {
        // Decides which programmings should be hit: both for 0, which makes two late
        // acknowledgements, and otherwise one.
        const bool late = GetParam().onlyNth == 0 || GetParam().onlyNth == programming;
        for (int step = 1; step <= kProgrammingSteps; ++step) {
            std::vector<std::uint8_t> written = steps[step - 1];
            if (late && step == GetParam().step) {
                written.push_back(99);
                ++lateAcks;
            }
            EXPECT_EQ(exchange(written, 1), std::vector<std::int16_t>{85})
                << "programming " << programming << ", step " << step;
            // The transcript records the additional byte as received even though the board loses
            // it. A late step 1 therefore shows four Rx entries before its Tx, and a late
            // parameter step two.
            expected.insert(expected.end(), written.size(), Kind::Rx);
            expected.push_back(Kind::Tx);
        }
    }
    // The lost 99 must not have become a parameter, and the last programming has to be complete.
    EXPECT_EQ(controller->storedParameters(), kProgrammed);

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    EXPECT_EQ(lineKinds(transcript), expected);
    const std::string lateNote = "reply to programming step " + std::to_string(GetParam().step) + " late by 500000 us";
    EXPECT_EQ(notesWith(transcript, "late by"), std::vector<std::string>(lateAcks, lateNote));
    EXPECT_EQ(notesWith(transcript, "busy:"), std::vector<std::string>(lateAcks, "busy: 1 byte lost"));
}

// Step 3 is the second parameter byte, the character delay. Step 9 is the eighth, and with the two
// single parameters before the key codes it is the sixth of those. The last step, 20, is key code
// 17.
INSTANTIATE_TEST_SUITE_P(
    OneStep, SimulatedControllerLateAck,
    ::testing::Values(LateAckCase{"TheCommandsInEveryProgramming", 1, 0},
                      LateAckCase{"TheSixthKeyCodesInEveryProgramming", 9, 0},
                      LateAckCase{"TheDelaysInTheSecondProgrammingOnly", 3, 2},
                      LateAckCase{"TheLastKeyCodesInTheFirstProgrammingOnly", kProgrammingSteps, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// An `ignoreRestore` of 0 ignores every restore and n only the nth. Where the option is left
// alone, as in RestorePutsBackTheFactoryParameters, restores are carried out.
struct IgnoredRestoreCase {
    const char *name;
    int ignoreRestore;          // BoardOptions::ignoreRestore
    std::vector<bool> ignored;  // of three restores in turn
};

void PrintTo(const IgnoredRestoreCase &restore, std::ostream *out)
{
    *out << restore.name;
}

class SimulatedControllerIgnoringRestore : public SimulatedController,
                                           public ::testing::WithParamInterface<IgnoredRestoreCase> {};

// Three restores, each followed by a read: an ignored one gets no reply and
// leaves the parameters as they were.
TEST_P(SimulatedControllerIgnoringRestore, GivesTheChosenRestoreNoReplyAndKeepsTheParameters)
{
    std::mutex reportsMutex;
    int reports = 0;
    ControllerOptions options;
    options.board.parameters = kProgrammed;
    options.board.replyBytes.restore = 7;
    options.board.ignoreRestore = GetParam().ignoreRestore;
    options.onParametersStored = [&](const StoredParameters &) {
        std::lock_guard lock(reportsMutex);
        ++reports;
    };
    start(options);
    // Follows what the controller should hold after each restore, so an ignored restore after a
    // successful one would expect the defaults and not kProgrammed.
    StoredParameters stored = kProgrammed;
    for (std::size_t restore = 0; restore < GetParam().ignored.size(); ++restore) {
        const bool ignored = GetParam().ignored[restore];
        std::vector<std::int16_t> expected;
        if (!ignored) {
            expected.push_back(7);
            stored = kControllerDefaults;
        }
        const std::vector<std::int16_t> read = replyOf(stored, 85);
        expected.insert(expected.end(), read.begin(), read.end());
        // The restore's own reply is not awaited. It is read together with that of the read after
        // it: 7 and 21 bytes, or just the 21 if the restore was ignored.
        writeCommand(link, command::kRestoreDefaults);
        EXPECT_EQ(exchange(command::kReadParameters, static_cast<int>(expected.size())), expected)
            << "restore " << restore + 1;
    }
    EXPECT_EQ(controller->storedParameters(), stored);

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    const auto ignoredCount = std::ranges::count(GetParam().ignored, true);
    // No other note may contain the word, so a restore that is carried out must not write one.
    EXPECT_EQ(notesWith(transcript, "restore"), std::vector<std::string>(ignoredCount, "restore ignored"));
    std::lock_guard lock(reportsMutex);
    // Each restore carried out is reported, even when the parameters already are the defaults:
    // with only the first of three ignored, the third changes nothing and there are still 2
    // reports.
    EXPECT_EQ(reports, static_cast<int>(GetParam().ignored.size() - ignoredCount));
}

INSTANTIATE_TEST_SUITE_P(
    EveryOrOnlyTheNth, SimulatedControllerIgnoringRestore,
    ::testing::Values(IgnoredRestoreCase{"EveryRestore", 0, {true, true, true}},
                      IgnoredRestoreCase{"OnlyTheFirst", 1, {true, false, false}},
                      IgnoredRestoreCase{"OnlyTheSecond", 2, {false, true, false}}),
    [](const auto &info) { return std::string(info.param.name); });

// `lost` counts over all the bytes the PC writes, across the borders between commands. In two link
// tests byte 5 is the middle one of the second.
struct LostPcByteCase {
    const char *name;
    std::function<void(ControllerOptions &)> configure;
    int lost;                            // the PC's byte lost, from 1
    std::vector<std::uint8_t> requests;  // written at once
    std::vector<std::int16_t> reply;     // all that answers them
    std::vector<std::string> notes;      // among the transcript's, each once
};

void PrintTo(const LostPcByteCase &lost, std::ostream *out)
{
    *out << lost.name;
}

class SimulatedControllerLosingAPcByte : public SimulatedController,
                                         public ::testing::WithParamInterface<LostPcByteCase> {};

// The board never sees the lost byte; a link test after it is answered as ever.
TEST_P(SimulatedControllerLosingAPcByte, LeavesItOutOfWhatTheBoardGets)
{
    ControllerOptions options;
    options.board.parameters = kProgrammed;
    options.board.replyBytes.restore = 7;
    options.faults.losePcByte = GetParam().lost;
    GetParam().configure(options);
    start(options);
    writeCommand(link, GetParam().requests);
    std::vector<std::int16_t> reply;
    for (std::size_t i = 0; i < GetParam().reply.size(); ++i)
        reply.push_back(GetData(link, pump));
    EXPECT_EQ(reply, GetParam().reply);
    EXPECT_EQ(exchange(command::kLinkTest, 1), std::vector<std::int16_t>{85});
    // Also covers the cut restore: without its last byte it must not have changed the parameters.
    EXPECT_EQ(controller->storedParameters(), kProgrammed);

    const std::vector<TranscriptEntry> transcript = finalTranscript();
    std::vector<std::uint8_t> seen = GetParam().requests;
    // The lost byte is missing from the received entries and appears as a note instead, so the
    // expected list is everything the PC wrote without that byte.
    seen.erase(seen.begin() + (GetParam().lost - 1));
    seen.insert(seen.end(), command::kLinkTest.begin(), command::kLinkTest.end());
    EXPECT_EQ(bytesOf(transcript, Kind::Rx), seen);
    const std::vector<std::string> notes = notesOf(transcript);
    EXPECT_EQ(std::ranges::count(notes, "the PC's byte " + std::to_string(GetParam().lost) + " lost on the line"), 1);
    for (const std::string &note : GetParam().notes)
        EXPECT_EQ(std::ranges::count(notes, note), 1) << note;
}

const std::vector<std::uint8_t> kRestoreBytes{command::kRestoreDefaults.begin(), command::kRestoreDefaults.end()};

// Losing byte 5 of two link tests leaves 254 0 of the second, which arrives during the first one's
// reply. In the queue these 2 bytes wait, start a command and are dropped by the next 254. With
// WhenBusy::Drop the board does not get them, so there is no incomplete command to note.
INSTANTIATE_TEST_SUITE_P(
    PacedUnpacedOrBusy, SimulatedControllerLosingAPcByte,
    ::testing::Values(
        // The next command's lead byte drops what is left of the restore.
        LostPcByteCase{"LastByteOfARestore", [](ControllerOptions &) {}, 3, kRestoreBytes, {},
                       {"incomplete command 254 0 dropped"}},
        LostPcByteCase{"LastByteOfTheSecondLinkTestWithoutPacing",
                       [](ControllerOptions &o) { o.pacing = false; }, 6, linkTests(2), {85},
                       {"incomplete command 254 0 dropped"}},
        LostPcByteCase{"WhileBusyTheRestWaits",
                       [](ControllerOptions &o) {
                           o.whenBusy = WhenBusy::Queue;
                           o.replyLatency = 10ms;
                       },
                       5, linkTests(2), {85},
                       {"busy: 2 bytes waited in the receive queue", "incomplete command 254 0 dropped"}},
        LostPcByteCase{"WhileBusyTheRestIsLost",
                       [](ControllerOptions &o) {
                           o.whenBusy = WhenBusy::Drop;
                           o.replyLatency = 10ms;
                       },
                       5, linkTests(2), {85}, {"busy: 2 bytes lost"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The option reaches the board: a pause longer than the time-out gives the programming up.
TEST_F(SimulatedController, ProgrammingTimeOutOfTheOptionsGivesUpTheProgramming)
{
    ControllerOptions options;
    options.board.programmingTimeOut = 100ms;
    start(options);
    EXPECT_EQ(exchange(command::kProgramParameters, 1), std::vector<std::int16_t>{85});
    // The first parameter byte, which is the device number.
    EXPECT_EQ(exchange(std::array<std::uint8_t, 1>{9}, 1), std::vector<std::int16_t>{85});
    // Longer than the 100 ms allowed between parameter bytes. Otherwise the read command that
    // follows would be taken as three more parameters.
    std::this_thread::sleep_for(150ms);
    // Element 1 of the reply, after the start byte, is the device number. The 9 shows that a
    // parameter received before the programming was given up stays stored.
    EXPECT_EQ(exchange(command::kReadParameters, 21)[1], 9);
    EXPECT_EQ(notesWith(finalTranscript(), "programming abandoned"),
              std::vector<std::string>{"programming abandoned after 1 of 19 parameter bytes: none came for 100 ms"});
}

TEST_F(SimulatedController, UnsolicitedBytesAtRandomMomentsComeWithNotes)
{
    ControllerOptions options;
    options.faults.unsolicited = {49, 50};
    options.faults.unsolicitedRandomEvery = 20ms;
    start(options);
    for (int pair = 0; pair < 3; ++pair) {
        std::int16_t first = GetData(link, pump);
        if (first == 50)
            first = GetData(link, pump);
        EXPECT_EQ(first, 49);
        EXPECT_EQ(GetData(link, pump), 50);
    }

    std::vector<std::chrono::microseconds> gaps;
    std::chrono::microseconds last{0};
    for (const TranscriptEntry &entry : finalTranscript()) {
        if (entry.note != "unsolicited bytes")
            continue;
        // The first gap runs from the transcript's time 0, each later one from the note before it.
        gaps.push_back(entry.time - last);
        last = entry.time;
    }
    // Three pairs were read, and each came with a note, so there are at least three gaps to
    // compare.
    ASSERT_GE(gaps.size(), 3u);
    for (std::chrono::microseconds gap : gaps)
        EXPECT_LE(gap, 40ms);
    // Equal gaps would mean a fixed interval and not random moments.
    EXPECT_NE(std::ranges::min(gaps), std::ranges::max(gaps));
}

// Lines of a recorded line, one direction: `bytes` from `seconds` on, a byte time apart.
std::string recorded(const char *direction, std::initializer_list<int> bytes, double seconds)
{
    std::string lines;
    for (int byte : bytes) {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f %s %d\n", seconds, direction, byte);
        lines += line;
        seconds += 0.00026;
    }
    return lines;
}

// Each byte to the PC's delay after the PC's byte before it, or after the
// first entry for a byte before the PC's first.
std::vector<std::chrono::microseconds> delaysToPc(const std::vector<TranscriptEntry> &line)
{
    std::vector<std::chrono::microseconds> delays;
    // A byte that comes before anything from the PC has no request to count from, so the first
    // entry, often a note at time 0, serves instead.
    std::chrono::microseconds since = line.empty() ? std::chrono::microseconds{0} : line.front().time;
    for (const TranscriptEntry &entry : line) {
        if (entry.kind == Kind::Rx)
            since = entry.time;
        else if (entry.kind == Kind::Tx)
            delays.push_back(entry.time - since);
    }
    return delays;
}

struct Exchange {
    std::vector<std::uint8_t> request;
    std::vector<std::int16_t> reply;
};

// `log` is the text of a recorded line and `exchanges` what the PC then does, which may follow the
// log or leave it. The last two fields matter only when it leaves.
struct ReplayCase {
    const char *name;
    std::string log;
    std::vector<Exchange> exchanges;
    int leavesAt = 0;       // the PC's byte that leaves the log, from 1; 0: none ...
    std::string how = {};  // ... and how it does
};

void PrintTo(const ReplayCase &replay, std::ostream *out)
{
    *out << replay.name;
}

class ReplayedLine : public SimulatedController, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayedLine, AnswersAsTheLogShowsUntilThePCLeavesIt)
{
    const ReplayCase &replay = GetParam();
    const std::string logPath = transcriptPath + ".log";
    // The unnamed stream is closed at the end of this statement, so the log is complete on disk
    // before it is read here and by the controller.
    std::ofstream(logPath) << replay.log;
    const std::vector<TranscriptEntry> log = readTranscript(logPath);
    std::mutex toldMutex;
    std::vector<std::string> told;
    ControllerOptions options;
    options.replayPath = logPath;
    options.onLeavingReplay = [&](const std::string &note) {
        std::lock_guard lock(toldMutex);
        told.push_back(note);
    };
    start(options);
    // An exchange with an empty request only reads, which is how a byte that the log has before
    // the PC's first one is fetched.
    for (const Exchange &exchanged : replay.exchanges)
        EXPECT_EQ(exchange(exchanged.request, static_cast<int>(exchanged.reply.size())), exchanged.reply);
    const std::vector<TranscriptEntry> transcript = finalTranscript();
    std::filesystem::remove(logPath);

    const std::vector<std::string> departures = notesWith(transcript, "the PC's byte");
    if (replay.leavesAt == 0) {
        // The times differ from run to run, so the bytes are compared without them and the delays
        // separately.
        EXPECT_EQ(untimedBytes(transcript), untimedBytes(log));
        const std::vector<std::chrono::microseconds> replayed = delaysToPc(transcript);
        const std::vector<std::chrono::microseconds> logged = delaysToPc(log);
        ASSERT_EQ(replayed.size(), logged.size());
        // The replay may answer later than the log, as the PC's load adds to the delays, but not
        // sooner.
        for (std::size_t i = 0; i < logged.size(); ++i)
            EXPECT_GE(replayed[i], logged[i]) << "byte " << i + 1 << " to the PC";
        EXPECT_TRUE(departures.empty());
    } else {
        const std::string note = "replay: the PC's byte " + std::to_string(replay.leavesAt) + " " + replay.how +
                                 "; from here the board answers by itself";
        EXPECT_EQ(departures, std::vector<std::string>{note});
        // Told when that byte came.
        const auto noted = std::ranges::find(transcript, note, &TranscriptEntry::note);
        // Counts the received bytes that stand before the note. The byte that leaves the log is
        // recorded before its note and so is among them: where byte 6 differs, six come first.
        EXPECT_EQ(std::count_if(transcript.begin(), noted,
                                [](const TranscriptEntry &entry) { return entry.kind == Kind::Rx; }),
                  replay.leavesAt);
    }
    std::lock_guard lock(toldMutex);
    // The callback gets the same text as the transcript, once. For a PC that keeps to the log both
    // lists are empty.
    EXPECT_EQ(told, departures);
}

const std::vector<std::uint8_t> kLinkTestBytes{command::kLinkTest.begin(), command::kLinkTest.end()};
const std::vector<std::uint8_t> kReadBytes{command::kReadParameters.begin(), command::kReadParameters.end()};
// Another board's read reply, its second half 50 ms late.
const std::vector<std::int16_t> kOtherRead{254, 3, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 9};

// Most logs answer a link test with 7 where the board itself would give 85, so the reply shows
// which of the two has answered. In ByteInACommandDiffers the PC sends 254 0 3 against the log's
// 254 0 0 and leaves at byte 6. The full read reply then requires that the board also knows the
// 254 0 that came while the log was still followed.
INSTANTIATE_TEST_SUITE_P(
    Logs, ReplayedLine,
    ::testing::Values(
        ReplayCase{"LinkTest", "0.000000 # a note\n" + recorded("rx", {254, 0, 0}, 0.01) + recorded("tx", {85}, 0.015),
                   {{kLinkTestBytes, {85}}}},
        ReplayCase{"AnotherBoardsAnswersAtTheirDelays",
                   recorded("rx", {254, 0, 0}, 0) + recorded("tx", {7}, 0.02) + recorded("rx", {254, 0, 3}, 0.1) +
                       recorded("tx", {254, 3, 7, 1, 2, 3, 4, 5, 6, 7}, 0.11) +
                       recorded("tx", {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 9}, 0.16),
                   {{kLinkTestBytes, {7}}, {kReadBytes, kOtherRead}}},
        ReplayCase{"ByteBeforeThePCsFirst",
                   "0.000000 # a note\n" + recorded("tx", {49}, 0.3) + recorded("rx", {254, 0, 0}, 0.5) +
                       recorded("tx", {85}, 0.505),
                   {{{}, {49}}, {kLinkTestBytes, {85}}}},
        ReplayCase{"FirstByteDiffers", recorded("rx", {9}, 0) + recorded("tx", {200}, 0.01),
                   {{kLinkTestBytes, {85}}}, 1, "is 254, the log's is 9"},
        ReplayCase{"ByteInACommandDiffers",
                   recorded("rx", {254, 0, 0}, 0) + recorded("tx", {7}, 0.01) + recorded("rx", {254, 0, 0}, 0.1) +
                       recorded("tx", {7}, 0.11),
                   {{kLinkTestBytes, {7}}, {kReadBytes, replyOf(kControllerDefaults, 85)}},
                   6, "is 3, the log's is 0"},
        ReplayCase{"PCGoesBeyondTheLog", recorded("rx", {254, 0, 0}, 0) + recorded("tx", {7}, 0.01),
                   {{kLinkTestBytes, {7}}, {kLinkTestBytes, {85}}},
                   4, "goes beyond the log, which holds 3"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::sim
