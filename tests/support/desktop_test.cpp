#include "desktop.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vantrel::test_support
