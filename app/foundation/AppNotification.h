/*
 * Declares the plain value form of a stored notification, which fromObject copies out of a managed
 * object and write copies back. Changes to the struct do not touch the managed object until write
 * is called.
 */
#pragma once

// An in-app notification of the notifications page, as stored.

#include <optional>
#include <string>

#include "coredata/FetchRequest.h"
#include "coredata/ManagedObject.h"
#include "foundation/Value.h"

namespace korvex {

struct AppNotification {
    static constexpr std::string_view EntityName = "AppNotification";

    // The optional members tell an absent attribute from a present one; write turns an unset one
    // into a null value.
    std::optional<double> appVersionFrom;
    std::optional<double> appVersionTo;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<std::string> category;
    std::optional<std::string> type;
    std::optional<foundation::Date> createdAt;
    std::optional<std::string> ctaPrimaryAction;
    std::optional<std::string> ctaPrimaryTitle;
    std::optional<std::string> ctaPrimaryValue;
    std::optional<std::string> ctaSecondaryTitle;
    std::optional<std::string> ctaSecondaryAction;
    std::optional<std::string> ctaSecondaryValue;
    std::optional<std::string> icon;
    bool closed = false;
    bool seen = false;
    bool clicked = false;
    std::optional<std::string> username;

    // Compares the flags too, so marking one of two equal copies as seen makes them unequal.
    friend bool operator==(const AppNotification&, const AppNotification&) = default;

    static coredata::FetchRequest fetchRequest();
    static AppNotification fromObject(const coredata::ManagedObject& object);
    void write(coredata::ManagedObject& object) const;
};

}  // namespace korvex
