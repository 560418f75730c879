#include "channel_bar.h"

#include <QPainter>

namespace vantrel::monitor {

ChannelBar::ChannelBar(QWidget *parent) : QWidget(parent)
{
    // Every pixel is drawn here: Qt need not paint the window beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChannelBar::setValue(int value)
{
    if (filledLength(value) != filledLength(m_value))
        update();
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
