#include "form1.h"

#include "config_captions.h"
#include "event_pump.h"
#include "field_names.h"
#include "key_caption.h"
#include "program_shell.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

#include <cstdio>
#include <limits>
#include <vector>

namespace vantrel::config {
namespace {

constexpr int kKeyColumns = 4;
// The bar of a field spans every value of the byte the controller stores.
constexpr int kFieldBarMaximum = std::numeric_limits<std::uint8_t>::max();

// The style draws no mark on a scroll bar that has the keyboard focus, as it
// does on a button: a bar that has it is framed as the buttons are.
class FocusedBarStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar || !(option->state & State_HasFocus))
            return;
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*option);
        focus.backgroundColor = option->palette.window().color();
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
};

// The bar of a frame's row; arrows and track move it by 1, and every change
// is reported, each step of a drag included.
QScrollBar *valueBar(QGroupBox *frame, QStyle *style, const char *name, int top, int maximum, int position)
{
    auto *bar = place(new QScrollBar(Qt::Horizontal, frame), name, 120, top, 2655, 255);
    bar->setStyle(style);
    bar->setRange(0, maximum);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setTracking(true);
    bar->setValue(position);
    bar->setFocusPolicy(Qt::StrongFocus);
    // A scroll bar's keys and wheel move it as a page scrolls: Left and Up
    // would raise the value. These bars are value controls, moved as such.
    bar->setInvertedControls(false);
    return bar;
}

// The number beside a frame's bar.
QLabel *valueLabel(QGroupBox *frame, const char *name, int top, int value)
{
    auto *label = place(new QLabel(QString::number(value), frame), name, 2880, top, 375, 255);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString fieldValue(int field, std::uint8_t value)
{
    if (field < kFirstKeyField)
        return QString::number(value);
    return QStringLiteral("%1 (%2)").arg(keyCaption(value)).arg(value);
}

// A line for each field: "Key 4: sent 4 (52), stored 5 (53)".
QString differenceList(std::span<const FieldDifference> differences, const QString &meant)
{
    QString list;
    for (const FieldDifference &difference : differences) {
        list += QStringLiteral("\n%1: %2 %3, stored %4")
                    .arg(QString::fromStdString(fieldName(difference.field)), meant,
                         fieldValue(difference.field, difference.sent),
                         fieldValue(difference.field, difference.stored));
    }
    return list;
}

const QString kTryProgrammingAgain =
    QStringLiteral("The window keeps your settings; press \"Program Above Settings into Controller\" to try again.");

} // namespace

Form1::Form1(SerialLink &link, EventPump &pump, StoredParameters &record, QWidget *parent)
    : ProgramWindow(pump, parent), m_record(record), m_transactions(link, pump, record, *this),
      m_editor(record, [this](int field) { m_transactions.fieldSetByUser(field); })
{
    setObjectName("Form1");
    setWindowTitle(kCaption);
    setFont(windowFont(8));
    setFixedSize(twips(6975), twips(4230));
    createControls();
    setTabOrderOfControls();
    connectControls();
    m_programmedCaption.setSingleShot(true);
    connect(&m_programmedCaption, &QTimer::timeout, this, [this] { setWindowTitle(kCaption); });
}

void Form1::createControls()
{
    m_keypadFrame = frame(this, "Frame1", "16-Key Keypad Configuration", 120, 120, 3255, 3495);
    for (int key = 0; key < kHiddenKey; ++key) {
        const int row = key / kKeyColumns;
        const int column = key % kKeyColumns;
        const QByteArray name = "Key(" + QByteArray::number(key) + ")";
        m_keys[key] = place(new QPushButton(m_keypadFrame), name, 240 + 720 * column, 360 + 600 * row, 615, 495);
    }

    // Opaque and in front of the lower part of Frame1.
    m_hiddenKeyFrame = frame(this, "Frame5", "Hidden Character for PIN Numbers", 240, 2880, 3015, 615);
    m_hiddenKeyFrame->setAutoFillBackground(true);
    m_hiddenKeyFrame->raise();
    m_keys[kHiddenKey] = place(new QPushButton(m_hiddenKeyFrame), "Key(16)", 120, 240, 2775, 255);
    for (int key = 0; key < kKeyCount; ++key)
        setKeyCaption(key, m_record.keyCode[key]);
    markKey(m_editor.selectedKey());

    auto *barStyle = new FocusedBarStyle;
    barStyle->setParent(this);
    auto *keyChoiceFrame = frame(this, "Frame2", "Select a Key to Modify", 3480, 120, 3375, 615);
    m_keyChooser = valueBar(keyChoiceFrame, barStyle, "HScroll1", 240, kKeyCount - 1, m_editor.selectedKey());
    m_chosenKeyLabel = valueLabel(keyChoiceFrame, "SKey", 240, m_editor.selectedKey() + 1);

    auto *keyCodeFrame = frame(this, "Frame3", "Select Value for Key", 3480, 840, 3375, 615);
    m_keyCodeBar = valueBar(keyCodeFrame, barStyle, "HScroll2", 240, kFieldBarMaximum, kValueBarStart);
    m_keyCodeLabel = valueLabel(keyCodeFrame, "SVal", 240, kValueBarStart);

    auto *deviceNumberFrame = frame(this, "Frame4", "Set VUX Device Number", 3480, 1560, 3375, 615);
    m_deviceNumberBar = valueBar(deviceNumberFrame, barStyle, "HScroll3", 240, kFieldBarMaximum, m_record.deviceNumber);
    m_deviceNumberLabel = valueLabel(deviceNumberFrame, "DevNum", 240, m_record.deviceNumber);

    auto *characterDelayFrame = frame(this, "Frame6", "Set Delay Between Characters Sent to PC", 3480, 2280, 3375, 855);
    m_characterDelayBar = valueBar(characterDelayFrame, barStyle, "CDEL", 360, kFieldBarMaximum, m_record.characterDelay);
    m_characterDelayLabel = valueLabel(characterDelayFrame, "LCDEL", 360, m_record.characterDelay);

    m_programSettings = place(new QPushButton("Program Above Settings into Controller", this), "ProgramSettings",
                              3480, 3240, 3375, 375);
    m_restoreSettings =
        place(new QPushButton("Restore Default Settings", this), "RestoreSettings", 120, 3720, 3255, 375);
    m_getSettings = place(new QPushButton("Get Settings from Controller", this), "GetSettings", 3480, 3720, 3375, 375);
}

void Form1::setTabOrderOfControls()
{
    std::vector<QWidget *> order{m_getSettings, m_restoreSettings, m_programSettings};
    order.insert(order.end(), m_keys.begin(), m_keys.begin() + kHiddenKey);
    order.insert(order.end(), {m_keyChooser, m_keyCodeBar, m_keys[kHiddenKey], m_deviceNumberBar, m_characterDelayBar});
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Connected once every control holds its first state, so that setting it up
// runs no handling.
void Form1::connectControls()
{
    connect(m_getSettings, &QPushButton::clicked, this, [this] {
        runTransaction(m_getSettings,
                       [this] { report(m_transactions.GetSettings(), ShownAfterFailedRead::ValuesBefore); });
    });
    connect(m_programSettings, &QPushButton::clicked, this,
            [this] { runTransaction(m_programSettings, [this] { report(m_transactions.ProgramSettings()); }); });
    connect(m_restoreSettings, &QPushButton::clicked, this,
            [this] { runTransaction(m_restoreSettings, [this] { report(m_transactions.RestoreSettings()); }); });
    connect(m_keyChooser, &QScrollBar::valueChanged, this, &Form1::selectKey);
    connect(m_keyCodeBar, &QScrollBar::valueChanged, this, &Form1::setSelectedKeyCode);
    connect(m_deviceNumberBar, &QScrollBar::valueChanged, this, &Form1::setDeviceNumber);
    connect(m_characterDelayBar, &QScrollBar::valueChanged, this, &Form1::setCharacterDelay);
}

void Form1::startUp(int portNumber)
{
    for (QPushButton *button : {m_getSettings, m_programSettings, m_restoreSettings})
        button->setEnabled(true);
    report(m_transactions.startUp(portNumber), ShownAfterFailedRead::NothingRead);
}

void Form1::showDeviceNumber(std::uint8_t value)
{
    m_deviceNumberBar->setValue(value);
}

void Form1::showCharacterDelay(std::uint8_t value)
{
    m_characterDelayBar->setValue(value);
}

// Only the caption: the value bar keeps its position even for the marked key.
void Form1::showKeyCode(int index, std::uint8_t code)
{
    setKeyCaption(index, code);
}

void Form1::setWindowReading(bool on)
{
    setWindowBusy(on, kReadingCaption);
}

void Form1::setWindowChecking(bool on)
{
    setWindowBusy(on, kCheckingCaption);
}

void Form1::setControllerBusy(bool on)
{
    setWindowTitle(on ? kBusyCaption : kReadingCaption);
    if (!on) {
        showMessage(QStringLiteral("The VANTREL controller was busy: it answered as one in the middle of a programming "
                                   "that was cut off, and may hold a half-written record."),
                    QStringLiteral("The program sent it nothing until it gave that up, then read its settings. Check "
                                   "them; where they are not what it should hold, set them and press \"Program Above "
                                   "Settings into Controller\"."));
    }
}

void Form1::report(const ReadResult &result, ShownAfterFailedRead shown)
{
    if (result.outcome == Outcome::AnotherRunning)
        QApplication::beep();
    if (result.outcome != Outcome::NotRead)
        return;
    const QString showing =
        shown == ShownAfterFailedRead::ValuesBefore
            ? QStringLiteral("The window shows the settings it showed before.")
            : QStringLiteral("The window shows none of the controller's settings: every key shows X, and the "
                             "device number and the delay 88.");
    showMessage(QStringLiteral("The settings could not be read from the VANTREL controller."),
                showing + QStringLiteral(" Check the cable and that the controller is on, then press \"Get Settings "
                                         "from Controller\" to read them again."));
}

void Form1::report(const ProgramResult &result)
{
    switch (result.outcome) {
    case Outcome::Done:
        setWindowTitle(kProgrammedCaption);
        m_programmedCaption.start(kProgrammedCaptionFor);
        break;
    case Outcome::Differs:
        showMessage(QStringLiteral("The VANTREL controller did not store the settings as programmed."),
                    QStringLiteral("Programmed %1 times; after the last, it holds other values than were sent:")
                            .arg(kAttempts) +
                        differenceList(result.differences, QStringLiteral("sent")) + QStringLiteral("\n\n") +
                        kTryProgrammingAgain);
        break;
    case Outcome::Unchecked:
        showMessage(QStringLiteral("The settings were programmed, but could not be read back from the VANTREL "
                                   "controller to check them: it may not hold them."),
                    kTryProgrammingAgain);
        break;
    case Outcome::FieldsUnknown: {
        // A name is not broken across lines: "Key 1", never "Key" and "1".
        QStringList names;
        for (int field : result.fieldsUnknown)
            names += QString::fromStdString(fieldName(field)).replace(' ', QChar::Nbsp);
        const QString unknown = static_cast<int>(result.fieldsUnknown.size()) == kFieldCount
                                    ? QStringLiteral("every setting")
                                    : names.join(QStringLiteral(", "));
        showMessage(QStringLiteral("Nothing was programmed: some settings were neither read from the VANTREL "
                                   "controller nor set by you."),
                    QStringLiteral("Not read, not set: %1.\n\nPress \"Get Settings from Controller\" to read them, "
                                   "or set each of them with the bars, then program again.")
                        .arg(unknown));
        break;
    }
    // On stderr: the window is going, and the program with it.
    case Outcome::CutOff:
        std::fprintf(stderr,
                     "%s: the VANTREL controller stopped answering in the middle of the programming that was "
                     "finished before the end: it may hold a half-written record.\n",
                     qPrintable(QApplication::applicationName()));
        break;
    case Outcome::AnotherRunning:
        QApplication::beep();
        break;
    default:
        break;
    }
}

void Form1::report(const RestoreResult &result)
{
    if (result.outcome != Outcome::Differs) {
        // The rest is told as a read's: the read after the restore not taken, or a refusal.
        report(ReadResult{result.outcome}, ShownAfterFailedRead::ValuesBefore);
        return;
    }
    const QString answered = result.acknowledged
                                 ? QStringLiteral("It answered the restore command, but holds other values than its "
                                                  "defaults:")
                                 : QStringLiteral("It did not answer the restore command, sent twice, and holds other "
                                                  "values than its defaults:");
    showMessage(QStringLiteral("The VANTREL controller did not restore its default settings."),
                answered + differenceList(result.fromDefaults, QStringLiteral("default")) +
                    QStringLiteral("\n\nThe window shows what it holds. Press \"Restore Default Settings\" to try "
                                   "again."));
}

void Form1::setWindowBusy(bool on, const QString &caption)
{
    if (on) {
        // Busy already when a start-up whose port failed to open runs again.
        // A programming's success told meanwhile is over.
        if (isEnabled())
            m_keptCaption = m_programmedCaption.isActive() ? kCaption : windowTitle();
        m_programmedCaption.stop();
        // The caption first, so that the window is never seen idle before the work starts.
        setWindowTitle(caption);
        setEnabled(false);
        show();
    } else {
        setWindowTitle(m_keptCaption);
        setEnabled(true);
    }
}

// Shown without waiting for it to be dismissed, so nothing waits on the user;
// in front of the window, which it leaves usable: a window under a modal box
// could not be closed, and closing the window must end the program whatever
// it shows.
void Form1::showMessage(const QString &what, const QString &then)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), what, QMessageBox::Ok, this);
    box->setInformativeText(then);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void Form1::selectKey(int key)
{
    const std::uint8_t code = m_editor.selectKey(key);
    markKey(key);
    // Runs the value handling when it moves the bar, which stores the same code again.
    m_keyCodeBar->setValue(code);
    m_chosenKeyLabel->setText(QString::number(key + 1));
}

void Form1::setSelectedKeyCode(int code)
{
    m_editor.setSelectedKeyCode(static_cast<std::uint8_t>(code));
    const int key = m_editor.selectedKey();
    setKeyCaption(key, m_record.keyCode[key]);
    m_keyCodeLabel->setText(QString::number(code));
}

void Form1::setDeviceNumber(int value)
{
    m_editor.setDeviceNumber(static_cast<std::uint8_t>(value));
    m_deviceNumberLabel->setText(QString::number(value));
}

void Form1::setCharacterDelay(int value)
{
    m_editor.setCharacterDelay(static_cast<std::uint8_t>(value));
    m_characterDelayLabel->setText(QString::number(value));
}

// The selected key is the one enabled button of the keypad, in large bold
// type; it is only a marker and does nothing when pressed.
void Form1::markKey(int key)
{
    for (QPushButton *button : m_keys) {
        button->setEnabled(false);
        button->setFont(windowFont(8));
    }
    m_keys[key]->setEnabled(true);
    m_keys[key]->setFont(windowFont(12, true));
}

void Form1::setKeyCaption(int key, std::uint8_t code)
{
    // A single & would be taken as a shortcut marker and not shown.
    m_keys[key]->setText(keyCaption(code).replace('&', "&&"));
}

// The pressed button is disabled while its transaction runs, and stays so
// after a port failure ended it, until the start-up runs again. No exception
// may pass through a Qt event handler: a failed port is recorded for the wait
// or the event loop to end the program, as the pump holds a closed window.
void Form1::runTransaction(QPushButton *button, const std::function<void()> &transaction)
{
    m_pump.runGuarded([&] {
        button->setEnabled(false);
        transaction();
        button->setEnabled(true);
    });
}

} // namespace vantrel::config
