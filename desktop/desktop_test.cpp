#include "desktop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;

TEST(VirtualDesktop, FindsClicksPhotographsAndClosesARealWindow)
{
    VirtualDesktop desktop;
    ProgramRun program(desktop, MINIMAL_WINDOW_PROGRAM);
    const auto window = desktop.findWindow("Minimal Qt window", 20s);
    ASSERT_TRUE(window);
    EXPECT_EQ(desktop.geometry(*window).size(), QSize(200, 60));

    desktop.click(*window, {100, 30});
    for (int i = 0; i < 100 && !program.standardOutput().contains("clicked"); ++i)
        program.waitForExit(50ms);
    EXPECT_TRUE(program.standardOutput().contains("clicked"));

    const QImage picture = desktop.grab(*window);
    EXPECT_EQ(picture.size(), QSize(200, 60));

    desktop.closeWindow(*window);
    ASSERT_TRUE(program.waitForExit(10s));
    EXPECT_EQ(program.exitStatus(), 0) << program.standardError().toStdString();
    EXPECT_FALSE(desktop.hasWindow("Minimal Qt window"));
}

// Parallel tests, and other users' runs on the same machine, start their
// desktops at the same moment. A desktop on another's server loses its
// programs' X connection, and their exit status, when that other one ends.
TEST(VirtualDesktop, DesktopsStartedTogetherEachHaveAServerOfTheirOwn)
{
    constexpr int kDesktops = 4;
    std::vector<QString> displays(kDesktops);
    std::latch allStarted(kDesktops);
    std::vector<std::thread> starters;
    for (int i = 0; i < kDesktops; ++i) {
        starters.emplace_back([&, i] {
            VirtualDesktop desktop;
            displays[i] = desktop.display();
            allStarted.arrive_and_wait();
        });
    }
    for (std::thread &starter : starters)
        starter.join();
    for (int i = 0; i < kDesktops; ++i) {
        for (int j = i + 1; j < kDesktops; ++j)
            EXPECT_NE(displays[i].toStdString(), displays[j].toStdString()) << "desktops " << i << " and " << j;
    }
}

// What a server says stays out of the output, but when it gives no display
// the error names the file that holds what it said.
TEST(VirtualDesktop, AServerThatGivesNoDisplayIsToldWithWhereItsWordsAre)
{
    QTemporaryDir folder;
    QFile server(folder.filePath("Xvfb"));
    ASSERT_TRUE(server.open(QIODevice::WriteOnly));
    server.write("#!/bin/sh\necho 'no screens found' >&2\nexit 1\n");
    server.close();
    server.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.path().toLocal8Bit() + ':' + path);
    std::string failure;
    try {
        VirtualDesktop desktop;
    } catch (const std::runtime_error &error) {
        failure = error.what();
    }
    qputenv("PATH", path);

    const std::string before = "what it said is in ";
    const std::size_t at = failure.find(before);
    ASSERT_NE(at, std::string::npos) << failure;
    QFile log(QString::fromStdString(failure.substr(at + before.size())));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << failure;
    EXPECT_EQ(log.readAll(), "no screens found\n");
    log.remove();
}

} // namespace
} // namespace vantrel::test_support
