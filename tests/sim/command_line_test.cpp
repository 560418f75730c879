/*
 * Feeds argument lists to parseCommandLine() and compares the boards and options that come out, or
 * the message of the std::invalid_argument thrown for a list it refuses. The result holds one
 * board per --link: options ahead of the first --link are shared, and those after a --link belong
 * to that board alone. The accepted lists cover the field an option ends in, the forms that
 * exclude each other, the defaults and several boards at once. The refused ones cover values just
 * outside their ranges and options given without the one they depend on.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::sim {
namespace {

// The options of the one board that `arguments` serve.
ControllerOptions optionsOf(const std::vector<std::string> &arguments)
{
    // Only the first board is looked at; at() throws if the arguments gave none.
    return parseCommandLine(arguments).boards.at(0).options;
}

TEST(CommandLine, EveryOptionReachesTheControllersOptions)
{
    // Several values sit at the end of their range: 4294967295 is the largest 32-bit seed, 255 the
    // longest delivery interval, and channel 15 with 65535 the last channel and value. Flags
    // without a value stand between options that take one, so a flag that swallowed its neighbour
    // would upset the rest.
    const CommandLine line = parseCommandLine({
        "--link", "ports/COM1", "--transcript", "t.txt", "--replay", "r.log", "--no-pacing", "--seed", "4294967295",
        "--write-time-ms", "0", "--latency-us", "250", "--latency-jitter-us", "700", "--busy", "drop",
        "--deliver-every-ms", "255", "--factory", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
        "--parameters", " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 255 ", "--restore-reply", "1", "--programming-ack", "2",
        "--read-last-byte", "3", "--modules", "A0,B2", "--channel", "B2:15=65535", "--channel", "A0:0=0",
        "--encode-channel", "--silent", "--answer-from-link-test", "3", "--late-us", "900", "--late-every", "4",
        "--drop-reply-byte", "5", "--garbage", "--hangup-after", "6", "--unsolicited", "49,0,255", "--at-ms", "100",
        "--every-ms", "500", "--stall-ms", "40", "--stall-every", "3", "--double-reply-byte", "7",
        "--double-every", "2", "--held-up-to-us", "3000", "--held-every", "9",
    });
    EXPECT_EQ(line.boards.at(0).linkPath, "ports/COM1");
    EXPECT_FALSE(line.help);
    const ControllerOptions &o = line.boards.at(0).options;
    EXPECT_EQ(o.transcriptPath, "t.txt");
    EXPECT_EQ(o.replayPath, "r.log");
    EXPECT_FALSE(o.pacing);
    EXPECT_EQ(o.replyLatency, std::chrono::microseconds(250));
    EXPECT_EQ(o.latencyJitter, std::chrono::microseconds(700));
    EXPECT_EQ(o.whenBusy, WhenBusy::Drop);
    EXPECT_EQ(o.deliverEvery, std::chrono::milliseconds(255));
    EXPECT_EQ(o.board.seed, 4294967295u);
    EXPECT_EQ(o.board.keyWriteTime, std::chrono::microseconds(0));
    // The first number is the device number, the second the character delay, and the 17 others the
    // key codes.
    EXPECT_EQ(o.board.factory, (StoredParameters{1, 2, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}}));
    // The blanks at either end of the quoted list are skipped.
    EXPECT_EQ(o.board.parameters, (StoredParameters{0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}}));
    EXPECT_EQ(o.board.replyBytes.restore, 1);
    EXPECT_EQ(o.board.replyBytes.programmingAck, 2);
    EXPECT_EQ(o.board.replyBytes.readLast, 3);
    EXPECT_EQ(o.board.modules, (std::set<Module>{{'A', 0}, {'B', 2}}));
    // A repeated --channel adds a value and leaves the earlier ones in place. The key is module
    // letter, module number and channel, so B2:15=65535 sets channel 15 of B2.
    EXPECT_EQ(o.board.channelValues,
              (std::map<ChannelAddress, std::uint16_t>{{{{'B', 2}, 15}, 65535}, {{{'A', 0}, 0}, 0}}));
    EXPECT_TRUE(o.board.encodeChannel);
    EXPECT_TRUE(o.faults.silent);
    EXPECT_EQ(o.faults.answerFromLinkTest, 3);
    EXPECT_EQ(o.faults.lateBy, std::chrono::microseconds(900));
    EXPECT_EQ(o.faults.lateEvery, 4);
    EXPECT_EQ(o.faults.dropReplyByte, 5);
    EXPECT_TRUE(o.faults.garbage);
    EXPECT_EQ(o.faults.hangUpAfter, 6);
    EXPECT_EQ(o.faults.unsolicited, (std::vector<std::uint8_t>{49, 0, 255}));
    EXPECT_EQ(o.faults.unsolicitedAt, std::chrono::milliseconds(100));
    EXPECT_EQ(o.faults.unsolicitedEvery, std::chrono::milliseconds(500));
    EXPECT_EQ(o.faults.stallFor, std::chrono::milliseconds(40));
    EXPECT_EQ(o.faults.stallEvery, 3);
    EXPECT_EQ(o.faults.doubleReplyByte, 7);
    EXPECT_EQ(o.faults.doubleEvery, 2);
    EXPECT_EQ(o.faults.heldUpTo, std::chrono::microseconds(3000));
    EXPECT_EQ(o.faults.heldEvery, 9);
}

// The options that cannot go with some of those above.
TEST(CommandLine, AlternativeOptionsReachTheControllersOptions)
{
    // --stall-at-ms and --stall-every exclude each other, so the count of the second stays 0.
    const Faults stalls = optionsOf({"--link", "x", "--stall-ms", "5", "--stall-at-ms", "250"}).faults;
    EXPECT_EQ(stalls.stallFor, std::chrono::milliseconds(5));
    EXPECT_EQ(stalls.stallAt, std::chrono::milliseconds(250));
    EXPECT_EQ(stalls.stallEvery, 0);
    // The random interval likewise leaves the fixed one at 0; given together they are refused.
    const Faults random =
        optionsOf({"--link", "x", "--unsolicited", "49", "--random-every-ms", "30"}).faults;
    EXPECT_EQ(random.unsolicitedRandomEvery, std::chrono::milliseconds(30));
    EXPECT_EQ(random.unsolicitedEvery.count(), 0);
    EXPECT_EQ(optionsOf({"--link", "x", "--busy", "queue"}).whenBusy, WhenBusy::Queue);
    // A single --only goes with three faults at once. 20 is the highest step --late-ack takes and
    // the highest place --cut-read takes, while --stray-in-read starts at 0.
    const Faults oneExchange = optionsOf({"--link", "x", "--late-us", "1500000", "--late-ack", "20", "--stray-in-read",
                                          "0", "--cut-read", "20", "--only", "2"})
                                   .faults;
    EXPECT_EQ(oneExchange.lateBy, std::chrono::microseconds(1500000));
    EXPECT_EQ(oneExchange.lateAckStep, 20);
    EXPECT_EQ(oneExchange.strayInRead, 0);
    EXPECT_EQ(oneExchange.cutRead, 20);
    EXPECT_EQ(oneExchange.onlyNth, 2);
    // --only 3 reaches two places here: the count of the faults and the number of the restore to
    // ignore. 21 is the highest --shift-read, one more than the other read faults allow.
    const ControllerOptions shifted = optionsOf({"--link", "x", "--shift-read", "21", "--ignore-restore", "--only", "3",
                                                 "--lose-pc-byte", "6", "--programming-time-out", "500"});
    EXPECT_EQ(shifted.faults.shiftRead, 21);
    EXPECT_EQ(shifted.faults.onlyNth, 3);
    EXPECT_EQ(shifted.faults.losePcByte, 6);
    EXPECT_EQ(shifted.board.ignoreRestore, 3);
    EXPECT_EQ(shifted.board.programmingTimeOut, std::chrono::milliseconds(500));
}

// The check is a function because each case looks at other fields, and it can also make sure of
// what must stay unset.
struct OptionsCase {
    const char *name;
    std::vector<std::string> arguments;  // after --link x
    std::function<void(const ControllerOptions &)> check;
};

void PrintTo(const OptionsCase &options, std::ostream *out)
{
    *out << options.name;
}

class CommandLineOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLineOptions, ReachTheControllersOptions)
{
    std::vector<std::string> arguments{"--link", "x"};
    // Put after the --link, they are that board's own options.
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    GetParam().check(optionsOf(arguments));
}

// OnlyBeforeIgnoreRestore shows that --only may come ahead of the option it narrows, so the two
// can only be joined once both have been read. WornFieldCountedFromOne turns the 19 of the command
// line into index 18.
INSTANTIATE_TEST_SUITE_P(
    OneOrTwo, CommandLineOptions,
    ::testing::Values(
        OptionsCase{"NoProgrammingTimeOut", {"--programming-time-out", "none"},
                    [](const ControllerOptions &o) { EXPECT_FALSE(o.board.programmingTimeOut); }},
        OptionsCase{"EveryRestoreIgnored", {"--ignore-restore"},
                    [](const ControllerOptions &o) {
                        // 0 stands for every restore, as distinct from no value, which ignores
                        // none.
                        EXPECT_EQ(o.board.ignoreRestore, 0);
                        // Here 0 means that no --only was given; a 0 on the command line is
                        // refused.
                        EXPECT_EQ(o.faults.onlyNth, 0);
                    }},
        OptionsCase{"OnlyBeforeIgnoreRestore", {"--only", "2", "--ignore-restore"},
                    [](const ControllerOptions &o) { EXPECT_EQ(o.board.ignoreRestore, 2); }},
        OptionsCase{"WornFieldCountedFromOne", {"--worn-field", "19"},
                    [](const ControllerOptions &o) { EXPECT_EQ(o.board.wornField, kFieldCount - 1); }},
        OptionsCase{"EveryReadShifted", {"--shift-read", "1"},
                    [](const ControllerOptions &o) {
                        EXPECT_EQ(o.faults.shiftRead, 1);
                        EXPECT_EQ(o.faults.onlyNth, 0);
                        // Must stay without a value: a 0 copied from the missing --only would
                        // ignore every restore.
                        EXPECT_FALSE(o.board.ignoreRestore);
                    }},
        OptionsCase{"LateAckInEveryProgrammingWhileBusyDrops",
                    {"--late-ack", "9", "--late-us", "500000", "--busy", "drop"},
                    [](const ControllerOptions &o) {
                        EXPECT_EQ(o.faults.lateAckStep, 9);
                        EXPECT_EQ(o.faults.lateBy, std::chrono::microseconds(500000));
                        EXPECT_EQ(o.faults.onlyNth, 0);
                        EXPECT_EQ(o.whenBusy, WhenBusy::Drop);
                    }},
        OptionsCase{"EveryByteHeld", {"--held-up-to-us", "1"},
                    [](const ControllerOptions &o) {
                        EXPECT_EQ(o.faults.heldUpTo, std::chrono::microseconds(1));
                        // Without --held-every the count is 1, whereas a 0 given outright is
                        // refused.
                        EXPECT_EQ(o.faults.heldEvery, 1);
                    }},
        OptionsCase{"LostPcByteWithTheBusyQueue", {"--lose-pc-byte", "1", "--busy", "queue"},
                    [](const ControllerOptions &o) {
                        EXPECT_EQ(o.faults.losePcByte, 1);
                        EXPECT_EQ(o.whenBusy, WhenBusy::Queue);
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandLine, DefaultsAreTheRealBoardsWithAllModules)
{
    // --modules none is the one option beyond --link, so the other fields show their defaults.
    // Asking for no modules differs from leaving the option out, which gives all six.
    const CommandLine line = parseCommandLine({"--link", "x", "--modules", "none"});
    const ControllerOptions &o = line.boards.at(0).options;
    EXPECT_TRUE(o.pacing);
    EXPECT_EQ(o.deliverEvery.count(), 0);
    EXPECT_EQ(o.whenBusy, WhenBusy::Overlap);
    EXPECT_EQ(o.board.factory, kControllerDefaults);
    EXPECT_EQ(o.board.programmingTimeOut, std::chrono::milliseconds(kProgrammingGivenUpAfter));
    EXPECT_FALSE(o.board.ignoreRestore);
    EXPECT_EQ(o.faults.losePcByte, 0);
    EXPECT_FALSE(o.faults.shiftRead);
    EXPECT_FALSE(o.board.parameters);
    EXPECT_TRUE(o.board.modules.empty());
    EXPECT_EQ(optionsOf({"--link", "x"}).board.modules.size(), 6u);
    // Asking for help lifts the need for a --link; an empty list is refused.
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
}

// A station: the options before the first --link are every board's, those
// after one its own, and they win.
TEST(CommandLine, EachLinkIsABoardOfItsOwnOverTheSharedOptions)
{
    // A0 and --encode-channel stand before the first --link and so are offered to all three
    // boards. COM2's own --modules replaces the shared A0 instead of adding to it, and its worn
    // field 3 is stored as 2. COM3 must get A0 again, which would fail if a board began as a copy
    // of the one before it.
    const CommandLine line = parseCommandLine({"--encode-channel", "--modules", "A0", "--link", "COM1", "--link",
                                               "COM2", "--modules", "B1,B2", "--worn-field", "3", "--transcript",
                                               "COM2.transcript", "--link", "COM3", "--silent"});
    // Stops the test on another count, since the loop below indexes three boards.
    ASSERT_EQ(line.boards.size(), 3u);
    // parseModule() gives an optional, and dereferencing it needs a well-formed name such as this
    // one.
    const std::set<Module> a0{*parseModule("A0")};
    const struct {
        std::string link;
        std::set<Module> modules;
        std::optional<int> wornField;
        std::string transcript;
        bool silent;
    } expected[] = {
        {"COM1", a0, std::nullopt, "", false},
        {"COM2", {*parseModule("B1"), *parseModule("B2")}, 2, "COM2.transcript", false},
        {"COM3", a0, std::nullopt, "", true},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].link);
        const ServedBoard &board = line.boards[i];
        EXPECT_EQ(board.linkPath, expected[i].link);
        EXPECT_TRUE(board.options.board.encodeChannel);
        EXPECT_EQ(board.options.board.modules, expected[i].modules);
        EXPECT_EQ(board.options.board.wornField, expected[i].wornField);
        EXPECT_EQ(board.options.transcriptPath, expected[i].transcript);
        EXPECT_EQ(board.options.faults.silent, expected[i].silent);
    }
}

TEST(CommandLine, BadArgumentsAreRefusedWithAMessage)
{
    // Numbers are tried one step outside their range, such as 4294967296 for the seed, 256 for a
    // byte, 0 and 21 for --late-ack or 22 for --shift-read, and as text that is only partly a
    // number, such as 12x. Lists are tried too short, too long and with an empty item. Keywords
    // are matched by case, so Queue and None fail. The others are options that lack the one they
    // build on, as --late-every without --late-us, or that clash, as --shift-read with --cut-read.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--transcript", "t.txt"},
        {"--link"},
        {"--link", "x", "--bogus"},
        {"--link", "x", "extra"},
        {"--link", "x", "--seed", "-1"},
        {"--link", "x", "--seed", "4294967296"},
        {"--link", "x", "--seed", "12x"},
        {"--link", "x", "--seed", ""},
        {"--link", "x", "--latency-us", "1.5"},
        {"--link", "x", "--deliver-every-ms", "0"},
        {"--link", "x", "--deliver-every-ms", "256"},
        {"--link", "x", "--busy", "wait"},
        {"--link", "x", "--busy", "Queue"},
        {"--link", "x", "--latency-jitter-us", "-1"},
        {"--link", "x", "--restore-reply", "256"},
        {"--link", "x", "--parameters", "1 2 3"},
        {"--link", "x", "--parameters", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 256"},
        {"--link", "x", "--parameters", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"},
        {"--link", "x", "--modules", "A3"},
        {"--link", "x", "--modules", "A0,"},
        {"--link", "x", "--modules", "C0"},
        {"--link", "x", "--channel", "A0:16=1"},
        {"--link", "x", "--channel", "A0:1=65536"},
        {"--link", "x", "--channel", "A0=1"},
        {"--link", "x", "--channel", "A0:1"},
        {"--link", "x", "--answer-from-link-test", "0"},
        {"--link", "x", "--late-every", "2"},
        {"--link", "x", "--unsolicited", "49,,50"},
        {"--link", "x", "--at-ms", "5"},
        {"--link", "x", "--unsolicited", "1", "--every-ms", "0"},
        {"--link", "x", "--random-every-ms", "10"},
        {"--link", "x", "--unsolicited", "1", "--random-every-ms", "0"},
        {"--link", "x", "--unsolicited", "1", "--random-every-ms", "10", "--at-ms", "5"},
        {"--link", "x", "--unsolicited", "1", "--random-every-ms", "10", "--every-ms", "5"},
        {"--link", "x", "--stall-ms", "0"},
        {"--link", "x", "--stall-at-ms", "5"},
        {"--link", "x", "--stall-every", "2"},
        {"--link", "x", "--stall-ms", "5", "--stall-at-ms", "1", "--stall-every", "2"},
        {"--link", "x", "--double-reply-byte", "0"},
        {"--link", "x", "--double-every", "2"},
        {"--link", "x", "--late-ack", "2"},
        {"--link", "x", "--late-us", "5", "--late-ack", "0"},
        {"--link", "x", "--late-us", "5", "--late-ack", "21"},
        {"--link", "x", "--late-us", "5", "--late-ack", "2", "--late-every", "2"},
        {"--link", "x", "--stray-in-read", "-1"},
        {"--link", "x", "--stray-in-read", "21"},
        {"--link", "x", "--cut-read", "21"},
        {"--link", "x", "--only", "2"},
        {"--link", "x", "--late-us", "5", "--only", "2"},
        {"--link", "x", "--cut-read", "5", "--only", "0"},
        {"--link", "x", "--programming-time-out"},
        {"--link", "x", "--programming-time-out", "0"},
        {"--link", "x", "--programming-time-out", "-5"},
        {"--link", "x", "--programming-time-out", "never"},
        {"--link", "x", "--programming-time-out", "None"},
        {"--link", "x", "--programming-time-out", "2s"},
        {"--link", "x", "--ignore-restore", "--only", "0"},
        {"--link", "x", "--worn-field", "0"},
        {"--link", "x", "--worn-field", "20"},
        {"--link", "x", "--lose-pc-byte", "0"},
        {"--link", "x", "--lose-pc-byte", "-1"},
        {"--link", "x", "--shift-read", "0"},
        {"--link", "x", "--shift-read", "22"},
        {"--link", "x", "--shift-read", "5", "--cut-read", "10"},
        {"--link", "x", "--shift-read", "5", "--stray-in-read", "3"},
        {"--link", "x", "--lose-pc-byte", "3", "--only", "2"},
        {"--link", "x", "--programming-time-out", "500", "--only", "2"},
        {"--link", "x", "--held-up-to-us", "0"},
        {"--link", "x", "--held-every", "2"},
        {"--link", "x", "--held-up-to-us", "5", "--held-every", "0"},
    };
    for (const auto &arguments : bad) {
        // Brackets make an empty argument visible: the empty seed shows as [--link][x][--seed][].
        std::string shown;
        for (const std::string &argument : arguments)
            shown += "[" + argument + "]";
        // Only std::invalid_argument is caught. Another type, such as the std::out_of_range of the
        // standard number conversions, would leave the test and fail it.
        try {
            parseCommandLine(arguments);
            // Reached only when nothing was thrown; the failure is recorded and the loop goes on
            // to the next list.
            ADD_FAILURE() << "accepted " << shown;
        } catch (const std::invalid_argument &error) {
            EXPECT_STRNE(error.what(), "") << shown;
        }
    }
}

// The messages that name what a lone or clashing option needs.
TEST(CommandLine, MessagesOfBadCombinationsNameTheOptions)
{
    // Each list is put after "--link x". So the fourth gives x twice, and the fifth makes two
    // boards, x and y, that would write the same transcript t.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--only", "2"}, "--only needs --late-ack, --stray-in-read, --cut-read, --shift-read or --ignore-restore"},
        {{"--shift-read", "5", "--cut-read", "10"}, "--shift-read cannot go with --stray-in-read or --cut-read"},
        {{"--programming-time-out", "never"},
         "--programming-time-out: \"never\" is neither a whole number from 1 to 2147483647 nor none"},
        {{"--link", "x"}, "--link x is given twice: each board needs its own"},
        {{"--transcript", "t", "--link", "y", "--transcript", "t"}, "--transcript t would be two boards' transcript: give each its own after its --link"},
    };
    for (const auto &[arguments, message] : cases) {
        std::vector<std::string> line{"--link", "x"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        try {
            parseCommandLine(line);
            ADD_FAILURE() << "accepted " << arguments.front();
        } catch (const std::invalid_argument &error) {
            // Compares the text, as the right side is a std::string, and the whole of it, so a
            // reworded message must be changed here too.
            EXPECT_EQ(error.what(), message);
        }
    }
}

} // namespace
} // namespace vantrel::sim
