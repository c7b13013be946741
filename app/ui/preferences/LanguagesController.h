#pragma once

#include "appkit/ViewController.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <optional>
#include <vector>

namespace foundation {
class Bundle;
}

namespace korvex {

// The sheet listing the languages the bundle is localised into, the current one marked.
// Change stores the chosen code and ends the sheet with 1; Cancel ends it with 0.
class LanguagesController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguagesController)
public:
    struct Language {
        QString code;
        QString name;
        bool selected = false;
        friend bool operator==(const Language&, const Language&) = default;
    };

    explicit LanguagesController(QObject* parent = nullptr);
    ~LanguagesController() override;

    // The bundle's localisations in its order, with English and native names; one without an
    // English name is left out.
    static std::vector<Language> languages(const foundation::Bundle& bundle, const QString& currentCode);

    const std::optional<std::vector<Language>>& languageList() const { return languages_; }
    bool enableChangeButton() const { return enableChangeButton_; }
    void setSelectionIndex(std::optional<int> index);
    std::optional<int> selectionIndex() const { return selection_; }
    QListWidget* tableView() const { return tableView_; }
    QPushButton* changeButton() const { return changeButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void loadLanguages();
    void applyLanguageChange();
    void cancelLanguageChange();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void endSheet(int returnCode);

    std::optional<std::vector<Language>> languages_;
    bool enableChangeButton_ = false;
    std::optional<int> selection_;
    QPointer<QListWidget> tableView_;
    QPointer<QPushButton> changeButton_;
    QPointer<QPushButton> cancelButton_;
};

// A second language view holding only a table; the working list is LanguagesController.
class LanguagesViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguagesViewController)
public:
    static constexpr const char* sceneIdentifier = "LanguagesStoryboardID";
    explicit LanguagesViewController(QObject* parent = nullptr) : appkit::ViewController(parent) {}
    QListWidget* tableView() const { return tableView_; }

protected:
    void loadView() override;

private:
    QPointer<QListWidget> tableView_;
};

}  // namespace korvex
