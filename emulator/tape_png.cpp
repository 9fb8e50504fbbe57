// SPDX-License-Identifier: MIT
#include "tape_png.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fpemu {
namespace {

constexpr int kMargin = 16;      // white paper around the text, in pixels
constexpr int kFontPixels = 16;

// Qt's fonts and text drawing need a QGuiApplication, so one is made unless the process already
// has its own. It keeps references to argc and argv, which are therefore static and live as long
// as it does.
void ensureApplication() {
    if (QGuiApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fpemu";
    static char *argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

// A size in pixels keeps the picture independent of screen resolution. Where the named family is
// missing, the style hint asks Qt for another monospace font.
QFont tapeFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    font.setPixelSize(kFontPixels);
    return font;
}

}  // namespace

TapePngWriter::TapePngWriter(std::string dir) : dir_(std::move(dir)) { ensureApplication(); }

TapePngWriter::~TapePngWriter() = default;

bool TapePngWriter::write(const PaperDocument &document, std::string *path, std::string *error) {
    const QFont font = tapeFont();
    const QFontMetrics metrics(font);
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    const int lineHeight = metrics.lineSpacing();
    // The width follows from the tape's columns, not from the longest line, and relies on a font
    // whose characters are all as wide as 0.
    const int width = 2 * kMargin + kTapeWidth * charWidth;
    // The text, then a torn edge where the cutter went through.
    const int tear = 8;
    const int height = 2 * kMargin + static_cast<int>(document.lines.size()) * lineHeight + tear;

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // drawText takes the baseline, not the top of the text, hence the ascent.
        int y = kMargin + metrics.ascent();
        for (const std::string &line : document.lines) {
            painter.drawText(kMargin, y, QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
            y += lineHeight;
        }
        // Zigzag of the cut along the bottom, on a light grey ground.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(170, 170, 170), 1));
        const int base = height - 1;
        // One tooth per 8 pixels: from (0, base) up to (4, base - 7) and down to (8, base), which
        // fills the rows that tear added to the height.
        for (int x = 0; x < width; x += tear) {
            painter.drawLine(x, base, x + tear / 2, base - tear + 1);
            painter.drawLine(x + tear / 2, base - tear + 1, x + tear, base);
        }
    }

    if (!QDir().mkpath(QString::fromStdString(dir_))) {
        *error = dir_ + ": cannot create the folder";
        return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%s.png", document.number, document.kind.c_str());
    const QString file = QDir(QString::fromStdString(dir_)).filePath(QString::fromLatin1(name));
    QSaveFile out(file);
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure in any of
    // these steps leaves an earlier picture of that name as it was.
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit()) {
        *error = file.toStdString() + ": " + out.errorString().toStdString();
        return false;
    }
    if (path) *path = file.toStdString();
    return true;
}

}  // namespace fpemu

// An exception must not cross the C boundary, so it becomes null. The name must stay equal to
// kTapePngFactory, by which the module is looked up.
extern "C" __attribute__((visibility("default"))) fpemu::TapePictures *fpemu_tape_png_writer(const char *dir) {
    try {
        return new fpemu::TapePngWriter(dir ? dir : "");
    } catch (...) {
        return nullptr;
    }
}
