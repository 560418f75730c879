/*
 * Checks the text form of the controller's parameters in both directions: parameters become a
 * commented file or a printed sheet, and file text becomes either parameters or one error message.
 * Most cases start from kFactory and its lines, change a line or a value, and compare the whole
 * result, so the wording of messages is pinned as well. The last tests go through real files in a
 * temporary folder, where the system's own reasons for failing join the message.
 */
#include "parameter_file.h"
#include "file_contents.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel::cli {
namespace {

using test_support::contentsOf;


// The controller's own defaults.
const StoredParameters kFactory{1, 20, kKeyLegends};

// The fields of kFactory as the file writes them: field N on line N + 1.
const std::vector<std::string> kFactoryLines{
    "VUX device number: 1", "Delay between characters: 20",
    "Key 1: '1'",           "Key 2: '2'",
    "Key 3: '3'",           "Key 4: 'A'",
    "Key 5: '4'",           "Key 6: '5'",
    "Key 7: '6'",           "Key 8: 'B'",
    "Key 9: '7'",           "Key 10: '8'",
    "Key 11: '9'",          "Key 12: 'C'",
    "Key 13: '*'",          "Key 14: '0'",
    "Key 15: '#'",          "Key 16: 'D'",
    "Hidden character: 'X'",
};

// kFactoryLines with the line of each field given replaced.
std::string factoryFileWith(const std::vector<std::pair<int, std::string>> &replacements)
{
    // Works on a copy, so the shared lines stay as they are for the next case. A replacement may
    // hold another field's text or nothing, which is how the tests make duplicate and absent
    // fields.
    std::vector<std::string> lines = kFactoryLines;
    for (const auto &[field, line] : replacements)
        lines[field] = line;
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// Gives the message to compare, or "no error" when the reading holds parameters, so a case that
// wrongly succeeds fails with readable text instead of a bad variant access.
std::string errorOf(const ParameterFileReading &reading)
{
    const ParameterFileError *error = std::get_if<ParameterFileError>(&reading);
    return error ? error->message : "no error";
}

TEST(ParameterFile, WritesEachCodeAsAPrintableCharacterInQuotesOrAsItsNumber)
{
    // The pairs sit on both sides of each boundary: 31 and 127 are written as numbers, 32 and 126
    // as characters. 1 and 49 must differ in the file, as 1 and '1', and a quote is written
    // between quotes without any escape.
    const std::pair<int, const char *> cases[] = {
        {0, "0"},     {1, "1"},     {9, "9"},     {31, "31"},   {32, "' '"},  {35, "'#'"},  {39, "'''"},
        {48, "'0'"},  {49, "'1'"},  {65, "'A'"},  {126, "'~'"}, {127, "127"}, {128, "128"}, {255, "255"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(codeText(static_cast<std::uint8_t>(code)), text) << code;
}

TEST(ParameterFile, WritesAHeaderOfCommentsThenALinePerField)
{
    const std::string text = parameterFileText(kFactory);
    const std::string fields = factoryFileWith({});
    // The fields must be the very end of the text, with an empty line before them. This is an
    // ASSERT because the subtraction below relies on the text being at least as long as the
    // fields.
    ASSERT_TRUE(text.ends_with("\n\n" + fields)) << text;
    std::istringstream header(text.substr(0, text.size() - fields.size()));
    // What is left is the header, where a line that is neither empty nor a comment would be read
    // as a field.
    for (std::string line; std::getline(header, line);)
        EXPECT_TRUE(line.empty() || line.starts_with("# ") || line == "#") << line;
}

TEST(ParameterFile, ReadsBackEveryValueOfEveryField)
{
    for (int field = 0; field < kFieldCount; ++field) {
        // The two directions must agree on the form each field takes. Code 65 is written as 'A'
        // for a key, but the device number refuses a character, so there the same value has to be
        // written as 65.
        for (int value = 0; value <= 255; ++value) {
            StoredParameters parameters = kFactory;
            parameters.field(field) = static_cast<std::uint8_t>(value);
            const ParameterFileReading reading = parseParameterFile(parameterFileText(parameters));
            // get_if gives null when the reading holds an error, and the ASSERT then stops before
            // the pointer is used.
            const StoredParameters *read = std::get_if<StoredParameters>(&reading);
            ASSERT_TRUE(read) << "field " << field << " value " << value << ": " << errorOf(reading);
            EXPECT_EQ(*read, parameters) << "field " << field << " value " << value;
        }
    }
}

TEST(ParameterFile, ReadsALineAsATechnicianMayWriteIt)
{
    // One line put in place of the factory line of `field`, and the value that field must then
    // have.
    struct Case {
        int field;
        const char *line;
        int value;
    };
    // Quotes decide the meaning: 1 is code 1, while '1' is code 49. A # or a colon inside quotes
    // is the value itself, while a # after the value starts a comment even with no space before
    // it. Numbers may have leading zeros or be hexadecimal with 0x or 0X, so 0x41 and 'A' are the
    // same code.
    const Case cases[] = {
        {0, "VUX device number: 255", 255},
        {0, "VUX device number: 007", 7},
        {1, "Delay between characters: 0 # none", 0},
        {1, "\tDelay between characters\t:\t3\t", 3},
        {2, "Key 1: 1", 1},  // the number one, not the digit
        {2, "Key 1: 49", '1'},
        {2, "Key 1: 'A'", 'A'},
        {2, "Key 1:'A'#", 'A'},
        {2, "Key 1: '''", '\''},
        {2, "Key 1: ' '", ' '},
        {2, "Key 1: '#' # the pound sign", '#'},
        {2, "Key 1: ':'", ':'},
        {2, "Key 1: 0", 0},
        {2, "Key 1: 13  # Enter", 13},
        {2, "Key 1: 0x41", 'A'},
        {2, "Key 1: 0X0d # Enter", 13},
        {1, "Delay between characters: 0xff", 255},
        {18, "Hidden character: 255", 255},
    };
    for (const Case &c : cases) {
        const ParameterFileReading reading = parseParameterFile(factoryFileWith({{c.field, c.line}}));
        // Starting from the factory values also shows that the changed line leaves the other
        // fields alone.
        StoredParameters expected = kFactory;
        expected.field(c.field) = static_cast<std::uint8_t>(c.value);
        const StoredParameters *read = std::get_if<StoredParameters>(&reading);
        ASSERT_TRUE(read) << c.line << ": " << errorOf(reading);
        EXPECT_EQ(*read, expected) << c.line;
    }
}

TEST(ParameterFile, ReadsTheFieldsInAnyOrderWithCommentsBlankLinesAndWindowsLineEnds)
{
    // The three leading bytes are the UTF-8 byte order mark that some Windows editors put first.
    // Left in place, they would make the first line something other than a comment.
    std::string text = "\xEF\xBB\xBF# saved from the bench\r\n\r\n";
    // Backwards, so the hidden character comes first and the device number last; a reader that
    // went by position would mix them up.
    for (auto line = kFactoryLines.rbegin(); line != kFactoryLines.rend(); ++line)
        text += "  " + *line + "  \r\n   # between\r\n";
    // The text ends without a line break, so the last line has to be handled at the end of the
    // input too.
    text += "# no line end after this";
    const ParameterFileReading reading = parseParameterFile(text);
    const StoredParameters *read = std::get_if<StoredParameters>(&reading);
    ASSERT_TRUE(read) << errorOf(reading);
    EXPECT_EQ(*read, kFactory);
}

TEST(ParameterFile, RefusesAFileWithAnyFieldWrongNamingTheLineAndWhy)
{
    // The shared tails of two messages, kept here once so that the cases below show just what
    // differs.
    const char *const noKeyCode =
        " is no key code: write a printable ASCII character in single quotes ('A') or a number from 0 to 255 (65, or "
        "0x41)";
    const char *const follows = " follows the value (a line holds one value, then at most a comment from #)";
    const std::pair<std::vector<std::pair<int, std::string>>, std::string> cases[] = {
        {{{0, "VUX device number: 300"}}, "line 1: 300 is no byte (0 to 255)"},
        {{{1, "Delay between characters: 99999999999999999999"}}, "line 2: 99999999999999999999 is no byte (0 to 255)"},
        {{{2, "Key 1: 256"}}, "line 3: 256 is no byte (0 to 255)"},
        {{{0, "VUX device number: 'A'"}}, "line 1: VUX device number is a number from 0 to 255, not a character"},
        {{{0, "VUX device number: -1"}}, "line 1: \"-1\" is no number from 0 to 255"},
        {{{1, "Delay between characters: 2.5"}}, "line 2: \"2.5\" is no number from 0 to 255"},
        {{{2, "Key 1: A"}}, std::string("line 3: \"A\"") + noKeyCode},
        {{{2, "Key 1: 0x"}}, std::string("line 3: \"0x\"") + noKeyCode},
        {{{2, "Key 1: 0xG1"}}, std::string("line 3: \"0xG1\"") + noKeyCode},
        {{{2, "Key 1: 0x-1"}}, std::string("line 3: \"0x-1\"") + noKeyCode},
        {{{2, "Key 1: 0x100"}}, "line 3: 0x100 is no byte (0 to 255)"},
        {{{2, "Key 1: 99999999999999999999A"}}, std::string("line 3: \"99999999999999999999A\"") + noKeyCode},
        {{{2, "Key 1: 'AB'"}}, std::string("line 3: \"'AB'\"") + noKeyCode},
        {{{2, "Key 1: '\xC3\xA9'"}}, std::string("line 3: \"'\xC3\xA9'\"") + noKeyCode},
        {{{2, "Key 1: '\t'"}}, std::string("line 3: \"'\\t'\"") + noKeyCode},
        {{{2, "Key 1: ''"}}, std::string("line 3: \"''\"") + noKeyCode},
        {{{2, "Key 1: \"1\""}}, std::string("line 3: \"\"1\"\"") + noKeyCode},
        {{{2, "Key 1:"}}, "line 3: Key 1 is given no value"},
        {{{2, "Key 1:   # one"}}, "line 3: Key 1 is given no value"},
        {{{2, "Key 1: '1' '2'"}}, std::string("line 3: \"'2'\"") + follows},
        {{{2, "Key 1: 1 2"}}, std::string("line 3: \"2\"") + follows},
        {{{2, "Key 1 '1'"}}, "line 3: \"Key 1 '1'\" is no field: a line is \"NAME: VALUE\", as \"Key 1: '1'\""},
        {{{2, "key 1: '1'"}},
         "line 3: \"key 1\" is no field (the fields are VUX device number, Delay between characters, Key 1 to Key "
         "16 and Hidden character)"},
        {{{2, "Key 17: '1'"}},
         "line 3: \"Key 17\" is no field (the fields are VUX device number, Delay between characters, Key 1 to Key "
         "16 and Hidden character)"},
        {{{6, "Key 4: 'A'"}}, "line 7: Key 4 is given twice, first on line 6"},
        {{{18, "Hidden character: 'X' # the last"}, {1, "Hidden character: 'Y'"}},
         "line 19: Hidden character is given twice, first on line 2"},
        {{{13, "# Key 12 is not in use"}}, "missing: Key 12"},
        {{{13, ""}, {18, ""}, {0, "# VUX device number: 1"}}, "missing: VUX device number, Key 12, Hidden character"},
    };
    for (const auto &[replacements, message] : cases) {
        const std::string text = factoryFileWith(replacements);
        // The whole message is compared, so a change of wording in the parser needs the same
        // change here.
        EXPECT_EQ(errorOf(parseParameterFile(text)), message) << text;
    }
    // Empty text has no bad line, so it is reported by its absent fields, in the order of the
    // file. Only the start is compared, as the list goes on through the other keys.
    EXPECT_TRUE(errorOf(parseParameterFile("")).starts_with("missing: VUX device number, Delay between characters, "
                                                            "Key 1, Key 2, "));
}

TEST(ParameterFile, PrintsTheParametersForAPersonWithTheKeysAsTheyLieOnTheKeypad)
{
    // Key codes run row by row, four to a row, and each is set to the right in three columns so
    // that numbers and quoted characters line up.
    EXPECT_EQ(parameterSheet(kFactory), "VUX device number: 1\n"
                                        "Delay between characters: 20\n"
                                        "Keys, as they lie on the keypad:\n"
                                        "  '1'  '2'  '3'  'A'\n"
                                        "  '4'  '5'  '6'  'B'\n"
                                        "  '7'  '8'  '9'  'C'\n"
                                        "  '*'  '0'  '#'  'D'\n"
                                        "Hidden character: 'X'\n");
    StoredParameters parameters = kFactory;
    parameters.deviceNumber = 255;
    parameters.characterDelay = 0;
    // Seventeen codes: sixteen for the keypad and the hidden character last. The control codes 9,
    // 10 and 13 must come out as numbers, since printed raw they would break the rows; 100 comes
    // out as 'd', and the quote and the backslash stand unescaped.
    parameters.keyCode = {13, 0, 255, 'a', ' ', '\'', 127, 9, 10, 100, '~', '\\', 128, 1, 2, 3, 200};
    EXPECT_EQ(parameterSheet(parameters), "VUX device number: 255\n"
                                          "Delay between characters: 0\n"
                                          "Keys, as they lie on the keypad:\n"
                                          "   13    0  255  'a'\n"
                                          "  ' '  '''  127    9\n"
                                          "   10  'd'  '~'  '\\'\n"
                                          "  128    1    2    3\n"
                                          "Hidden character: 200\n");
}

// The files of a folder of its own.
class ParameterFileOnDisk : public ::testing::Test {
protected:
    // Full path of a name in this test's folder. Nothing is created, so it also serves for paths
    // that must not exist.
    std::string path(const std::string &name) const
    {
        return m_folder.filePath(QString::fromStdString(name)).toStdString();
    }

    // Replaces what the file held. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before the next step reads it.
    static void write(const std::string &file, const std::string &text) { std::ofstream(file) << text; }

    // Made anew for each test and deleted with the fixture, so no test sees another's files.
    QTemporaryDir m_folder;
};

TEST_F(ParameterFileOnDisk, WritesTheFileInPlaceOfTheOldAndReadsItBack)
{
    const std::string file = path("bench.txt");
    // An existing file with other content, to show that writing replaces the old text and does not
    // add to it.
    write(file, "an older file\n");
    StoredParameters parameters = kFactory;
    // Code 0 has to reach the file as the digit 0: a raw zero byte would make the reader refuse
    // the file as no text file.
    parameters.keyCode[kHiddenKey] = 0;
    const std::optional<ParameterFileError> error = writeParameterFile(file, parameters);
    // The message is evaluated only when the assertion fails, and then there is an error to take
    // it from.
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(contentsOf(file), parameterFileText(parameters));
    // No file of this name may stay beside the finished one, as it would look like a second
    // parameter file.
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
    const ParameterFileReading reading = readParameterFile(file);
    ASSERT_TRUE(std::holds_alternative<StoredParameters>(reading)) << errorOf(reading);
    EXPECT_EQ(std::get<StoredParameters>(reading), parameters);
}

TEST_F(ParameterFileOnDisk, NamesThePathAndTheSystemsReasonWhenAFileCannotBeWritten)
{
    // The folder "gone" is not created, so the system has nowhere to put the file.
    const std::string noFolder = path("gone/bench.txt");
    std::optional<ParameterFileError> error = writeParameterFile(noFolder, kFactory);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, noFolder + ": cannot be written: No such file or directory");

    const std::string folder = path("folder");
    std::filesystem::create_directory(folder);
    error = writeParameterFile(folder, kFactory);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, folder + ": cannot be written: Is a directory");
    // A write that fails must leave nothing behind either.
    EXPECT_FALSE(std::filesystem::exists(folder + ".new"));

    // A folder this user may not write in: one of its own, or /sys, which
    // even root may not.
    std::string locked = path("locked");
    std::filesystem::create_directory(locked);
    // Reading and entering stay allowed and writing does not, so the folder can be found but no
    // file can be made in it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Permission bits do not hold root back, so the locked folder would prove nothing when the
    // tests run as root.
    if (::geteuid() == 0)
        locked = "/sys";
    if (!std::filesystem::exists(locked))
        return;
    error = writeParameterFile(locked + "/bench.txt", kFactory);
    ASSERT_TRUE(error);
    // The comparison stops at the opening bracket because the system's reason after it can differ
    // between a locked folder and /sys.
    EXPECT_TRUE(error->message.starts_with(locked + "/bench.txt: cannot be written: this user may not write in its "
                                                    "folder " +
                                           locked + " ("))
        << error->message;
}

TEST_F(ParameterFileOnDisk, NamesThePathAndWhyWhenAFileCannotBeRead)
{
    const std::string bad = path("bad.txt");
    write(bad, factoryFileWith({{0, "VUX device number: 300"}}));
    const std::string binary = path("binary");
    // A complete, valid file with one zero byte added, so that byte is the sole reason to refuse
    // it. The count and character form is needed because a "\0" literal would be taken as an empty
    // string.
    write(binary, factoryFileWith({}) + std::string(1, '\0'));
    const std::string huge = path("huge.txt");
    // One byte over the limit of 65536. The content would pass as a single comment line, so the
    // length has to be what is reported.
    write(huge, std::string(64 * 1024 + 1, '#'));
    const std::string missing = path("missing.txt");
    // The name holds the control characters ESC and BEL, which the message must show as \e and \a
    // so that a terminal does not act on them.
    const std::string controls = path("missing\x1b]2;owned\x07.txt");

    // A folder can be opened for reading on Linux but not read, hence "cannot be read" for it and
    // "cannot be opened" for a path that does not exist.
    const std::pair<std::string, std::string> cases[] = {
        {bad, bad + ": line 1: 300 is no byte (0 to 255)"},
        {binary, binary + ": is no text file"},
        {huge, huge + ": is no parameter file: it is longer than 65536 bytes"},
        {missing, missing + ": cannot be opened: No such file or directory"},
        {controls, path("missing\\e]2;owned\\a.txt") + ": cannot be opened: No such file or directory"},
        {m_folder.path().toStdString(), m_folder.path().toStdString() + ": cannot be read: Is a directory"},
    };
    for (const auto &[file, message] : cases)
        EXPECT_EQ(errorOf(readParameterFile(file)), message);
}

} // namespace
} // namespace vantrel::cli
