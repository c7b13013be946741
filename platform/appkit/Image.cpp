/*
 * Turns a name into a pixmap from the images folder, trying SVG before PNG, and keeps each success
 * in a cache shared by the process. A failed load is not cached, so a file added later is found on
 * the next request.
 */
#include "appkit/Image.h"

#include "foundation/Bundle.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace appkit {

namespace {

struct Cache {
    std::filesystem::path directory;
    QHash<QString, QPixmap> images;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

std::filesystem::path imagesFolder() {
    auto& c = cache();
    return c.directory.empty() ? foundation::Bundle::main().resourceDirectory() / "images" : c.directory;
}

// The name becomes part of a file path, so separators and the dot names are refused.
bool safeName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && name != "." &&
           name != "..";
}

QPixmap load(const QString& name) {
    const auto folder = QString::fromStdString(imagesFolder().string());
    const QString svg = folder + "/" + name + ".svg";
    if (QFileInfo::exists(svg)) {
        QSvgRenderer renderer(svg);
        // An SVG that exists but cannot be read gives a null pixmap; the PNG is not tried.
        if (!renderer.isValid()) {
            return {};
        }
        const QSize size = renderer.defaultSize();
        // Drawn at twice the default size and then marked with ratio 2: a 24 by 24 drawing holds
        // 48 by 48 pixels but still takes up 24 by 24.
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    const QString png = folder + "/" + name + ".png";
    return QFileInfo::exists(png) ? QPixmap(png) : QPixmap();
}

}  // namespace

QPixmap Image::named(const QString& name) {
    if (!safeName(name)) {
        return {};
    }
    auto& c = cache();
    if (const auto it = c.images.constFind(name); it != c.images.constEnd()) {
        return *it;
    }
    QPixmap pixmap = load(name);
    if (!pixmap.isNull()) {
        c.images.insert(name, pixmap);
    }
    return pixmap;
}

void Image::setDirectory(const std::filesystem::path& directory) {
    cache().directory = directory;
    // Entries are keyed by name alone, so without this the old folder's images would still be
    // returned.
    clearCache();
}

void Image::clearCache() {
    cache().images.clear();
}

}  // namespace appkit
