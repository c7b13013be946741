/*
 * Gathers the message, account details and system facts into a JSON body, posts it to the ticket
 * route and records the ticket number from the reply. The message has to be set before submit,
 * which builds the body through parameters; that in turn reads the OS version and the device
 * model. The text helpers stand apart from sending and measure by grapheme, not by code unit.
 */
#include "support/SupportTicketModel.h"

#include <QTextBoundaryFinder>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "api/Networking.h"
#include "api/WebLink.h"
#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/LoginMethod.h"
#include "support/SupportAPIResponseModel.h"

namespace korvex {

namespace {

// Strips one matching pair of quotes, so "22.04" in quotes becomes bare 22.04. The size check
// keeps a lone quote character from counting as both ends.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

SupportTicketModel::SupportTicketModel() : user(User::makeStandard()), networkingManager(Networking::sharedPointer()) {}

std::string SupportTicketModel::osVersion(const std::filesystem::path& osRelease) {
    std::ifstream in(osRelease);
    std::string line;
    std::string version;
    while (std::getline(in, line)) {
        // 11 is the length of "VERSION_ID=". The loop runs on after a match, so the last such line
        // wins.
        if (line.rfind("VERSION_ID=", 0) == 0) version = unquoted(line.substr(11));
    }
    std::vector<long> parts;
    std::stringstream stream(version);
    std::string piece;
    while (parts.size() < 3 && std::getline(stream, piece, '.')) {
        // Stops at the first piece that is not a plain number and keeps those before it: "22.04"
        // gives 22 and 4, hence "22.4.0", and "12.rc1" gives "12.0.0".
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) break;
        parts.push_back(std::stol(piece));
    }
    while (parts.size() < 3) parts.push_back(0);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::optional<std::string> SupportTicketModel::deviceModel(const SystemKit& systemKit) {
    const auto identifier = systemKit.hardwareModelIdentifier();
    const auto& table = systemKit.deviceDict();
    // A missing identifier becomes end(), so it takes the same path as a model the table does not
    // list.
    const auto entry = identifier ? table.find(*identifier) : table.end();
    if (entry == table.end()) {
        std::printf("Unable to determine the device model.\n");
        return std::nullopt;
    }
    std::printf("Device Model: %s\nDevice Model Name: %s\nDevice Model Type: %s\n", identifier->c_str(),
                entry->second.name.c_str(), std::string(rawValue(entry->second.type)).c_str());
    return entry->second.name;
}

nlohmann::json SupportTicketModel::parameters() const {
    nlohmann::json parameters{
        {"message", message},
        {"client_id", std::to_string(user.clientId())},
        {"subject", subject},
        {"username", user.vpnUsername().value_or("")},
        {"email", user.email().value_or("")},
        {"os_version", osVersion(osRelease)},
        {"app_version", BundleConfiguration::versionWithBuild().value_or("")},
        {"locale", AppPreferences::makeStandard().preferredLanguageCode()},
        {"device_type", deviceType},
    };
    // An unknown model leaves the key out, whereas a missing username, email or app version is
    // sent as an empty string.
    if (auto model = deviceModel(SystemKit::shared())) parameters["device_model"] = *model;
    return parameters;
}

void SupportTicketModel::submit(std::function<void(bool)> completion) {
    const auto body = parameters();
    // The ticket holds the user's message and contact details: only its keys are logged.
    std::string keys;
    for (const auto& [key, value] : body.items()) keys += (keys.empty() ? "" : ", ") + key;
    std::printf("Support ticket parameters: %s\n", keys.c_str());
    std::fflush(stdout);
    // Here the completion runs before submit returns, so callers must have their state ready
    // beforehand.
    if (!networkingManager) {
        if (completion) completion(false);
        return;
    }
    // The reply handler works on its own copy of the user and does not capture this, so it does
    // not need the model to be alive when the reply comes.
    auto owner = user;
    networkingManager->post<SupportAPIResponseModel>(
        Endpoint::SubmitTicket, body, std::nullopt,
        [owner, completion = std::move(completion)](foundation::Expected<SupportAPIResponseModel> reply) mutable {
            if (!reply) {
                if (completion) completion(false);
                return;
            }
            // A reply without a number clears the last one, so no stale or blank number is shown.
            const auto& tid = reply->tid;
            owner.setSupportTicketNo(tid && !tid->empty() ? tid : std::nullopt);
            if (completion) completion(true);
        });
}

QUrl SupportTicketModel::memberAreaURL() const {
    const auto method = user.loginMethod();
    const std::optional<LoginMethod> loginMethod = method ? loginMethodFromRaw(*method) : std::nullopt;
    return QUrl(QString::fromStdString(user.memberAreaURL(appendingAppParameters(urlText(WebLink::tickets)),
                                                          user.vpnUsername(), user.uuid(), loginMethod, "",
                                                          std::nullopt)));
}

int SupportTicketModel::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Each boundary found closes one grapheme, so an emoji made of several code units adds one and
    // empty text gives 0.
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

std::optional<QString> SupportTicketModel::cutToLimit(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // end trails one boundary behind. With limit 3 and "abcde", the fourth boundary raises count
    // to 4 and left(3) gives "abc"; "abc" itself runs out of boundaries first and gives nothing.
    qsizetype end = 0;
    while (true) {
        const auto next = finder.toNextBoundary();
        if (next == -1) return std::nullopt;
        if (++count > limit) return text.left(end);
        end = next;
    }
}

}  // namespace korvex
