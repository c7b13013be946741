#pragma once

namespace korvex {

// The feedback button and prompt the dashboard embeds, and the segue between them, in the
// main storyboard.
void registerFeedbackScreens();

}  // namespace korvex
