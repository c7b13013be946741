#pragma once

#include "preferences/UpdateView.h"
#include "shell/BaseViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace korvex {

class NetworkingProtocol;

// The app's version, its web site and a check for a newer version by hand; the check is
// refused while a connection is up or being made.
class AboutViewController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutViewController)
public:
    static constexpr const char* sceneIdentifier = "AboutVCStoryboardID";

    explicit AboutViewController(QObject* parent = nullptr);
    ~AboutViewController() override;

    QLabel* detailText() const { return detailText_; }
    QLabel* versionLabel() const { return versionLabel_; }
    UpdateView* updateView() const { return updateView_; }
    QPushButton* checkButton() const { return checkButton_; }
    QPushButton* readMoreButton() const { return readMoreButton_; }

    void bacAction();
    void readmoreBtnClicked();
    virtual void checkForUpdate();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QLabel> detailText_;
    QPointer<QLabel> versionLabel_;
    QPointer<UpdateView> updateView_;
    QPointer<QPushButton> checkButton_;
    QPointer<QPushButton> readMoreButton_;
};

}  // namespace korvex
