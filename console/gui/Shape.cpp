// SPDX-License-Identifier: MIT
#include "Shape.h"

#include <QPainter>

TShape::TShape(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::setBrushColor(const QColor &color) {
    if (brush_ == color) return;
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    // The largest circle that fits, centred; the half-pixel inset keeps the
    // outline inside the widget.
    const qreal d = qMin(width(), height()) - 1.0;
    const QRectF circle((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    painter.drawEllipse(circle);
}
