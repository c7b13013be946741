/*
 * Looks up texts in the main bundle's tables and fills their placeholders in a single pass, so a
 * percent sign inside an argument is not expanded again.
 */
#include "appkit/Strings.h"

#include "foundation/Bundle.h"

namespace appkit {

QString Strings::localized(const QString& key, const QString& table) {
    return QString::fromStdString(
        foundation::Bundle::main().localizedString(key.toStdString(), table.toStdString()));
}

// With the arguments "a" and "b", "%2$@ of %1$ld%%" gives "b of a%": the numbers 2 and 1 become
// indexes 1 and 0, the "l" is skipped, and "%%" yields one sign.
QString Strings::format(const QString& format, const QStringList& arguments) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        qsizetype position = -1;
        qsizetype k = j;
        while (k < format.size() && format[k].isDigit()) {
            ++k;
        }
        if (k > j && k < format.size() && format[k] == '$') {
            position = format.mid(j, k - j).toLongLong() - 1;
            j = k + 1;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q')) {
            ++j;
        }
        if (j < format.size() && QStringLiteral("@diuf").contains(format[j])) {
            // Numbered placeholders leave next alone, so plain ones count on their own from the
            // first argument.
            const qsizetype index = position >= 0 ? position : next++;
            if (index >= 0 && index < arguments.size()) {
                out += arguments[index];
            }
            i = j;
            continue;
        }
        // Not a known placeholder: only the percent sign is copied here and the loop copies what
        // follows, so "100% done" stays as it is.
        out += c;
    }
    return out;
}

}  // namespace appkit
