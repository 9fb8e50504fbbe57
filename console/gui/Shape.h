/* SPDX-License-Identifier: MIT */
// The connection lamp: a filled circle with a thin black outline, centred in
// its rectangle, whose fill colour the window reads back as its connection
// state (red: not connected).
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

public:
    explicit TShape(QWidget *parent = nullptr);

    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor brush_{Qt::white};
};
