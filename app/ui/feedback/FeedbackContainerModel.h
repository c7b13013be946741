#pragma once

// The dashboard's feedback button: whether it shows, whether its prompt is
// open, and the pause after an answer during which clicks do nothing.

#include <chrono>
#include <functional>
#include <memory>

#include "engine/KelvoConnectionState.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"

namespace korvex {

class FeedbackContainerModel final {
public:
    static constexpr std::chrono::duration<double> lockOut{3.2};

    FeedbackContainerModel(AppPreferences appPreference, PreservedPreferences preservedPreference);
    ~FeedbackContainerModel();
    FeedbackContainerModel(const FeedbackContainerModel&) = delete;
    FeedbackContainerModel& operator=(const FeedbackContainerModel&) = delete;

    // Due when the current connection's id differs from the last answered one.
    bool shouldShowFeedback() const;
    static bool isFeedbackDue(const std::optional<std::string>& lastAnswered,
                              const std::optional<std::string>& ongoing);

    bool hidden() const;
    bool shouldInteract() const;
    bool promptOpen() const;
    // Called after each change of the three above; the view follows them.
    void setOnChange(std::function<void()> onChange);

    void buttonClicked();
    void connectionStateChanged(KelvoConnectionState state);
    // The SDK's raw status once it is up; 3 is connected.
    void sdkInitialized(std::int64_t status);
    // An answer was given: clicks pause, then the prompt closes and the button hides.
    void feedbackGiven();
    void connectionDetailOpened(bool open);
    // The prompt went away by itself (for example its window closed).
    void promptDismissed();

private:
    struct State;
    void toggle();
    void close();

    AppPreferences appPreference_;
    PreservedPreferences preservedPreference_;
    std::shared_ptr<State> state_;
};

}  // namespace korvex
