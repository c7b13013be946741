/*
 * Holds both controllers through QPointer, so perform does nothing once either is destroyed;
 * otherwise the source presents the destination as a sheet.
 */
#include "appkit/StoryboardSegue.h"

#include "appkit/ViewController.h"

namespace appkit {

StoryboardSegue::StoryboardSegue(QString identifier, ViewController* source,
                                 ViewController* destination)
    : identifier_(std::move(identifier)), source_(source), destination_(destination) {}

void StoryboardSegue::perform() {
    if (source_ && destination_) {
        source_->presentViewControllerAsSheet(destination_);
    }
}

}  // namespace appkit
