#include "window_controls.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantrel::test_support {
namespace {

// A control inside a group frame is placed relative to the frame: its
// rectangle here is the window's, so it lies inside its frame's.
TEST(WindowControls, AControlInAFrameIsGivenInTheWindowsCoordinates)
{
    struct Case {
        const WindowControls &window;
        const char *control;
        const char *frame;
    };
    for (const Case &c : {Case{WindowControls::configWindow(), "HScroll2", "Frame3"},
                          Case{WindowControls::configWindow(), "Key(16)", "Frame5"},
                          Case{WindowControls::monitorWindow(), "DEVICE(0)", "Frame2"},
                          Case{WindowControls::monitorWindow(), "SPS", "Samples"}})
        EXPECT_TRUE(c.window.rect(c.frame).contains(c.window.rect(c.control))) << c.control;
}

TEST(WindowControls, AControlTheWindowLacksIsAnErrorNamingIt)
{
    try {
        WindowControls::monitorWindow().rect("HScroll2");
        FAIL() << "no error";
    } catch (const std::out_of_range &error) {
        EXPECT_STREQ(error.what(), "the window has no control \"HScroll2\"");
    }
}

} // namespace
} // namespace vantrel::test_support
