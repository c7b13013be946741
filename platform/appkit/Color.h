#pragma once

#include <QColor>
#include <QString>

#include <filesystem>
#include <optional>

namespace appkit {

// Named colours from the bundle's colors.json: name → "#rrggbb", "#rrggbbaa" or
// [r, g, b, a] with components between 0 and 1. An unknown name gives nothing.
class Color final {
public:
    static std::optional<QColor> named(const QString& name);
    static void setCatalogFile(const std::filesystem::path& file);
    static QColor rgb(double r, double g, double b, double a = 1.0) {
        return QColor::fromRgbF(r, g, b, a);
    }
};

}  // namespace appkit
