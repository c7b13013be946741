/*
 * Registers two controller factories and the segue that joins them under the identifiers the
 * controllers declare. It has to run before the storyboard is asked for either screen or for the
 * segue.
 */
#include "feedback/FeedbackScreens.h"

#include "appkit/Storyboard.h"
#include "feedback/DashboardFeedbackController.h"
#include "feedback/FeedbackContainerController.h"
#include "kit/FeedbackAnimationSegue.h"
#include "shell/PageRegistry.h"

namespace korvex {

void registerFeedbackScreens() {
    auto& storyboard = appkit::Storyboard::named(PageRegistry::storyboardName);
    storyboard.registerController(FeedbackContainerController::identifier,
                                  [] { return new FeedbackContainerController; });
    storyboard.registerController(DashboardFeedbackController::identifier,
                                  [] { return new DashboardFeedbackController; });
    // The container is the source and the prompt the destination. The factory makes a
    // FeedbackAnimationSegue rather than a plain StoryboardSegue, so the transition's behaviour is
    // the one defined there.
    storyboard.registerSegue(FeedbackContainerController::identifier, FeedbackContainerController::segueFeedback,
                             DashboardFeedbackController::identifier,
                             [](const QString& id, appkit::ViewController* source, appkit::ViewController* destination) {
                                 return std::unique_ptr<appkit::StoryboardSegue>(
                                     new FeedbackAnimationSegue(id, source, destination));
                             });
}

}  // namespace korvex
