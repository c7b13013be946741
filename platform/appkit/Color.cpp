/*
 * Looks colours up in a table that is read from JSON on first use and kept for the process.
 * Choosing another file only marks the table as stale; the next lookup clears and refills it.
 */
#include "appkit/Color.h"

#include "foundation/Bundle.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <fstream>

namespace appkit {

namespace {

struct Catalog {
    std::filesystem::path file;
    bool loaded = false;
    QHash<QString, QColor> colors;
};

Catalog& catalog() {
    static Catalog instance;
    return instance;
}

std::optional<QColor> parse(const nlohmann::json& value) {
    if (value.is_string()) {
        QString text = QString::fromStdString(value.get<std::string>());
        if (text.size() == 9 && text.startsWith('#')) {
            // #rrggbbaa; Qt reads eight digits as #aarrggbb.
            text = "#" + text.mid(7, 2) + text.mid(1, 6);
        }
        const QColor colour = QColor::fromString(text);
        return colour.isValid() ? std::optional(colour) : std::nullopt;
    }
    if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        // The fourth component starts at 1, so an array of three is opaque. Numbers outside the
        // range are clamped, so [1.5, 0, 0] reads as full red.
        double c[4] = {0, 0, 0, 1};
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_number()) {
                return std::nullopt;
            }
            c[i] = std::clamp(value[i].get<double>(), 0.0, 1.0);
        }
        return QColor::fromRgbF(c[0], c[1], c[2], c[3]);
    }
    return std::nullopt;
}

void load(Catalog& c) {
    // Set before reading, so a missing or malformed file counts as loaded and is not opened again
    // at each lookup.
    c.loaded = true;
    c.colors.clear();
    const auto file =
        c.file.empty() ? foundation::Bundle::main().resourceDirectory() / "colors.json" : c.file;
    std::ifstream in(file);
    if (!in) {
        return;
    }
    // With exceptions off, a syntax error gives a discarded value, which fails the object test
    // below.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        return;
    }
    for (const auto& [name, value] : json.items()) {
        // An entry that does not parse is left out and the others still load.
        if (auto colour = parse(value)) {
            c.colors.insert(QString::fromStdString(name), *colour);
        }
    }
}

}  // namespace

std::optional<QColor> Color::named(const QString& name) {
    auto& c = catalog();
    if (!c.loaded) {
        load(c);
    }
    const auto it = c.colors.constFind(name);
    return it == c.colors.constEnd() ? std::nullopt : std::optional(*it);
}

void Color::setCatalogFile(const std::filesystem::path& file) {
    auto& c = catalog();
    c.file = file;
    c.loaded = false;
}

}  // namespace appkit
