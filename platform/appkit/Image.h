#pragma once

#include <QPixmap>
#include <QString>

#include <filesystem>

namespace appkit {

// Named images from the bundle's images folder (<name>.svg or <name>.png). An unknown
// name gives a null pixmap.
class Image final {
public:
    static QPixmap named(const QString& name);
    // Looks in this folder instead of the main bundle's; empty goes back to the bundle.
    static void setDirectory(const std::filesystem::path& directory);
    static void clearCache();
};

}  // namespace appkit
