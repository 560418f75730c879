#include "channel_bar.h"
#include "event_pump.h"
#include "form1.h"
#include "group_frames.h"
#include "program_shell.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

namespace vantrel::monitor {
namespace {

class NoPump : public EventPump {
public:
    void pumpEvents() override {}
    void sleepUntil(Moment) override {}
    Moment now() const override { return {}; }
};

// The search goes through nested children too, so controls inside a frame are found from the
// window. With a specific type, a control of the right name but another class also counts as not
// found. A miss is recorded as a failure but null is still returned, so a caller that goes on to
// use the pointer depends on the name being right.
template <typename Widget = QWidget>
Widget *control(const Form1 &window, const QString &name)
{
    auto *widget = window.findChild<Widget *>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

// Builds the object name of one member of a control array: "ADV" and 3 give "ADV(3)".
QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

// The window's layout in twips, with each control's initial text.
struct Control {
    QString name;
    const char *kind;
    QString container;  // empty: the window itself
    int left, top, width, height;
    QString text;
    // Left at no flags for frames, buttons and bars, whose alignment is not compared.
    Qt::Alignment alignment = {};  // labels only
};

// Positions inside a frame are relative to that frame, the others to the window. The three columns
// of a row fit side by side: the caption ends at 1095, the bar runs from 1200 to 6975, and the
// value from 7080 to 8055, which is the window's full width.
std::vector<Control> layout()
{
    std::vector<Control> controls{
        {"Frame1", "QGroupBox", "", 0, 0, 2055, 615, "KELMOR is Connected to:"},
        {"PORT(0)", "QRadioButton", "Frame1", 120, 240, 855, 255, "Port A"},
        {"PORT(1)", "QRadioButton", "Frame1", 1200, 240, 735, 255, "Port B"},
        {"Frame2", "QGroupBox", "", 2160, 0, 4095, 615, "KELMOR is Set to:"},
        {"DEVICE(0)", "QRadioButton", "Frame2", 120, 240, 975, 255, "Device 0"},
        {"DEVICE(1)", "QRadioButton", "Frame2", 1560, 240, 975, 255, "Device 1"},
        {"DEVICE(2)", "QRadioButton", "Frame2", 3000, 240, 975, 255, "Device 2"},
        {"Samples", "QGroupBox", "", 6360, 0, 1695, 615, "Samples/Second"},
        {"SPS", "QLabel", "Samples", 120, 240, 1455, 255, "--", Qt::AlignHCenter},
        {"Label2", "QLabel", "", 120, 6480, 7935, 255,
         "Up to 96 Channels can be monitored using a single VANTREL and Six KELMOR Expansion Modules.",
         Qt::AlignHCenter},
    };
    for (int n = 0; n < kChannelCount; ++n) {
        // Rows are 360 apart and 255 high, leaving 105 between them. Row 0 starts at 720, below
        // the frames that end at 615; row 15 starts at 6120 and ends at 6375, above Label2 at
        // 6480.
        const int top = 720 + 360 * n;
        controls.push_back({indexed("Label1", n), "QLabel", "", 120, top, 975, 255,
                            QStringLiteral("Channel %1").arg(n), Qt::AlignRight});
        controls.push_back({indexed("Bar1", n), "vantrel::monitor::ChannelBar", "", 1200, top, 5775, 255, ""});
        controls.push_back({indexed("ADV", n), "QLabel", "", 7080, top, 975, 255, "4095/4095", Qt::AlignHCenter});
    }
    return controls;
}

// A bar is none of these classes and yields an empty string, which equals the empty text given for
// it in the layout table.
QString textOf(const QWidget *widget)
{
    if (auto *frame = qobject_cast<const QGroupBox *>(widget))
        return frame->title();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return {};
}

// Clicks an option button near its left edge, on the indicator, as a user would.
void choose(const Form1 &window, const QString &name)
{
    auto *button = control<QRadioButton>(window, name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
}

// The window holds on to a pump given at construction, so the pump is declared first: members are
// built in this order and destroyed in reverse.
class Window : public ::testing::Test {
protected:
    NoPump pump;
    Form1 window{pump};
};

TEST_F(Window, EveryControlHasItsPlaceSizeAndInitialText)
{
    EXPECT_EQ(window.size(), QSize(twips(8055), twips(6765)));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), "VANTREL w/KELMOR Expansion Module Test    " + QString(kWebAddress));
    for (const Control &expected : layout()) {
        SCOPED_TRACE(expected.name.toStdString());
        QWidget *widget = control(window, expected.name);
        // Fatal, unlike the check inside the lookup, because the lines below dereference the
        // pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(expected.kind));
        // For a control placed directly on the window this compares the window's own object name
        // with an empty string, so naming the window would fail here.
        EXPECT_EQ(widget->parentWidget()->objectName(), expected.container);
        EXPECT_EQ(widget->geometry(), QRect(twips(expected.left), twips(expected.top), twips(expected.width),
                                            twips(expected.height)));
        EXPECT_EQ(textOf(widget), expected.text);
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // The mask drops the vertical flags, which the table does not state.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, expected.alignment);
        }
        const bool big = expected.name == "SPS";
        EXPECT_EQ(widget->font().pointSize(), big ? 12 : 8);
        EXPECT_EQ(widget->font().bold(), big);
    }
}

TEST_F(Window, EachFrameHasItsLineThroughItsCaptionAndItsControlsInsideIt)
{
    test_support::expectControlsInsideTheirFrames(window);
}

// The room a control leaves for its text, in pixels.
int roomForText(const QWidget *widget)
{
    if (auto *button = qobject_cast<const QRadioButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
    }
    return widget->contentsRect().width();
}

TEST_F(Window, EveryTextFitsItsControl)
{
    // The widest texts the sweep sets, besides the initial ones.
    control<QLabel>(window, "ADV(15)")->setText(" 4095/4095");
    control<QLabel>(window, "SPS")->setText("99999");
    for (const Control &expected : layout()) {
        const QWidget *widget = control(window, expected.name);
        const QString text = textOf(widget);
        // Bars carry no text, so there is nothing to measure.
        if (text.isEmpty())
            continue;
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(text), roomForText(widget)) << expected.name.toStdString();
    }
}

// How many pixels inside the bar's one-pixel border are not `colour`.
int pixelsInsideNotOf(ChannelBar &bar, const QColor &colour)
{
    const QImage image = bar.grab().toImage();
    int others = 0;
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x)
            others += image.pixelColor(x, y) != colour;
    }
    return others;
}

// Every bar starts empty and muted, with no text drawn on it; a full-scale
// reading fills it from end to end.
TEST_F(Window, BarsStartEmptyOverTheWholeScaleWithoutText)
{
    for (int n = 0; n < kChannelCount; ++n) {
        auto *bar = control<ChannelBar>(window, indexed("Bar1", n));
        EXPECT_EQ(bar->value(), 0) << n;
        EXPECT_EQ(pixelsInsideNotOf(*bar, bar->palette().color(QPalette::Disabled, QPalette::Base)), 0) << n;
    }
    window.showReading(0, kFullScale);
    auto *bar = control<ChannelBar>(window, "Bar1(0)");
    // Waiting runs the event loop so that the frame carrying the reading can come. It is fatal
    // because grabbing the bar any earlier would examine its old, empty state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == kFullScale && bar->isEnabled(); }));
    EXPECT_EQ(pixelsInsideNotOf(*bar, bar->palette().color(QPalette::Active, QPalette::Highlight)), 0);
}

TEST_F(Window, IsHiddenUntilMadeVisible)
{
    EXPECT_FALSE(window.isVisible());
    window.makeVisible();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(Window, OnlyTheOptionButtonsTakeFocusPortsFirst)
{
    QStringList focusable;
    // The focus chain is a ring holding every widget in the window, including those that refuse
    // focus, so the walk ends on returning to the window and filters by policy.
    for (QWidget *widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain())
        if (widget->focusPolicy() != Qt::NoFocus)
            focusable << widget->objectName();
    EXPECT_EQ(focusable, (QStringList{"PORT(0)", "PORT(1)", "DEVICE(0)", "DEVICE(1)", "DEVICE(2)"}));
}

TEST_F(Window, EachFrameIsItsOwnExclusiveGroup)
{
    window.makeVisible();
    EXPECT_TRUE(window.portAChosen());
    EXPECT_EQ(window.deviceChosen(), 0);

    choose(window, "PORT(1)");
    EXPECT_FALSE(window.portAChosen());
    EXPECT_FALSE(control<QRadioButton>(window, "PORT(0)")->isChecked());
    EXPECT_EQ(window.deviceChosen(), 0);

    // Ending on 2 rather than the initial 0 lets the last check tell a device choice that was kept
    // from one that was reset by the click on a port.
    for (int device : {2, 1, 0, 2}) {
        choose(window, indexed("DEVICE", device));
        EXPECT_EQ(window.deviceChosen(), device);
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(control<QRadioButton>(window, indexed("DEVICE", other))->isChecked(), other == device);
    }
    EXPECT_FALSE(window.portAChosen());

    choose(window, "PORT(0)");
    EXPECT_TRUE(window.portAChosen());
    EXPECT_EQ(window.deviceChosen(), 2);
}

TEST_F(Window, ReadingShowsOnItsBarAndLabelWithOneLeadingBlank)
{
    // The map iterates in key order, so the readings go in as 0, 7, 1234, 4095. Each text differs
    // from the one before, and the first from the initial "4095/4095", so no wait can succeed on a
    // leftover.
    const std::map<int, QString> shown{{7, " 7/4095"}, {4095, " 4095/4095"}, {0, " 0/4095"}, {1234, " 1234/4095"}};
    for (const auto &[reading, text] : shown) {
        window.showReading(3, reading);
        // Shown with the next frame.
        EXPECT_TRUE(QTest::qWaitFor([&, &text = text] { return control<QLabel>(window, "ADV(3)")->text() == text; }))
            << reading;
        EXPECT_EQ(control<ChannelBar>(window, "Bar1(3)")->value(), reading);
    }
    // The rows on either side must still hold their initial state, which would expose an index
    // that is off by one.
    for (int n : {2, 4}) {
        EXPECT_EQ(control<ChannelBar>(window, indexed("Bar1", n))->value(), 0);
        EXPECT_EQ(control<QLabel>(window, indexed("ADV", n))->text(), "4095/4095");
    }
    EXPECT_EQ(control<QLabel>(window, "SPS")->text(), "--");
}

// A row never read, and a row whose reading has grown old, is drawn in the
// palette's disabled colours, with its text and value as they were.
TEST_F(Window, RowsAreMutedUntilReadAndAgainOnceTheirReadingIsOld)
{
    auto *bar = control<ChannelBar>(window, "Bar1(3)");
    auto *value = control<QLabel>(window, "ADV(3)");
    auto fill = [&] { return bar->grab().toImage().pixelColor(2, bar->height() / 2); };
    const QColor mutedFill = bar->palette().color(QPalette::Disabled, QPalette::Highlight);
    ASSERT_NE(mutedFill, bar->palette().color(QPalette::Active, QPalette::Highlight));
    for (int n = 0; n < kChannelCount; ++n) {
        EXPECT_FALSE(control<ChannelBar>(window, indexed("Bar1", n))->isEnabled()) << n;
        EXPECT_FALSE(control<QLabel>(window, indexed("ADV", n))->isEnabled()) << n;
        EXPECT_TRUE(control<QLabel>(window, indexed("Label1", n))->isEnabled()) << n;
    }

    window.showReading(3, 4000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return value->text() == " 4000/4095"; }));
    EXPECT_TRUE(bar->isEnabled() && value->isEnabled());
    EXPECT_NE(fill(), mutedFill);
    EXPECT_FALSE(control<ChannelBar>(window, "Bar1(4)")->isEnabled());

    window.showReadingOld(3);
    EXPECT_FALSE(bar->isEnabled() || value->isEnabled());
    EXPECT_EQ(fill(), mutedFill);
    EXPECT_EQ(value->text(), " 4000/4095");
    EXPECT_EQ(bar->value(), 4000);

    // Old before its frame came, as when the port fails just after a reading: drawn, and muted.
    window.showReading(3, 100);
    window.showReadingOld(3);
    EXPECT_EQ(value->text(), " 100/4095");
    EXPECT_FALSE(bar->isEnabled() || value->isEnabled());
    QTest::qWait(2 * kFrameInterval.count());  // time passes on purpose: the frames after it come meanwhile
    EXPECT_FALSE(bar->isEnabled() || value->isEnabled()) << "the frame after it brought the row back";
}

// Another module chosen, no row shows a reading of the one before: every row
// is drawn as never read, until the new module's own readings come.
TEST_F(Window, ChoosingAnotherModuleDrawsEveryRowAsNeverRead)
{
    window.show();
    for (const char *choice : {"PORT(1)", "DEVICE(2)", "PORT(0)"}) {
        SCOPED_TRACE(choice);
        window.showReading(3, 4000);
        window.showReading(9, 12);
        auto *value = control<QLabel>(window, "ADV(3)");
        ASSERT_TRUE(QTest::qWaitFor([&] { return value->text() == " 4000/4095"; }));
        QTest::mouseClick(control<QRadioButton>(window, choice), Qt::LeftButton);
        for (int channel : {3, 9}) {
            EXPECT_EQ(control<QLabel>(window, indexed("ADV", channel))->text(), "4095/4095");
            EXPECT_EQ(control<ChannelBar>(window, indexed("Bar1", channel))->value(), 0);
            EXPECT_FALSE(control<ChannelBar>(window, indexed("Bar1", channel))->isEnabled());
        }
        // One proven after the change, of the module before, is shown on no row.
        window.showModuleReading({{choice == std::string("PORT(0)") ? 'B' : 'A', 0}, 3}, 2000);
        QTest::qWait(2 * kFrameInterval.count());  // time passes on purpose: no frame brings a reading back
        EXPECT_EQ(value->text(), "4095/4095");
    }
}

TEST_F(Window, SampleCountShowsAsBareDigits)
{
    window.showSampleCount(551);
    EXPECT_EQ(control<QLabel>(window, "SPS")->text(), "551");
    window.showSampleCount(0);
    EXPECT_EQ(control<QLabel>(window, "SPS")->text(), "0");
}

// Counts paint events by object name. Looking up a name with the subscript adds it with a count of
// zero, so the map is only empty if nothing was painted or looked up since it was last cleared.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched->objectName()];
        // Returning false lets the event go on to the widget, which still paints itself.
        return false;
    }
    std::map<QString, int> paints;
};

TEST_F(Window, ReadingIsDrawnWithTheNextFrameWheneverItsBarMoves)
{
    window.makeVisible();
    // The filters go in only after the window is exposed, to keep its first painting out of the
    // counts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    const QStringList others{"Bar1(4)", "ADV(4)", "Bar1(6)", "ADV(6)", "SPS"};
    for (const QString &name : others + QStringList{"Bar1(5)", "ADV(5)"})
        control(window, name)->installEventFilter(&counter);

    // 2003 fills the same length of the bar as 2000; 2050 a few pixels more,
    // less than the chunk after which a QProgressBar would repaint.
    const std::vector<std::pair<int, bool>> steps{{2000, true}, {2003, false}, {2050, true}, {0, true}};
    for (const auto &[reading, barMoves] : steps) {
        SCOPED_TRACE(reading);
        // Clearing also removes the zero entries that the previous step's lookups added, which the
        // emptiness check below depends on.
        counter.paints.clear();
        window.showReading(5, reading);
        EXPECT_TRUE(counter.paints.empty()) << "drawn while the sweep was still running";
        // The label's new text is drawn in the same pass as the bar, if the bar needs it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints["ADV(5)"] > 0; }));
        EXPECT_EQ(counter.paints["Bar1(5)"] > 0, barMoves);
        for (const QString &name : others)
            EXPECT_EQ(counter.paints[name], 0) << name.toStdString();
    }
}

TEST_F(Window, ReadingsFasterThanFramesArePaintedTogetherAndTheLastOneIsPainted)
{
    window.makeVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    control(window, "ADV(5)")->installEventFilter(&counter);

    // A reading about every millisecond for a fifth of a second, as a sweep
    // on a fast line would bring them: painting each would take 200 paints.
    QElapsedTimer timer;
    timer.start();
    int reading = 0;
    while (timer.elapsed() < 200) {
        // Each reading is a new number, so the label's text changes every time and no paint is
        // saved merely because the text stayed the same.
        window.showReading(5, ++reading);
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // The elapsed time is read again, so an overrun of the last pass is included, and two frames
    // are added for the partial intervals at the ends. Were the interval 16 ms, 200 ms would allow
    // 12 + 2 = 14 paints.
    const int framesAtMost = static_cast<int>(timer.elapsed() / kFrameInterval.count()) + 2;
    EXPECT_LE(counter.paints["ADV(5)"], framesAtMost);
    // Guards the meaning of the bound above: on a machine too slow to send at least twice as many
    // readings as frames, few paints would prove nothing about merging them.
    EXPECT_GE(reading, 2 * framesAtMost);

    // The last reading still reaches the screen with no reading after it.
    const int paintsBefore = counter.paints["ADV(5)"];
    window.showReading(5, 4095);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints["ADV(5)"] > paintsBefore; }));
}

} // namespace
} // namespace vantrel::monitor
