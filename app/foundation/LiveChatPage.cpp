/*
 * Builds the live-chat page's address from a host and an account, inserting both unescaped.
 */
#include "LiveChatPage.h"

#include "BundleConfiguration.h"

namespace korvex {

std::string liveChatPageText(std::string_view serviceHost, std::string_view account) {
    return "https://" + std::string(serviceHost) + "/" + std::string(account) + "/";
}

// A missing bundle entry counts as empty text, so no failure is reported.
std::string liveChatPageText() {
    return liveChatPageText(BundleConfiguration::infoString("Live Chat Service Host").value_or(""),
                            BundleConfiguration::infoString("Live Chat Account").value_or(""));
}

}  // namespace korvex
