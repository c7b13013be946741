/*
 * Turns error codes into user-facing records. A lookup queries the stored catalogue through the
 * service's context and copies the managed object it picks into a plain AppError; when nothing
 * matches, it builds a fallback instead. fromObject and write mirror each other over the same
 * attribute names, and importCatalogue uses write to fill new catalogue objects. The overloads
 * without a service go to the shared CoreDataService.
 */
#include "AppError.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "CoreDataService.h"

namespace korvex {

namespace {

// Indexed by the enum's numeric value, so the order must match AppErrorAction: ShowAdvanceScreen
// is 5 and gives "show-advance-screen". A new action needs its text at the same position.
constexpr std::array<std::string_view, 6> ActionNames{"expired",     "support",        "show-protocols-screen",
                                                      "show-locations-screen", "logout", "show-advance-screen"};

constexpr std::string_view OwnDomain = "kelvo";

std::optional<std::string> textOf(const coredata::ManagedObject& o, std::string_view key) {
    auto v = o.value(key);
    return v.toText() ? std::optional(*v.toText()) : std::nullopt;
}

// An unset field is written as a null value instead of being skipped, so old text does not linger
// in a reused object.
void putText(coredata::ManagedObject& o, std::string_view key, const std::optional<std::string>& v) {
    o.setValue(key, v ? foundation::Value(*v) : foundation::Value());
}

}  // namespace

std::string_view AppError::rawValue(AppErrorAction action) { return ActionNames[static_cast<std::size_t>(action)]; }

std::optional<AppError::AppErrorAction> AppError::actionFromRaw(std::string_view text) {
    for (std::size_t i = 0; i < ActionNames.size(); ++i)
        if (ActionNames[i] == text) return static_cast<AppErrorAction>(i);
    return std::nullopt;
}

coredata::FetchRequest AppError::fetchRequest() { return {std::string(EntityName), std::nullopt, {}}; }

AppError AppError::fromObject(const coredata::ManagedObject& o) {
    AppError e;
    e.id = textOf(o, "id");
    e.domain = textOf(o, "domain");
    // A code that gives no integer reads as 0, so the conversion does not fail on it.
    e.code = o.value("code").toInteger().value_or(0);
    e.title = textOf(o, "title");
    e.message = textOf(o, "message");
    e.url = textOf(o, "url");
    e.action = textOf(o, "action");
    e.primaryCta = textOf(o, "primaryCta");
    e.secondaryCta = textOf(o, "secondaryCta");
    return e;
}

void AppError::write(coredata::ManagedObject& o) const {
    putText(o, "id", id);
    putText(o, "domain", domain);
    o.setValue("code", static_cast<long long>(code));
    putText(o, "title", title);
    putText(o, "message", message);
    putText(o, "url", url);
    putText(o, "action", action);
    putText(o, "primaryCta", primaryCta);
    putText(o, "secondaryCta", secondaryCta);
}

// Scans once from left to right without handing the text to a formatter. For code 42, "Error %ld,
// 100%%" becomes "Error 42, 100%"; a second "%d" would stay as written.
std::string AppError::substituteCode(std::string_view message, std::int64_t code) {
    std::string out;
    bool substituted = false;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '%') {
            out += message[i];
            continue;
        }
        // Handled before the placeholder test, so "%%d" gives a literal "%d" and does not use up
        // the one substitution.
        if (i + 1 < message.size() && message[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < message.size() && message[j] == 'l') ++j;
        // At most two l's are accepted: for "%lld" j - i - 1 is 2, while "%llld" falls through and
        // keeps its percent sign.
        if (!substituted && j < message.size() && j - i - 1 <= 2 && (message[j] == 'd' || message[j] == 'i')) {
            out += std::to_string(code);
            substituted = true;
            i = j;
            continue;
        }
        out += '%';
    }
    return out;
}

AppError AppError::lookup(std::optional<std::int64_t> code) { return lookup(CoreDataService::shared(), code); }

AppError AppError::lookup(CoreDataService& service, std::optional<std::int64_t> code) {
    // No code at all gives the fallback with 99999 and no query; this is not GenericCode, which is
    // negative.
    if (!code) return makeFallback(service, 99999);
    auto request = fetchRequest();
    request.predicate = coredata::Predicate::andOf(
        {coredata::Predicate::orOf({coredata::Predicate::equal("code", static_cast<long long>(*code)),
                                    coredata::Predicate::equal("code", static_cast<long long>(GenericCode))}),
         coredata::Predicate::like("domain", std::string(OwnDomain))});
    // Ascending order puts the generic entry, -99999, before the codes above it, so back() below
    // picks the exact entry when both exist: for code 42 the rows are -99999, 42. With just the
    // generic row, back() is that one.
    request.sortDescriptors = {{"code", true}};
    auto found = service.managedObjectContext()->fetch(request);
    // A failed fetch is treated like an empty result, so the caller still gets a record to show.
    if (!found || found->empty()) return makeFallback(service, *code);
    auto record = fromObject(*found->back());
    // The returned copy keeps GenericCode in its code field; the requested code appears in the
    // message alone.
    if (record.code == GenericCode && record.message) record.message = substituteCode(*record.message, *code);
    return record;
}

AppError AppError::makeFallback(std::int64_t code) { return makeFallback(CoreDataService::shared(), code); }

AppError AppError::makeFallback(CoreDataService& service, std::int64_t code) {
    AppError e;
    e.code = code;
    e.title = "Cannot Connect";
    e.message = fmt::format(
        "Unable to connect to the desired server location. Please try again later. (Error Code {})", code);
    e.secondaryCta = "";
    e.domain = std::string(OwnDomain);
    e.url = service.configuration().supportSiteURL;
    return e;
}

AppError AppError::wireGuardKillSwitchError() { return wireGuardKillSwitchError(CoreDataService::shared()); }

AppError AppError::wireGuardKillSwitchError(CoreDataService& service) {
    const auto& localized = service.configuration().localizedString;
    AppError e;
    e.code = 997;
    e.title = localized("wireguard.error.iks.enabled.title");
    e.message = localized("wireguard.error.iks.enabled.message");
    e.primaryCta = localized("wireguard.error.iks.enabled.button");
    // Kept as text, like the catalogue's actions, so actionFromRaw can turn it back into the enum.
    e.action = std::string(rawValue(AppErrorAction::ShowAdvanceScreen));
    e.domain = std::string(OwnDomain);
    return e;
}

// Works in two passes: the whole text is checked and collected first, then inserted, so an invalid
// entry adds nothing to the context. The result is the number of records added.
foundation::Expected<std::size_t> AppError::importCatalogue(coredata::Context& context, std::string_view text) {
    auto invalid = [](std::string_view why) {
        return foundation::fail(foundation::Error("KorvexVPNErrorDomain", 1, fmt::format("Invalid error catalogue: {}", why)));
    };
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return invalid("not a JSON array");
    std::vector<AppError> records;
    for (const auto& entry : json) {
        if (!entry.is_object()) return invalid("an entry is not an object");
        auto code = entry.find("code");
        if (code == entry.end() || !code->is_number_integer()) return invalid("an entry has no integer code");
        AppError e;
        e.code = code->get<std::int64_t>();
        for (auto [key, field] : {std::pair{"id", &e.id}, {"domain", &e.domain}, {"title", &e.title},
                                  {"message", &e.message}, {"url", &e.url}, {"action", &e.action},
                                  {"primaryCta", &e.primaryCta}, {"secondaryCta", &e.secondaryCta}}) {
            auto it = entry.find(key);
            // A missing key and an explicit null both leave the field unset; a value of another
            // type rejects the whole catalogue.
            if (it == entry.end() || it->is_null()) continue;
            if (!it->is_string()) return invalid(fmt::format("{} is not a string", key));
            *field = it->get<std::string>();
        }
        records.push_back(std::move(e));
    }
    for (const auto& e : records) {
        auto object = context.insert(std::string(EntityName));
        if (!object) return foundation::fail(object.error());
        e.write(**object);
    }
    return records.size();
}

}  // namespace korvex
