#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/NetworkingProtocol.h"
#include "foundation/SystemKit.h"
#include "foundation/User.h"

namespace korvex {

// A support ticket: builds the request from the message and the stored account, sends it
// and keeps the number the backend gives back. The ticket forms each own one.
class SupportTicketModel {
public:
    static constexpr const char* subject = "Support ticket from KorvexVPN Mac.";
    static constexpr const char* deviceType = "mac";
    static constexpr const char* defaultOsRelease = "/etc/os-release";

    SupportTicketModel();

    std::string buttonTitle = "Member area";
    std::string message;
    User user;
    int limit = 1500;
    std::shared_ptr<NetworkingProtocol> networkingManager;
    // Where the system's version is read.
    std::filesystem::path osRelease = defaultOsRelease;

    // Calls the completion once, on the main queue: true when the backend took the ticket.
    void submit(std::function<void(bool)> completion);
    QUrl memberAreaURL() const;

    nlohmann::json parameters() const;
    // VERSION_ID as major.minor.patch ("12" is "12.0.0"); "0.0.0" when unreadable.
    static std::string osVersion(const std::filesystem::path& osRelease);
    // The machine's model name from the model table, when the table knows it.
    static std::optional<std::string> deviceModel(const SystemKit& systemKit);
    // The text cut to its first `limit` characters as a reader counts them (a flag is
    // one), or nothing when it fits.
    static std::optional<QString> cutToLimit(const QString& text, int limit);
    static int characterCount(const QString& text);
};

}  // namespace korvex
