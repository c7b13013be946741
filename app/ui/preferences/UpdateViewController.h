#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>

namespace appkit {
class WebView;
}

namespace korvex {

// The page that offers a newer version: its release notes, then Install Now downloads the
// package with progress, opens it with the system's installer only once its signature
// checks out against the pinned release chain, and quits the app.
class UpdateViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateViewController)
    Q_PROPERTY(bool forceUpdate READ forceUpdate WRITE setForceUpdate)
    Q_PROPERTY(QString availableVersion READ availableVersion WRITE setAvailableVersion)
    Q_PROPERTY(QString releaseNote READ releaseNote WRITE setReleaseNote)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY stateChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY stateChanged)
    Q_PROPERTY(QString timeRemaining READ timeRemaining NOTIFY stateChanged)
public:
    static constexpr const char* sceneIdentifier = "UpdateViewController";
    static constexpr const char* calculating = "Calculating...";

    explicit UpdateViewController(QObject* parent = nullptr);
    ~UpdateViewController() override;

    // The estimate as the page shows it: "∞" when there is none yet, else minutes and seconds
    // spelled out; the previous text when the estimate is not a number.
    static QString remainingText(std::optional<double> seconds, const QString& previous);

    bool forceUpdate() const { return forceUpdate_; }
    void setForceUpdate(bool value);
    QString availableVersion() const { return availableVersion_; }
    void setAvailableVersion(const QString& value);
    QString releaseNote() const { return releaseNote_; }
    void setReleaseNote(const QString& value) { releaseNote_ = value; }
    double downloadProgress() const { return downloadProgress_; }
    bool downloading() const { return downloading_; }
    QString timeRemaining() const { return timeRemaining_; }
    const std::optional<std::string>& requestId() const { return requestId_; }

    QPushButton* installButton() const { return installButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* remindButton() const { return remindButton_; }
    QPushButton* quitButton() const { return quitButton_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* remainingLabel() const { return remainingLabel_; }

    void installNow();
    void cancelDownload();
    void remindMeLater();
    void quit();
    void reachabilityChanged(const foundation::Notification& notification);
    void loadReleaseNotes();
    // A progress report of the running download: the fraction and the seconds estimated left.
    void progressed(double fraction, std::optional<double> secondsRemaining);

signals:
    void stateChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void setDownloading(bool value);
    void downloaded(const std::string& identifier, const std::filesystem::path& file);
    void verifyAndOpen(const std::filesystem::path& file, long status, const std::string& signature);
    void failed(const QString& title, const QString& message);
    void refreshControls();
    void trackIgnored() const;

    std::optional<std::string> requestId_;
    QString releaseNote_;
    bool forceUpdate_ = false;
    double downloadProgress_ = 0.0;
    bool downloading_ = false;
    QString timeRemaining_ = calculating;
    QString availableVersion_ = "1.0.0";
    QPointer<appkit::WebView> webView_;
    QPointer<QLabel> titleLabel_;
    QPointer<QProgressBar> progressBar_;
    QPointer<QLabel> remainingLabel_;
    QPointer<QPushButton> installButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> remindButton_;
    QPointer<QPushButton> quitButton_;
    foundation::ObserverToken reachabilityObserver_;
};

}  // namespace korvex
