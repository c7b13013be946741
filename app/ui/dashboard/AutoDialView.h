#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "engine/Kelvo.h"
#include "foundation/Timer.h"

#include <QLabel>

namespace korvex {

class AutoDialModel final {
public:
    explicit AutoDialModel(std::shared_ptr<Kelvo> kelvo) : kelvo(std::move(kelvo)) {}
    std::shared_ptr<Kelvo> kelvo;
};

// The kill-switch sheet's countdown: from 10 down to 1, one step a second, then
// it ends the sheet it sits in and reconnects, unless that sheet was answered first.
class AutoDialView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoDialView)

public:
    explicit AutoDialView(QWidget* parent = nullptr);
    ~AutoDialView() override;

    void updateTime();

    // The sheet's completion invalidates it on every answer.
    const std::shared_ptr<foundation::Timer>& timer() const { return timer_; }
    QLabel* message() const { return message_; }
    int start() const { return start_; }

    AutoDialModel model;

private:
    QPointer<QLabel> message_;
    std::shared_ptr<foundation::Timer> timer_;
    int start_ = 10;
    int end_ = 1;
};

}  // namespace korvex
