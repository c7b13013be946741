/*
 * Maps each source to a fixed text; the views point at string literals, so they stay valid for the
 * whole run.
 */
#include "kit/ExpiryPopupSource.h"

namespace korvex {

std::string_view viaText(ExpiryPopupSource source) {
    switch (source) {
    case ExpiryPopupSource::Connect: return "connect";
    case ExpiryPopupSource::Login: return "login";
    case ExpiryPopupSource::AppLaunch: return "app launch";
    case ExpiryPopupSource::Profile: return "profile";
    case ExpiryPopupSource::TroubleshootAppErrors: return "troubleshoot app errors";
    case ExpiryPopupSource::VerifySubscriptionStatus: return "verify subscription status";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn about an enumerator without a text.
    return {};
}

}  // namespace korvex
