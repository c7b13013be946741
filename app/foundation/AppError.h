#pragma once

// A user-facing error text: from the stored catalogue, looked up by domain and
// code, or one of the two records the app makes itself. Records are values: a
// lookup hands out a copy, so formatting a generic entry never touches the
// stored one, and the app's own records never enter the catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coredata/Context.h"
#include "coredata/FetchRequest.h"
#include "coredata/ManagedObject.h"
#include "foundation/Error.h"

namespace korvex {

class CoreDataService;

struct AppError {
    enum class AppErrorAction { Expired, Support, ShowProtocolScreen, ShowLocationScreen, Logout, ShowAdvanceScreen };
    static std::string_view rawValue(AppErrorAction action);
    // Exact; any other text gives no action.
    static std::optional<AppErrorAction> actionFromRaw(std::string_view text);

    static constexpr std::int64_t GenericCode = -99999;
    static constexpr std::string_view EntityName = "AppError";

    std::optional<std::string> id;
    std::optional<std::string> domain;
    std::int64_t code = 0;
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<std::string> url;
    std::optional<std::string> action;
    std::optional<std::string> primaryCta;
    std::optional<std::string> secondaryCta;

    friend bool operator==(const AppError&, const AppError&) = default;

    static coredata::FetchRequest fetchRequest();
    static AppError fromObject(const coredata::ManagedObject& object);
    void write(coredata::ManagedObject& object) const;

    // The record for an error of the app's own domain "kelvo": the exact entry,
    // else the domain's generic entry with the code put in its message, else
    // the fallback. Safe from any thread; it never waits for the main queue.
    static AppError lookup(std::optional<std::int64_t> code);
    static AppError lookup(CoreDataService& service, std::optional<std::int64_t> code);

    static AppError makeFallback(std::int64_t code);
    static AppError makeFallback(CoreDataService& service, std::int64_t code);
    static AppError wireGuardKillSwitchError();
    static AppError wireGuardKillSwitchError(CoreDataService& service);

    // The generic entry's message with its one integer placeholder (%d, %i,
    // %ld, %lld ...) replaced by the code and "%%" by "%"; any other "%" stays
    // as written, since the text comes from outside and is no format.
    static std::string substituteCode(std::string_view message, std::int64_t code);

    // Adds catalogue entries from a JSON array of records with the attribute
    // names as keys; the caller saves the context.
    static foundation::Expected<std::size_t> importCatalogue(coredata::Context& context, std::string_view json);
};

}  // namespace korvex
