/*
 * Three-way comparison of sort keys that ranks different kinds by their place in the variant: no
 * value first, then integers, then text.
 */
#include "appkit/ArrayController.h"

namespace appkit {

int compareSortKeys(const SortKey& a, const SortKey& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    if (const auto* ia = std::get_if<std::int64_t>(&a)) {
        const auto ib = std::get<std::int64_t>(b);
        return *ia < ib ? -1 : (*ia > ib ? 1 : 0);
    }
    if (const auto* ta = std::get_if<QString>(&a)) return QString::compare(*ta, std::get<QString>(b), Qt::CaseSensitive);
    return 0;
}

}  // namespace appkit
