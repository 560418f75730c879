/*
 * Drives the configuration window through its own widgets, with a fake serial link and a counting
 * pump around it. Each test gets a fresh window, link, pump and record, moves bars, clicks buttons
 * or calls the window's show and report methods, then checks the widgets, the record or the bytes
 * written. A click on a transaction button returns once the transaction has ended, so a test that
 * must act in the middle sets pump.onPass before the click. A test that plays the controller sets
 * link.onWrite before the bytes it answers are sent.
 */
#include "fake_link.h"
#include "form1.h"
#include "group_frames.h"
#include "key_caption.h"
#include "port_failure.h"
#include "program_shell.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace vantrel::config {
namespace {

using test_support::CountingPump;
using test_support::FakeLink;

// The run of spaces belongs to the title: the tests compare the whole string, so the window must
// build it with the same spacing.
const QString kCaption = "VANTREL Stored Parameters         " + QString(kWebAddress);
const QString kReadingCaption = "Reading Settings from VANTREL Controller...";

class Form1Test : public ::testing::Test {
protected:
    // Looks through all descendants of the window for an object with this name and of this type.
    // The QWidget default serves callers that need no more than the common widget interface.
    template <typename Control = QWidget>
    Control *control(const QString &name)
    {
        auto *found = window.findChild<Control *>(name);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. A missing
        // control is reported by name and null goes back to the caller.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QPushButton *key(int index) { return control<QPushButton>(QString("Key(%1)").arg(index)); }
    QScrollBar *bar(const char *name) { return control<QScrollBar>(name); }
    QString text(const char *label) { return control<QLabel>(label)->text(); }

    // The centre of one part of a scroll bar (arrow, track, thumb).
    static QPoint centreOf(QScrollBar *bar, QStyle::SubControl part)
    {
        // QScrollBar fills such an option itself, but in a protected method, so the slider fields
        // are copied here by hand. The thumb and both halves of the track move with the value, so
        // a point is good until the bar next moves.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.subControls = QStyle::SC_All;
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
    }

    // One notch of the mouse wheel over `widget`: 120 up, -120 down.
    static void turnWheel(QWidget *widget, int delta)
    {
        // The event wants the centre twice, in widget and in screen coordinates. The pixel delta
        // stays empty and the notch goes into the vertical angle delta, as an ordinary wheel sends
        // it even over a horizontal bar.
        const QPointF at = QRectF(widget->rect()).center();
        QWheelEvent wheel(at, widget->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        // sendEvent delivers at once, so the event may live on the stack and the bar has already
        // moved when this returns.
        QApplication::sendEvent(widget, &wheel);
    }

    // isEnabled is also false for a child of a disabled window, so the list is empty while the
    // window as a whole is disabled, whichever key is marked.
    std::vector<int> enabledKeys()
    {
        std::vector<int> enabled;
        for (int index = 0; index < kKeyCount; ++index) {
            if (key(index)->isEnabled())
                enabled.push_back(index);
        }
        return enabled;
    }

    // The window is built from the three members above it and must stay last: members are
    // destroyed in reverse order, so it goes before the objects it was given.
    FakeLink link;
    CountingPump pump;
    StoredParameters record;
    Form1 window{link, pump, record};
};

TEST_F(Form1Test, EveryControlHasItsKindContainerPlaceAndSize)
{
    struct Place {
        QString name;
        const char *kind;
        QString container;
        int left, top, width, height;  // twips
    };
    std::vector<Place> places{
        {"Frame1", "QGroupBox", "Form1", 120, 120, 3255, 3495},
        {"Frame5", "QGroupBox", "Form1", 240, 2880, 3015, 615},
        {"Key(16)", "QPushButton", "Frame5", 120, 240, 2775, 255},
        {"Frame2", "QGroupBox", "Form1", 3480, 120, 3375, 615},
        {"HScroll1", "QScrollBar", "Frame2", 120, 240, 2655, 255},
        {"SKey", "QLabel", "Frame2", 2880, 240, 375, 255},
        {"Frame3", "QGroupBox", "Form1", 3480, 840, 3375, 615},
        {"HScroll2", "QScrollBar", "Frame3", 120, 240, 2655, 255},
        {"SVal", "QLabel", "Frame3", 2880, 240, 375, 255},
        {"Frame4", "QGroupBox", "Form1", 3480, 1560, 3375, 615},
        {"HScroll3", "QScrollBar", "Frame4", 120, 240, 2655, 255},
        {"DevNum", "QLabel", "Frame4", 2880, 240, 375, 255},
        {"Frame6", "QGroupBox", "Form1", 3480, 2280, 3375, 855},
        {"CDEL", "QScrollBar", "Frame6", 120, 360, 2655, 255},
        {"LCDEL", "QLabel", "Frame6", 2880, 360, 375, 255},
        {"ProgramSettings", "QPushButton", "Form1", 3480, 3240, 3375, 375},
        {"RestoreSettings", "QPushButton", "Form1", 120, 3720, 3255, 375},
        {"GetSettings", "QPushButton", "Form1", 3480, 3720, 3375, 375},
    };
    // The sixteen keys form a four by four grid filled row by row. Index 6 gives column 6 % 4 = 2
    // and row 6 / 4 = 1, so its place is 1680, 960 inside Frame1.
    const int columnLeft[] = {240, 960, 1680, 2400};
    const int rowTop[] = {360, 960, 1560, 2160};
    for (int index = 0; index < 16; ++index)
        places.push_back({QString("Key(%1)").arg(index), "QPushButton", "Frame1", columnLeft[index % 4],
                          rowTop[index / 4], 615, 495});

    for (const Place &place : places) {
        SCOPED_TRACE(place.name.toStdString());
        QWidget *widget = control(place.name);
        // The lines below dereference the widget, so a missing one ends the test here.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(place.kind));
        EXPECT_EQ(widget->parentWidget()->objectName(), place.container);
        // Geometry is relative to the parent widget, which is why controls in different frames
        // share the same left and top, such as the three bars at 120, 240.
        EXPECT_EQ(widget->geometry(), QRect(twips(place.left), twips(place.top), twips(place.width), twips(place.height)));
    }
    EXPECT_EQ(window.size(), QSize(465, 282));
    // Equal minimum and maximum sizes mean the user cannot resize the window, so the fixed places
    // above hold.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // Frame5 covers the lower part of Frame1.
    const QObjectList &stack = window.children();
    // Among siblings, a later place in the child list means drawn on top. Frame5 spans 2880 to
    // 3495 twips from the top and Frame1 120 to 3615, so with the order reversed Frame1 would lie
    // over all of Frame5.
    EXPECT_GT(stack.indexOf(control("Frame5")), stack.indexOf(control("Frame1")));
}

TEST_F(Form1Test, EachFrameHasItsLineThroughItsCaptionAndItsControlsInsideIt)
{
    test_support::expectControlsInsideTheirFrames(window);
}

TEST_F(Form1Test, HiddenCharacterFrameIsInFrontOfTheKeypadFrame)
{
    // Frame5 lies inside Frame1: whatever face Frame1 is drawn with (here a
    // red one, which shows through a Frame5 beneath it or see-through),
    // Frame5's border, caption and Key(16) look in the window as they do alone.
    QWidget *frame1 = control("Frame1");
    QPalette face = frame1->palette();
    face.setColor(QPalette::Window, Qt::red);
    frame1->setPalette(face);
    // Without this the palette colour would not be painted behind the group box. Frame5 is a
    // sibling of Frame1, not a child, so it does not inherit the red.
    frame1->setAutoFillBackground(true);
    QWidget *frame5 = control("Frame5");
    // Both pictures are converted to one format without alpha, so the comparison is of colours
    // alone.
    const QImage alone = frame5->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Frame5 is a direct child of the window, so its geometry is already in window coordinates and
    // can cut the picture as it stands.
    const QImage inWindow =
        window.grab().toImage().copy(frame5->geometry()).convertToFormat(QImage::Format_RGB32);
    // The loop reads both images at the same coordinates, so unequal sizes must end the test
    // first.
    ASSERT_EQ(inWindow.size(), alone.size());
    // Differences are counted, so a failure gives one line with a total and not a message for each
    // pixel.
    int differing = 0;
    for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x)
            differing += inWindow.pixel(x, y) != alone.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "of " << alone.width() * alone.height() << " pixels";
}

TEST_F(Form1Test, StartsWithItsCaptionsValuesAndStates)
{
    EXPECT_EQ(window.windowTitle(), kCaption);
    const std::pair<const char *, const char *> captions[] = {
        {"Frame1", "16-Key Keypad Configuration"}, {"Frame5", "Hidden Character for PIN Numbers"},
        {"Frame2", "Select a Key to Modify"},      {"Frame3", "Select Value for Key"},
        {"Frame4", "Set VUX Device Number"},       {"Frame6", "Set Delay Between Characters Sent to PC"},
    };
    for (const auto &[frame, caption] : captions)
        EXPECT_EQ(control<QGroupBox>(frame)->title(), caption);
    const std::pair<const char *, const char *> buttons[] = {
        {"ProgramSettings", "Program Above Settings into Controller"},
        {"RestoreSettings", "Restore Default Settings"},
        {"GetSettings", "Get Settings from Controller"},
    };
    for (const auto &[button, caption] : buttons) {
        EXPECT_EQ(control<QPushButton>(button)->text(), caption);
        EXPECT_TRUE(control(button)->isEnabled());
    }

    // Seventeen characters, one for each key index: the sixteen keypad keys row by row, then X for
    // the hidden key at index 16.
    const QString legends = "123A456B789C*0#DX";
    for (int index = 0; index < kKeyCount; ++index)
        EXPECT_EQ(key(index)->text(), legends[index]);
    EXPECT_EQ(enabledKeys(), std::vector<int>{0});

    struct BarState {
        const char *bar;
        int maximum, value;
        const char *label;
        const char *shown;
    };
    // HScroll1 counts keys from 0 while its label counts from 1, so position 0 shows "1" and the
    // maximum 16 stands for the seventeenth key. HScroll2 starts at 32 although key 0 shows "1",
    // code 49: the bar takes a key's code when a key is selected, not at the start.
    const BarState bars[] = {
        {"HScroll1", 16, 0, "SKey", "1"},
        {"HScroll2", 255, 32, "SVal", "32"},
        {"HScroll3", 255, 0, "DevNum", "0"},
        {"CDEL", 255, 0, "LCDEL", "0"},
    };
    for (const BarState &state : bars) {
        SCOPED_TRACE(state.bar);
        QScrollBar *scrollBar = bar(state.bar);
        EXPECT_EQ(scrollBar->orientation(), Qt::Horizontal);
        EXPECT_EQ(scrollBar->minimum(), 0);
        EXPECT_EQ(scrollBar->maximum(), state.maximum);
        EXPECT_EQ(scrollBar->value(), state.value);
        EXPECT_TRUE(scrollBar->hasTracking());
        EXPECT_EQ(text(state.label), state.shown);
        EXPECT_EQ(control<QLabel>(state.label)->alignment(), Qt::AlignCenter);
    }
    // Setting up the window stored nothing.
    EXPECT_EQ(record.keyCode, StoredParameters{}.keyCode);
}

TEST_F(Form1Test, EveryControlUsesTheWindowFontButTheMarkedKey)
{
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget == key(0))
            continue;
        EXPECT_EQ(widget->font(), windowFont(8)) << widget->objectName().toStdString();
    }
    EXPECT_EQ(key(0)->font(), windowFont(12, true));
}

TEST_F(Form1Test, FocusMovesFromTheButtonsToTheKeysAndBarsPassingOverDisabledKeys)
{
    std::vector<QString> order;
    QWidget *start = control("GetSettings");
    // The focus chain is a ring. The test for an empty order lets the first round run although the
    // widget is still the start; coming back to the start then ends the loop.
    for (QWidget *widget = start; order.empty() || widget != start; widget = widget->nextInFocusChain()) {
        // Labels and frames are in the chain too and are left out by their focus policy. Disabled
        // keys keep their policy, so they stay in this list although Tab passes over them.
        if (widget->focusPolicy() & Qt::TabFocus)
            order.push_back(widget->objectName());
    }
    std::vector<QString> expected{"GetSettings", "RestoreSettings", "ProgramSettings"};
    for (int index = 0; index < 16; ++index)
        expected.push_back(QString("Key(%1)").arg(index));
    // The hidden key comes between the value bar and the device number bar, not after Key(15).
    expected.insert(expected.end(), {"HScroll1", "HScroll2", "Key(16)", "HScroll3", "CDEL"});
    EXPECT_EQ(order, expected);

    window.show();
    window.activateWindow();
    // Key presses reach the focus widget, and there is none until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    control("GetSettings")->setFocus();
    // Key(0) is the one enabled key, so Tab goes from it straight to HScroll1, and from HScroll2
    // to HScroll3 past Key(16). The last step wraps round to the first button.
    const std::vector<QString> reached{"RestoreSettings", "ProgramSettings", "Key(0)", "HScroll1", "HScroll2",
                                       "HScroll3", "CDEL", "GetSettings"};
    for (const QString &next : reached) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
}

TEST_F(Form1Test, SelectingAKeyMarksItAndBringsItsCodeToTheValueBar)
{
    struct Selection {
        int key;
        int code;
        const char *number;
    };
    // Key 0 comes last because the bar already stands there: setting an unchanged value emits no
    // signal, so nothing would be selected. The codes are the characters of the keys, '2' = 50,
    // 'X' = 88 and '1' = 49.
    for (const Selection &selection : {Selection{1, 50, "2"}, Selection{16, 88, "17"}, Selection{0, 49, "1"}}) {
        SCOPED_TRACE(selection.key);
        bar("HScroll1")->setValue(selection.key);
        EXPECT_EQ(enabledKeys(), std::vector<int>{selection.key});
        for (int index = 0; index < kKeyCount; ++index)
            EXPECT_EQ(key(index)->font(), index == selection.key ? windowFont(12, true) : windowFont(8)) << index;
        EXPECT_EQ(bar("HScroll2")->value(), selection.code);
        EXPECT_EQ(text("SVal"), QString::number(selection.code));
        EXPECT_EQ(text("SKey"), selection.number);
    }
    // Each selection moved the value bar, and a move normally writes into the marked key. Were 50
    // written while key 0 still counted as marked, its 49 would be lost, so the record must come
    // out unchanged.
    EXPECT_EQ(record.keyCode, StoredParameters{}.keyCode);
}

TEST_F(Form1Test, ArrowAndTrackClicksEachMoveTheValueOfTheMarkedKeyByOne)
{
    window.show();
    QScrollBar *valueBar = bar("HScroll2");
    // The bar stands at 32 and not at the key's code 49, so one step gives 33, the code of "!".
    QTest::mouseClick(valueBar, Qt::LeftButton, {}, centreOf(valueBar, QStyle::SC_ScrollBarAddLine));
    EXPECT_EQ(record.keyCode[0], 33);
    EXPECT_EQ(key(0)->text(), "!");
    EXPECT_EQ(text("SVal"), "33");

    // The track right of the thumb moves by a page, and the page is one step here: 33 becomes 34,
    // the double quote.
    QTest::mouseClick(valueBar, Qt::LeftButton, {}, centreOf(valueBar, QStyle::SC_ScrollBarAddPage));
    EXPECT_EQ(record.keyCode[0], 34);
    EXPECT_EQ(key(0)->text(), "\"");

    QScrollBar *delayBar = bar("CDEL");
    QTest::mouseClick(delayBar, Qt::LeftButton, {}, centreOf(delayBar, QStyle::SC_ScrollBarAddPage));
    EXPECT_EQ(record.characterDelay, 1);
    EXPECT_EQ(text("LCDEL"), "1");
}

// As value controls move: Right and Up raise the value, Left and Down lower
// it, and the wheel turned up raises it.
TEST_F(Form1Test, KeysAndTheWheelMoveABarAsAValueControlMoves)
{
    window.show();
    QScrollBar *delayBar = bar("CDEL");
    // Starting at 100 keeps every move clear of both ends of the range, where a step would be cut
    // off.
    delayBar->setValue(100);
    // Each expected value builds on the move before it, so the rows must keep their order. The
    // moves are stored as functions so that they run inside the loop, under their own trace name.
    struct Move {
        const char *name;
        std::function<void()> make;
        int value;
    } moves[] = {
        {"Right", [&] { QTest::keyClick(delayBar, Qt::Key_Right); }, 101},
        {"Up", [&] { QTest::keyClick(delayBar, Qt::Key_Up); }, 102},
        {"Left", [&] { QTest::keyClick(delayBar, Qt::Key_Left); }, 101},
        {"Down", [&] { QTest::keyClick(delayBar, Qt::Key_Down); }, 100},
        // A notch moves as far as a page, and a bar's page is one step.
        {"the wheel up", [&] { turnWheel(delayBar, 120); }, 101},
        {"the wheel down", [&] { turnWheel(delayBar, -120); }, 100},
        {"the wheel down again", [&] { turnWheel(delayBar, -120); }, 99},
    };
    for (const Move &move : moves) {
        SCOPED_TRACE(move.name);
        move.make();
        EXPECT_EQ(delayBar->value(), move.value);
        EXPECT_EQ(record.characterDelay, move.value);
    }
}

// The control that the keyboard moves is marked, the bars as the buttons.
TEST_F(Form1Test, TheControlThatHasTheKeyboardFocusIsMarked)
{
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto picture = [](QWidget *control) { return control->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    for (QWidget *control : std::initializer_list<QWidget *>{bar("HScroll1"), bar("CDEL"), control<QPushButton>("GetSettings")}) {
        SCOPED_TRACE(control->objectName().toStdString());
        // Takes the focus off the control so that the first picture shows it without. The way back
        // is by Tab because many styles draw the focus mark after keyboard movement but not after
        // a mouse click or a plain setFocus.
        window.setFocus();
        const QImage unmarked = picture(control);
        // By the keyboard, as a technician moves it.
        while (QApplication::focusWidget() != control)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        EXPECT_NE(picture(control), unmarked);
    }
}

TEST_F(Form1Test, DraggingTheValueBarChangesTheKeyAtEveryStep)
{
    window.show();
    QScrollBar *valueBar = bar("HScroll2");
    std::vector<int> seen;
    // Slots run in the order they were connected, so this one, added after the window was built,
    // sees the record, key and label as the window left them for the same value.
    QObject::connect(valueBar, &QScrollBar::valueChanged, [&](int value) {
        seen.push_back(value);
        EXPECT_EQ(record.keyCode[0], value);
        // A button takes a single & as a shortcut mark, so the window doubles it: code 38 has the
        // caption "&" and the button text "&&".
        EXPECT_EQ(key(0)->text(), keyCaption(static_cast<std::uint8_t>(value)).replace('&', "&&"));
        EXPECT_EQ(text("SVal"), QString::number(value));
    });
    // Taken once, before the press: the moves below are offsets from this point, while the thumb
    // itself travels.
    const QPoint thumb = centreOf(valueBar, QStyle::SC_ScrollBarSlider);
    QTest::mousePress(valueBar, Qt::LeftButton, {}, thumb);
    for (int step = 1; step <= 5; ++step) {
        // The bar follows a move only if the left button is listed as held. NoButton as the
        // changed button is how Qt describes a plain move.
        QMouseEvent move(QEvent::MouseMove, thumb + QPoint(10 * step, 0), valueBar->mapToGlobal(thumb + QPoint(10 * step, 0)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(valueBar, &move);
    }
    // Checked before the release: with tracking on, each 10 pixel step must emit its own value,
    // while a bar without tracking would emit nothing until the button is let go.
    EXPECT_GE(seen.size(), 5u);
    QTest::mouseRelease(valueBar, Qt::LeftButton, {}, thumb + QPoint(50, 0));
}

TEST_F(Form1Test, ReadValuesShowWithoutMovingTheValueBar)
{
    window.showDeviceNumber(7);
    window.showCharacterDelay(200);
    // Key 0 is the marked key, yet showing 65 in it must leave the value bar at 32. If the bar
    // followed, its move would count as an edit by the user.
    window.showKeyCode(0, 65);
    window.showKeyCode(5, 38);

    EXPECT_EQ(bar("HScroll3")->value(), 7);
    EXPECT_EQ(text("DevNum"), "7");
    EXPECT_EQ(record.deviceNumber, 7);
    EXPECT_EQ(bar("CDEL")->value(), 200);
    EXPECT_EQ(text("LCDEL"), "200");
    EXPECT_EQ(record.characterDelay, 200);
    EXPECT_EQ(key(0)->text(), "A");
    EXPECT_EQ(key(5)->text(), "&&");  // shown as one &, not taken as a shortcut
    EXPECT_EQ(enabledKeys(), std::vector<int>{0});
    EXPECT_EQ(bar("HScroll2")->value(), 32);
    EXPECT_EQ(text("SVal"), "32");

    // The value bar's next move writes its own position into the marked key.
    bar("HScroll2")->setValue(33);
    // The 65 read into key 0 is overwritten with 33: the bar steps from its own 32, not from the
    // key's code.
    EXPECT_EQ(record.keyCode[0], 33);
    EXPECT_EQ(key(0)->text(), "!");
}

// The pressed button is disabled while its transaction runs, through the
// reading caption too, and enabled once it has ended.
TEST_F(Form1Test, ButtonsAndReadingStateFollowTheTransactions)
{
    window.transactions().setByUser(record);
    bool seen = false;
    // Called from inside the running transaction, so the checks see the window midway, while
    // mouseClick below has not yet returned. Pass 3 is merely a point at which the transaction is
    // still under way.
    pump.onPass = [&](int pass) {
        if (pass != 3)
            return;
        // Proves that pass 3 was reached; without it a transaction that ended early would skip
        // every check here unnoticed.
        seen = true;
        EXPECT_FALSE(control("ProgramSettings")->isEnabled());
        EXPECT_TRUE(control("GetSettings")->isEnabled());
        EXPECT_TRUE(control("RestoreSettings")->isEnabled());

        window.setWindowReading(true);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isEnabled());
        // Key(0) is disabled through its window, not by itself, so it comes back as the marked key
        // when the window is enabled again.
        EXPECT_FALSE(key(0)->isEnabled());
        EXPECT_EQ(window.windowTitle(), kReadingCaption);
        window.setWindowReading(false);
        EXPECT_TRUE(window.isEnabled());
        EXPECT_EQ(window.windowTitle(), kCaption);
        EXPECT_EQ(enabledKeys(), std::vector<int>{0});
        // A child that was disabled by itself stays so when its window is enabled, so the end of
        // the reading state must not free the button before the transaction ends.
        EXPECT_FALSE(control("ProgramSettings")->isEnabled());
    };
    window.show();
    QTest::mouseClick(control("ProgramSettings"), Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(control("ProgramSettings")->isEnabled());
}

// A programming that went well says so where the technician looks, for a
// moment, and the usual caption comes back; a transaction started meanwhile
// ends with the usual caption too.
TEST_F(Form1Test, AProgrammingThatWentWellSaysSoInTheCaptionForAMoment)
{
    window.show();
    window.report(ProgramResult{Outcome::Done});
    EXPECT_EQ(window.windowTitle(), "Settings Programmed and Checked");
    // qWaitFor runs the event loop and returns as soon as the caption is back; 20000 milliseconds
    // is the longest it waits, not the expected time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() == kCaption; }, 20000));

    window.report(ProgramResult{Outcome::Done});
    // Reading begins while the success message still stands. Its end must bring back the usual
    // caption and not the message found at its start, and the check follows without any waiting.
    window.setWindowReading(true);
    window.setWindowReading(false);
    EXPECT_EQ(window.windowTitle(), kCaption);

    window.report(ProgramResult{Outcome::Unchecked});
    EXPECT_EQ(window.windowTitle(), kCaption);
}

// A port failure leaves the button of the transaction it ended disabled, and
// the window waits for the device; the start-up that runs once it is back
// enables the button again.
TEST_F(Form1Test, StartUpAfterAPortFailureEnablesTheButtonTheFailureLeftDisabled)
{
    window.transactions().setByUser(record);
    // The failure is handed to the pump as an exception pointer, so nothing is thrown out of this
    // callback itself.
    pump.onPass = [&](int pass) {
        if (pass == 3)
            pump.stop(std::make_exception_ptr(SerialLinkError(1, "/dev/ttyUSB0", {"unplugged"})));
    };
    window.show();
    QTest::mouseClick(control("ProgramSettings"), Qt::LeftButton);
    EXPECT_FALSE(control("ProgramSettings")->isEnabled());

    pump.resume();
    // The callback must go before the start-up, or its third pass would stop the pump again.
    pump.onPass = nullptr;
    const std::vector<std::uint8_t> linkTest{254, 0, 0};
    // Answers 85 whenever the last three bytes written are the link test. The tail is compared
    // because bytes of the broken programming may stand before it, and the size check keeps end()
    // - 3 inside the vector. The other requests get silence, and the buttons must be enabled all
    // the same.
    link.onWrite = [&](std::uint8_t) {
        if (link.written.size() >= 3 && std::equal(linkTest.begin(), linkTest.end(), link.written.end() - 3))
            link.feed({85});
    };
    window.startUp(1);
    EXPECT_TRUE(control("ProgramSettings")->isEnabled());
    EXPECT_TRUE(control("GetSettings")->isEnabled());
    EXPECT_TRUE(control("RestoreSettings")->isEnabled());
}

// Every try of the read gets 254, the device number, the delay and two key
// codes, then silence: the window ends showing no value as the board's.
TEST_F(Form1Test, StartUpShowsTheReadingCaptionOnlyWhileItRunsAndSaysWhenNoReadCameWhole)
{
    // The first three bytes are the link test and get 85. After that each third byte ends a
    // request and brings the same short reply: device number 1, delay 2, and codes for keys 0 and
    // 1 alone.
    link.onWrite = [&](std::uint8_t) {
        if (link.written.size() == 3)
            link.feed({85});
        else if (link.written.size() % 3 == 0)
            link.feed({254, 1, 2, 'Q', 'W'});
    };
    // A set folds equal observations together, so comparing it with a single pair checks that
    // every pass saw the reading caption and a disabled window.
    std::set<std::pair<QString, bool>> seen;
    // Catches the state between tries, when key 0 shows the "Q" that arrived and key 2, for which
    // nothing came, shows X.
    bool timedOutKeyShownAsX = false;
    pump.onPass = [&](int) {
        seen.insert({window.windowTitle(), window.isEnabled()});
        timedOutKeyShownAsX = timedOutKeyShownAsX || (key(0)->text() == "Q" && key(2)->text() == "X");
    };
    window.startUp(2);

    EXPECT_EQ(seen, (std::set<std::pair<QString, bool>>{{kReadingCaption, false}}));
    EXPECT_TRUE(timedOutKeyShownAsX);
    EXPECT_EQ(window.windowTitle(), kCaption);
    EXPECT_TRUE(window.isEnabled());
    // Even the "Q" and "W" that did arrive must be gone. The two labels below show 88, the code of
    // X, in the same way.
    for (int index = 0; index < kKeyCount; ++index)
        EXPECT_EQ(key(index)->text(), "X") << index;
    EXPECT_EQ(text("DevNum"), "88");
    EXPECT_EQ(text("LCDEL"), "88");

    const auto *report = window.findChild<QMessageBox *>();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    // A modal box run with its own loop would hold startUp until someone answered; this one stays
    // open beside a usable window.
    EXPECT_EQ(report->windowModality(), Qt::NonModal);
    EXPECT_TRUE(report->text().contains("could not be read"));
    EXPECT_TRUE(report->informativeText().contains("every key shows X"));
}

TEST_F(Form1Test, ProgrammingThatDiffersIsReportedFieldByFieldAsTheWindowNamesThem)
{
    // Each entry is a field, the value sent and the value stored. Fields 0 and 1 are the device
    // number and the delay, and the keys follow from kFirstKeyField, so offset 3 is reported as
    // Key 4, counted from 1.
    const FieldDifference differences[] = {{0, 9, 10}, {1, 3, 0}, {kFirstKeyField + 3, 'A', 'B'},
                                           {kFirstKeyField + kHiddenKey, 'X', 254}};
    window.report(ProgramResult{Outcome::Differs, {std::begin(differences), std::end(differences)}});

    const auto *report = window.findChild<QMessageBox *>();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->text().contains("did not store"));
    // A code is named by its character and its number, so 'A' against 'B' reads "A (65)" and "B
    // (66)". Each line is searched for by itself, so their order in the report is not checked.
    for (const char *line : {"VUX device number: sent 9, stored 10", "Delay between characters: sent 3, stored 0",
                             "Key 4: sent A (65), stored B (66)", "Hidden character: sent X (88), stored \u00fe (254)"})
        EXPECT_TRUE(report->informativeText().contains(QString::fromUtf8(line))) << line;
}

TEST_F(Form1Test, ButtonPressedDuringATransactionIsRefused)
{
    window.show();
    bool programmingEnabled = false;
    pump.onPass = [&](int pass) {
        if (pass == 3) {
            // Noted just before the click, to show that the button could be pressed and that the
            // refusal does not rest on its being disabled.
            programmingEnabled = control("ProgramSettings")->isEnabled();
            QTest::mouseClick(control("ProgramSettings"), Qt::LeftButton);
            QTest::mouseClick(control("RestoreSettings"), Qt::LeftButton);
        }
    };
    QTest::mouseClick(control("GetSettings"), Qt::LeftButton);
    EXPECT_TRUE(programmingEnabled);
    const std::vector<std::uint8_t> read{254, 0, 3};
    std::vector<std::uint8_t> tries;
    // No reply is ever fed, so the read uses up all its attempts. Any byte sent for the two
    // refused buttons would make the written bytes differ from these repeats.
    for (int attempt = 0; attempt < kAttempts; ++attempt)
        tries.insert(tries.end(), read.begin(), read.end());
    EXPECT_EQ(link.written, tries);
    EXPECT_TRUE(control("GetSettings")->isEnabled());
    // A refused press must leave the running transaction and the pump alone.
    EXPECT_FALSE(pump.stopped());

    // The enabled key is only a marker.
    QTest::mouseClick(key(0), Qt::LeftButton);
    EXPECT_EQ(link.written, tries);
    EXPECT_EQ(record.keyCode, StoredParameters{}.keyCode);
}

TEST_F(Form1Test, ClosingDuringATransactionStopsThePumpAndWritesNothingMore)
{
    window.show();
    pump.onPass = [&](int pass) {
        if (pass == 3)
            window.close();
    };
    QTest::mouseClick(control("RestoreSettings"), Qt::LeftButton);  // returns: nothing leaves the handler
    EXPECT_TRUE(pump.stopped());
    // The pump keeps the reason it was stopped, so a closed window can be told from a port failure
    // by the exception type.
    EXPECT_THROW(pump.throwIfStopped(), WindowClosed);
    // The request went out once before the close at pass 3. A second copy would mean that the
    // transaction tried again after the window was gone.
    EXPECT_EQ(link.written, (std::vector<std::uint8_t>{254, 0, 1}));
}

TEST_F(Form1Test, EveryCodeShowsWholeAndDistinctOnTheKeyButtons)
{
    const auto room = [](QPushButton *button) {
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).size();
    };
    // Key(1) stands for all sixteen keypad keys, which share one size. The hidden key is wider but
    // lower, 2775 by 255 twips against 615 by 495, so its height is measured separately.
    const QSize keyRoom = room(key(1));
    const QSize hiddenKeyRoom = room(key(kHiddenKey));
    const QFontMetrics regular(windowFont(8));
    const QFontMetrics marked(windowFont(12, true));
    EXPECT_LE(regular.height(), hiddenKeyRoom.height());
    EXPECT_LE(regular.height(), keyRoom.height());
    EXPECT_LE(marked.height(), keyRoom.height());

    std::set<QString> captions;
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and never reach 256.
    for (int code = 0; code < 256; ++code) {
        const QString caption = keyCaption(static_cast<std::uint8_t>(code));
        captions.insert(caption);
        // The plain caption is measured, not the text with a doubled &, since the button draws
        // that pair as one character.
        EXPECT_LE(regular.horizontalAdvance(caption), keyRoom.width()) << code;
        EXPECT_LE(marked.horizontalAdvance(caption), keyRoom.width()) << code;
    }
    // Equal captions would fall together in the set, so 256 entries mean that no two codes look
    // alike.
    EXPECT_EQ(captions.size(), 256u);

    // Code 0 has no visible character, so the key must show a name for it and not an empty face.
    window.showKeyCode(3, 0);
    EXPECT_EQ(key(3)->text(), "NUL");
}

} // namespace
} // namespace vantrel::config
