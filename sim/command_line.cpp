/*
 * Turns the program's arguments into one ServedBoard for each --link and builds the help text.
 * parseCommandLine cuts the arguments at each --link and puts the options before the first one in
 * front of each board's own; parseBoard then walks such a list from front to back, writing into
 * that board's options as it goes. Small helpers turn the text of one value into a number, a byte
 * list, a module set and so on, and throw std::invalid_argument with the option's name when it
 * does not fit. Rules between options are checked once a whole list is read, rules between boards
 * once all boards are. Nothing is kept between calls; only the help flag is shared, passed by
 * reference from board to board.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>

namespace vantrel::sim {

// The receive queue's size, the factory parameters and the programming time-out are put in from
// their constants. The other defaults and ranges are typed out, such as 85 for the reply bytes, 4
// for --write-time-ms and 1 for --seed, so a change to a default in BoardOptions or to a range in
// parseBoard has to be made here too.
std::string usage()
{
    // The text is several raw literals with values joined in between. A closing parenthesis
    // directly followed by a double quote ends a raw literal, so that pair must not occur within
    // the help text itself. That is why the quoted factory parameters open their quote at the end
    // of one literal and close it at the start of the next.
    return R"(usage: vantrel-sim [option ...] --link PATH [option ...] [--link PATH [option ...]] ...

Simulates the VANTREL controller board, with its A/D modules, on a
pseudo-terminal linked at PATH, at the line's real pace, until SIGINT or
SIGTERM. Prints "ready PATH TERMINAL" once serving, and
"parameters D C K0 ... K16" (the stored values) after every programming and
restore and once more when it stops. Checks the settings the PC puts on its
port (38400 bit/s, no parity, 1 stop bit, no flow control, raw; a
pseudo-terminal cannot show data bits or odd parity) when its first byte
comes and whenever they change, and prints "line settings right: ..." or
"line settings wrong: ..." with what is wrong.

Each --link is a board of its own, as on a station of several adapters.
Options before the first --link are every board's; those after a --link, up
to the next, are that board's alone and win. With several boards, each line
but the ready line begins with the PATH of the board it tells of and a blank.

  --link PATH                 where the programs expect the port (required);
                              a stale link there is replaced
  --transcript FILE           log every byte: "<seconds> rx|tx <byte>" (rx: from
                              the PC), notes as "<seconds> # <text>"
  --replay LOG                play back the controller's side of LOG, a
                              program's line log (VANTREL_LINE_LOG) or a
                              transcript: each byte from the PC is answered
                              with the bytes LOG shows after it, each at
                              least as long after it as LOG shows; those
                              before the PC's first byte go out as long
                              after the start. At the first byte from the PC
                              that differs from LOG's, or goes beyond it, a
                              note says which (in the transcript and on
                              stderr), and from there the board answers by
                              itself, as it would after every byte the PC
                              has sent; the board's and the faults' options
                              shape only those answers
  --no-pacing                 bytes take no time on the line (default: 38400
                              bit/s each way)
  --seed N                    shapes the channels' signals, the garbage, the
                              latency jitter and random moments (default 1)
  --write-time-ms N           storing one key code, before its
                              acknowledgement (default 4)
  --latency-us N              before the first byte of every reply (default 0)
  --latency-jitter-us J       and a random 0 to J microseconds more before
                              each reply, set by --seed (default 0)
  --busy queue|drop           the controller is busy from a command's arrival
                              until its reply's last byte has left; bytes that
                              come meanwhile wait in its receive queue ()" +
           std::to_string(kReceiveQueueBytes) + R"(
                              bytes; more are lost) and are handled in turn,
                              or are lost (default: each byte is handled as it
                              arrives, while the reply before goes out)
  --deliver-every-ms N        hand bytes to the PC in bursts N ms apart, 1 to
                              255, as a USB adapter's latency timer does (often
                              16): each burst has every byte that has fully
                              arrived by then (default: each byte as it arrives)

The board:
  --factory "D C K0 ... K16"  the parameters a restore puts back
                              (default ")" + formatParameters(kControllerDefaults) + R"(")
  --parameters "D C K0 ... K16"
                              the parameters at power-up (default: the factory's)
  --restore-reply N           the reply to a restore (default 85)
  --programming-ack N         the reply to each byte of a programming (default 85)
  --read-last-byte N          the last byte of a read reply (default 85)
  --programming-time-out MS|none
                              give up a programming whose next parameter byte
                              does not come within MS ms (default )" +
           std::to_string(std::chrono::milliseconds(kProgrammingGivenUpAfter).count()) + R"(); none:
                              never, so every byte, a command's included, is
                              stored as a parameter until the 19 have come
  --modules LIST              the A/D modules present, e.g. A0,A1,B2, or none
                              (default: all six); an absent one never answers
  --channel MODULE:CH=VALUE   channel CH (0-15) of MODULE (e.g. A0) reads VALUE,
                              0 to 65535, sent low byte first; may be repeated
  --encode-channel            every reading is channel x 257: both bytes give
                              the channel
Otherwise each channel follows a signal of its own (slow sine, ramp, constant
or noise, set by --seed), read when the request's last byte arrives.

Faults:
  --silent                    never reply
  --answer-from-link-test K   leave link tests before the Kth unanswered
  --late-us T                 send replies T microseconds late ...
  --late-every N              ... only every Nth reply (default: every one)
  --late-ack STEP             ... only a programming's reply to STEP instead:
                              1 the command, 2 the device number, 3 the delay,
                              4 to 20 the key codes (with --late-us)
  --stray-in-read K           put an unasked 49 (the keypad's "1") after the
                              Kth byte of a read's reply, 0 to 20 (0: before
                              its first)
  --cut-read K                end a read's reply after its Kth byte, 0 to 20
  --shift-read K              take the Kth byte, 1 to 21, out of a read's
                              reply and put a 49 at its end: 21 bytes, every
                              one after the Kth a place forward
  --ignore-restore            give a restore no reply and keep the parameters
  --worn-field N              acknowledge the Nth parameter byte of every
                              programming, 1 to 19 (1 the device number, 2
                              the delay, 3 to 19 the key codes), but keep
                              what that field held, as a worn memory cell does
  --only N                    --late-ack, --stray-in-read, --cut-read,
                              --shift-read and --ignore-restore touch only the
                              Nth programming, read or restore since the
                              start (default: every one)
  --lose-pc-byte K            lose the Kth byte the PC sends, counted from 1,
                              on the line: the board never sees it, and the
                              transcript has no rx line for it
  --drop-reply-byte K         lose the Kth reply byte on the line
  --double-reply-byte K       send the Kth reply byte twice in a row ...
  --double-every N            ... and every Nth after it
  --stall-ms D                do nothing for D ms before a reply (busy
                              meanwhile, for --busy) ...
  --stall-at-ms T             ... to the first command that arrives T ms or
                              more after the start (default 0) ...
  --stall-every N             ... or before every Nth reply instead
  --garbage                   send random bytes in place of every reply
  --hangup-after N            hang up the line once N bytes have arrived
  --unsolicited BYTES         send BYTES (e.g. 49,50) unasked, as keypad presses ...
  --at-ms T                   ... T ms after the start (default 0) ...
  --every-ms T                ... and again every T ms
  --random-every-ms T         ... or at random moments instead, 0 to 2T ms
                              apart, set by --seed
  --held-up-to-us T           play a loaded PC that runs the simulator late:
                              bytes to the PC reach its port a random 0 to T
                              microseconds late, set by --seed, and the bytes
                              due meanwhile come with them, in order ...
  --held-every N              ... only every Nth byte to the PC is held
                              (default: every one)

  --help                      this text
)";
}

namespace {

// Reads a decimal whole number within `least` to `most`, both included. std::from_chars takes
// neither leading blanks nor a plus sign, so " 5" and "+5" are refused.
long long number(const std::string &option, std::string_view text, long long least, long long most)
{
    long long value = 0;
    // `end` is where the digits stop. For "12x" the value is 12 but `end` points at the x, so the
    // check below refuses it; a number too large for long long is reported through `error`, with
    // `value` left at 0.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < least || value > most)
        throw std::invalid_argument(option + ": \"" + std::string(text) + "\" is not a whole number from " +
                                    std::to_string(least) + " to " + std::to_string(most));
    return value;
}

// The cast loses nothing, as number() has already refused what lies outside 0 to 255.
std::uint8_t byteValue(const std::string &option, std::string_view text)
{
    return static_cast<std::uint8_t>(number(option, text, 0, 255));
}

// Empty parts are kept: "49,,50" gives "49", "" and "50", and an empty text gives one empty part,
// so the result has at least one element. The parts are views into `text`, whose characters must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        // At the last part `end` is npos and `end - start` is still far larger than the text, so
        // substr clips it to what is left.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        // A separator at the very end makes `start` equal to the text's size, which substr and
        // find both accept; the next round then adds an empty last part.
        start = end + 1;
    }
}

// parseParameters judges the text. A wrong count of numbers and a number above 255 both come back
// empty, so one message covers both.
StoredParameters parameters(const std::string &option, const std::string &text)
{
    if (std::optional<StoredParameters> parsed = parseParameters(text))
        return *parsed;
    throw std::invalid_argument(option + ": needs 19 numbers from 0 to 255: device number, delay, 17 key codes");
}

// The word none stands for the empty set only when it is the whole value; within a list it goes to
// parseModule as a name like the others. A module named twice counts once, as the result is a set.
std::set<Module> modules(const std::string &option, const std::string &text)
{
    std::set<Module> present;
    if (text == "none")
        return present;
    for (std::string_view name : split(text, ',')) {
        std::optional<Module> module = parseModule(name);
        if (!module)
            throw std::invalid_argument(option + ": \"" + std::string(name) + "\" is not a module (A0 to A2, B0 to B2)");
        present.insert(*module);
    }
    return present;
}

// MODULE:CH=VALUE
void channelValue(const std::string &option, const std::string &text, BoardOptions &board)
{
    // For "A0:3=4095" `colon` is 2 and `equals` is 4: the module is the first 2 characters, the
    // channel the 1 character from place 3, the value everything from place 5.
    const std::size_t colon = text.find(':');
    const std::size_t equals = text.find('=');
    // Without a colon, substr(0, npos) is the whole text, so this can run before the check that
    // the colon was found.
    std::optional<Module> module = parseModule(std::string_view(text).substr(0, colon));
    if (colon == std::string::npos || equals == std::string::npos || equals < colon || !module)
        throw std::invalid_argument(option + ": \"" + text + "\" is not MODULE:CHANNEL=VALUE, e.g. A0:3=4095");
    const std::string_view view(text);
    // An empty channel, as in "A0:=5", passes the check above with a length of 0 and is refused by
    // number().
    const int channel = static_cast<int>(number(option, view.substr(colon + 1, equals - colon - 1), 0, kChannelCount - 1));
    // Assigning through operator[] lets a later --channel for the same module and channel replace
    // an earlier one, which emplace or insert would not do. Channels named by other --channel
    // options stay set.
    board.channelValues[{*module, channel}] =
        static_cast<std::uint16_t>(number(option, view.substr(equals + 1), 0, std::numeric_limits<std::uint16_t>::max()));
}

// MS, at least 1, or none.
std::optional<std::chrono::milliseconds> timeOut(const std::string &option, const std::string &text)
{
    // Empty means that a programming is never given up, which is not the same as a time-out of 0;
    // hence 0 is refused below.
    if (text == "none")
        return std::nullopt;
    // The message from number() would not mention that none is allowed too, so it is replaced by
    // one that does.
    try {
        return std::chrono::milliseconds(number(option, text, 1, std::numeric_limits<int>::max()));
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(option + ": \"" + text + "\" is neither a whole number from 1 to " +
                                    std::to_string(std::numeric_limits<int>::max()) + " nor none");
    }
}

WhenBusy whenBusy(const std::string &option, const std::string &text)
{
    if (text == "queue")
        return WhenBusy::Queue;
    if (text == "drop")
        return WhenBusy::Drop;
    throw std::invalid_argument(option + ": \"" + text + "\" is neither queue nor drop");
}

// One bad part refuses the whole list. An empty value is refused as well, since split() gives one
// empty part for it, so a list that comes back has at least one byte. parseBoard relies on this
// when it takes an empty list to mean that --unsolicited was not given.
std::vector<std::uint8_t> bytes(const std::string &option, const std::string &text)
{
    std::vector<std::uint8_t> values;
    for (std::string_view part : split(text, ','))
        values.push_back(byteValue(option, part));
    return values;
}

// One board's options, the shared ones first so that its own come last and win.
ServedBoard parseBoard(const std::vector<std::string> &arguments, bool &help)
{
    // The upper bound for counts and times, chosen so that the casts to int below cannot overflow.
    constexpr long long kLargest = std::numeric_limits<int>::max();
    ServedBoard line;
    // References into `line`, so that what the loop stores is already in place when `line` is
    // returned.
    ControllerOptions &options = line.options;
    BoardOptions &board = options.board;
    Faults &faults = options.faults;
    // These four record that an option was given where its value cannot tell: --at-ms 0 and
    // --stall-at-ms 0 are allowed and 0 is also their default, just as an explicit "every one" is
    // the default of --late-every and --held-every.
    bool unsolicitedTiming = false;
    bool lateEvery = false;
    bool stallAt = false;
    bool heldEvery = false;
    // Each option overwrites what an earlier one stored, so the last of a repeated option counts.
    // Switches such as --silent or --encode-channel can only be turned on: one given before the
    // first --link holds for each board and cannot be taken back after it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        // Takes the argument after the option and moves `i` onto it, so that the loop goes on
        // behind the value. Call it once for an option that has a value, and not at all for a
        // switch.
        auto value = [&]() -> const std::string & {
            if (i + 1 == arguments.size())
                throw std::invalid_argument(option + " needs a value");
            // The next argument is taken whatever it looks like: in "--seed --silent" the second
            // word is the value of --seed, and number() refuses it. `option` still refers to the
            // option's own name, as it was bound before `i` moved.
            return arguments[++i];
        };
        // The loop goes on after --help, so an unknown option or a bad value behind it is still
        // reported.
        if (option == "--help") {
            help = true;
        } else if (option == "--link") {
            line.linkPath = value();
        } else if (option == "--transcript") {
            options.transcriptPath = value();
        } else if (option == "--replay") {
            options.replayPath = value();
        } else if (option == "--no-pacing") {
            options.pacing = false;
        } else if (option == "--seed") {
            // The range goes to 4294967295, beyond kLargest, since the seed is an unsigned 32-bit
            // number.
            board.seed = static_cast<std::uint32_t>(number(option, value(), 0, std::numeric_limits<std::uint32_t>::max()));
        } else if (option == "--write-time-ms") {
            board.keyWriteTime = std::chrono::milliseconds(number(option, value(), 0, kLargest));
        } else if (option == "--latency-us") {
            options.replyLatency = std::chrono::microseconds(number(option, value(), 0, kLargest));
        } else if (option == "--latency-jitter-us") {
            options.latencyJitter = std::chrono::microseconds(number(option, value(), 0, kLargest));
        } else if (option == "--busy") {
            options.whenBusy = whenBusy(option, value());
        } else if (option == "--deliver-every-ms") {
            // An adapter's latency timer goes no further.
            options.deliverEvery = std::chrono::milliseconds(number(option, value(), 1, 255));
        } else if (option == "--factory") {
            board.factory = parameters(option, value());
        } else if (option == "--parameters") {
            // Kept apart from the factory parameters, so the two options can come in either order,
            // and --factory alone also sets what the board holds at power-up.
            board.parameters = parameters(option, value());
        } else if (option == "--restore-reply") {
            board.replyBytes.restore = byteValue(option, value());
        } else if (option == "--programming-ack") {
            board.replyBytes.programmingAck = byteValue(option, value());
        } else if (option == "--read-last-byte") {
            board.replyBytes.readLast = byteValue(option, value());
        } else if (option == "--programming-time-out") {
            board.programmingTimeOut = timeOut(option, value());
        } else if (option == "--modules") {
            // Replaces the whole set: a board's own --modules does not add to the shared one.
            board.modules = modules(option, value());
        } else if (option == "--channel") {
            channelValue(option, value(), board);
        } else if (option == "--encode-channel") {
            board.encodeChannel = true;
        } else if (option == "--silent") {
            faults.silent = true;
        } else if (option == "--answer-from-link-test") {
            faults.answerFromLinkTest = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--late-us") {
            faults.lateBy = std::chrono::microseconds(number(option, value(), 1, kLargest));
        } else if (option == "--late-every") {
            faults.lateEvery = static_cast<int>(number(option, value(), 1, kLargest));
            lateEvery = true;
        } else if (option == "--late-ack") {
            // The least step is 1, so that 0 can mean below that the option was not given.
            faults.lateAckStep = static_cast<int>(number(option, value(), 1, kProgrammingSteps));
        } else if (option == "--stray-in-read") {
            // The stray byte may come before the reply's first byte, at 0, but not after its last,
            // where it would no longer be inside the reply.
            faults.strayInRead = static_cast<int>(number(option, value(), 0, kReadReplyBytes - 1));
        } else if (option == "--cut-read") {
            faults.cutRead = static_cast<int>(number(option, value(), 0, kReadReplyBytes - 1));
        } else if (option == "--shift-read") {
            faults.shiftRead = static_cast<int>(number(option, value(), 1, kReadReplyBytes));
        } else if (option == "--ignore-restore") {
            // Only marks that the option was given, as --only may still follow. Which restores it
            // touches is settled after the loop.
            board.ignoreRestore = 0;
        } else if (option == "--worn-field") {
            // The user counts the fields from 1, BoardOptions from 0: --worn-field 3, the first
            // key code, becomes 2, and 19, the last, becomes 18.
            board.wornField = static_cast<int>(number(option, value(), 1, kFieldCount)) - 1;
        } else if (option == "--lose-pc-byte") {
            faults.losePcByte = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--only") {
            faults.onlyNth = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--drop-reply-byte") {
            faults.dropReplyByte = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--double-reply-byte") {
            faults.doubleReplyByte = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--double-every") {
            faults.doubleEvery = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--stall-ms") {
            faults.stallFor = std::chrono::milliseconds(number(option, value(), 1, kLargest));
        } else if (option == "--stall-at-ms") {
            faults.stallAt = std::chrono::milliseconds(number(option, value(), 0, kLargest));
            stallAt = true;
        } else if (option == "--stall-every") {
            faults.stallEvery = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--garbage") {
            faults.garbage = true;
        } else if (option == "--hangup-after") {
            faults.hangUpAfter = static_cast<int>(number(option, value(), 1, kLargest));
        } else if (option == "--unsolicited") {
            // A later list replaces an earlier one and is not appended to it.
            faults.unsolicited = bytes(option, value());
        } else if (option == "--at-ms") {
            faults.unsolicitedAt = std::chrono::milliseconds(number(option, value(), 0, kLargest));
            unsolicitedTiming = true;
        } else if (option == "--every-ms") {
            faults.unsolicitedEvery = std::chrono::milliseconds(number(option, value(), 1, kLargest));
            unsolicitedTiming = true;
        } else if (option == "--random-every-ms") {
            // Does not set unsolicitedTiming, because that flag stands for the two options this
            // one cannot go with. As the least value is 1, a span above 0 tells that it was given.
            faults.unsolicitedRandomEvery = std::chrono::milliseconds(number(option, value(), 1, kLargest));
        } else if (option == "--held-up-to-us") {
            faults.heldUpTo = std::chrono::microseconds(number(option, value(), 1, kLargest));
        } else if (option == "--held-every") {
            faults.heldEvery = static_cast<int>(number(option, value(), 1, kLargest));
            heldEvery = true;
        } else {
            // A word that belongs to no option ends up here too, such as a second value after an
            // option that takes one.
            throw std::invalid_argument("unknown option \"" + option + "\"");
        }
    }
    // Help skips the checks between options, so "--help --late-every 2" still gets the text.
    // `help` is also set when an earlier board's list had --help.
    if (help)
        return line;
    // The checks from here on wait for the end of the loop because options may come in any order.
    // They see the shared and the board's own options together: with "--late-every 3 --link a
    // --late-us 500 --link b" board a passes, but b has no --late-us and is refused.
    const bool randomUnsolicited = faults.unsolicitedRandomEvery.count() > 0;
    if ((unsolicitedTiming || randomUnsolicited) && faults.unsolicited.empty())
        throw std::invalid_argument("--at-ms, --every-ms and --random-every-ms need --unsolicited");
    if (unsolicitedTiming && randomUnsolicited)
        throw std::invalid_argument("--random-every-ms cannot go with --at-ms or --every-ms");
    // --late-us takes at least 1, so a lateness of 0 means that it was not given.
    if (lateEvery && faults.lateBy.count() == 0)
        throw std::invalid_argument("--late-every needs --late-us");
    if (faults.lateAckStep > 0 && faults.lateBy.count() == 0)
        throw std::invalid_argument("--late-ack needs --late-us");
    // Each of the two selects which replies are late, one by count and one by programming step.
    if (faults.lateAckStep > 0 && lateEvery)
        throw std::invalid_argument("--late-ack and --late-every cannot go together");
    // --only narrows other faults and does nothing by itself. ignoreRestore is tested for holding
    // a value, not for the value: the 0 stored by --ignore-restore counts as given.
    if (faults.onlyNth > 0 && faults.lateAckStep == 0 && !faults.strayInRead && !faults.cutRead &&
        !faults.shiftRead && !board.ignoreRestore)
        throw std::invalid_argument("--only needs --late-ack, --stray-in-read, --cut-read, --shift-read or "
                                    "--ignore-restore");
    // A shifted reply keeps its full length of 21 bytes, which a cut or a stray byte would change.
    if (faults.shiftRead && (faults.strayInRead || faults.cutRead))
        throw std::invalid_argument("--shift-read cannot go with --stray-in-read or --cut-read");
    // Must come after the loop, when --only is known, and after the check above. "--ignore-restore
    // --only 2" turns the 0 into 2, so just the second restore is ignored, whichever of the two
    // options came first.
    if (board.ignoreRestore)
        board.ignoreRestore = faults.onlyNth;
    if ((stallAt || faults.stallEvery > 0) && faults.stallFor.count() == 0)
        throw std::invalid_argument("--stall-at-ms and --stall-every need --stall-ms");
    // Tests the flag and not the time, so that --stall-at-ms 0 together with --stall-every is
    // refused as well.
    if (stallAt && faults.stallEvery > 0)
        throw std::invalid_argument("--stall-at-ms and --stall-every cannot go together");
    if (faults.doubleEvery > 0 && faults.doubleReplyByte == 0)
        throw std::invalid_argument("--double-every needs --double-reply-byte");
    if (heldEvery && faults.heldUpTo.count() == 0)
        throw std::invalid_argument("--held-every needs --held-up-to-us");
    return line;
}

} // namespace

// For "--seed 7 --link a --silent --link b" the shared part is "--seed 7", and parseBoard gets
// "--seed 7 --link a --silent" and then "--seed 7 --link b".
CommandLine parseCommandLine(const std::vector<std::string> &arguments)
{
    // Without a --link this is the end of the arguments: `shared` then holds all of them and the
    // loop below does not run.
    const auto firstLink = std::ranges::find(arguments, "--link");
    const std::vector<std::string> shared(arguments.begin(), firstLink);
    CommandLine line;
    for (auto link = firstLink; link != arguments.end();) {
        // The search looks at words alone, not at whether one is meant as a value. In "--link
        // --link a" the first part is just "--link", and parseBoard reports that it needs a value.
        const auto next = std::find(link + 1, arguments.end(), "--link");
        std::vector<std::string> own = shared;
        // The board's own part goes behind the shared one, which is what makes its options win. It
        // begins with --link itself, so parseBoard also finds the path.
        own.insert(own.end(), link, next);
        line.boards.push_back(parseBoard(own, line.help));
        link = next;
    }
    // The result is dropped; the call is made for what it throws and for --help.
    if (line.boards.empty())
        parseBoard(shared, line.help);  // a bad option is told before a missing link
    // Comes before the check for a missing --link, so that --help works alone.
    if (line.help)
        return line;
    if (line.boards.empty())
        throw std::invalid_argument("--link PATH is required");
    std::set<std::string> links;
    std::set<std::string> transcripts;
    // These checks compare boards with each other, so they need the finished list. Paths are
    // compared as they were written.
    for (const ServedBoard &board : line.boards) {
        if (!links.insert(board.linkPath).second)
            throw std::invalid_argument("--link " + board.linkPath + " is given twice: each board needs its own");
        const std::string &transcript = board.options.transcriptPath;
        // An empty path means no transcript, which several boards may have. A --transcript before
        // the first --link is copied to each board, so with two or more boards it is refused here
        // unless enough of them override it with paths of their own.
        if (!transcript.empty() && !transcripts.insert(transcript).second)
            throw std::invalid_argument("--transcript " + transcript +
                                        " would be two boards' transcript: give each its own after its --link");
    }
    return line;
}

} // namespace vantrel::sim
