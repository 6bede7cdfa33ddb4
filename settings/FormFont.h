#pragma once
// The font both forms, the panel and the settings dialog, are drawn with: the design's Japanese
// Gothic where it is installed, else the free Gothic that stands in for it.

#include <QFont>
#include <QString>

inline QFont FormFont() {
    QFont face;
    face.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    face.setPixelSize(12);
    return face;
}
