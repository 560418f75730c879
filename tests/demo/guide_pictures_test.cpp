// The guide's pictures are the demo's: every picture docs/guide.md shows is in
// docs/pictures, the demo's sessions (run just before, as the tests
// demo_session_*) make one of the same name, and the two look the same: as
// large, and differing in few pixels, since the monitor's count of samples is
// live. ./run guide-pictures puts the demo's pictures in docs/pictures.
//
// They are Qt 6.4's, made on Debian 12. Debian 13's Qt 6.8 draws the same
// windows a little otherwise (a scroll bar's handle, a message box some pixels
// wider), so with it the demo only has to make each picture the guide shows.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kDocs = QStringLiteral(VANTREL_DOCS_FOLDER);
const QString kDemo = QStringLiteral(VANTREL_DEMO_FOLDER);
// The share of a picture's pixels that may differ: the monitor's count of
// samples, whose digits are some 0.1 % of its window.
constexpr double kDifferingAtMost = 0.005;
constexpr bool kDrawnAsThePictures = QT_VERSION < QT_VERSION_CHECK(6, 5, 0);

// The pictures the guide shows, as its links name them ("pictures/NAME.png").
QStringList picturesShown()
{
    QFile guide(kDocs + "/guide.md");
    if (!guide.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(guide.readAll());
    QStringList links;
    static const QRegularExpression kImage(QStringLiteral(R"(!\[[^\]]*\]\(([^)\s]+)\))"));
    for (const QRegularExpressionMatch &match : kImage.globalMatch(text))
        links << match.captured(1);
    return links;
}

double differingShare(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            differing += l[x] != r[x];
    }
    return double(differing) / (double(left.width()) * left.height());
}

// Why the guide's picture at `link` is not the demo's of the same name; empty when it is.
std::string mismatch(const QString &link)
{
    const QString name = link.section('/', 1);
    if (!link.startsWith("pictures/") || name.contains('/') || !name.endsWith(".png"))
        return "the guide shows only the demo's pictures, as pictures/NAME.png";
    const QImage guide(kDocs + "/" + link);
    const QImage demo(kDemo + "/" + name);
    if (demo.isNull())
        return "the demo makes no such picture";
    if (guide.isNull())
        return "not in docs/pictures: ./run guide-pictures puts the demo's pictures there";
    if (kDrawnAsThePictures && (guide.size() != demo.size() || differingShare(guide, demo) > kDifferingAtMost))
        return "the window has changed since: ./run guide-pictures makes the pictures again";
    return {};
}

TEST(GuidePictures, EachIsTheDemosPictureOfTheSameName)
{
    const QStringList shown = picturesShown();
    ASSERT_FALSE(shown.isEmpty()) << "docs/guide.md shows no picture, or cannot be read";
    for (const QString &link : shown)
        EXPECT_EQ(mismatch(link), "") << link.toStdString();
}

// The package ships the folder whole.
TEST(GuidePictures, TheFolderHoldsOnlyPicturesTheGuideShows)
{
    const QStringList shown = picturesShown();
    for (const QString &file : QDir(kDocs + "/pictures").entryList(QDir::Files))
        EXPECT_TRUE(shown.contains("pictures/" + file)) << file.toStdString() << " is not in the guide";
}

} // namespace
