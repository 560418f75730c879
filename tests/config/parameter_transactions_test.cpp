#include "fake_link.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "stored_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::config {
namespace {

using test_support::CountingPump;
using test_support::FakeLink;

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes bytes, const Bytes &more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

constexpr int kTimeoutPasses = 10000;
const Bytes kRead{254, 0, 3};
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
    void setWindowChecking(bool on) override { record(on ? "checking on" : "checking off"); }
    void reportReadFailed(ShownAfterFailedRead shown) override
    {
        record(shown == ShownAfterFailedRead::ValuesBefore ? "read failed, values before" : "read failed, nothing read");
    }
    void reportProgrammingDiffers(std::span<const FieldDifference> differences) override
    {
        std::string what = "programming differs:";
        for (const FieldDifference &difference : differences)
            what += " " + std::to_string(difference.field) + " sent " + std::to_string(difference.sent) + " stored " +
                    std::to_string(difference.stored);
        record(what);
    }
    void reportProgrammingUnchecked() override { record("programming unchecked"); }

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

class Transactions : public ::testing::Test, protected Rig {};

// The parameters of fullReply().
StoredParameters boardValues()
{
    StoredParameters values{9, 3, {}};
    for (int key = 0; key < kKeyCount; ++key)
        values.keyCode[key] = static_cast<std::uint8_t>(100 + key);
    return values;
}

StoredParameters allFields(std::uint8_t value)
{
    StoredParameters record;
    for (int field = 0; field < kFieldCount; ++field)
        record.field(field) = value;
    return record;
}

// A controller on the fake link that keeps the protocol: it answers each
// command, and each byte of a programming, as soon as it is in, and stores
// what it is programmed. A fault spoils one read's reply, or makes one
// programming's acknowledgement late; while that reply is late the
// controller is busy and loses what comes, as a small controller does.
class FakeController {
public:
    using Spoil = std::function<void(Bytes &reply)>;

    explicit FakeController(Rig &rig, StoredParameters stored = boardValues()) : stored(stored), m_rig(rig)
    {
        rig.link.onWrite = [this](std::uint8_t byte) { receive(byte); };
        rig.pump.onPass = [this](int pass) {
            if (m_late && pass >= m_late->first) {
                m_rig.feed(m_late->second);
                m_late.reset();
            }
            if (onPass)
                onPass(pass);
        };
    }

    StoredParameters stored;
    StoredParameters defaults;                  // what a restore puts back
    std::map<int, Spoil> spoilRead;             // by the read's number, from 1; 0: every read
    struct LateAck {
        int programming;  // from 1; 0: every one
        int step;         // 1: the command's, 2: the device number's ... 20: the hidden character's
        int passes;
    };
    std::optional<LateAck> lateAck;
    std::function<void(int pass)> onPass;  // the user, as a window event inside that pass
    int reads = 0;
    int programmings = 0;
    int lost = 0;

private:
    void receive(std::uint8_t byte)
    {
        if (m_late) {
            ++lost;
            return;
        }
        if (m_programmed >= 0) {
            stored.field(m_programmed++) = byte;
            const int step = m_programmed + 1;
            if (m_programmed == kFieldCount)
                m_programmed = -1;
            acknowledge(step);
            return;
        }
        if (byte == command::kLead)
            m_command.clear();
        m_command.push_back(byte);
        if (m_command.size() < 3 || m_command[0] != command::kLead)
            return;
        switch (m_command[2]) {
        case 0:
            m_rig.feed({command::kLinkTestAnswer});
            break;
        case 1:
            stored = defaults;
            m_rig.feed({85});
            break;
        case 2:
            ++programmings;
            m_programmed = 0;
            acknowledge(1);
            break;
        case 3: {
            Bytes reply{command::kReadParametersStart};
            for (int field = 0; field < kFieldCount; ++field)
                reply.push_back(stored.field(field));
            reply.push_back(85);
            for (int which : {++reads, 0}) {
                if (auto spoil = spoilRead.find(which); spoil != spoilRead.end())
                    spoil->second(reply);
            }
            m_rig.feed(reply);
            break;
        }
        }
        m_command.clear();
    }

    void acknowledge(int step)
    {
        if (lateAck && (lateAck->programming == 0 || lateAck->programming == programmings) && lateAck->step == step)
            m_late.emplace(m_rig.pump.passes + lateAck->passes, Bytes{6});
        else
            m_rig.feed({6});
    }

    Rig &m_rig;
    Bytes m_command;
    int m_programmed = -1;  // parameter bytes stored by the programming in progress; -1: none
    std::optional<std::pair<int, Bytes>> m_late;  // the pass it is due, and the reply
};

const FakeController::Spoil kStrayAfterByte6 = [](Bytes &reply) { reply.insert(reply.begin() + 6, 49); };
const FakeController::Spoil kCutAfterByte10 = [](Bytes &reply) { reply.resize(10); };
const FakeController::Spoil kFirstByte253 = [](Bytes &reply) { reply[0] = 253; };
const FakeController::Spoil kSilentAfter254 = [](Bytes &reply) { reply.resize(1); };
const FakeController::Spoil kLastByteMissing = [](Bytes &reply) { reply.pop_back(); };
const FakeController::Spoil kNoReply = [](Bytes &reply) { reply.clear(); };

TEST_F(Transactions, FullReadStoresAndShowsEachFieldAsItsByteComes)
{
    answerCommands({fullReply()});
    EXPECT_TRUE(transactions.GetSettings());

    EXPECT_EQ(link.written, (Bytes{254, 0, 3}));
    EXPECT_EQ(record, boardValues());
    EXPECT_EQ(view.whats(), fullReplyCalls());
    // Shown the moment its byte is in: the device number is the 2nd byte read.
    for (std::size_t call = 1; call + 1 < view.calls.size(); ++call)
        EXPECT_EQ(view.calls[call].reads, static_cast<int>(call) + 1) << view.calls[call].what;
    EXPECT_EQ(link.reads, 21);
    EXPECT_TRUE(link.waiting.empty());
    // The line is looked at for a quiet moment after the last byte.
    EXPECT_EQ(pump.passes, 21 + kQuietLinePolls);
}

// A read counts only when it came whole: 254, 20 bytes in time, then a quiet
// line. Any other is tried again after a quiet line, three times in all.
TEST(WholeRead, OneThatIsNotIsTriedAgainAndOnlyAWholeOneIsKept)
{
    struct Case {
        const char *name;
        FakeController::Spoil spoil;
        int spoiledReads;  // from the first on
    };
    const Case cases[] = {
        {"undisturbed", {}, 0},
        {"an unasked byte after the 6th", kStrayAfterByte6, 1},
        {"cut after 10 bytes", kCutAfterByte10, 1},
        {"a first byte other than 254", kFirstByte253, 1},
        {"silent after the 254", kSilentAfter254, 1},
        {"its last byte missing", kLastByteMissing, 1},
        {"no reply", kNoReply, 1},
        {"two spoiled", kStrayAfterByte6, 2},
        {"every one spoiled", kStrayAfterByte6, kAttempts},
        {"every one cut", kCutAfterByte10, kAttempts},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        for (int read = 1; read <= c.spoiledReads; ++read)
            board.spoilRead[read] = c.spoil;
        const StoredParameters before{1, 2, kKeyLegends};
        rig.record = before;
        EXPECT_TRUE(rig.transactions.GetSettings());

        const bool read = c.spoiledReads < kAttempts;
        EXPECT_EQ(board.reads, std::min(c.spoiledReads + 1, kAttempts));
        EXPECT_EQ(rig.record, read ? boardValues() : before);
        const std::vector<std::string> calls = rig.view.whats();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "read failed, values before"), read ? 0 : 1);
        EXPECT_EQ(calls.back(), "GetSettings on");
    }
}

TEST(WholeRead, TimeOutsShowAsXWhileTheReadRunsAndTheValuesBeforeComeBackAfter)
{
    Rig rig;
    FakeController board(rig);
    board.spoilRead[0] = [](Bytes &reply) { reply.resize(2); };  // 254 and the device number, every time
    EXPECT_TRUE(rig.transactions.GetSettings());

    std::vector<std::string> calls = rig.view.whats();
    const auto failed = std::find(calls.begin(), calls.end(), "read failed, values before");
    ASSERT_NE(failed, calls.end());
    const std::vector<std::string> duringTheReads(calls.begin(), failed);
    EXPECT_EQ(std::count(duringTheReads.begin(), duringTheReads.end(), "device 9"), kAttempts);
    EXPECT_EQ(std::count(duringTheReads.begin(), duringTheReads.end(), "key 16=88"), kAttempts);
    // Each key put back after the last try; nothing else shown after the report.
    auto lastShown = [&](const std::string &prefix) {
        return *std::find_if(std::make_reverse_iterator(failed), calls.rend(),
                             [&](const std::string &call) { return call.starts_with(prefix); });
    };
    EXPECT_EQ(lastShown("device "), "device 0");
    EXPECT_EQ(lastShown("key 0="), "key 0=49");
    EXPECT_EQ(rig.record, StoredParameters{});
}

// A bar moved after the last try of a read stored its field keeps its value
// when the read fails; a field the read stored and nobody moved goes back.
TEST(WholeRead, FailingKeepsWhatTheUserMovedMeanwhile)
{
    Rig rig;
    FakeController board(rig);
    board.spoilRead[0] = kCutAfterByte10;
    board.onPass = [&](int) {
        if (board.reads == kAttempts && rig.record.deviceNumber == 9)
            rig.record.deviceNumber = 200;  // as the device-number bar's handler would
    };
    EXPECT_TRUE(rig.transactions.GetSettings());

    StoredParameters expected;
    expected.deviceNumber = 200;
    EXPECT_EQ(rig.record, expected);
}

TEST_F(Transactions, StartUpOpensThePortAndNeverPassesTheFirstRecordOffAsTheBoards)
{
    struct Case {
        const char *name;
        int spoiledReads;
        StoredParameters shown;
        const char *report;  // none: ""
    };
    const Case cases[] = {
        {"read whole", 0, boardValues(), ""},
        {"read whole at the last try", kAttempts - 1, boardValues(), ""},
        {"never read whole", kAttempts, allFields(kGetDataTimeout), "read failed, nothing read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        for (int read = 1; read <= c.spoiledReads; ++read)
            board.spoilRead[read] = kFirstByte253;
        rig.transactions.startUp(3);

        EXPECT_EQ(rig.link.openedPort, 3);
        EXPECT_EQ(Bytes(rig.link.written.begin(), rig.link.written.begin() + 6), (Bytes{254, 0, 0, 254, 0, 3}));
        EXPECT_EQ(rig.view.whats().front(), "reading on");
        EXPECT_FALSE(rig.view.calls.front().opened);
        EXPECT_EQ(rig.view.whats().back(), "reading off");
        EXPECT_EQ(rig.record, c.shown);
        const std::vector<std::string> calls = rig.view.whats();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), c.report) != calls.end(), *c.report != '\0');
    }
}

// A controller that answers on time: what goes out, and when.
class Programming : public ::testing::Test, protected Rig {
protected:
    Programming()
    {
        link.onWrite = [this, answer = link.onWrite](std::uint8_t byte) {
            passesAtWrite.push_back(pump.passes);
            sleepsAtWrite.push_back(pump.sleeps);
            answer(byte);
        };
    }

    FakeController board{*this, StoredParameters{}};
    std::vector<int> passesAtWrite;
    std::vector<int> sleepsAtWrite;
};

TEST_F(Programming, SendsTheRecordPausesAfterEachKeyCodeOnlyAndReadsItBack)
{
    EXPECT_TRUE(transactions.ProgramSettings());

    EXPECT_EQ(link.written, kInitialProgramming + kRead);
    EXPECT_EQ(board.stored, StoredParameters{});
    EXPECT_EQ(link.reads, 20 + 21);
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"ProgramSettings off", "checking on", "checking off",
                                                      "ProgramSettings on"}));
    // The read-back, under its caption, comes after the last reply.
    EXPECT_EQ(view.calls[1].reads, 20);

    // Before each parameter byte: one pass for the reply before it, and 251
    // more after every key code that went before, the first its own and each
    // later one a sleep.
    std::vector<int> passes{0, 0, 0, 1, 2, 3};
    std::vector<int> sleeps{0, 0, 0, 0, 0, 0};
    for (int key = 1; key < kKeyCount; ++key) {
        passes.push_back(passes.back() + kKeyProgrammingPasses + 1);
        sleeps.push_back(sleeps.back() + kKeyProgrammingPasses - 1);
    }
    passesAtWrite.resize(22);
    sleepsAtWrite.resize(22);
    EXPECT_EQ(passesAtWrite, passes);
    EXPECT_EQ(sleepsAtWrite, sleeps);
}

// The controller stores each key code before it answers: the pause lies
// between the key code going out and its reply being read.
TEST_F(Programming, PausesBetweenEachKeyCodeAndItsReply)
{
    std::vector<int> passesAtRead;
    link.onRead = [&](std::uint8_t) { passesAtRead.push_back(pump.passes); };
    EXPECT_TRUE(transactions.ProgramSettings());

    ASSERT_EQ(passesAtRead.size(), 20u + 21u);
    for (int key = 0; key < kKeyCount; ++key) {
        // Key code k is the (6 + k)-th byte written, its reply the (4 + k)-th read.
        EXPECT_EQ(passesAtRead[3 + key] - passesAtWrite[5 + key], kKeyProgrammingPasses + 1) << "key " << key;
    }
}

// The read-back is checked against what went out, not against the record,
// which the user may have changed after a field's byte had gone.
TEST_F(Programming, ValueMovedMeanwhileIsSentIfItsByteHasNotGoneYet)
{
    board.onPass = [&](int) {
        // While the device number's reply is awaited, as a bar's handler would.
        if (link.written.size() == 4) {
            record.deviceNumber = 200;
            record.keyCode[5] = 201;
        }
    };
    EXPECT_TRUE(transactions.ProgramSettings());

    Bytes expected = kInitialProgramming;
    expected[5 + 5] = 201;  // key code 5 had not gone; the device number had
    EXPECT_EQ(link.written, expected + kRead);
    EXPECT_EQ(board.programmings, 1);
    EXPECT_EQ(view.whats().back(), "ProgramSettings on");
}

TEST_F(Programming, ASilentControllerStillGetsEveryStepAndTheProgrammingIsReportedUnchecked)
{
    link.onWrite = nullptr;
    pump.onPass = nullptr;
    EXPECT_TRUE(transactions.ProgramSettings());
    EXPECT_EQ(link.written, kInitialProgramming + kRead + kRead + kRead);
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"ProgramSettings off", "checking on", "checking off",
                                                      "programming unchecked", "ProgramSettings on"}));
}

// An acknowledgement that comes later than GetData waits for it, from a
// controller that loses what comes while it is busy: the programming that it
// spoils is found out by the read-back and done again.
TEST(CheckedProgramming, StoresWhatWasSentWhateverOneProgrammingSuffered)
{
    struct Case {
        const char *name;
        std::optional<FakeController::LateAck> lateAck;
        std::map<int, FakeController::Spoil> spoilRead;
        int programmings;
        int lost;  // bytes the controller lost while busy
    };
    constexpr int kLate = 15000;  // passes: 1.5 s of polls
    const Case cases[] = {
        {"undisturbed", {}, {}, 1, 0},
        {"the device number's reply late", FakeController::LateAck{1, 2, kLate}, {}, 2, 1},
        {"key code 4's reply late", FakeController::LateAck{1, 8, kLate}, {}, 2, 1},
        {"the hidden character's reply late", FakeController::LateAck{1, 20, kLate}, {}, 1, 3},
        {"the read-back spoiled once", {}, {{1, kStrayAfterByte6}}, 1, 0},
        // Late by less than GetData's budget and a quiet line: the byte after
        // it waits for the quiet line, and the programming stays in step.
        {"a reply late by a little more than GetData waits", FakeController::LateAck{1, 8, kTimeoutPasses + 500}, {}, 1,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig, StoredParameters{});
        board.lateAck = c.lateAck;
        board.spoilRead = c.spoilRead;
        rig.record = boardValues();
        EXPECT_TRUE(rig.transactions.ProgramSettings());

        EXPECT_EQ(board.stored, boardValues());
        EXPECT_EQ(board.programmings, c.programmings);
        EXPECT_EQ(board.lost, c.lost);
        EXPECT_EQ(rig.view.whats().back(), "ProgramSettings on");
        EXPECT_EQ(rig.view.whats()[rig.view.whats().size() - 2], "checking off");
    }
}

TEST(CheckedProgramming, AControllerThatKeepsStoringOtherValuesIsReportedFieldByField)
{
    Rig rig;
    FakeController board(rig, StoredParameters{});
    // It stores the device number and key code 3 one too high.
    board.spoilRead[0] = [](Bytes &reply) {
        ++reply[1];
        ++reply[3 + 3];
    };
    rig.record = boardValues();
    EXPECT_TRUE(rig.transactions.ProgramSettings());

    EXPECT_EQ(board.programmings, kAttempts);
    EXPECT_EQ(rig.record, boardValues());  // the window keeps the user's values
    const std::vector<std::string> calls = rig.view.whats();
    EXPECT_EQ(calls[calls.size() - 2], "programming differs: 0 sent 9 stored 10 5 sent 103 stored 104");
}

TEST(RestoreSettings, ReadsBackWithTheWindowDisabledOnlyAroundTheRead)
{
    Rig rig;
    rig.answerCommands({{1}, fullReply()});
    EXPECT_TRUE(rig.transactions.RestoreSettings());

    EXPECT_EQ(rig.link.written, (Bytes{254, 0, 1, 254, 0, 3}));
    std::vector<std::string> expected{"RestoreSettings off", "reading on"};
    for (const std::string &call : fullReplyCalls())
        expected.push_back(call);
    expected.insert(expected.end(), {"reading off", "RestoreSettings on"});
    EXPECT_EQ(rig.view.whats(), expected);

    // Disabled after the restore's reply and before the read's command;
    // enabled again once the read's last byte is in.
    const auto &readingOn = rig.view.calls[1];
    EXPECT_EQ(readingOn.reads, 1);
    EXPECT_EQ(readingOn.written, 3u);
    EXPECT_EQ(rig.view.calls[rig.view.calls.size() - 2].reads, 22);
    EXPECT_EQ(rig.record, boardValues());
}

TEST(RestoreSettings, WhoseReadFailsPutsTheValuesBeforeBack)
{
    Rig rig;
    FakeController board(rig);
    board.defaults = boardValues();
    board.stored = StoredParameters{};
    board.spoilRead[0] = kCutAfterByte10;
    rig.record = StoredParameters{5, 6, kKeyLegends};
    EXPECT_TRUE(rig.transactions.RestoreSettings());

    EXPECT_EQ(rig.record, (StoredParameters{5, 6, kKeyLegends}));
    const std::vector<std::string> calls = rig.view.whats();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"read failed, values before", "GetSettings on", "reading off",
                                        "RestoreSettings on"}));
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
        // The read's last 11 bytes come 50 polls after it gave up on them;
        // the read is tried again.
        {"read", {{{1, head}, {kTimeoutPasses + 50, tail}}, {{1, fullReply()}}}, [](Rig &rig) { rig.transactions.GetSettings(); }},
        // The first link test is answered only after its wait; the second
        // attempt takes that answer, and its own comes after the read's command.
        {"link test",
         {{{kTimeoutPasses + 10, {85}}}, {{30, {85}}}, {{1, fullReply()}}, {{1, fullReply()}}},
         [](Rig &rig) { rig.transactions.startUp(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        InOrderController controller(rig, c.replies);
        c.run(rig);
        EXPECT_EQ(rig.record, boardValues());
        const std::vector<std::string> calls = rig.view.whats();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &call) { return call.starts_with("read failed"); }), 0);
    }
}

using Transaction = bool (ParameterTransactions::*)();

struct ButtonTransaction {
    const char *name;
    Transaction run;
    Bytes writtenToASilentController;
};

const Bytes kThreeReads = kRead + kRead + kRead;
const ButtonTransaction kButtonTransactions[] = {
    {"GetSettings", &ParameterTransactions::GetSettings, kThreeReads},
    {"ProgramSettings", &ParameterTransactions::ProgramSettings, kInitialProgramming + kThreeReads},
    {"RestoreSettings", &ParameterTransactions::RestoreSettings, Bytes{254, 0, 1} + kThreeReads},
};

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
        EXPECT_FALSE(waitingAtCommand.empty());
        EXPECT_EQ(waitingAtCommand, std::vector<std::size_t>(waitingAtCommand.size(), 0));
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
        EXPECT_EQ(rig.link.written, kThreeReads);
    }
}

TEST(ButtonTransactions, ClosingTheWindowEndsAnyWaitWithoutAnotherByte)
{
    struct Case {
        const char *name;
        std::function<void(ParameterTransactions &)> run;
        int closingPass;
    };
    // Against a silent controller: each reply waits out GetData's budget,
    // and the byte after it a quiet line.
    constexpr int kStep = kTimeoutPasses + kQuietLinePolls;
    const Case cases[] = {
        {"endless link test", [](ParameterTransactions &t) { t.startUp(1); }, 3 * kTimeoutPasses + 7},
        {"programming pause", [](ParameterTransactions &t) { t.ProgramSettings(); }, 3 * kStep + 7},
        {"restore read", [](ParameterTransactions &t) { t.RestoreSettings(); }, kStep + 7},
        {"read-back", [](ParameterTransactions &t) { t.ProgramSettings(); }, 20 * kStep + 20 * kKeyProgrammingPasses},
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
        EXPECT_GT(writtenAtClose, 0u);
        EXPECT_EQ(rig.link.written.size(), writtenAtClose);
    }
}

} // namespace
} // namespace vantrel::config
