// The dashboard and the feedback prompt name one ConnectionModel: a program holding both
// compiles, and the dashboard's model carries the feedback question's types.

#include "engine/ConnectionModel.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "dashboard/ConnectionStateViewController.h"
#include "feedback/DashboardFeedbackModel.h"

namespace korvex {
namespace {

TEST(ConnectionModelTest, TheDashboardsModelAndTheFeedbackQuestionAreOneType) {
    static_assert(std::is_same_v<decltype(ConnectionStateViewController::model), ConnectionModel>);
    static_assert(std::is_same_v<decltype(std::declval<DashboardFeedbackModel>().feedback()), ConnectionModel::Feedback>);
    EXPECT_EQ(ConnectionModel::rawValue(ConnectionModel::Feedback{}.type), "DO");
    EXPECT_EQ(ConnectionModel::rawValue(ConnectionModel::Feedback::FeedbackType::Rating), "rating");
}

}  // namespace
}  // namespace korvex
