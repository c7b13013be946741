#pragma once

// The web-link catalogue's live-chat page: the chat service's page of the
// app's chat account. Both come from the Info.plist.

#include <string>
#include <string_view>

namespace korvex {

std::string liveChatPageText(std::string_view serviceHost, std::string_view account);
// From "Live Chat Service Host" and "Live Chat Account" of the main bundle.
std::string liveChatPageText();

}  // namespace korvex
