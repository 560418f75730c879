#include "fake_link.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "serial_link.h"
#include "stored_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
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

constexpr int pollsOf(std::chrono::nanoseconds span)
{
    return static_cast<int>(span / kPollInterval);
}
const Bytes kRead{254, 0, 3};
const Bytes kInitialProgramming{254, 0, 2, 0, 0, 49, 50, 51, 65, 52, 53, 54, 66, 55, 56, 57, 67, 42, 48, 35, 68, 88};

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
    void setWindowReading(bool on) override { record(on ? "reading on" : "reading off"); }
    void setWindowChecking(bool on) override { record(on ? "checking on" : "checking off"); }
    void setControllerBusy(bool on) override { record(on ? "busy on" : "busy off"); }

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
    std::vector<std::string> calls{"device 9", "delay 3"};
    for (int key = 0; key < kKeyCount; ++key)
        calls.push_back("key " + std::to_string(key) + "=" + std::to_string(100 + key));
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
// controller is busy and loses what comes, as a small controller does. It
// may ignore restores, and may be found in the middle of a programming, which
// it gives up once no byte has come for a while, or never.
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
    StoredParameters defaults = kControllerDefaults;  // what a restore puts back
    int restoresIgnored = 0;                          // the first ones, unanswered
    bool restoreKeepsValues = false;                  // answered, but nothing put back
    std::optional<std::chrono::nanoseconds> givesUpAfter;  // a programming; empty: never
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
    int restores = 0;
    int lost = 0;

    // As if a programming had been cut off after `fields` parameter bytes.
    void inTheMiddleOfAProgramming(int fields) { m_programmed = fields; }

private:
    void receive(std::uint8_t byte)
    {
        if (m_late) {
            ++lost;
            return;
        }
        const Moment now = m_rig.pump.now();
        if (m_programmed >= 0 && givesUpAfter && now - m_lastByteAt > *givesUpAfter)
            m_programmed = -1;
        m_lastByteAt = now;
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
            if (++restores <= restoresIgnored)
                break;
            if (!restoreKeepsValues)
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
    Moment m_lastByteAt{};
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
    answerCommands({fullReply(), fullReply()});
    EXPECT_EQ(transactions.GetSettings().outcome, Outcome::Done);

    EXPECT_EQ(link.written, kRead + kRead);
    EXPECT_EQ(record, boardValues());
    std::vector<std::string> expected = fullReplyCalls();
    const std::vector<std::string> again = fullReplyCalls();
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_EQ(view.whats(), expected);
    // Shown the moment its byte is in: the device number is the 2nd byte read.
    for (std::size_t call = 0; call < 19; ++call)
        EXPECT_EQ(view.calls[call].reads, static_cast<int>(call) + 2) << view.calls[call].what;
    EXPECT_EQ(link.reads, 2 * 21);
    EXPECT_TRUE(link.waiting.empty());
    // The line is looked at for a quiet moment after each read's last byte.
    EXPECT_EQ(pump.passes, 2 * (21 + kQuietLinePolls));
}

// A read counts only when two came whole and gave the same: 254, 20
// bytes in time, then a quiet line. Any other is made again after a quiet
// line, kReadsAtMost reads in all.
TEST(WholeRead, OnlyTwoWholeReadsThatAgreeAreKept)
{
    // Byte 5 lost and a 49 gained at the end: as long as a whole reply.
    const FakeController::Spoil kShifted = [](Bytes &reply) {
        reply.erase(reply.begin() + 4);
        reply.push_back(49);
    };
    struct Case {
        const char *name;
        FakeController::Spoil spoil;
        std::vector<int> spoiledReads;
        int reads;
        bool read;
    };
    const Case cases[] = {
        {"undisturbed", {}, {}, 2, true},
        {"an unasked byte after the 6th", kStrayAfterByte6, {1}, 3, true},
        {"cut after 10 bytes", kCutAfterByte10, {1}, 3, true},
        {"a first byte other than 254", kFirstByte253, {1}, 3, true},
        {"silent after the 254", kSilentAfter254, {1}, 3, true},
        {"its last byte missing", kLastByteMissing, {1}, 3, true},
        {"no reply", kNoReply, {1}, 3, true},
        {"a byte lost and another gained", kShifted, {1}, 3, true},
        {"the second lost a byte and gained another", kShifted, {2}, 3, true},
        {"the first two spoiled", kStrayAfterByte6, {1, 2}, 4, true},
        // The last read could not make two whole.
        {"every one spoiled", kStrayAfterByte6, {1, 2, 3, 4}, kReadsAtMost - 1, false},
        {"every one cut", kCutAfterByte10, {1, 2, 3, 4}, kReadsAtMost - 1, false},
        {"the second and third spoiled", kCutAfterByte10, {2, 3}, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        for (int read : c.spoiledReads)
            board.spoilRead[read] = c.spoil;
        const StoredParameters before{1, 2, kKeyLegends};
        rig.record = before;
        EXPECT_EQ(rig.transactions.GetSettings().outcome, c.read ? Outcome::Done : Outcome::NotRead);

        EXPECT_EQ(board.reads, c.reads);
        EXPECT_EQ(rig.record, c.read ? boardValues() : before);
    }
}

TEST(WholeRead, TimeOutsShowAsXWhileTheReadRunsAndTheValuesBeforeComeBackAfter)
{
    Rig rig;
    FakeController board(rig);
    board.spoilRead[0] = [](Bytes &reply) { reply.resize(2); };  // 254 and the device number, every time
    EXPECT_EQ(rig.transactions.GetSettings().outcome, Outcome::NotRead);

    const std::vector<std::string> calls = rig.view.whats();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "device 9"), board.reads);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "key 16=88"), board.reads);
    // Each key put back after the last try.
    auto lastShown = [&](const std::string &prefix) {
        return *std::find_if(calls.rbegin(), calls.rend(),
                             [&](const std::string &call) { return call.starts_with(prefix); });
    };
    EXPECT_EQ(lastShown("device "), "device 0");
    EXPECT_EQ(lastShown("key 0="), "key 0=49");
    EXPECT_EQ(rig.record, StoredParameters{});
}

// A bar the user moves during a read: one the read has not reached yet is
// overwritten when it does; one it has passed keeps the user's value through
// every later try, and when no read is taken.
TEST(WholeRead, KeepsWhatTheUserSetAfterItStoredTheField)
{
    struct Case {
        const char *name;
        std::vector<int> cutReads;  // cut after 10 bytes
        int movedDuringRead;        // the device number, once that read has stored it
        bool read;
    };
    const Case cases[] = {
        {"moved in the first read, taken by the second and third", {}, 1, true},
        {"moved in a first read that failed", {1}, 1, true},
        {"moved in the last try of a read that failed", {1, 2, 3}, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        for (int read : c.cutReads)
            board.spoilRead[read] = kCutAfterByte10;
        bool moved = false;
        board.onPass = [&](int) {
            if (!moved && board.reads == c.movedDuringRead && rig.record.deviceNumber == 9) {
                moved = true;  // as the device-number bar's handler does
                rig.record.deviceNumber = 200;
                rig.transactions.fieldSetByUser(0);
            }
        };
        EXPECT_EQ(rig.transactions.GetSettings().outcome, c.read ? Outcome::Done : Outcome::NotRead);

        StoredParameters expected = c.read ? boardValues() : StoredParameters{};
        expected.deviceNumber = 200;
        EXPECT_EQ(rig.record, expected);
    }
}

TEST_F(Transactions, StartUpOpensThePortAndNeverPassesTheFirstRecordOffAsTheBoards)
{
    struct Case {
        const char *name;
        int spoiledReads;
        StoredParameters shown;
        Outcome outcome;
    };
    const Case cases[] = {
        {"read whole", 0, boardValues(), Outcome::Done},
        {"read whole at the last two", kReadsAtMost - 2, boardValues(), Outcome::Done},
        {"never read whole", kReadsAtMost - 1, allFields(kGetDataTimeout), Outcome::NotRead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        for (int read = 1; read <= c.spoiledReads; ++read)
            board.spoilRead[read] = kFirstByte253;
        EXPECT_EQ(rig.transactions.startUp(3).outcome, c.outcome);

        EXPECT_EQ(rig.link.openedPort, 3);
        EXPECT_EQ(Bytes(rig.link.written.begin(), rig.link.written.begin() + 6), (Bytes{254, 0, 0, 254, 0, 3}));
        EXPECT_EQ(rig.view.whats().front(), "reading on");
        EXPECT_FALSE(rig.view.calls.front().opened);
        EXPECT_EQ(rig.view.whats().back(), "reading off");
        EXPECT_EQ(rig.record, c.shown);
    }
}

// A controller in the middle of a programming (one cut off by a pulled cable
// or a program that was killed) takes the link test for parameter bytes and
// acknowledges each. Nothing more is sent until it has given the programming
// up; a controller that never gives up has the record filled by link tests.
// Either way the read then shows what it holds, and the user was told.
TEST(StartUp, WaitsForABusyControllerToGiveUpBeforeItSendsMore)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *name;
        std::optional<std::chrono::nanoseconds> givesUpAfter;
        int linkTests;
    };
    const Case cases[] = {
        {"one that gives up", kProgrammingGivenUpAfter, 2},
        // 14 fields left: four tests and two bytes of a fifth, whose last byte
        // it skips; the fifth is answered with acknowledgements all the same.
        {"one that never gives up", std::nullopt, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        board.givesUpAfter = c.givesUpAfter;
        board.inTheMiddleOfAProgramming(5);
        std::vector<Moment> writtenAt;
        rig.link.onWrite = [&, answer = rig.link.onWrite](std::uint8_t byte) {
            writtenAt.push_back(rig.pump.now());
            answer(byte);
        };
        EXPECT_EQ(rig.transactions.startUp(1).outcome, Outcome::Done);

        const std::vector<std::string> calls = rig.view.whats();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "busy on"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "busy off"), 1);
        Bytes tests;
        for (int test = 0; test < c.linkTests; ++test)
            tests = tests + Bytes{254, 0, 0};
        EXPECT_EQ(Bytes(rig.link.written.begin(), rig.link.written.begin() + 3 * c.linkTests + 3), tests + kRead);
        EXPECT_GE(writtenAt[3] - writtenAt[2], kQuietBeforeTestingAgain);
        // What it holds is shown, half-written record and all.
        EXPECT_EQ(rig.record, board.stored);
        EXPECT_EQ(rig.record.keyCode[3], 254);
    }
}

// A field that holds neither a value read from the controller nor one the
// user set (the program's first values, 88 after a failed read) refuses the
// programming, which sends nothing.
TEST(Refusal, OnlyWhatSomebodyMeantIsProgrammed)
{
    struct Case {
        const char *name;
        bool startUpReadFails;
        std::function<void(Rig &)> before;
        std::vector<int> unknown;  // empty: programmed
    };
    std::vector<int> kEveryField(kFieldCount);
    std::iota(kEveryField.begin(), kEveryField.end(), 0);
    const Case cases[] = {
        {"nothing read yet", false, [](Rig &) {}, kEveryField},
        {"a start-up read that failed", true, [](Rig &rig) { rig.transactions.startUp(1); }, kEveryField},
        {"a failed start-up read, then the device number set", true,
         [](Rig &rig) {
             rig.transactions.startUp(1);
             rig.record.deviceNumber = 7;
             rig.transactions.fieldSetByUser(0);
         },
         std::vector<int>(kEveryField.begin() + 1, kEveryField.end())},
        {"a failed start-up read, then every field set", true,
         [](Rig &rig) {
             rig.transactions.startUp(1);
             for (int field = 0; field < kFieldCount; ++field)
                 rig.transactions.fieldSetByUser(field);
         },
         {}},
        {"a read", false, [](Rig &rig) { rig.transactions.GetSettings(); }, {}},
        {"a parameter file's values", false, [](Rig &rig) { rig.transactions.setByUser(boardValues()); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig);
        if (c.startUpReadFails)
            board.spoilRead[0] = kCutAfterByte10;
        c.before(rig);
        board.spoilRead.clear();
        rig.view.calls.clear();
        const std::size_t written = rig.link.written.size();
        const ProgramResult result = rig.transactions.ProgramSettings();

        if (c.unknown.empty()) {
            EXPECT_EQ(result, ProgramResult{Outcome::Done});
            EXPECT_EQ(board.programmings, 1);
        } else {
            EXPECT_EQ(result, (ProgramResult{Outcome::FieldsUnknown, {}, c.unknown}));
            EXPECT_EQ(rig.link.written.size(), written);
            EXPECT_TRUE(rig.view.calls.empty());
        }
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
    const bool meant = (transactions.setByUser(record), true);
    std::vector<int> passesAtWrite;
    std::vector<int> sleepsAtWrite;
};

TEST_F(Programming, SendsTheRecordPausesAfterEachKeyCodeOnlyAndReadsItBack)
{
    EXPECT_EQ(transactions.ProgramSettings(), ProgramResult{Outcome::Done});

    EXPECT_EQ(link.written, kInitialProgramming + kRead + kRead);
    EXPECT_EQ(board.stored, StoredParameters{});
    EXPECT_EQ(link.reads, 20 + 2 * 21);
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"checking on", "checking off"}));
    // The read-back, under its caption, comes after the last reply.
    EXPECT_EQ(view.calls[0].reads, 20);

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
    EXPECT_EQ(transactions.ProgramSettings().outcome, Outcome::Done);

    ASSERT_EQ(passesAtRead.size(), 20u + 2 * 21u);
    for (int key = 0; key < kKeyCount; ++key) {
        // Key code k is the (6 + k)-th byte written, its reply the (4 + k)-th read.
        EXPECT_EQ(passesAtRead[3 + key] - passesAtWrite[5 + key], kKeyProgrammingPasses + 1) << "key " << key;
    }
}

// A bar moved meanwhile is sent if its byte has not gone yet; one whose byte
// had gone is programmed again after the check, so that the controller ends
// with what the window shows.
TEST_F(Programming, ValueMovedMeanwhileEndsStoredAsTheWindowShowsIt)
{
    board.onPass = [&](int) {
        // While the device number's reply is awaited, as the bars' handlers would.
        if (link.written.size() == 4 && record.deviceNumber != 200) {
            record.deviceNumber = 200;
            record.keyCode[5] = 201;
            transactions.fieldSetByUser(0);
            transactions.fieldSetByUser(kFirstKeyField + 5);
        }
    };
    EXPECT_EQ(transactions.ProgramSettings().outcome, Outcome::Done);

    Bytes first = kInitialProgramming;
    first[5 + 5] = 201;  // key code 5 had not gone; the device number had
    Bytes second = first;
    second[3] = 200;
    EXPECT_EQ(link.written, first + kRead + kRead + second + kRead + kRead);
    EXPECT_EQ(board.programmings, 2);
    EXPECT_EQ(board.stored, record);
}

TEST_F(Programming, ASilentControllerStillGetsEveryStepAndTheProgrammingIsReportedUnchecked)
{
    link.onWrite = nullptr;
    pump.onPass = nullptr;
    EXPECT_EQ(transactions.ProgramSettings(), ProgramResult{Outcome::Unchecked});
    EXPECT_EQ(link.written, kInitialProgramming + kRead + kRead + kRead);
    EXPECT_EQ(view.whats(), (std::vector<std::string>{"checking on", "checking off"}));
}

// An acknowledgement that comes later than GetData's budget is waited for,
// from a controller that loses what comes while it is busy, up to a span that
// leaves the byte after it time to go before the controller gives up; a
// programming that a later one spoils is found out by the read-back and done
// again.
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
    const int kTooLate = pollsOf(kNextParameterWithin) + 1000;
    const Case cases[] = {
        {"undisturbed", {}, {}, 1, 0},
        {"the device number's reply late", FakeController::LateAck{1, 2, kLate}, {}, 1, 0},
        {"key code 4's reply late", FakeController::LateAck{1, 8, kLate}, {}, 1, 0},
        {"key code 4's reply late in every programming", FakeController::LateAck{0, 8, kLate}, {}, 1, 0},
        {"the hidden character's reply late", FakeController::LateAck{1, 20, kLate}, {}, 1, 0},
        {"the read-back spoiled once", {}, {{1, kStrayAfterByte6}}, 1, 0},
        {"a reply late by a little more than GetData", FakeController::LateAck{1, 8, kTimeoutPasses + 500}, {}, 1, 0},
        {"key code 4's reply later than it is waited for", FakeController::LateAck{1, 8, kTooLate}, {}, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig, StoredParameters{});
        board.lateAck = c.lateAck;
        board.spoilRead = c.spoilRead;
        rig.transactions.setByUser(boardValues());
        EXPECT_EQ(rig.transactions.ProgramSettings(), ProgramResult{Outcome::Done});

        EXPECT_EQ(board.stored, boardValues());
        EXPECT_EQ(board.programmings, c.programmings);
        EXPECT_EQ(board.lost, c.lost);
        EXPECT_EQ(rig.view.whats().back(), "checking off");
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
    rig.transactions.setByUser(boardValues());
    EXPECT_EQ(rig.transactions.ProgramSettings(),
              (ProgramResult{Outcome::Differs, {{0, 9, 10}, {kFirstKeyField + 3, 103, 104}}}));

    EXPECT_EQ(board.programmings, kAttempts);
    EXPECT_EQ(rig.record, boardValues());  // the window keeps the user's values
}

TEST(RestoreSettings, ReadsBackWithTheWindowDisabledOnlyAroundTheRead)
{
    Rig rig;
    FakeController board(rig);
    EXPECT_EQ(rig.transactions.RestoreSettings(), (RestoreResult{Outcome::Done, true}));

    EXPECT_EQ(rig.link.written, (Bytes{254, 0, 1} + kRead + kRead));
    const std::vector<std::string> calls = rig.view.whats();
    EXPECT_EQ(calls.front(), "reading on");
    EXPECT_EQ(calls.back(), "reading off");
    EXPECT_EQ(calls.size(), 1 + 2 * kFieldCount + 1);

    // Disabled after the restore's reply and before the read's command;
    // enabled again once the second read's last byte is in.
    const auto &readingOn = rig.view.calls.front();
    EXPECT_EQ(readingOn.reads, 1);
    EXPECT_EQ(readingOn.written, 3u);
    EXPECT_EQ(rig.view.calls.back().reads, 1 + 2 * 21);
    EXPECT_EQ(rig.record, kControllerDefaults);
}

// A restore is taken only when the read after it shows the defaults; one the
// controller did not acknowledge is sent once more after a quiet line.
TEST(RestoreSettings, ThatDidNotHappenIsReported)
{
    struct Case {
        const char *name;
        int ignored;
        bool keepsValues;
        int sent;
        RestoreResult result;
    };
    const std::vector<FieldDifference> kDifferences{{0, 1, 9}, {1, 20, 3}};
    const Case cases[] = {
        {"done", 0, false, 1, {Outcome::Done, true}},
        {"ignored once", 1, false, 2, {Outcome::Done, true}},
        {"ignored every time", 2, false, 2, {Outcome::Differs, false, kDifferences}},
        {"acknowledged, not done", 0, true, 1, {Outcome::Differs, true, kDifferences}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        FakeController board(rig, StoredParameters{9, 3, kKeyLegends});
        board.restoresIgnored = c.ignored;
        board.restoreKeepsValues = c.keepsValues;
        EXPECT_EQ(rig.transactions.RestoreSettings(), c.result);

        EXPECT_EQ(board.restores, c.sent);
        EXPECT_EQ(rig.record, board.stored);
    }
}

TEST(RestoreSettings, WhoseReadFailsPutsTheValuesBeforeBack)
{
    Rig rig;
    FakeController board(rig);
    board.defaults = boardValues();
    board.stored = StoredParameters{};
    board.spoilRead[0] = kCutAfterByte10;
    rig.record = StoredParameters{5, 6, kKeyLegends};
    EXPECT_EQ(rig.transactions.RestoreSettings(), (RestoreResult{Outcome::NotRead, true}));

    EXPECT_EQ(rig.record, (StoredParameters{5, 6, kKeyLegends}));
    EXPECT_EQ(rig.view.whats().back(), "reading off");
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
        std::function<Outcome(Rig &)> run;  // ends with the read that must be in step
    };
    Bytes head = fullReply();
    const Bytes tail(head.begin() + 10, head.end());
    head.resize(10);
    const Case cases[] = {
        // The read's last 11 bytes come 50 polls after it gave up on them;
        // the read is tried again.
        {"read",
         {{{1, head}, {kTimeoutPasses + 50, tail}}, {{1, fullReply()}}, {{1, fullReply()}}},
         [](Rig &rig) { return rig.transactions.GetSettings().outcome; }},
        // The first link test is answered only after its wait; the second
        // attempt takes that answer, and its own comes after the read's command.
        {"link test",
         {{{kTimeoutPasses + 10, {85}}}, {{30, {85}}}, {{1, fullReply()}}, {{1, fullReply()}}},
         [](Rig &rig) { return rig.transactions.startUp(1).outcome; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        InOrderController controller(rig, c.replies);
        EXPECT_EQ(c.run(rig), Outcome::Done);
        EXPECT_EQ(rig.record, boardValues());
    }
}

struct ButtonTransaction {
    const char *name;
    std::function<Outcome(ParameterTransactions &)> run;
    Bytes writtenToASilentController;
};

// The last of kReadsAtMost could not make two whole.
const Bytes kThreeReads = kRead + kRead + kRead;
const ButtonTransaction kButtonTransactions[] = {
    {"GetSettings", [](ParameterTransactions &t) { return t.GetSettings().outcome; }, kThreeReads},
    {"ProgramSettings", [](ParameterTransactions &t) { return t.ProgramSettings().outcome; },
     kInitialProgramming + kThreeReads},
    {"RestoreSettings", [](ParameterTransactions &t) { return t.RestoreSettings().outcome; },
     Bytes{254, 0, 1, 254, 0, 1} + kThreeReads},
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
        rig.transactions.setByUser(rig.record);

        EXPECT_NE(transaction.run(rig.transactions), Outcome::AnotherRunning);
        EXPECT_FALSE(waitingAtCommand.empty());
        EXPECT_EQ(waitingAtCommand, std::vector<std::size_t>(waitingAtCommand.size(), 0));
    }
}

TEST(ButtonTransactions, AnotherIsRefusedWhileOneRunsAndAllowedAfter)
{
    for (const ButtonTransaction &running : kButtonTransactions) {
        SCOPED_TRACE(running.name);
        Rig rig;
        rig.transactions.setByUser(rig.record);
        std::vector<Outcome> refused;
        rig.pump.onPass = [&](int pass) {
            // A press of each button, handled inside a poll of the running one.
            if (pass == 2) {
                for (const ButtonTransaction &other : kButtonTransactions)
                    refused.push_back(other.run(rig.transactions));
            }
        };
        EXPECT_NE(running.run(rig.transactions), Outcome::AnotherRunning);
        EXPECT_EQ(refused, std::vector<Outcome>(3, Outcome::AnotherRunning));
        EXPECT_EQ(rig.link.written, running.writtenToASilentController);

        rig.pump.onPass = nullptr;
        rig.link.written.clear();
        EXPECT_EQ(rig.transactions.GetSettings().outcome, Outcome::NotRead);
        EXPECT_EQ(rig.link.written, kThreeReads);
    }
}

// Closing the window (or Ctrl-C) ends any wait at once without another byte,
// but for a programming: that is finished first, lest the controller take the
// next program's bytes for the rest of it, however late it answers, unless it
// has stopped answering, which is told. The end comes as soon as it is done,
// before the read-back: the transaction gives Ended, and the pump stays
// stopped for the program to end.
TEST(ButtonTransactions, EndingTheProgramEndsAnyWaitButFinishesAProgrammingFirst)
{
    struct Case {
        const char *name;
        std::function<Outcome(ParameterTransactions &)> run;
        bool answering;
        std::optional<FakeController::LateAck> lateAck;
        std::size_t writtenWhenEnded;  // the end is asked for in the pass after this many bytes went
        std::size_t writtenAtTheEnd;
        Outcome outcome;
    };
    const auto program = [](ParameterTransactions &t) { return t.ProgramSettings().outcome; };
    const Case cases[] = {
        {"endless link test", [](ParameterTransactions &t) { return t.startUp(1).outcome; }, false, {}, 6, 6,
         Outcome::Ended},
        {"restore read", [](ParameterTransactions &t) { return t.RestoreSettings().outcome; }, false, {}, 9, 9,
         Outcome::Ended},
        {"read-back", program, false, {}, 25, 25, Outcome::Ended},
        {"programming", program, true, {}, 8, 22, Outcome::Ended},
        {"programming, key code 4 acknowledged 1.5 s late", program, true, FakeController::LateAck{1, 8, 15000}, 8,
         22, Outcome::Ended},
        {"programming, the controller silent", program, false, {}, 8, 8, Outcome::CutOff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.transactions.setByUser(boardValues());
        std::optional<FakeController> board;
        if (c.answering) {
            board.emplace(rig, StoredParameters{});
            board->lateAck = c.lateAck;
        }
        rig.pump.onPass = [&, answer = rig.pump.onPass](int pass) {
            if (answer)
                answer(pass);
            if (rig.link.written.size() == c.writtenWhenEnded)
                rig.pump.requestEnd(std::make_exception_ptr(WindowClosed{}));
        };
        EXPECT_EQ(c.run(rig.transactions), c.outcome);
        EXPECT_THROW(rig.pump.throwIfStopped(), WindowClosed);
        EXPECT_EQ(rig.link.written.size(), c.writtenAtTheEnd);
        if (board) {
            EXPECT_EQ(board->stored, boardValues());
        }
    }
}

// After a read that failed, a programming first waits for a quiet line: an
// end asked for meanwhile comes before any of its bytes.
TEST(ButtonTransactions, EndingTheProgramBeforeAProgrammingsFirstByteSendsNone)
{
    Rig rig;
    rig.transactions.setByUser(boardValues());
    rig.transactions.GetSettings();  // to a silent controller
    const std::size_t written = rig.link.written.size();
    rig.pump.onPass = [&](int) { rig.pump.requestEnd(std::make_exception_ptr(WindowClosed{})); };
    EXPECT_EQ(rig.transactions.ProgramSettings(), ProgramResult{Outcome::Ended});
    EXPECT_EQ(rig.link.written.size(), written);
}

// The start-up runs again after the port failed and another device was
// chosen: no field counts as known until the new read is taken.
TEST(StartUp, RunAgainForgetsWhatTheTransactionBeforeLeft)
{
    Rig rig;
    FakeController board(rig);
    rig.transactions.startUp(1);
    const std::function<void(int)> boardsPass = rig.pump.onPass;
    const std::size_t startUpWritten = rig.link.written.size();
    rig.pump.onPass = [&](int pass) {
        boardsPass(pass);
        if (rig.link.written.size() == startUpWritten + 8)
            rig.pump.stop(std::make_exception_ptr(SerialLinkError(1, "/dev/ttyUSB0", {"unplugged"})));
    };
    EXPECT_THROW(rig.transactions.ProgramSettings(), SerialLinkError);
    rig.pump.resume();
    rig.pump.onPass = boardsPass;
    board.spoilRead[0] = kCutAfterByte10;
    EXPECT_EQ(rig.transactions.startUp(1).outcome, Outcome::NotRead);
    EXPECT_EQ(rig.record, allFields(kGetDataTimeout));

    board.spoilRead.clear();
    const std::size_t written = rig.link.written.size();
    EXPECT_EQ(rig.transactions.ProgramSettings().outcome, Outcome::FieldsUnknown);
    EXPECT_EQ(rig.link.written.size(), written);
}

// A controller found busy is tested again only after the whole quiet span:
// with less time than that left before the command gives up, it is not
// tested again, and is told busy.
TEST(StartUp, ABusyControllerIsNotTestedAgainBeforeTheLineHasBeenQuietLongEnough)
{
    using namespace std::chrono_literals;
    Rig rig;
    FakeController board(rig);
    board.givesUpAfter = kProgrammingGivenUpAfter;
    board.inTheMiddleOfAProgramming(5);
    EXPECT_EQ(rig.transactions.connect(1, rig.pump.now() + 1s), (ConnectResult{Outcome::Done, LinkAnswer::Busy}));
    EXPECT_EQ(rig.link.written, (Bytes{254, 0, 0}));
}

} // namespace
} // namespace vantrel::config
