#pragma once

#include "appkit/ViewController.h"

namespace korvex {

// An empty page that holds a page's place until its screen registers the real one.
class PlaceholderPage final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPage)
public:
    explicit PlaceholderPage(const QString& identifier, QObject* parent = nullptr);

protected:
    void loadView() override;
};

}  // namespace korvex
