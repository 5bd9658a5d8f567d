#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace qb::ui {

// Light grey marks the transparent parts of every picture of the image list.
inline const QColor kMaskColour(192, 192, 192);

// ImageList1: five 16 x 16 pictures under their keys; image 1 (index 0) is "TABLE".
struct ImageList {
  QStringList keys;
  QList<QPixmap> pictures;

  QIcon icon(const QString& key) const { return QIcon(pictures.value(keys.indexOf(key))); }
};

ImageList makeImageList();

// The window's own icon.
QIcon productIcon();

}  // namespace qb::ui
