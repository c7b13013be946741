/*
 * Copies notifications between managed objects and plain structs. One table of attribute names and
 * member pointers drives the text fields in both directions, so reading and writing them cannot
 * drift apart. The versions, date and flags are listed by hand in fromObject and write and must be
 * kept in step there.
 */
#include "AppNotification.h"

namespace korvex {

namespace {

using Texts = std::initializer_list<std::pair<const char*, std::optional<std::string> AppNotification::*>>;

// A new text attribute needs just one row here. The static list keeps its backing array alive for
// the rest of the run, which lets callers use the returned reference.
const Texts& textFields() {
    static const Texts fields{
        {"id", &AppNotification::id},
        {"title", &AppNotification::title},
        {"message", &AppNotification::message},
        {"category", &AppNotification::category},
        {"type", &AppNotification::type},
        {"ctaPrimaryAction", &AppNotification::ctaPrimaryAction},
        {"ctaPrimaryTitle", &AppNotification::ctaPrimaryTitle},
        {"ctaPrimaryValue", &AppNotification::ctaPrimaryValue},
        {"ctaSecondaryTitle", &AppNotification::ctaSecondaryTitle},
        {"ctaSecondaryAction", &AppNotification::ctaSecondaryAction},
        {"ctaSecondaryValue", &AppNotification::ctaSecondaryValue},
        {"icon", &AppNotification::icon},
        {"username", &AppNotification::username},
    };
    return fields;
}

}  // namespace

coredata::FetchRequest AppNotification::fetchRequest() { return {std::string(EntityName), std::nullopt, {}}; }

AppNotification AppNotification::fromObject(const coredata::ManagedObject& o) {
    AppNotification n;
    for (auto [key, field] : textFields()) {
        // An attribute without a text value leaves the field unset.
        auto v = o.value(key);
        if (v.toText()) n.*field = *v.toText();
    }
    n.appVersionFrom = o.value("appVersionFrom").toReal();
    n.appVersionTo = o.value("appVersionTo").toReal();
    n.createdAt = o.value("createdAt").toDate();
    // Flags have no unset state: an absent value reads as false, and write then stores false.
    n.closed = o.value("closed").toBool().value_or(false);
    n.seen = o.value("seen").toBool().value_or(false);
    n.clicked = o.value("clicked").toBool().value_or(false);
    return n;
}

void AppNotification::write(coredata::ManagedObject& o) const {
    for (auto [key, field] : textFields()) o.setValue(key, (this->*field) ? foundation::Value(*(this->*field)) : foundation::Value());
    o.setValue("appVersionFrom", appVersionFrom ? foundation::Value(*appVersionFrom) : foundation::Value());
    o.setValue("appVersionTo", appVersionTo ? foundation::Value(*appVersionTo) : foundation::Value());
    o.setValue("createdAt", createdAt ? foundation::Value(*createdAt) : foundation::Value());
    o.setValue("closed", closed);
    o.setValue("seen", seen);
    o.setValue("clicked", clicked);
}

}  // namespace korvex
