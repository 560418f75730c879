#pragma once

#include "config_captions.h"
#include "desktop.h"
#include "line_transcript.h"
#include "monitor_caption.h"
#include "program_shell.h"
#include "sim_process.h"
#include "window_controls.h"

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

using config::kBusyCaption;
using config::kCaption;
using config::kProgrammedCaption;
using config::kReadingCaption;

// Where the window puts the control of this object name ("HScroll2", "GetSettings").
QRect control(const QString &name);
// Whether two pictures of the window show the same stored parameters: the
// keypad with the hidden character, the device number and the delay.
bool sameParametersShown(const QImage &one, const QImage &other);

Bytes parameterBytes(const StoredParameters &parameters);
// The board's whole answer to a read: 254, the parameters, its last byte 85.
Bytes readReply(const StoredParameters &parameters);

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
// once, or again in a row when an exchange went wrong; empty when they do.
std::string sweepOrderFault(const std::vector<Request> &requests);

// Where the window puts the control of this object name ("PORT(1)", "SPS").
QRect control(const QString &name);
// Channel n's row: its bar and the value beside it.
QRect bar(int channel);
QRect valueLabel(int channel);

// A pixel at the start of channel n's filled run, inside the bar's border.
QPoint filledRunStart(int channel);
// How many pixels of channel n's bar are filled: the run from its left end
// that differs from its empty right end.
int filledLength(const QImage &window, int channel);
// Whether channel n's bar is filled in proportion to `reading`, give or take its border.
bool barShows(const QImage &window, int channel, int reading);

// Readings that tell where they came from: channel n reads (15 - n) x 256 + n.
// A reading shown on another row, put together from two replies, or made of
// a low byte alone (256 x low - 1) is 256 or more away from the row's own.
int channelValue(int channel);
// `arguments` for a board whose module A0 reads channelValue on every channel.
std::vector<std::string> withChannelValues(std::vector<std::string> arguments);
// Why a bar of `picture` shows something other than its channel's value or
// nothing at all (all bars are empty until their first reading); empty when none does.
std::string falseBar(const QImage &picture, bool emptyAllowed);

} // namespace monitor_window

} // namespace vantrel::test_support
