/*
 * Supplies the hooks that can be answered locally, as lambdas that look their value up at each
 * call. Hooks not set here stay empty, so callers have to test them first.
 */
#include "api/NetworkingEnvironment.h"

#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "iokit/PlatformExpertDevice.h"

namespace korvex {

NetworkingEnvironment NetworkingEnvironment::standard() {
    NetworkingEnvironment environment;
    // A missing value becomes an empty string.
    environment.platformUUID = [] { return iokit::PlatformExpertDevice().platformUUID().value_or(""); };
    environment.deviceModel = [] { return iokit::PlatformExpertDevice().model().value_or(""); };
    environment.shortVersion = [] { return BundleConfiguration::shortVersion().value_or(""); };
    environment.releaseCode = [] { return BundleConfiguration::releaseCode(); };
    environment.preferredLanguageCode = [] { return AppPreferences::makeStandard().preferredLanguageCode(); };
    return environment;
}

}  // namespace korvex
