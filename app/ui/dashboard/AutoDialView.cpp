/*
 * Counts down in a label once a second and, when the count runs out, ends the sheet around it and
 * reconnects. The first show event starts the repeating timer, each tick goes through
 * updateTime(), and stop() ends the ticking for good, whether called from outside or by the
 * destructor.
 */
#include "dashboard/AutoDialView.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "dashboard/DashboardSupport.h"

namespace korvex {

AutoDialView::AutoDialView(QWidget* parent) : QWidget(parent), model(Kelvo::makeDefault()) {
    setObjectName("AutoDialView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    message_ = new QLabel(appkit::Strings::localizedFormat("alert.iks.UTC.counter.message %@", {"10"}), this);
    message_->setObjectName("message");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    layout->addWidget(message_);
}

AutoDialView::~AutoDialView() { stop(); }

void AutoDialView::stop() {
    stopped_ = true;
    if (timer_) timer_->invalidate();
}

void AutoDialView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can repeat: an existing timer is kept, and a stopped view never starts one.
    if (timer_ || stopped_) return;
    QPointer<AutoDialView> self(this);
    timer_ = foundation::Timer::scheduled(std::chrono::duration<double>(1.0), true, [self](foundation::Timer& timer) {
        if (!self) {
            timer.invalidate();
            return;
        }
        self->updateTime();
    });
}

void AutoDialView::updateTime() {
    // start_ goes from 10 to 1 in nine ticks, each updating the text; the tenth finds both values
    // equal and ends the sheet, about ten seconds after the first show.
    if (start_ != end_) {
        --start_;
        if (message_) {
            message_->setText(
                appkit::Strings::localizedFormat("alert.iks.UTC.counter.message %@", {QString::number(start_)}));
        }
        return;
    }
    timer_->invalidate();
    // Only the sheet this countdown sits in is ended, and only while it is still up:
    // another window's sheet is left alone and a sheet answered meanwhile means no reconnect.
    auto* sheet = qobject_cast<appkit::Window*>(window());
    if (!sheet) return;
    if (auto* parentWindow = sheet->sheetParent(); parentWindow && parentWindow->attachedSheet() == sheet) {
        parentWindow->endSheet(sheet);
    } else if (appkit::Window::appModalWindow() == sheet) {
        // Here the window runs app-modally instead of being attached to a parent, so its session
        // is ended directly.
        sheet->endSheetSession(appkit::modalResponseStop);
    } else {
        return;
    }
    dashboard::reconnectByItself(*model.kelvo);
}

}  // namespace korvex
