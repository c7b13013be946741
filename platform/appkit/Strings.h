#pragma once

#include <QString>
#include <QStringList>

namespace appkit {

// The main bundle's string tables, with AppKit's format placeholders. A key the table
// lacks shows as the key itself.
class Strings final {
public:
    static QString localized(const QString& key, const QString& table = "Localizable");
    // Fills "%@" (and "%d", "%ld", "%i", "%1$@" ...) with the arguments, in order or by
    // position; "%%" is a percent sign. Missing arguments leave the placeholder empty.
    static QString format(const QString& format, const QStringList& arguments);
    static QString localizedFormat(const QString& key, const QStringList& arguments) {
        return format(localized(key), arguments);
    }
};

// A key of the main table, as the screens' own files write it.
inline QString localized(const char* key) { return Strings::localized(QString::fromUtf8(key)); }

}  // namespace appkit
