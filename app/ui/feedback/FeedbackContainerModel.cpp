/*
 * Decides when the feedback button shows and when its prompt is open. Connection changes, SDK
 * status, clicks and answers come in through the public methods, change the shared State and then
 * call onChange synchronously, so a listener can read the new values back through the getters.
 * Whether feedback is due is read afresh from the preferences by comparing two connection ids, so
 * both must be up to date before a Connected event arrives.
 */
#include "FeedbackContainerModel.h"

#include "foundation/Timer.h"

namespace korvex {

// Held by shared_ptr so that the pause timer's callback can refer to it weakly and notice when the
// model is gone.
struct FeedbackContainerModel::State {
    bool hidden = true;
    bool shouldInteract = true;
    bool promptOpen = false;
    std::function<void()> onChange;
    std::shared_ptr<foundation::Timer> timer;
    // The connection the prompt last opened by itself for.
    std::optional<std::optional<std::string>> autoOpenedFor;

    void changed() const {
        if (onChange) onChange();
    }
};

FeedbackContainerModel::FeedbackContainerModel(AppPreferences appPreference, PreservedPreferences preservedPreference)
    : appPreference_(std::move(appPreference)),
      preservedPreference_(std::move(preservedPreference)),
      state_(std::make_shared<State>()) {}

FeedbackContainerModel::~FeedbackContainerModel() {
    if (state_->timer) state_->timer->invalidate();
}

bool FeedbackContainerModel::isFeedbackDue(const std::optional<std::string>& lastAnswered,
                                           const std::optional<std::string>& ongoing) {
    return lastAnswered != ongoing;
}

bool FeedbackContainerModel::shouldShowFeedback() const {
    return isFeedbackDue(appPreference_.lastFeedbackConnectionId(), appPreference_.onGoingConnectionId());
}

bool FeedbackContainerModel::hidden() const { return state_->hidden; }
bool FeedbackContainerModel::shouldInteract() const { return state_->shouldInteract; }
bool FeedbackContainerModel::promptOpen() const { return state_->promptOpen; }
void FeedbackContainerModel::setOnChange(std::function<void()> onChange) { state_->onChange = std::move(onChange); }

void FeedbackContainerModel::toggle() {
    state_->promptOpen = !state_->promptOpen;
    state_->changed();
}

void FeedbackContainerModel::close() {
    // An already closed prompt causes no notification, so callers may close without checking
    // first.
    if (!state_->promptOpen) return;
    state_->promptOpen = false;
    state_->changed();
}

void FeedbackContainerModel::buttonClicked() {
    if (state_->shouldInteract) toggle();
}

void FeedbackContainerModel::connectionStateChanged(KelvoConnectionState state) {
    switch (state) {
    case KelvoConnectionState::Disconnected:
        // With an open prompt the listener is called twice: first with the prompt closed and
        // hidden unchanged, then with the button hidden.
        close();
        state_->hidden = true;
        state_->changed();
        break;
    case KelvoConnectionState::Connected: {
        const bool due = shouldShowFeedback();
        state_->hidden = !due;
        // Opens by itself once per unanswered connection; a repeated Connected
        // neither closes an open prompt nor reopens one the user closed.
        auto ongoing = appPreference_.onGoingConnectionId();
        // With c-1 answered and c-2 ongoing, the first Connected opens the prompt and records c-2;
        // the next one finds c-2 recorded and leaves promptOpen as it is.
        if (due && !preservedPreference_.desiredOutcomeAchieved() && state_->autoOpenedFor != ongoing) {
            state_->autoOpenedFor = ongoing;
            state_->promptOpen = true;
        }
        state_->changed();
        break;
    }
    default:
        break;
    }
}

void FeedbackContainerModel::sdkInitialized(std::int64_t status) {
    if (status != 3) return;
    state_->hidden = !shouldShowFeedback();
    state_->changed();
}

void FeedbackContainerModel::feedbackGiven() {
    state_->shouldInteract = false;
    state_->changed();
    // A second answer restarts the pause instead of an earlier timer ending it early.
    if (state_->timer) state_->timer->invalidate();
    // State owns the timer, so a strong capture would keep State alive through its own timer until
    // that fired or was dropped.
    std::weak_ptr<State> weak = state_;
    state_->timer = foundation::Timer::scheduled(lockOut, false, [weak](foundation::Timer&) {
        auto state = weak.lock();
        if (!state) return;
        state->shouldInteract = true;
        state->promptOpen = false;
        state->hidden = true;
        state->timer.reset();
        state->changed();
    });
}

void FeedbackContainerModel::connectionDetailOpened(bool open) {
    if (open) close();
}

void FeedbackContainerModel::promptDismissed() { close(); }

}  // namespace korvex
