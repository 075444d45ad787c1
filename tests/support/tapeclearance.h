// Checks, from the pixels of painted frames, that the attitude indicator's heading tape leaves
// the roll pointer and the roll scale clear, that the heading box holds "360" with black either
// side, and that no tape label touches the box.
#pragma once

#include "attitudegraphics.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tapeclearance {

inline QImage PaintFrame(int width, int height, float heading) {
    AttitudeSnapshot s;
    s.attitudeValid = true;
    s.filterStatus = 2;
    s.heading = heading;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintAttitudeFrame(painter, width, height, s);
    return image;
}

inline bool IsBlack(QRgb c) {
    return qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) < 8;
}
inline bool IsSymbolYellow(QRgb c) {
    return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 70 && qBlue(c) < 140;
}
inline bool IsWhite(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}

// The heading box: the black pixels in the upper half near the centre column, with its
// 2-unit white border around them.
inline QRect HeadingBox(const QImage& f) {
    QRect box;
    const int cx = f.width() / 2;
    for (int y = 0; y < f.height() / 2; ++y)
        for (int x = cx - f.width() / 4; x < cx + f.width() / 4; ++x)
            if (IsBlack(f.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box.isNull() ? box : box.adjusted(-2, -2, 2, 2);
}

// The roll pointer: the yellow above the wings, near the centre column (the turn-rate marks
// are 300 units out, the wings at the centre row).
inline QRect RollPointer(const QImage& f) {
    QRect pointer;
    const int cx = f.width() / 2;
    const int reach = std::max(3, f.width() / 12);
    for (int y = 0; y < f.height() / 2 - f.height() / 10; ++y)
        for (int x = cx - reach; x <= cx + reach; ++x)
            if (IsSymbolYellow(f.pixel(x, y)))
                pointer |= QRect(x, y, 1, 1);
    return pointer;
}

// Every fault found in frames of width x height at headings h and h + 10, which put the same
// ticks at the same places and change every label, so that their difference is the labels
// (and the box's own digits, inside the box).
inline QStringList Faults(int width, int height) {
    QStringList faults;
    const auto where = [&](float heading) {
        return QString("%1x%2 heading %3: ").arg(width).arg(height).arg(heading);
    };
    QVector<float> headings;
    for (float h = 0; h <= 10.01f; h += 0.5f)
        headings << h;
    for (float h = 114; h <= 124.01f; h += 0.5f)
        headings << h;
    headings << 359.6f;
    for (float heading : headings) {
        const QImage a = PaintFrame(width, height, heading);
        const QImage b = PaintFrame(width, height, heading + 10);
        const QRect box = HeadingBox(a);
        const QRect pointer = RollPointer(a);
        if (box.isNull() || pointer.isNull()) {
            faults << where(heading) + (box.isNull() ? "no heading box" : "no roll pointer");
            continue;
        }
        // The pointer stands whole below the box, and nothing of the roll scale (its index
        // above the pointer, white) reaches the box; the turn-rate bar hangs grey below it.
        if (pointer.top() <= box.bottom() + 2)
            faults << where(heading) + QString("roll pointer at row %1, box down to row %2")
                                           .arg(pointer.top())
                                           .arg(box.bottom());
        for (int x = box.left() + 3; x <= box.right() - 3; ++x)
            for (int y = box.bottom() + 1; y <= box.bottom() + 2 && y < height; ++y)
                if (IsWhite(a.pixel(x, y)) || IsSymbolYellow(a.pixel(x, y))) {
                    faults << where(heading) +
                                  QString("something touches the box at (%1, %2)").arg(x).arg(y);
                    x = box.right();
                    break;
                }
        const QRect keepOff = box.adjusted(-2, 0, 2, 2);
        const QRect pointerZone = pointer.adjusted(-2, -2, 2, 2);
        int touching = 0, overPointer = 0;
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width; ++x) {
                if (a.pixel(x, y) == b.pixel(x, y) || box.contains(x, y))
                    continue;
                touching += keepOff.contains(x, y);
                overPointer += pointerZone.contains(x, y);
            }
        if (touching)
            faults << where(heading) + QString("%1 label pixels touch the box").arg(touching);
        if (overPointer)
            faults << where(heading) +
                          QString("%1 label pixels on the roll pointer").arg(overPointer);
        // The box's own digits keep black either side.
        QRect digits;
        for (int y = box.top() + 3; y <= box.bottom() - 3; ++y)
            for (int x = box.left() + 3; x <= box.right() - 3; ++x)
                if (qGreen(a.pixel(x, y)) > 100) // small digits are grey at their edges
                    digits |= QRect(x, y, 1, 1);
        const int room = std::min(digits.left() - box.left(), box.right() - digits.right()) - 2;
        if (digits.isNull() || room < (box.width() > 30 ? 2 : 1))
            faults << where(heading) + QString("the box's digits have %1 pixels either side")
                                           .arg(digits.isNull() ? 0 : room);
    }
    return faults;
}

} // namespace tapeclearance
