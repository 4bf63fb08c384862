#include "design/Symbols.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>

// Resources of a static library are registered by hand, once.
static void registerDesignResources() {
    Q_INIT_RESOURCE(design);
}

namespace kelvor::app {
namespace {

QString resourcePath(const QString& name) {
    static const bool registered = [] {
        registerDesignResources();
        return true;
    }();
    Q_UNUSED(registered);
    return QStringLiteral(":/kelvor/icons/") + name + QStringLiteral(".svg");
}

// Renders the SVG at `pixelSize` and replaces its colour by `color`, keeping
// the drawing's own coverage as alpha.
QImage tinted(const QString& path, QSize pixelSize, const QColor& color) {
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace

bool hasKelvorSymbol(const QString& name) {
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

void paintKelvorSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    if (!hasKelvorSymbol(name) || rect.isEmpty()) {
        return;
    }
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(rect.width() * ratio)),
                       static_cast<int>(std::ceil(rect.height() * ratio)));
    QImage image = tinted(resourcePath(name), pixels, color);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(rect, image);
}

QIcon kelvorMarkIcon() {
    resourcePath(QString());
    return QIcon(QStringLiteral(":/kelvor/icons/KelvorMark.svg"));
}

QIcon kelvorMarkMonochromeIcon(const QColor& color) {
    QIcon icon;
    const QString path = resourcePath(QStringLiteral("KelvorMark-mono"));
    for (const int side : {16, 18, 22, 24, 32, 36, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(tinted(path, QSize(side, side), color)));
    }
    return icon;
}

} // namespace kelvor::app
