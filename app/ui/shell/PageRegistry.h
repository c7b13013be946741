#pragma once

#include "shell/AppMainViewController.h"

#include <QString>

#include <functional>

namespace korvex {

// Where each page of the page container comes from. A screen registers its page under the
// page's identifier before the main window is built; the menu page is the shell's own, and any
// other page nobody registered is an empty placeholder with that identifier.
class PageRegistry final {
public:
    using Factory = std::function<appkit::ViewController*()>;
    using Tab = AppMainViewController::Tab;

    // The storyboard the pages live in, and each page's controller identifier there.
    static constexpr const char* storyboardName = "Main";
    static QString identifier(Tab tab);

    static void registerPage(Tab tab, Factory factory);
    static bool hasPage(Tab tab);
    // A new controller for the page; the caller owns it.
    static appkit::ViewController* makePage(Tab tab);
    // A new controller for any scene of the storyboard, a placeholder when none is registered.
    static appkit::ViewController* makeScene(const QString& identifier);
};

}  // namespace korvex
