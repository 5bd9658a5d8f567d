/*
 * Paints the application's small pictures in code. A draw function receives a painter on a square
 * canvas already flooded with the mask colour, and whatever it leaves in that colour becomes
 * transparent. The table of keys and functions feeds the 16-pixel image list, while the product
 * icon goes through the same path at 32 pixels. Pixmaps need a running QGuiApplication, so neither
 * may be built before it exists.
 */
#include "ui/icons.h"

#include <QBitmap>
#include <QPainter>

#include <functional>

namespace qb::ui {
namespace {

using Draw = std::function<void(QPainter&)>;

QPixmap picture(int size, const Draw& draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(kMaskColour);
  {
    // The inner scope ends the painter before the mask is set, because Qt does not allow setMask()
    // on a pixmap that is still being painted.
    QPainter painter(&pixmap);
    draw(painter);
  }
  // Only exact matches turn transparent: antialiased edges blended with the grey stay opaque, and
  // a part drawn in exactly (192, 192, 192) would vanish.
  pixmap.setMask(pixmap.createMaskFromColor(kMaskColour, Qt::MaskInColor));
  return pixmap;
}

void drawTable(QPainter& p) {
  p.fillRect(1, 2, 14, 12, Qt::white);
  p.fillRect(1, 2, 14, 3, QColor(0, 0, 128));
  p.setPen(QColor(64, 64, 64));
  // A one-pixel outline covers one pixel more than its given size, so 13 by 11 ends at x 14 and y
  // 13, the last pixels of the 14 by 12 fill.
  p.drawRect(1, 2, 13, 11);
  for (int y : {8, 11}) p.drawLine(1, y, 14, y);
  p.drawLine(6, 5, 6, 13);
}

void drawView(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 128), 1.2));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(1.5, 4.5, 13, 7));
  p.setBrush(QColor(0, 0, 128));
  p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
}

void drawDelete(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(192, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void drawInsert(QPainter& p) {
  p.fillRect(6, 2, 4, 12, QColor(0, 128, 0));
  p.fillRect(2, 6, 12, 4, QColor(0, 128, 0));
}

void drawUpdate(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(128, 64, 0), 3, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(4, 12), QPointF(12.5, 3.5));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPolygon(QPolygonF({QPointF(2, 14), QPointF(2.8, 10.8), QPointF(5.2, 13.2)}));
}

struct Entry {
  const char* key;
  void (*draw)(QPainter&);
};

constexpr Entry kImages[] = {
    {"TABLE", drawTable}, {"VIEW", drawView}, {"DELETE", drawDelete}, {"INSERT", drawInsert}, {"UPDATE", drawUpdate},
};

// Two cylinders joined by an arrow: one database flowing into the other.
void drawProduct(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const auto cylinder = [&p](QRectF body, QColor colour) {
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawRect(body.adjusted(0, 2, 0, -2));
    p.drawEllipse(QRectF(body.left(), body.bottom() - 4, body.width(), 4));
    p.setPen(Qt::NoPen);
    // Repaints the side without an outline to hide the upper arc of the base; the half-pixel inset
    // keeps the outer half of both side lines.
    p.drawRect(body.adjusted(0.5, 2, -0.5, -2));
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour.lighter(130));
    p.drawEllipse(QRectF(body.left(), body.top(), body.width(), 4));
  };
  cylinder(QRectF(1.5, 3.5, 11, 18), QColor(51, 103, 145));
  cylinder(QRectF(19.5, 10.5, 11, 18), QColor(0, 117, 143));
  p.setPen(QPen(QColor(230, 126, 34), 2.5));
  p.drawLine(QPointF(12, 16), QPointF(18, 16));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 126, 34));
  p.drawPolygon(QPolygonF({QPointF(20, 16), QPointF(15, 12), QPointF(15, 20)}));
}

}  // namespace

ImageList makeImageList() {
  ImageList list;
  for (const Entry& entry : kImages) {
    // Key and picture are appended together, since icon() uses a key's index to find its picture.
    list.keys << QString::fromLatin1(entry.key);
    list.pictures << picture(16, entry.draw);
  }
  return list;
}

QIcon productIcon() { return QIcon(picture(32, drawProduct)); }

}  // namespace qb::ui
