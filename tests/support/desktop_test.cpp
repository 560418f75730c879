#include "desktop.h"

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

} // namespace
} // namespace vantrel::test_support
