#pragma once

#include "account/SetupDevicesModel.h"
#include "api/WebLink.h"
#include "shell/BaseViewController.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

class QVBoxLayout;

namespace korvex {

// Opens a fixed web address with the app's query items in the default browser.
void openURLString(std::string_view text);

// The set-up-other-devices page: install guides for the service's other clients, and a
// list of the backend's devices that nothing fills yet.
class SetupDevicesController final : public BaseViewController {
    Q_OBJECT
public:
    using Device = SetupDevicesModel::Devices::Device;

    explicit SetupDevicesController(QObject* parent = nullptr);

    const SetupDevicesModel& model() const { return model_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::vector<Device>>& content() const { return content_; }

    void windowsBtnClicked() { openURLString(urlText(WebLink::windowsInstallGuide)); }
    void iosBtnClicked() { openURLString(urlText(WebLink::iosInstallGuide)); }
    void androidBtnClicked() { openURLString(urlText(WebLink::androidInstallGuide)); }
    void androidTVBtnClicked() { openURLString(urlText(WebLink::tvInstallGuide)); }
    void firestickTVBtnClicked() { openURLString(urlText(WebLink::tvInstallGuide)); }

protected:
    void loadView() override;
    void viewDidAppear() override;

private:
    SetupDevicesModel model_;
    bool loading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<std::vector<Device>> content_;
};

}  // namespace korvex
