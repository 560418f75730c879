#include "fake_link.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "stored_parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel::config {
namespace {

using test_support::CountingPump;
using test_support::FakeLink;

using Bytes = std::vector<std::uint8_t>;

constexpr int kTimeoutPasses = 10000;
const Bytes kInitialProgramming{254, 0, 2, 0, 0, 49, 50, 51, 65, 52, 53, 54, 66, 55, 56, 57, 67, 42, 48, 35, 68, 88};

std::string buttonName(TransactionButton button)
{
    switch (button) {
    case TransactionButton::GetSettings:
        return "GetSettings";
    case TransactionButton::ProgramSettings:
        return "ProgramSettings";
    case TransactionButton::RestoreSettings:
        return "RestoreSettings";
    }
    return "?";
}

// Records every call, with how far the line had got when it came.
class RecordingView : public ParameterView {
public:
    struct Call {
        std::string what;
        int reads;
        std::size_t written;
        bool opened;
    };

    explicit RecordingView(const FakeLink &link) : m_link(link) {}

    void showDeviceNumber(std::uint8_t value) override { record("device " + std::to_string(value)); }
    void showCharacterDelay(std::uint8_t value) override { record("delay " + std::to_string(value)); }
    void showKeyCode(int index, std::uint8_t code) override
    {
        record("key " + std::to_string(index) + "=" + std::to_string(code));
    }
    void setButtonEnabled(TransactionButton button, bool enabled) override
    {
        record(buttonName(button) + (enabled ? " on" : " off"));
    }
    void setWindowReading(bool on) override { record(on ? "reading on" : "reading off"); }

    std::vector<std::string> whats() const
    {
        std::vector<std::string> result;
        for (const Call &call : calls)
            result.push_back(call.what);
        return result;
    }

    std::vector<Call> calls;

private:
    void record(std::string what) { calls.push_back({std::move(what), m_link.reads, m_link.written.size(), m_link.openedPort.has_value()}); }

    const FakeLink &m_link;
};

// 254, then device number 9, delay 3, key codes 100 to 116 and a last byte.
Bytes fullReply()
{
    Bytes reply{254, 9, 3};
    for (int key = 0; key < kKeyCount; ++key)
        reply.push_back(static_cast<std::uint8_t>(100 + key));
    reply.push_back(77);
    return reply;
}

std::vector<std::string> fullReplyCalls()
{
    std::vector<std::string> calls{"GetSettings off", "device 9", "delay 3"};
    for (int key = 0; key < kKeyCount; ++key)
        calls.push_back("key " + std::to_string(key) + "=" + std::to_string(100 + key));
    calls.push_back("GetSettings on");
    return calls;
}

// The transactions over a scripted link, with what they showed recorded.
struct Rig {
    void feed(const Bytes &bytes) { link.waiting.insert(link.waiting.end(), bytes.begin(), bytes.end()); }

    // A controller that answers the i-th three-byte command with replies[i]
    // once its last byte is in.
    void answerCommands(std::vector<Bytes> replies)
    {
        link.onWrite = [this, replies = std::move(replies)](std::uint8_t) {
            const std::size_t commands = link.written.size() / 3;
            if (link.written.size() % 3 == 0 && commands <= replies.size())
                feed(replies[commands - 1]);
        };
    }

    FakeLink link;
    CountingPump pump;
    StoredParameters record;
    RecordingView view{link};
    ParameterTransactions transactions{link, pump, record, view};
};

using Transaction = bool (ParameterTransactions::*)();

struct ButtonTransaction {
    const char *name;
    Transaction run;
    Bytes writtenToASilentController;
};

const ButtonTransaction kButtonTransactions[] = {
    {"GetSettings", &ParameterTransactions::GetSettings, {254, 0, 3}},
    {"ProgramSettings", &ParameterTransactions::ProgramSettings, kInitialProgramming},
    {"RestoreSettings", &ParameterTransactions::RestoreSettings, {254, 0, 1, 254, 0, 3}},
};

class Transactions : public ::testing::Test, protected Rig {
protected:
    // A controller that answers every byte of the programming from the
    // command's last byte on, and records how far the program had got at
    // each byte written.
    void answerProgramming()
    {
        link.onWrite = [this](std::uint8_t) {
            passesAtWrite.push_back(pump.passes);
            waitsAtWrite.push_back(link.waits);
            if (link.written.size() >= 3)
                feed({6});
        };
    }

    std::vector<int> passesAtWrite;
    std::vector<int> waitsAtWrite;
};

TEST_F(Transactions, FullReadStoresAndShowsEachFieldAsItsByteComes)
{
    answerCommands({fullReply()});
    EXPECT_TRUE(transactions.GetSettings());

    EXPECT_EQ(link.written, (Bytes{254, 0, 3}));
    EXPECT_EQ(record.deviceNumber, 9);
    EXPECT_EQ(record.characterDelay, 3);
    for (int key = 0; key < kKeyCount; ++key)
        EXPECT_EQ(record.keyCode[key], 100 + key);
    EXPECT_EQ(view.whats(), fullReplyCalls());
    // Shown the moment its byte is in: the device number is the 2nd byte read.
    for (std::size_t call = 1; call + 1 < view.calls.size(); ++call)
        EXPECT_EQ(view.calls[call].reads, static_cast<int>(call) + 1) << view.calls[call].what;
    EXPECT_EQ(link.reads, 21);
    EXPECT_TRUE(link.waiting.empty());
}

struct AbandonedRead {
    const char *name;
    Bytes reply;
    int passes;

    friend void PrintTo(const AbandonedRead &read, std::ostream *out) { *out << read.name; }
};

class ReadNotStartingWith254 : public Transactions, public ::testing::WithParamInterface<AbandonedRead> {};

TEST_P(ReadNotStartingWith254, ChangesNothingAndReadsNoFurther)
{
    const Bytes &reply = GetParam().reply;
    answerCommands({reply});
    EXPECT_TRUE(transactions.GetSettings());

    const StoredParameters initial;
    EXPECT_EQ(record.deviceNumber, initial.deviceNumber);
    EXPECT_EQ(record.characterDelay, initial.characterDelay);
    EXPECT_EQ(record.keyCode, initial.keyCode);
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"GetSettings off", "GetSettings on"}));
    EXPECT_EQ(pump.passes, GetParam().passes);
    EXPECT_EQ(link.reads, reply.empty() ? 0 : 1);
    EXPECT_EQ(link.waiting.size(), reply.empty() ? 0 : reply.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadNotStartingWith254,
                         ::testing::Values(AbandonedRead{"WrongFirstByte", {253, 9, 3, 100}, 1},
                                           AbandonedRead{"LinkTestAnswer", {85, 254, 9, 3}, 1},
                                           AbandonedRead{"Silence", {}, kTimeoutPasses}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Transactions, ReadGoingSilentAfterItsStartFillsEveryLaterFieldWith88)
{
    answerCommands({{254, 7}});
    EXPECT_TRUE(transactions.GetSettings());

    EXPECT_EQ(record.deviceNumber, 7);
    EXPECT_EQ(record.characterDelay, 88);
    for (int key = 0; key < kKeyCount; ++key)
        EXPECT_EQ(record.keyCode[key], 88);
    // The delay, the 17 codes and the last byte each spend a whole budget.
    EXPECT_EQ(pump.passes, 2 + 19 * kTimeoutPasses);
    EXPECT_EQ(view.whats().back(), "GetSettings on");
}

TEST_F(Transactions, ProgrammingSendsTheRecordAndPausesAfterEachKeyCodeOnly)
{
    answerProgramming();
    EXPECT_TRUE(transactions.ProgramSettings());

    EXPECT_EQ(link.written, kInitialProgramming);
    EXPECT_EQ(link.reads, 20);
    EXPECT_TRUE(link.waiting.empty());
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"ProgramSettings off", "ProgramSettings on"}));

    // Before each parameter byte: one pass for the reply before it, and 251
    // more, each with its sleep, after every key code that went before.
    std::vector<int> passes{0, 0, 0, 1, 2, 3};
    std::vector<int> sleeps{0, 0, 0, 0, 0, 0};
    for (int key = 1; key < kKeyCount; ++key) {
        passes.push_back(passes.back() + kKeyProgrammingPasses + 1);
        sleeps.push_back(sleeps.back() + kKeyProgrammingPasses);
    }
    EXPECT_EQ(passesAtWrite, passes);
    EXPECT_EQ(waitsAtWrite, sleeps);
    EXPECT_EQ(link.waits, kKeyCount * kKeyProgrammingPasses);
    EXPECT_EQ(pump.passes, passes.back() + kKeyProgrammingPasses + 1);
}

// The controller stores each key code before it answers: the pause lies
// between the key code going out and its reply being read.
TEST_F(Transactions, ProgrammingPausesBetweenEachKeyCodeAndItsReply)
{
    answerProgramming();
    std::vector<int> passesAtRead;
    link.onRead = [&](std::uint8_t) { passesAtRead.push_back(pump.passes); };
    EXPECT_TRUE(transactions.ProgramSettings());

    ASSERT_EQ(passesAtRead.size(), 20u);
    for (int key = 0; key < kKeyCount; ++key) {
        // Key code k is the (6 + k)-th byte written, its reply the (4 + k)-th read.
        EXPECT_EQ(passesAtRead[3 + key] - passesAtWrite[5 + key], kKeyProgrammingPasses + 1) << "key " << key;
    }
}

TEST_F(Transactions, ProgrammingASilentControllerStillTakesEveryStep)
{
    EXPECT_TRUE(transactions.ProgramSettings());
    EXPECT_EQ(link.written, kInitialProgramming);
    EXPECT_EQ(pump.passes, 20 * kTimeoutPasses + kKeyCount * kKeyProgrammingPasses);
}

TEST_F(Transactions, ValueMovedWhileProgrammingIsSentIfItsByteHasNotGoneYet)
{
    answerProgramming();
    pump.onPass = [&](int) {
        // While the device number's reply is awaited, as a bar's handler would.
        if (link.written.size() == 4) {
            record.deviceNumber = 200;
            record.keyCode[5] = 201;
        }
    };
    EXPECT_TRUE(transactions.ProgramSettings());

    Bytes expected = kInitialProgramming;
    expected[5 + 5] = 201;  // key code 5 had not gone; the device number had
    EXPECT_EQ(link.written, expected);
}

TEST_F(Transactions, RestoreReadsBackWithTheWindowDisabledOnlyAroundTheRead)
{
    answerCommands({{1}, fullReply()});
    EXPECT_TRUE(transactions.RestoreSettings());

    EXPECT_EQ(link.written, (Bytes{254, 0, 1, 254, 0, 3}));
    std::vector<std::string> expected{"RestoreSettings off", "reading on"};
    for (const std::string &call : fullReplyCalls())
        expected.push_back(call);
    expected.insert(expected.end(), {"reading off", "RestoreSettings on"});
    EXPECT_EQ(view.whats(), expected);

    // Disabled after the restore's reply and before the read's command;
    // enabled again once the read's last byte is in.
    const auto &readingOn = view.calls[1];
    EXPECT_EQ(readingOn.reads, 1);
    EXPECT_EQ(readingOn.written, 3u);
    EXPECT_EQ(view.calls[view.calls.size() - 2].reads, 22);
    EXPECT_EQ(record.deviceNumber, 9);
}

TEST_F(Transactions, StartUpOpensThePortAndPutsTheCaptionBackWhetherOrNotTheReadSucceeds)
{
    for (bool readSucceeds : {true, false}) {
        SCOPED_TRACE(readSucceeds ? "read succeeds" : "read abandoned");
        Rig rig;
        // The first link test goes unanswered, the second is answered.
        rig.answerCommands({{}, {85}, readSucceeds ? fullReply() : Bytes{253}});
        rig.transactions.startUp(3);

        EXPECT_EQ(rig.link.openedPort, 3);
        EXPECT_EQ(rig.link.written, (Bytes{254, 0, 0, 254, 0, 0, 254, 0, 3}));
        EXPECT_EQ(rig.view.whats().front(), "reading on");
        EXPECT_FALSE(rig.view.calls.front().opened);
        EXPECT_EQ(rig.view.whats().back(), "reading off");
        EXPECT_EQ(rig.record.deviceNumber, readSucceeds ? 9 : 0);
    }
}

// A controller that answers each three-byte command in order, however late:
// no byte of a reply comes before the last byte of the reply before it.
class InOrderController {
public:
    struct Part {
        int afterPasses;  // after the command's last byte, or the part before it if that is later
        Bytes bytes;
    };
    using Reply = std::vector<Part>;

    InOrderController(Rig &rig, std::vector<Reply> replies) : m_rig(rig), m_replies(std::move(replies))
    {
        rig.link.onWrite = [this](std::uint8_t) {
            if (m_rig.link.written.size() % 3 != 0 || m_next == m_replies.size())
                return;
            for (const Part &part : m_replies[m_next]) {
                m_lastDue = std::max(m_lastDue, m_rig.pump.passes) + part.afterPasses;
                m_due.emplace(m_lastDue, part.bytes);
            }
            ++m_next;
        };
        rig.pump.onPass = [this](int pass) {
            for (auto due = m_due.begin(); due != m_due.end() && due->first <= pass; due = m_due.erase(due))
                m_rig.feed(due->second);
        };
    }

private:
    Rig &m_rig;
    std::vector<Reply> m_replies;
    std::size_t m_next = 0;
    std::multimap<int, Bytes> m_due;  // by the pass they are due
    int m_lastDue = 0;
};

// A reply whose tail comes after its read has given up: the next command
// waits for the line to go quiet, so that its own reply is read in step.
TEST(AfterALateReply, TheNextReadIsInStep)
{
    struct Case {
        const char *name;
        std::vector<InOrderController::Reply> replies;
        std::function<void(Rig &)> run;  // ends with the read that must be in step
    };
    Bytes head = fullReply();
    const Bytes tail(head.begin() + 10, head.end());
    head.resize(10);
    const Case cases[] = {
        // The read's last 11 bytes come 50 polls after it gave up on them.
        {"read",
         {{{1, head}, {kTimeoutPasses + 50, tail}}, {{1, fullReply()}}},
         [](Rig &rig) {
             rig.transactions.GetSettings();
             rig.record = {};
             rig.transactions.GetSettings();
         }},
        // The first link test is answered only after its wait; the second
        // attempt takes that answer, and its own comes after the read's command.
        {"link test",
         {{{kTimeoutPasses + 10, {85}}}, {{30, {85}}}, {{1, fullReply()}}},
         [](Rig &rig) { rig.transactions.startUp(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        InOrderController controller(rig, c.replies);
        c.run(rig);
        EXPECT_EQ(rig.record.deviceNumber, 9);
        EXPECT_EQ(rig.record.characterDelay, 3);
        EXPECT_EQ(rig.record.keyCode[16], 116);
    }
}

// Late replies, or keys the keypad sent unasked, wait in the queue; each
// command goes out with the queue emptied.
TEST(ButtonTransactions, EveryCommandGoesOutWithTheQueueEmptied)
{
    for (const ButtonTransaction &transaction : kButtonTransactions) {
        SCOPED_TRACE(transaction.name);
        Rig rig;
        std::vector<std::size_t> waitingAtCommand;
        rig.link.onWrite = [&](std::uint8_t value) {
            if (value == 254)
                waitingAtCommand.push_back(rig.link.waiting.size());
            // Every reply comes with a stray byte behind it.
            if (rig.link.written.size() % 3 == 0)
                rig.feed({253, 85});
        };
        rig.feed({85, 85});

        EXPECT_TRUE((rig.transactions.*transaction.run)());
        const std::size_t commands = transaction.run == &ParameterTransactions::RestoreSettings ? 2 : 1;
        EXPECT_EQ(waitingAtCommand, std::vector<std::size_t>(commands, 0));
    }
}

TEST(ButtonTransactions, AnotherIsRefusedWhileOneRunsAndAllowedAfter)
{
    for (const ButtonTransaction &running : kButtonTransactions) {
        SCOPED_TRACE(running.name);
        Rig rig;
        std::vector<bool> started;
        rig.pump.onPass = [&](int pass) {
            // A press of each button, handled inside a poll of the running one.
            if (pass == 2) {
                for (const ButtonTransaction &other : kButtonTransactions)
                    started.push_back((rig.transactions.*other.run)());
            }
        };
        EXPECT_TRUE((rig.transactions.*running.run)());
        EXPECT_EQ(started, (std::vector<bool>{false, false, false}));
        EXPECT_EQ(rig.link.written, running.writtenToASilentController);

        rig.pump.onPass = nullptr;
        rig.link.written.clear();
        EXPECT_TRUE(rig.transactions.GetSettings());
        EXPECT_EQ(rig.link.written, (Bytes{254, 0, 3}));
    }
}

TEST(ButtonTransactions, ClosingTheWindowEndsAnyWaitWithoutAnotherByte)
{
    struct Case {
        const char *name;
        std::function<void(ParameterTransactions &)> run;
        int closingPass;
    };
    // Against a silent controller.
    const Case cases[] = {
        {"endless link test", [](ParameterTransactions &t) { t.startUp(1); }, 3 * kTimeoutPasses + 7},
        {"programming pause", [](ParameterTransactions &t) { t.ProgramSettings(); }, 3 * kTimeoutPasses + 7},
        {"restore read", [](ParameterTransactions &t) { t.RestoreSettings(); }, kTimeoutPasses + 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::size_t writtenAtClose = 0;
        rig.pump.onPass = [&](int pass) {
            if (pass == c.closingPass) {
                writtenAtClose = rig.link.written.size();
                rig.pump.stop(std::make_exception_ptr(WindowClosed{}));
            }
        };
        EXPECT_THROW(c.run(rig.transactions), WindowClosed);
        EXPECT_EQ(rig.link.written.size(), writtenAtClose);
    }
}

} // namespace
} // namespace vantrel::config
