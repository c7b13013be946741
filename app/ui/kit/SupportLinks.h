#pragma once

// The support pages every screen opens the same way, each with the app's query
// items: the live chat and the member area's login page.

#include <QUrl>

namespace korvex {

struct SupportLinks {
    // The Info.plist "Live Chat URL".
    static QUrl liveChat();
    // The web-link catalogue's member-area login page.
    static QUrl memberAreaLogin();
};

}  // namespace korvex
