#include "channel_bar.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace vantrel::monitor {

ChannelBar::ChannelBar(QWidget *parent) : QWidget(parent)
{
    // Every pixel is drawn here: Qt need not paint the window beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChannelBar::setValue(int value)
{
    // Only the stretch between the old end and the new one changes colour.
    const int was = filledLength(m_value);
    const int now = filledLength(value);
    if (now != was)
        update(QRect(1 + std::min(was, now), 1, std::abs(now - was), height() - 2));
    m_value = value;
}

void ChannelBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int filled = filledLength(m_value);
    painter.fillRect(inside.adjusted(filled, 0, 0, 0), palette().color(QPalette::Base));
    painter.fillRect(QRect(inside.topLeft(), QSize(filled, inside.height())), palette().color(QPalette::Highlight));
}

// Within the one-pixel border.
int ChannelBar::filledLength(int value) const
{
    return value * (width() - 2) / kFullScale;
}

} // namespace vantrel::monitor
