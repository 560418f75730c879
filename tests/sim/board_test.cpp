#include "board.h"
#include "commands.h"

#include <gtest/gtest.h>

#include <span>

namespace vantrel::sim {
namespace {

using namespace std::chrono_literals;

// The board's command handling with the arrival times given, so that a PC's
// pauses cost the test nothing.
class BoardProgramming : public ::testing::Test {
protected:
    Answer receive(std::uint8_t byte)
    {
        return board.receive(byte, now);
    }
    // Sends `bytes` a byte time apart; the answer to the last.
    Answer receive(std::span<const std::uint8_t> bytes)
    {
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
    for (int count : {0, 5, kParameterBytes - 1}) {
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
    EXPECT_EQ(receive(command::kLead).note, "programming abandoned after 3 of 19 parameter bytes: none came for 2 s");
    Parameters expected = kFactoryParameters;
    expected.deviceNumber = expected.characterDelay = expected.keyCodes[0] = 254;
    EXPECT_EQ(board.parameters(), expected);
}

TEST_F(BoardProgramming, PauseOfTheWholeTimeOutStillGetsDataTaken)
{
    startProgramming(5);
    now += kProgrammingGivenUpAfter - 260us;  // the next byte's own time ends the pause
    const Answer answer = receive(command::kLinkTest);
    // 254, 0 and 0 are parameter bytes 6 to 8, each acknowledged.
    EXPECT_EQ(answer.bytes, std::vector<std::uint8_t>{kAck});
    EXPECT_FALSE(answer.linkTest);
    EXPECT_EQ(board.parameters().keyCodes[5], 0);
}

// Faults pick a programming or a read by these numbers.
TEST_F(BoardProgramming, RepliesTellWhichProgrammingStepOrReadTheyAnswerAndAnAbandonedProgrammingCounts)
{
    startProgramming(3);
    now += kProgrammingGivenUpAfter + 1ms;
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
        EXPECT_EQ(answer.programming, 0);
    }
}

} // namespace
} // namespace vantrel::sim
