#pragma once

#include "config_captions.h"
#include "desktop.h"
#include "line_transcript.h"
#include "monitor_caption.h"
#include "program_shell.h"
#include "sim_process.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test_support {

using Bytes = std::vector<std::uint8_t>;
using Direction = TranscriptEntry::Kind;

// How long a test waits for what must come: far longer than it ever takes.
inline constexpr std::chrono::seconds kPatience{20};

// Waits, handling this process's events, until `condition` holds; false when it never does.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kPatience);

Bytes operator+(Bytes bytes, const Bytes &more);

// Where a test's pictures go, for a person to look at: "<name>.png" in the build tree.
QString screenshotPath(const char *name);

// A real deliverable on a private desktop against vantrel-sim on port 1 (or
// another), with the line's transcript in a folder of the test's own.
class EndToEnd : public ::testing::Test {
protected:
    // Starts the board on `port` with `arguments`, keeping a transcript.
    SimProcess &startBoard(std::vector<std::string> arguments, int port = 1);
    // The same, its terminal linked at `linkPath` in place of a port's device.
    SimProcess &startBoardAt(const std::string &linkPath, std::vector<std::string> arguments);
    std::string transcriptPath() const { return folder.filePath("line.transcript").toStdString(); }
    std::vector<TranscriptEntry> transcript() const { return readTranscript(transcriptPath()); }
    Bytes line(Direction direction) const { return bytesOf(transcript(), direction); }

    // The window's picture once it has painted (more than one colour in it)
    // and has stopped changing for a moment.
    QImage settledPicture(WindowId window);
    // Waits until the window has painted, then saves its picture as screenshotPath(name).
    void screenshot(WindowId window, const char *name);

    QTemporaryDir folder;
    VirtualDesktop desktop;
    std::optional<SimProcess> board;
    std::optional<ProgramRun> program;
};

// The keypad configuration window as the pointer finds it.
namespace config_window {

using config::kCaption;
using config::kReadingCaption;

// A control's place in the window, in twips.
struct Place {
    int left, top, width, height;

    QRect pixels() const { return {twips(left), twips(top), twips(width), twips(height)}; }
    QPoint centre() const { return pixels().center(); }
    // Scroll bars: inside the arrow at either end.
    QPoint leftArrow() const { return {pixels().left() + 5, pixels().center().y()}; }
    QPoint rightArrow() const { return {pixels().right() - 5, pixels().center().y()}; }
    // In the track just before the right arrow.
    QPoint rightTrack() const { return {pixels().right() - 20, pixels().center().y()}; }
};

// Frames' places added to their controls'.
inline constexpr Place kHScroll1{3480 + 120, 120 + 240, 2655, 255};
inline constexpr Place kHScroll2{3480 + 120, 840 + 240, 2655, 255};
inline constexpr Place kHScroll3{3480 + 120, 1560 + 240, 2655, 255};
inline constexpr Place kCdel{3480 + 120, 2280 + 360, 2655, 255};
inline constexpr Place kProgramSettings{3480, 3240, 3375, 375};
inline constexpr Place kRestoreSettings{120, 3720, 3255, 375};
inline constexpr Place kGetSettings{3480, 3720, 3375, 375};
// The frames that show the stored parameters: the keypad with the hidden
// character, the device number and the delay.
inline constexpr Place kKeypadFrame{120, 120, 3255, 3495};
inline constexpr Place kDeviceNumberFrame{3480, 1560, 3375, 615};
inline constexpr Place kDelayFrame{3480, 2280, 3375, 855};

Bytes parameterBytes(const sim::Parameters &parameters);
// The board's whole answer to a read: 254, the parameters, its last byte 85.
Bytes readReply(const sim::Parameters &parameters);

} // namespace config_window

// The monitor window as the pointer finds it.
namespace monitor_window {

using monitor::kCaption;

struct Request {
    int port = 0;
    int device = 0;
    int channel = 0;
};

// The channel requests the board received, in order.
std::vector<Request> requestsIn(const std::string &transcriptPath);

// Why the requests do not go through the channels in turn from 0, each asked
// once, or twice in a row when the first went unanswered; empty when they do.
std::string sweepOrderFault(const std::vector<Request> &requests);

// Where a click chooses an option button: near the left edge of its
// indicator, by the window's layout in twips.
QPoint optionButtonAt(int frameLeft, int buttonLeft);
const QPoint kPortB = optionButtonAt(0, 1200);
const QPoint kDevice2 = optionButtonAt(2160, 3000);

// How many pixels of channel n's bar are filled: the run from its left end
// that differs from its empty right end.
int filledLength(const QImage &window, int channel);
// Whether channel n's bar is filled in proportion to `reading`, give or take its border.
bool barShows(const QImage &window, int channel, int reading);

} // namespace monitor_window

} // namespace vantrel::test_support
