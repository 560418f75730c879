/*
 * Holds the steps the end-to-end tests share: starting a simulated board, waiting for a window and
 * judging by its pixels what it shows. A board started here keeps a transcript, which requestsIn()
 * turns into channel requests for sweepOrderFault() to check. For the bars, withChannelValues()
 * gives the board known readings and falseBar() measures a picture against them. Both checks
 * return an empty string when they find nothing wrong.
 */
#include "end_to_end.h"

#include "commands.h"
#include "port_device.h"

#include <QTest>
#include <QThread>

#include <cstdlib>

namespace vantrel::test_support {

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

Bytes operator+(Bytes bytes, const Bytes &more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

QString screenshotPath(const char *name)
{
    return QStringLiteral(VANTREL_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

SimProcess &EndToEnd::startBoard(std::vector<std::string> arguments, int port)
{
    return startBoardAt(serialDeviceFor(port), std::move(arguments));
}

SimProcess &EndToEnd::startBoardAt(const std::string &linkPath, std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), {"--transcript", transcriptPath()});
    // A board started earlier is destroyed first, so a reference returned for it is no longer
    // valid.
    board.emplace(linkPath, arguments);
    return *board;
}

QImage EndToEnd::settledPicture(WindowId window)
{
    QImage picture;
    // Two grabs in a row, 100 ms apart, must be equal. The first pass has only a null picture to
    // compare with, so it takes at least two.
    const bool settled = eventually([&] {
        const QImage before = picture;
        QThread::msleep(100);
        picture = desktop.grab(window);
        return painted(picture) && picture == before;
    });
    EXPECT_TRUE(settled) << "the window never painted, or its picture never stopped changing";
    return picture;
}

void EndToEnd::screenshot(WindowId window, const char *name)
{
    // The result is not checked: after the timeout the picture is saved all the same, even of a
    // blank window.
    eventually([&] { return painted(desktop.grab(window)); });
    EXPECT_TRUE(desktop.screenshot(window, screenshotPath(name))) << name;
}

namespace config_window {

QRect control(const QString &name)
{
    return WindowControls::configWindow().rect(name);
}

bool sameParametersShown(const QImage &one, const QImage &other)
{
    for (const char *frame : {"Frame1", "Frame4", "Frame6"}) {
        if (one.copy(control(frame)) != other.copy(control(frame)))
            return false;
    }
    return true;
}

Bytes parameterBytes(const StoredParameters &parameters)
{
    return Bytes{parameters.deviceNumber, parameters.characterDelay} +
           Bytes(parameters.keyCode.begin(), parameters.keyCode.end());
}

Bytes readReply(const StoredParameters &parameters)
{
    // With 17 key codes this makes 1 + 2 + 17 + 1 = 21 bytes.
    return Bytes{254} + parameterBytes(parameters) + Bytes{85};
}

} // namespace config_window

namespace monitor_window {

std::vector<Request> requestsIn(const std::string &transcriptPath)
{
    const Bytes received = bytesOf(readTranscript(transcriptPath), Direction::Rx);
    std::vector<Request> requests;
    // A request is 5 bytes: 254, 6, port, device, channel. An incomplete one at the end is left
    // out, so 12 bytes give two requests. A wrong leading byte fails the test, but reading goes on
    // in steps of 5.
    for (std::size_t at = 0; at + 5 <= received.size(); at += 5) {
        EXPECT_EQ(received[at], 254);
        EXPECT_EQ(received[at + 1], 6);
        requests.push_back({received[at + 2], received[at + 3], received[at + 4]});
    }
    return requests;
}

std::string sweepOrderFault(const std::vector<Request> &requests)
{
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const int before = requests[i - 1].channel;
        const int channel = requests[i].channel;
        // The same channel again passes as a repeat, and 15 is followed by (15 + 1) % 16 = 0.
        // After 3, both 3 and 4 pass but 5 does not.
        if (channel != before && channel != (before + 1) % 16)
            return "request " + std::to_string(i) + " asks for channel " + std::to_string(channel) + " after " +
                   std::to_string(before);
    }
    if (!requests.empty() && requests.front().channel != 0)
        return "the first request asks for channel " + std::to_string(requests.front().channel);
    return {};
}

namespace {

// Clear of a bar's one-pixel border.
constexpr int kBarInset = 2;
// How far a filled run may be from its reading's length: the bar's border
// and the rounding.
constexpr int kBarTolerance = 4;

} // namespace

QRect control(const QString &name)
{
    return WindowControls::monitorWindow().rect(name);
}

QRect bar(int channel)
{
    return control(QStringLiteral("Bar1(%1)").arg(channel));
}

QRect valueLabel(int channel)
{
    return control(QStringLiteral("ADV(%1)").arg(channel));
}

QPoint filledRunStart(int channel)
{
    const QRect area = bar(channel);
    return {area.left() + kBarInset, area.center().y()};
}

int filledLength(const QImage &window, int channel)
{
    const QPoint start = filledRunStart(channel);
    const int right = bar(channel).right() - kBarInset;
    // The right end supplies the empty colour, so it must be unfilled for the count to mean
    // anything.
    const QRgb empty = window.pixel(right, start.y());
    int x = start.x();
    while (x < right && window.pixel(x, start.y()) != empty)
        ++x;
    return x - start.x();
}

bool barShows(const QImage &window, int channel, int reading)
{
    return std::abs(filledLength(window, channel) - reading * bar(channel).width() / kFullScale) <= kBarTolerance;
}

int channelValue(int channel)
{
    // Channel 3 gives 12 * 256 + 3 = 3075; channel 0 has the highest value, 3840, and channel 15
    // the lowest, 15.
    return (15 - channel) * 256 + channel;
}

std::vector<std::string> withChannelValues(std::vector<std::string> arguments)
{
    for (int channel = 0; channel < 16; ++channel)
        arguments.insert(arguments.end(),
                         {"--channel", "A0:" + std::to_string(channel) + "=" + std::to_string(channelValue(channel))});
    return arguments;
}

std::string falseBar(const QImage &picture, bool emptyAllowed)
{
    for (int channel = 0; channel < 16; ++channel) {
        const int filled = filledLength(picture, channel);
        // With emptyAllowed a bar of length 0 passes; any other length must still match the
        // channel's value. Only the first channel that fails is named.
        if (!(emptyAllowed && filled == 0) && !barShows(picture, channel, channelValue(channel)))
            return "channel " + std::to_string(channel) + " shows " + std::to_string(filled) + " pixels filled";
    }
    return {};
}

} // namespace monitor_window

} // namespace vantrel::test_support
