// Both programs as a desktop meets them, on a private X server against the
// simulated controller: Ctrl+Q and Ctrl+W close the window as its close
// button does, whatever the program is doing, and each window carries the
// class its menu entry names, by which the desktop finds the entry's name
// and icon for it.
#include "end_to_end.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <ostream>

namespace vantrel::test_support {
namespace {

struct KeyCase {
    const char *name;
    const char *program;
    std::vector<std::string> board;
    QString caption;             // the window's while the key is pressed
    std::size_t bytesReceived;   // by the board before the key is pressed
    const char *key;
};

void PrintTo(const KeyCase &keyCase, std::ostream *out)
{
    *out << keyCase.name;
}

class ClosingKey : public EndToEnd, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ClosingKey, EndsTheProgramWithStatus0)
{
    const KeyCase &keyCase = GetParam();
    startBoard(keyCase.board);
    program.emplace(desktop, keyCase.program);
    const auto window = desktop.findWindow(keyCase.caption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    ASSERT_TRUE(eventually([&] { return line(Direction::Rx).size() >= keyCase.bytesReceived; }));

    desktop.pressKey(*window, keyCase.key);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
}

// The configuration program after its start-up, waiting for the user; in its
// endless link test against a silent board (until a second link test has
// gone out), its window disabled; the monitor in its sweep (a whole one done).
INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ClosingKey,
    ::testing::Values(
        KeyCase{"ConfigurationIdleCtrlQ", VANTREL_CONFIG_PROGRAM, {}, config::kCaption, 0, "ctrl+q"},
        KeyCase{"ConfigurationIdleCtrlW", VANTREL_CONFIG_PROGRAM, {}, config::kCaption, 0, "ctrl+w"},
        KeyCase{"ConfigurationInItsLinkTestCtrlQ", VANTREL_CONFIG_PROGRAM, {"--silent"}, config::kReadingCaption, 6,
                "ctrl+q"},
        KeyCase{"ConfigurationInItsLinkTestCtrlW", VANTREL_CONFIG_PROGRAM, {"--silent"}, config::kReadingCaption, 6,
                "ctrl+w"},
        KeyCase{"MonitorSweepingCtrlQ", KELMOR_TEST_PROGRAM, {}, monitor::kCaption, 5 * 16, "ctrl+q"},
        KeyCase{"MonitorSweepingCtrlW", KELMOR_TEST_PROGRAM, {}, monitor::kCaption, 5 * 16, "ctrl+w"}),
    [](const auto &info) { return std::string(info.param.name); });

struct EntryCase {
    const char *entry;  // file name in the build's folder of menu entries
    const char *program;
    int port;
    QString caption;
};

void PrintTo(const EntryCase &entryCase, std::ostream *out)
{
    *out << entryCase.entry;
}

class MenuEntry : public EndToEnd, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MenuEntry, NamesTheClassOfItsProgramsWindow)
{
    const EntryCase &entryCase = GetParam();
    QSettings entry(QStringLiteral(VANTREL_DESKTOP_ENTRIES "/") + QLatin1String(entryCase.entry),
                    QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    const QString wmClass = entry.value("StartupWMClass").toString();
    ASSERT_FALSE(wmClass.isEmpty());

    startBoard({}, entryCase.port);
    program.emplace(desktop, entryCase.program);
    const auto window = desktop.findWindow(entryCase.caption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    // Desktops match either name; Qt gives both the program's.
    EXPECT_EQ(desktop.windowClass(*window), (QStringList{wmClass, wmClass}));

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, MenuEntry,
    ::testing::Values(EntryCase{"vantrel-config-com1.desktop", VANTREL_CONFIG_PROGRAM, 1, config::kCaption},
                      EntryCase{"vantrel-config-com2.desktop", VANTREL_CONFIG_COM2_PROGRAM, 2, config::kCaption},
                      EntryCase{"vantrel-config-com3.desktop", VANTREL_CONFIG_COM3_PROGRAM, 3, config::kCaption},
                      EntryCase{"vantrel-config-com4.desktop", VANTREL_CONFIG_COM4_PROGRAM, 4, config::kCaption},
                      EntryCase{"kelmor-test.desktop", KELMOR_TEST_PROGRAM, 1, monitor::kCaption}),
    [](const auto &info) {
        std::string name = QString::fromLatin1(info.param.entry).section('.', 0, 0).toStdString();
        std::erase(name, '-');
        return name;
    });

} // namespace
} // namespace vantrel::test_support
