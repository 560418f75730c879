#pragma once

#include "channel_scan.h"

#include <QWidget>

namespace vantrel::monitor {

// A channel's bar: a horizontal progress bar over the whole scale, 0 to
// 4095, drawn flat in palette colours, with no text. Unlike QProgressBar,
// which paints at once inside setValue whenever the value has moved by a
// whole chunk, it only asks Qt for a paint, and only when its filled length
// changes, so the window paints every change together with the next frame.
class ChannelBar : public QWidget {
    Q_OBJECT
public:
    explicit ChannelBar(QWidget *parent);

    int value() const { return m_value; }
    void setValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int filledLength(int value) const;

    int m_value = 0;
};

} // namespace vantrel::monitor
