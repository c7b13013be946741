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

// The kill-switch sheet's countdown: from 10 down to 1, one step a second from the
// moment it is first on screen (its sheet may wait behind another), then it ends the
// sheet it sits in and reconnects, unless that sheet was answered first.
class AutoDialView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoDialView)

public:
    explicit AutoDialView(QWidget* parent = nullptr);
    ~AutoDialView() override;

    void updateTime();

    // The sheet's completion calls this on every answer; no tick follows, and a view
    // not yet shown never starts counting.
    void stop();
    // Absent until the view is first shown.
    const std::shared_ptr<foundation::Timer>& timer() const { return timer_; }
    QLabel* message() const { return message_; }
    int start() const { return start_; }

    AutoDialModel model;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QLabel> message_;
    std::shared_ptr<foundation::Timer> timer_;
    int start_ = 10;
    int end_ = 1;
    bool stopped_ = false;
};

}  // namespace korvex
