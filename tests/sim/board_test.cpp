/*
 * Drives the simulated board byte by byte with made-up arrival times, and checks the answers,
 * notes and stored parameters that come back. The board learns the time from the value passed with
 * a byte, so a pause of an hour is one addition. At the core is the programming that is broken
 * off: the next bytes count as a command once the time-out has passed, and as further parameters
 * before that. Along the way the tests follow the running numbers given to programmings, reads and
 * restores.
 */
#include "board.h"
#include "commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::sim {
namespace {

using namespace std::chrono_literals;

// The board's command handling with the arrival times given, so that a PC's
// pauses cost the test nothing.
class BoardProgramming : public ::testing::Test {
protected:
    // Leaves the clock alone: callers move `now` on first.
    Answer receive(std::uint8_t byte)
    {
        return board.receive(byte, now);
    }
    // Sends `bytes` a byte time apart; the answer to the last.
    Answer receive(std::span<const std::uint8_t> bytes)
    {
        // Answers to the earlier bytes are dropped, so only the last byte of a command can be
        // checked through here.
        Answer answer;
        for (std::uint8_t byte : bytes) {
            now += 260us;
            answer = receive(byte);
        }
        return answer;
    }
    // The programming command and the first `count` parameter bytes, each
    // after the PC's usual pause; all are 254, which only data can be.
    void startProgramming(int count)
    {
        receive(command::kProgramParameters);
        for (int i = 0; i < count; ++i) {
            now += 30ms;
            // The 19th byte is acknowledged like the others, so a whole programming can be sent
            // this way.
            EXPECT_EQ(receive(254).bytes, std::vector<std::uint8_t>{kAck}) << "parameter byte " << i;
        }
    }

    static constexpr std::uint8_t kAck = 66;  // unlike any answer to a command
    static BoardOptions options()
    {
        BoardOptions options;
        options.replyBytes.programmingAck = kAck;
        return options;
    }

    Board board{options()};
    std::chrono::microseconds now{0};
};

TEST_F(BoardProgramming, ExchangeAbandonedForLongerThanTheTimeOutEndsSoTheNextCommandIsUnderstood)
{
    // Straight after the command, midway, and one byte short of the end. The same board serves all
    // three rounds, so each must leave it ready for a command.
    for (int count : {0, 5, kFieldCount - 1}) {
        SCOPED_TRACE(testing::Message() << count << " parameter bytes before the pause");
        startProgramming(count);
        now += kProgrammingGivenUpAfter + 1ms;
        const Answer answer = receive(command::kLinkTest);
        EXPECT_EQ(answer.bytes, std::vector<std::uint8_t>{command::kLinkTestAnswer});
        EXPECT_TRUE(answer.linkTest);
        EXPECT_FALSE(answer.parametersStored);
    }
}

TEST_F(BoardProgramming, AbandonedExchangeIsNotedAndKeepsTheBytesStoredBeforeIt)
{
    startProgramming(3);
    now += kProgrammingGivenUpAfter + 1ms;
    // One byte is enough to bring the note, as the pause is only noticed when something arrives.
    EXPECT_EQ(receive(command::kLead).note, "programming abandoned after 3 of 19 parameter bytes: none came for 2 s");
    StoredParameters expected = kControllerDefaults;
    // Bytes are stored as they come, in the order device number, character delay, key codes; the
    // other 16 fields keep their defaults.
    expected.deviceNumber = expected.characterDelay = expected.keyCode[0] = 254;
    EXPECT_EQ(board.parameters(), expected);
}

TEST_F(BoardProgramming, PauseOfTheWholeTimeOutStillGetsDataTaken)
{
    startProgramming(5);
    // Makes the gap exactly the time-out, which still counts as in time.
    now += kProgrammingGivenUpAfter - 260us;  // the next byte's own time ends the pause
    const Answer answer = receive(command::kLinkTest);
    // 254, 0 and 0 are parameter bytes 6 to 8, each acknowledged.
    EXPECT_EQ(answer.bytes, std::vector<std::uint8_t>{kAck});
    EXPECT_FALSE(answer.linkTest);
    // Parameter byte n goes to keyCode[n - 3], so byte 8, the last of the link test, is
    // keyCode[5].
    EXPECT_EQ(board.parameters().keyCode[5], 0);
}

// A worn cell: the PC hears every byte taken, and only reading back tells.
TEST_F(BoardProgramming, WornFieldIsAcknowledgedButKeepsWhatItHeld)
{
    BoardOptions worn = options();
    // Fields count from 0 here, with the device number and character delay first, so 4 is
    // keyCode[2].
    worn.wornField = 4;
    board = Board(worn);
    startProgramming(kFieldCount);
    StoredParameters expected{254, 254, {}};
    expected.keyCode.fill(254);
    expected.keyCode[2] = kControllerDefaults.keyCode[2];
    EXPECT_EQ(board.parameters(), expected);
}

// Faults pick a programming or a read by these numbers.
TEST_F(BoardProgramming, RepliesTellWhichProgrammingStepOrReadTheyAnswerAndAnAbandonedProgrammingCounts)
{
    startProgramming(3);
    now += kProgrammingGivenUpAfter + 1ms;
    // The abandoned programming was number 1, and the command itself is step 1, so parameter byte
    // n is step n + 1, up to 20.
    Answer answer = receive(command::kProgramParameters);
    EXPECT_EQ(answer.programming, 2);
    EXPECT_EQ(answer.programmingStep, 1);
    for (int step = 2; step <= kProgrammingSteps; ++step) {
        now += 30ms;
        answer = receive(254);
        EXPECT_EQ(answer.programming, 2) << "step " << step;
        EXPECT_EQ(answer.programmingStep, step);
    }
    EXPECT_TRUE(answer.parametersStored);
    for (int read = 1; read <= 2; ++read) {
        answer = receive(command::kReadParameters);
        EXPECT_EQ(answer.bytes.size(), static_cast<std::size_t>(kReadReplyBytes));
        EXPECT_EQ(answer.read, read);
        // 0 marks an answer that belongs to no programming.
        EXPECT_EQ(answer.programming, 0);
    }
}

struct TimeOutCase {
    const char *name;
    std::optional<std::chrono::milliseconds> timeOut;
    std::chrono::microseconds pause;  // before the link test's first byte
    bool givenUp;
    std::string note;  // at the link test's first byte
};

// GoogleTest would otherwise print the struct as raw bytes.
void PrintTo(const TimeOutCase &timeOut, std::ostream *out)
{
    *out << timeOut.name;
}

class BoardProgrammingTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

// Five parameter bytes, a pause, then a link test: answered, or three more parameter bytes.
TEST_P(BoardProgrammingTimeOut, EndsTheProgrammingOnlyAfterALongerPause)
{
    BoardOptions options;
    options.replyBytes.programmingAck = 66;
    options.programmingTimeOut = GetParam().timeOut;
    Board board(options);
    std::chrono::microseconds now{0};
    for (std::uint8_t byte : command::kProgramParameters)
        board.receive(byte, now += 260us);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(board.receive(254, now += 30ms).bytes, std::vector<std::uint8_t>{66});
    // No byte time is added to the pause, so 500ms means exactly 500 ms between two bytes.
    now += GetParam().pause;
    // Sent apart from the rest because the note on the pause comes with this byte.
    const Answer first = board.receive(command::kLinkTest[0], now);
    EXPECT_EQ(first.note, GetParam().note);
    Answer last;
    for (std::uint8_t byte : std::span(command::kLinkTest).subspan(1))
        last = board.receive(byte, now += 260us);
    if (GetParam().givenUp) {
        EXPECT_TRUE(first.bytes.empty());
        EXPECT_EQ(last.bytes, std::vector<std::uint8_t>{command::kLinkTestAnswer});
        EXPECT_TRUE(last.linkTest);
    } else {
        EXPECT_EQ(first.bytes, std::vector<std::uint8_t>{66});
        EXPECT_EQ(last.bytes, std::vector<std::uint8_t>{66});
        // Bytes 6 to 8 of the parameters are steps 7 to 9.
        EXPECT_EQ(last.programmingStep, 9);
        EXPECT_EQ(board.parameters().keyCode[3], 254);
        EXPECT_EQ(board.parameters().keyCode[5], 0);
    }
}

// 500 ms against a time-out of 500 ms is still in time, 501 ms is not. With no time-out the
// programming goes on after both pauses, but the one of 60 s is noted, being longer than the
// board's usual 2 s, and the one of 1 s is not.
INSTANTIATE_TEST_SUITE_P(
    GivenOrNone, BoardProgrammingTimeOut,
    ::testing::Values(
        TimeOutCase{"TheBoardsByDefault", kProgrammingGivenUpAfter, kProgrammingGivenUpAfter + 1ms, true,
                    "programming abandoned after 5 of 19 parameter bytes: none came for 2 s"},
        TimeOutCase{"ShorterGivenUpAfterIt", 500ms, 501ms, true,
                    "programming abandoned after 5 of 19 parameter bytes: none came for 500 ms"},
        TimeOutCase{"ShorterNotBeforeIt", 500ms, 500ms, false, ""},
        TimeOutCase{"LongerOutlastsTheBoards", 10s, 9s, false, ""},
        TimeOutCase{"NoneWithinTheBoardsOwn", std::nullopt, 1s, false, ""},
        TimeOutCase{"NoneNotedBeyondTheBoardsOwn", std::nullopt, 60s, false,
                    "no time-out: parameter byte 6 of 19 taken after a pause of 60000 ms"}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a time-out a programming given up by the PC swallows the next 19 bytes, whatever they are.
TEST(BoardWithoutProgrammingTimeOut, StoresCommandsAsParametersUntilTheNineteenthByte)
{
    BoardOptions options;
    options.programmingTimeOut.reset();
    Board board(options);
    std::chrono::microseconds now{0};
    for (std::uint8_t byte : command::kProgramParameters)
        board.receive(byte, now += 260us);
    board.receive(7, now += 30ms);
    now += 1h;
    Answer answer;
    // One byte is in already, and six reads of three bytes make 18 more, which completes the 19.
    for (int i = 0; i < 6; ++i) {
        for (std::uint8_t byte : command::kReadParameters) {
            answer = board.receive(byte, now += 260us);
            EXPECT_EQ(answer.bytes, std::vector<std::uint8_t>{85});
            EXPECT_EQ(answer.read, 0);
        }
    }
    EXPECT_TRUE(answer.parametersStored);
    EXPECT_EQ(answer.programmingStep, kProgrammingSteps);
    // The first read's 254 becomes the character delay, its 0 and 3 the first two key codes, and
    // so on to the last 3 in keyCode[16].
    EXPECT_EQ(board.parameters(), (StoredParameters{7, 254, {0, 3, 254, 0, 3, 254, 0, 3, 254, 0, 3, 254, 0, 3, 254, 0, 3}}));
    // Then commands again.
    for (std::uint8_t byte : command::kReadParameters)
        answer = board.receive(byte, now += 260us);
    // The six swallowed reads were not counted.
    EXPECT_EQ(answer.read, 1);
}

struct IgnoredRestoreCase {
    const char *name;
    // No value ignores nothing, 0 ignores every restore, n only the nth.
    std::optional<int> ignoreRestore;
    std::vector<bool> ignored;  // of three restores in turn
};

void PrintTo(const IgnoredRestoreCase &restore, std::ostream *out)
{
    *out << restore.name;
}

class BoardRestore : public ::testing::TestWithParam<IgnoredRestoreCase> {};

// Each restore follows a programming of a single changed byte (the rest
// abandoned), so that each restore's effect can be seen.
TEST_P(BoardRestore, IgnoredOneGetsNoReplyAndKeepsTheParameters)
{
    BoardOptions options;
    options.replyBytes.restore = 7;
    options.ignoreRestore = GetParam().ignoreRestore;
    Board board(options);
    std::chrono::microseconds now{0};
    for (int restore = 1; restore <= 3; ++restore) {
        SCOPED_TRACE(testing::Message() << "restore " << restore);
        for (std::uint8_t byte : command::kProgramParameters)
            board.receive(byte, now += 260us);
        // Stores 101, 102 or 103 as the device number, by which a kept value is told from a
        // restored one; the rest of the programming is left to time out.
        board.receive(static_cast<std::uint8_t>(100 + restore), now += 260us);
        now += kProgrammingGivenUpAfter + 1ms;
        Answer answer;
        for (std::uint8_t byte : command::kRestoreDefaults)
            answer = board.receive(byte, now += 260us);
        // Ignored restores count as well, so the numbers run 1, 2, 3 in every case.
        EXPECT_EQ(answer.restore, restore);
        const bool ignored = GetParam().ignored[restore - 1];
        EXPECT_EQ(answer.note, ignored ? "restore ignored" : "");
        EXPECT_EQ(answer.bytes, ignored ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{7});
        EXPECT_EQ(answer.parametersStored, !ignored);
        EXPECT_EQ(board.parameters().deviceNumber, ignored ? 100 + restore : kDefaultDeviceNumber);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOrOne, BoardRestore,
    ::testing::Values(IgnoredRestoreCase{"NoneIgnored", std::nullopt, {false, false, false}},
                      IgnoredRestoreCase{"EveryOneIgnored", 0, {true, true, true}},
                      IgnoredRestoreCase{"OnlyTheSecondIgnored", 2, {false, true, false}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::sim
