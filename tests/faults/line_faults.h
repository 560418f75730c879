// The fault tests' fixture: the real deliverables in real windows under
// Xvfb, against vantrel-sim and its faults: a controller that is silent, late,
// loses or invents bytes or hangs up, a port that cannot be opened, and a user
// who clicks anything and closes the window whenever. The line is checked
// through the board's transcript, the result through the board's stored values
// and the window.
#pragma once

#include "end_to_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::test_support {

// A program asked to end must be gone by then: a generous bound, not a measure.
inline constexpr std::chrono::seconds kEndsWithin{10};

// Longer than the line is ever quiet while a transaction runs under the
// faults played here: a reply 1.05 s late, an acknowledgement 1.5 s late, the 1 s
// wait for a reply byte that never comes and the quiet look after it. The
// second to spare is for a busy machine, where the board's late reply and the
// program's waits end late too.
inline constexpr std::chrono::milliseconds kQuietLine{2500};

inline const StoredParameters kBoardValues{12, 34, {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 'z', 'x', 'c', 'v', '#'}};

inline std::vector<std::string> withBoardValues(std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), {"--parameters", sim::formatParameters(kBoardValues)});
    return arguments;
}

inline StoredParameters withDeviceNumber(StoredParameters parameters, int deviceNumber)
{
    parameters.deviceNumber = static_cast<std::uint8_t>(deviceNumber);
    return parameters;
}

// Why what the configuration program wrote is not a run of whole commands;
// empty when it is.
inline std::string brokenCommands(const Bytes &written)
{
    for (std::size_t at = 0; at < written.size();) {
        if (written.size() - at < 3)
            return "a command cut short at byte " + std::to_string(at);
        if (written[at] != 254 || written[at + 1] != 0 || written[at + 2] > 3)
            return "no command at byte " + std::to_string(at);
        at += written[at + 2] == 2 ? 3 + 19 : 3;
    }
    return {};
}

// How many rows of pixels in `area` hold dark text.
inline int textHeight(const QImage &picture, const QRect &area)
{
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

inline const QString kConfigProgramName = "VANTREL_Config_COM1";

class LineFaults : public EndToEnd {
protected:
    // Starts the configuration program and waits for its window with `caption`.
    WindowId startConfig(const QString &caption = config_window::kCaption)
    {
        program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
        return waitForWindow(caption);
    }
    WindowId startMonitor()
    {
        program.emplace(desktop, KELMOR_TEST_PROGRAM);
        return waitForWindow(monitor_window::kCaption);
    }
    WindowId waitForWindow(const QString &caption)
    {
        const auto window = desktop.findWindow(caption, kPatience);
        if (!window)
            throw std::runtime_error("no window \"" + caption.toStdString() + "\"; the program said: " +
                                     program->standardError().toStdString());
        return *window;
    }

    // Closes the window as a window manager does; the program must end with `status`.
    void expectEndsWhenClosed(WindowId window, int status = 0)
    {
        desktop.closeWindow(window);
        ASSERT_TRUE(program->waitForExit(kEndsWithin)) << "still running after the window was closed";
        EXPECT_EQ(program->exitStatus(), status) << program->standardError().toStdString();
    }

    // The program's report of a port failure: the message box, which it
    // gives, and on stderr the report whole, its first line `headline`, with
    // `remedy` in it.
    WindowId expectPortReport(const QString &messageTitle, const std::string &headline, const std::string &remedy)
    {
        const WindowId message = waitForWindow(messageTitle);
        const std::string report = program->standardError().toStdString();
        EXPECT_NE(report.find(headline + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find(remedy), std::string::npos) << report;
        return message;
    }

    // The configuration program's report of a read or programming that failed.
    bool reportShown() const { return desktop.hasWindow(kConfigProgramName); }
    // Reads the report, keeping its picture as `name`, and dismisses it with
    // its button, as a person does.
    void acknowledgeReport(const char *name)
    {
        const WindowId report = waitForWindow(kConfigProgramName);
        settledPicture(report).save(screenshotPath(name));
        desktop.pressKey(report, "Return");
        ASSERT_TRUE(eventually([&] { return !reportShown(); })) << "the report stays up";
    }

    std::size_t received() const { return line(Direction::Rx).size(); }
    bool boardReceived(std::size_t count) const
    {
        return eventually([&] { return received() >= count; });
    }
    bool boardSent(std::size_t count) const
    {
        return eventually([&] { return line(Direction::Tx).size() >= count; });
    }

    // Waits until the line has carried nothing for kQuietLine: no transaction is running.
    bool lineQuiet() const
    {
        using Clock = std::chrono::steady_clock;
        std::size_t entries = transcript().size();
        Clock::time_point changedAt = Clock::now();
        return eventually([&] {
            // Seen after it came, so the line has been quiet at least this long.
            if (const std::size_t now = transcript().size(); now != entries) {
                entries = now;
                changedAt = Clock::now();
            }
            return Clock::now() - changedAt >= kQuietLine;
        });
    }

    // Ends the program and the board, then starts both afresh with the board
    // holding `parameters`: the new window's keypad, device number and delay
    // must look exactly as they do in `picture`.
    void expectShows(const QImage &picture, const StoredParameters &parameters)
    {
        ASSERT_NO_FATAL_FAILURE(expectEndsWhenClosed(waitForWindow(config_window::kCaption)));
        expectFreshWindowShows(picture, parameters);
    }
    // The same, for what the board held when the program ended.
    void expectShowsWhatTheBoardHeld(const QImage &picture)
    {
        ASSERT_NO_FATAL_FAILURE(expectEndsWhenClosed(waitForWindow(config_window::kCaption)));
        board->stop();
        const std::optional<StoredParameters> held = board->lastParameters();
        ASSERT_TRUE(held);
        expectFreshWindowShows(picture, *held);
    }
    void expectFreshWindowShows(const QImage &picture, const StoredParameters &parameters)
    {
        board.reset();
        startBoard({"--parameters", sim::formatParameters(parameters)});
        const QImage reference = settledPicture(startConfig());
        const bool same = config_window::sameParametersShown(picture, reference);
        if (!same) {
            picture.save(screenshotPath("faults-window-shown"));
            reference.save(screenshotPath("faults-window-expected"));
        }
        EXPECT_TRUE(same) << "the window does not show the board's " << sim::formatParameters(parameters)
                          << "; see faults-window-shown.png and faults-window-expected.png";
    }
};

} // namespace vantrel::test_support
