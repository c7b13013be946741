#include "shell/VersionCheck.h"

#include "api/HttpResponseModel.h"
#include "api/ReplyDecoding.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "shell/ShellLinks.h"

#include <array>
#include <cstdio>

namespace korvex {

CheckUpdateVersionModel CheckUpdateVersionModel::decode(const nlohmann::json& json) {
    return CheckUpdateVersionModel{decoding::required<std::string>(json, "device"),
                                   decoding::required<std::string>(json, "version"),
                                   decoding::optional<std::string>(json, "release_note_url")};
}

std::span<const std::string_view> CheckUpdateVersionModel::jsonKeys() {
    static constexpr std::array<std::string_view, 3> keys{"device", "version", "release_note_url"};
    return keys;
}

nlohmann::json CheckUpdateVersionModel::encode() const {
    nlohmann::json json{{"device", device}, {"version", version}};
    if (release_note_url) {
        json["release_note_url"] = *release_note_url;
    }
    return json;
}

void VersionCheck::handleVersionCheck(foundation::Expected<CheckUpdateVersionModel> result, bool silent,
                                      AppPreferences appPreferences, const Completion& completion) {
    if (!result) {
        std::printf("version check failed: %s\n", result.error().localizedDescription().c_str());
        if (completion) completion(std::move(result));
        return;
    }
    const CheckUpdateVersionModel& model = *result;
    std::printf("version check: %s\n", model.encode().dump().c_str());
    foundation::NotificationCenter::defaultCenter().post(std::string(VersionCheckApiResponded),
                                                         VersionCheckReply{silent, model});
    const auto installed = BundleConfiguration::shortVersion();
    UpdateAvailable record;
    record.availableVersion = model.version;
    record.forcedTillVersion = installed ? *installed : std::string();
    record.releaseNoteURL = model.release_note_url.value_or(ShellLinks::releaseNotes().toString().toStdString());
    appPreferences.setUpdateAvailable(record);
    if (completion) completion(std::move(result));
}

void VersionCheck::request(NetworkingProtocol& networking, bool silent, Completion completion) {
    // The version route answers {"body": model} without the gateway's envelope.
    networking.get<HttpResponseModel<CheckUpdateVersionModel>>(
        Endpoint::CheckUpdateMac, std::nullopt, std::nullopt,
        [silent, completion = std::move(completion)](
            foundation::Expected<HttpResponseModel<CheckUpdateVersionModel>> reply) {
            foundation::Expected<CheckUpdateVersionModel> result = foundation::fail(foundation::Error());
            if (reply) {
                result = std::move(reply->body);
            } else {
                result = foundation::fail(std::move(reply.error()));
            }
            handleVersionCheck(std::move(result), silent, AppPreferences::makeStandard(), completion);
        });
}

}  // namespace korvex
