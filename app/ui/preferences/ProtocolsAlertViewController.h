#pragma once

#include "appkit/ViewController.h"
#include "engine/ProtocolAlertConfig.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSize>

#include <optional>

namespace korvex {

// The small self-sizing sheet about protocols and system extensions: a title, a message
// and up to two buttons, driven by a config that the opener sets before the view loads.
class ProtocolsAlertViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProtocolsAlertViewController)
public:
    static constexpr const char* storyboardName = "Protocols";
    static constexpr const char* sceneIdentifier = "ProtocolsAlertViewController";
    static constexpr double titleMargin = 70;
    static constexpr double noTitleMargin = 50;

    explicit ProtocolsAlertViewController(QObject* parent = nullptr);
    ~ProtocolsAlertViewController() override;

    static void registerScene();
    // The engine's presenter: the scene as a sheet on the first app window's content.
    static void present(ProtocolAlertConfig config);

    QLabel* alertTitle() const { return alertTitle_; }
    QLabel* alertMessage() const { return alertMessage_; }
    QPushButton* primaryButton() const { return primaryButton_; }
    QPushButton* secondaryButton() const { return secondaryButton_; }

    const std::optional<ProtocolAlertConfig>& config() const { return config_; }
    // Read once, when the view loads.
    void setConfig(std::optional<ProtocolAlertConfig> config) { config_ = std::move(config); }

    void applyConfig();
    double fittingHeight(double extra) const;
    QSize preferredContentSize() const { return preferredContentSize_; }

    void primaryActionTapped();
    void secondaryActionTapped();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void setPreferredContentSize(QSize size);

    QPointer<QLabel> alertTitle_;
    QPointer<QLabel> alertMessage_;
    QPointer<QPushButton> primaryButton_;
    QPointer<QPushButton> secondaryButton_;
    std::optional<ProtocolAlertConfig> config_;
    QSize preferredContentSize_;
};

}  // namespace korvex
