#pragma once

#include "appkit/ViewController.h"

namespace korvex {

// A plain view controller that interface files name for their listing scenes.
class ListingViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingViewController)

public:
    using appkit::ViewController::ViewController;
};

}  // namespace korvex
