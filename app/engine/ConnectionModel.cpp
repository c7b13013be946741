/*
 * Maps feedback types to text; anything but DO becomes "rating".
 */
#include "engine/ConnectionModel.h"

namespace korvex {

std::string_view ConnectionModel::rawValue(Feedback::FeedbackType type) {
    return type == Feedback::FeedbackType::DO ? "DO" : "rating";
}

}  // namespace korvex
