#include "api/NetworkingEnvironment.h"

#include "foundation/Bundle.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/UserDefaults.h"
#include "iokit/PlatformExpertDevice.h"

namespace korvex {

namespace {

std::string storedOrPreferredLanguage() {
    if (auto stored = foundation::UserDefaults::standard().string("AppPreference.preferredLanguageCode")) return *stored;
    const auto preferred = foundation::Bundle::main().preferredLocalizations();
    return preferred.empty() ? std::string("en") : preferred.front();
}

}  // namespace

NetworkingEnvironment NetworkingEnvironment::standard() {
    NetworkingEnvironment environment;
    environment.platformUUID = [] { return iokit::PlatformExpertDevice().platformUUID().value_or(""); };
    environment.deviceModel = [] { return iokit::PlatformExpertDevice().model().value_or(""); };
    environment.shortVersion = [] { return BundleConfiguration::shortVersion().value_or(""); };
    environment.releaseCode = [] { return BundleConfiguration::releaseCode(); };
    environment.preferredLanguageCode = [] { return storedOrPreferredLanguage(); };
    return environment;
}

}  // namespace korvex
