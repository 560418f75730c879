#include "form1.h"

#include "channel_bar.h"
#include "monitor_caption.h"
#include "program_shell.h"

#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QRadioButton>

namespace vantrel::monitor {
namespace {

// A frame that falls due between readings is drawn at the next reading, so
// that it is painted while a request and its reply are on the line. The
// timer draws it by itself only when no reading has come this long after it
// fell due: long enough for a sweep in its stride, short against a frame, so
// that a last reading is not held back for long.
constexpr std::chrono::milliseconds kFrameWaitsForReading = kFrameInterval / 2;

constexpr int kRowTop = 720;
constexpr int kRowPitch = 360;
constexpr int kRowHeight = 255;

QLabel *label(QWidget *parent, const QString &name, const QString &text, Qt::Alignment alignment, int left,
              int top, int width)
{
    auto *widget = place(new QLabel(text, parent), name, left, top, width, kRowHeight);
    widget->setTextFormat(Qt::PlainText);
    widget->setAlignment(alignment | Qt::AlignVCenter);
    return widget;
}

// The style's usual gap between indicator and text would clip "Port B". A
// proxy narrows just that gap: a style sheet would cost the start-up and
// memory for the same look.
class OptionButtonStyle : public QProxyStyle {
public:
    static constexpr int kIndicatorToTextGap = 3;  // pixels: "Port B" fits its button

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_RadioButtonLabelSpacing)
            return kIndicatorToTextGap;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QRadioButton *optionButton(QWidget *frame, QStyle *style, const QString &name, const QString &text, int left,
                           int width)
{
    auto *button = place(new QRadioButton(text, frame), name, left, 240, width, kRowHeight);
    button->setStyle(style);
    return button;
}

QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

} // namespace

Form1::Form1(EventPump &pump) : ProgramWindow(pump)
{
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &Form1::showFrame);

    setWindowTitle(kCaption);
    setFont(windowFont(8));
    setFixedSize(twips(8055), twips(6765));

    // The option buttons of each frame form its own exclusive group, and
    // creating them in this order makes it the focus order too.
    auto *optionStyle = new OptionButtonStyle;
    optionStyle->setParent(this);
    auto *portFrame = frame(this, "Frame1", QStringLiteral("KELMOR is Connected to:"), 0, 0, 2055, 615);
    m_portButtons[0] = optionButton(portFrame, optionStyle, indexed("PORT", 0), QStringLiteral("Port A"), 120, 855);
    m_portButtons[1] = optionButton(portFrame, optionStyle, indexed("PORT", 1), QStringLiteral("Port B"), 1200, 735);
    m_portButtons[0]->setChecked(true);

    auto *deviceFrame = frame(this, "Frame2", QStringLiteral("KELMOR is Set to:"), 2160, 0, 4095, 615);
    for (int device = 0; device < kDeviceAddressCount; ++device)
        m_deviceButtons[device] = optionButton(deviceFrame, optionStyle, indexed("DEVICE", device),
                                               QStringLiteral("Device %1").arg(device), 120 + 1440 * device, 975);
    m_deviceButtons[0]->setChecked(true);

    auto *samplesFrame = frame(this, "Samples", QStringLiteral("Samples/Second"), 6360, 0, 1695, 615);
    m_samplesPerSecondLabel = label(samplesFrame, "SPS", QStringLiteral("--"), Qt::AlignHCenter, 120, 240, 1455);
    m_samplesPerSecondLabel->setFont(windowFont(12, true));

    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int top = kRowTop + kRowPitch * channel;
        label(this, indexed("Label1", channel), QStringLiteral("Channel %1").arg(channel), Qt::AlignRight, 120, top,
              975);
        m_bars[channel] = place(new ChannelBar(this), indexed("Bar1", channel), 1200, top, 5775, kRowHeight);
        m_valueLabels[channel] = label(this, indexed("ADV", channel), {}, Qt::AlignHCenter, 7080, top, 975);
        showNeverRead(channel);  // until its first reading
    }
    // No reading of the module no longer asked stays on screen.
    for (QRadioButton *choice : m_portButtons)
        connect(choice, &QRadioButton::toggled, this, [this](bool chosen) { showNoRowRead(chosen); });
    for (QRadioButton *choice : m_deviceButtons)
        connect(choice, &QRadioButton::toggled, this, [this](bool chosen) { showNoRowRead(chosen); });
    label(this, "Label2",
          QStringLiteral("Up to 96 Channels can be monitored using a single VANTREL and Six KELMOR Expansion Modules."),
          Qt::AlignHCenter, 120, 6480, 7935);
}

void Form1::makeVisible()
{
    show();
}

bool Form1::portAChosen() const
{
    return m_portButtons[0]->isChecked();
}

int Form1::deviceChosen() const
{
    if (m_deviceButtons[0]->isChecked())
        return 0;
    if (m_deviceButtons[1]->isChecked())
        return 1;
    return 2;
}

void Form1::showReading(int channel, int reading)
{
    m_latestReadings[channel] = reading;
    m_unshown[channel] = true;
    // The sweep writes its next request before the next event pass, so a
    // frame due now is drawn while that request and its reply are on the
    // line. One not yet due waits for a later reading.
    const qint64 untilDue = m_sinceFrame.isValid() ? kFrameInterval.count() - m_sinceFrame.elapsed() : 0;
    if (untilDue <= 0)
        m_frameTimer.start(0);
    else if (!m_frameTimer.isActive())
        m_frameTimer.start(untilDue + kFrameWaitsForReading.count());
}

// A reading proven after another module was chosen is not this one's.
void Form1::showModuleReading(const ChannelAddress &where, int reading)
{
    if (where.module == Module{portAChosen() ? 'A' : 'B', deviceChosen()})
        showReading(where.channel, reading);
}

void Form1::showReadingOld(int channel)
{
    // A reading not yet drawn is the row's latest, grown old with it (the
    // port failed just after it came): drawn, then muted.
    if (m_unshown[channel])
        drawRow(channel);
    mute(channel, true);
}

void Form1::showNoRowRead(bool choiceMade)
{
    if (!choiceMade)
        return;  // the button that lost the choice: the one that won it tells
    for (int channel = 0; channel < kChannelCount; ++channel)
        showNeverRead(channel);
}

// As at the start: an empty bar and the scale, muted.
void Form1::showNeverRead(int channel)
{
    m_unshown[channel] = false;
    m_latestReadings[channel] = 0;
    m_bars[channel]->setValue(0);
    m_valueLabels[channel]->setText(QStringLiteral("%1/%1").arg(kFullScale));
    mute(channel, true);
}

// A muted row is drawn in the palette's disabled colours; its texts and
// places stay as they are.
void Form1::mute(int channel, bool muted)
{
    m_bars[channel]->setEnabled(!muted);
    m_valueLabels[channel]->setEnabled(!muted);
}

void Form1::showSampleCount(std::int64_t count)
{
    m_samplesPerSecondLabel->setText(QString::number(count));
}

// Puts the latest readings into the widgets, which Qt then paints where they changed.
void Form1::showFrame()
{
    m_sinceFrame.start();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_unshown[channel]) {
            drawRow(channel);
            mute(channel, false);
        }
    }
}

void Form1::drawRow(int channel)
{
    m_unshown[channel] = false;
    m_bars[channel]->setValue(m_latestReadings[channel]);
    m_valueLabels[channel]->setText(QStringLiteral(" %1/%2").arg(m_latestReadings[channel]).arg(kFullScale));
}

} // namespace vantrel::monitor
