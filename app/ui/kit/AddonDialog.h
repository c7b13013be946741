#pragma once

#include "appkit/ViewController.h"

#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace appkit {
class Window;
}

namespace korvex {

// The sheet that offers an add-on: its details page, a get button and a cancel button.
// It ends its sheet with 1 for get and -1001 for cancel.
class AddonDialog final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int getResponse = 1;
    static constexpr int cancelResponse = -1001;

    explicit AddonDialog(QObject* parent = nullptr);
    ~AddonDialog() override;

    std::optional<QUrl> addonURL;

    void getClicked();
    void cancelClicked();

    // Begins the dialog as a sheet on the window; without a window nothing is shown.
    static void present(appkit::Window* window, const QUrl& page,
                        std::function<void(int)> completion);

protected:
    void loadView() override;
    void viewWillAppear() override;

private:
    void end(int response);

    QLabel* page_ = nullptr;
};

}  // namespace korvex
