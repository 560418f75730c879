#pragma once

// The windows' group frames as their style draws them, for the windows' tests.
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

namespace vantrel::test_support {

inline QStyleOptionGroupBox frameOption(const QGroupBox &frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.textAlignment = frame.alignment();
    option.lineWidth = 1;
    return option;
}

// The frame's line alone, as its style draws it: no caption, no background,
// no controls; everything else is transparent.
inline QImage frameLine(const QGroupBox &frame)
{
    QStyleOptionGroupBox option = frameOption(frame);
    option.subControls = QStyle::SC_GroupBoxFrame;
    QImage picture(frame.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    frame.style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, &frame);
    return picture;
}

// Every group frame in `window` has its line through the middle of its
// caption, and every control in a frame lies inside the line, on no pixel of it.
inline void expectControlsInsideTheirFrames(const QWidget &window)
{
    const QList<QGroupBox *> frames = window.findChildren<QGroupBox *>();
    ASSERT_FALSE(frames.isEmpty());
    for (const QGroupBox *frame : frames) {
        SCOPED_TRACE(frame->objectName().toStdString());
        const QImage line = frameLine(*frame);
        auto drawnAt = [&](int x, int y) { return qAlpha(line.pixel(x, y)) != 0; };
        QRect drawn;
        for (int y = 0; y < line.height(); ++y) {
            for (int x = 0; x < line.width(); ++x) {
                if (drawnAt(x, y))
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        const QStyleOptionGroupBox option = frameOption(*frame);
        const QRect caption =
            frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        EXPECT_EQ(drawn.top(), caption.center().y()) << "caption from " << caption.top() << " to " << caption.bottom();

        for (const QWidget *control : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect place = control->geometry();
            EXPECT_TRUE(drawn.contains(place));
            const QRect overlap = place & line.rect();
            int onTheLine = 0;
            for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
                for (int x = overlap.left(); x <= overlap.right(); ++x)
                    onTheLine += drawnAt(x, y);
            }
            EXPECT_EQ(onTheLine, 0) << "pixels of the line under it, whose top is at " << drawn.top();
        }
    }
}

} // namespace vantrel::test_support
