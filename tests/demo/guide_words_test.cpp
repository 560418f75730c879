// The guide names each control and caption as its window labels it: every
// word set in bold or italics in docs/guide.md is a text of the windows (a
// button, a group frame's caption, an option, a label, a window's caption),
// read from the windows' own classes built here with no port opened, unless
// it is one of the guide's other words below or one of its own headings,
// referred to.
#include "../../config/form1.h"
#include "../../monitor/form1.h"
#include "config_captions.h"
#include "monitor_caption.h"
#include "program_shell.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "stored_parameters.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vantrel::test_support {
namespace {

// What the guide sets in bold or italics that no window shows.
const QStringList kOtherWords = {
    // The programs, by their names and as the desktop's menu has them.
    "VANTREL_Config_COM1", "VANTREL_Config_COM4", "KELMOR_Test", "vantrel", "vantrel-sim", "VANTREL Config COM1",
    "COM4", "KELMOR Test",
    // The buttons of a port's report, a message box of the shell's.
    "Show Details...", "Close", "Try Again", "Reconnect", "Use /dev/ttyUSB0 (FT232R USB UART) as port 1",
    // The guide's run-in headings.
    "FTDI adapters.", "Characters and codes.", "Use another device.", "Reconnect."};

QStringList textsOf(const QWidget &window)
{
    QStringList texts;
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        if (const auto *button = qobject_cast<const QAbstractButton *>(control))
            texts << button->text();
        else if (const auto *frame = qobject_cast<const QGroupBox *>(control))
            texts << frame->title();
        else if (const auto *label = qobject_cast<const QLabel *>(control))
            texts << label->text();
    }
    return texts;
}

QStringList windowTexts()
{
    QtSerialLink link{portDeviceOfThisRun};  // never opened
    QtEventPump pump;
    StoredParameters record;
    // The guide's adapter is /dev/ttyUSB0.
    return textsOf(config::Form1(link, pump, record)) + textsOf(monitor::Form1(pump)) +
           QStringList{config::kCaption, config::kReadingCaption, config::kCheckingCaption, config::kBusyCaption,
                       config::kProgrammedCaption, monitor::kCaption, waitingCaption("/dev/ttyUSB0")};
}

struct Guide {
    QStringList quoted;    // bold or italic, each with its blanks and line breaks made one space
    QStringList headings;  // without their #s
};

Guide readGuide()
{
    QFile file(QStringLiteral(VANTREL_DOCS_FOLDER "/guide.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Guide guide;
    QString prose;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('#'))
            guide.headings << line.section(' ', 1);
        else if (!line.startsWith("    "))  // a code block's
            prose += line + ' ';
    }
    static const QRegularExpression kCode(QStringLiteral("`[^`]*`"));
    prose.remove(kCode);
    static const QRegularExpression kBold(QStringLiteral(R"(\*\*(.+?)\*\*)"));
    static const QRegularExpression kItalic(QStringLiteral(R"((?<![\w*])\*(\S(?:[^*]*\S)?)\*(?![\w*]))"));
    for (const QRegularExpression *emphasis : {&kBold, &kItalic}) {
        for (const QRegularExpressionMatch &match : emphasis->globalMatch(prose))
            guide.quoted << match.captured(1).simplified();
        prose.remove(*emphasis);
    }
    return guide;
}

TEST(GuideWords, EachControlOrCaptionItQuotesIsAsItsWindowLabelsIt)
{
    const QStringList texts = windowTexts();
    const Guide guide = readGuide();
    ASSERT_FALSE(guide.quoted.isEmpty()) << "docs/guide.md quotes nothing, or cannot be read";
    for (const QString &quoted : guide.quoted) {
        EXPECT_TRUE(texts.contains(quoted) || kOtherWords.contains(quoted) || guide.headings.contains(quoted))
            << "\"" << quoted.toStdString() << "\" is no text of the windows";
    }
}

} // namespace
} // namespace vantrel::test_support
