/*
 * Builds controllers and the segues between them from registered factories. makeSegue finds an
 * entry by the source's identifier, has instantiateController build the destination, and wraps
 * both in a segue. Registration has to come before lookup, and registering the same key again
 * replaces the earlier entry.
 */
#include "appkit/Storyboard.h"

#include "appkit/StoryboardSegue.h"
#include "appkit/ViewController.h"

#include <map>

namespace appkit {

namespace {

QString segueKey(const QString& source, const QString& segue) {
    // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    return source + QChar(0x1F) + segue;
}

}  // namespace

Storyboard& Storyboard::named(const QString& name) {
    static std::map<QString, std::unique_ptr<Storyboard>> storyboards;
    auto& entry = storyboards[name];
    if (!entry) {
        entry = std::make_unique<Storyboard>(name);
    }
    return *entry;
}

void Storyboard::registerController(const QString& identifier, ControllerFactory factory) {
    controllers_.insert(identifier, std::move(factory));
}

void Storyboard::registerSegue(const QString& sourceIdentifier, const QString& segueIdentifier,
                               const QString& destinationIdentifier, SegueFactory factory) {
    segues_.insert(segueKey(sourceIdentifier, segueIdentifier),
                   SegueEntry{destinationIdentifier, std::move(factory)});
}

ViewController* Storyboard::instantiateController(const QString& identifier) {
    const auto it = controllers_.constFind(identifier);
    if (it == controllers_.constEnd() || !*it) {
        return nullptr;
    }
    ViewController* controller = (*it)();
    if (controller) {
        // makeSegue looks segues up by this identifier, so a controller made here can find those
        // registered for it.
        controller->setIdentifier(identifier);
        controller->setStoryboard(this);
    }
    return controller;
}

ViewController* Storyboard::instantiateInitialController() {
    return initial_.isEmpty() ? nullptr : instantiateController(initial_);
}

std::unique_ptr<StoryboardSegue> Storyboard::makeSegue(const QString& identifier,
                                                      ViewController& source) {
    // A segue registered for this very source takes precedence over one registered for every
    // source.
    auto it = segues_.constFind(segueKey(source.identifier(), identifier));
    if (it == segues_.constEnd()) {
        it = segues_.constFind(segueKey(QString(), identifier));
    }
    if (it == segues_.constEnd()) {
        return nullptr;
    }
    ViewController* destination = instantiateController(it->destination);
    if (!destination) {
        return nullptr;
    }
    // The source becomes the owner, so the destination is freed with it; a parent already set by
    // the factory is kept.
    if (!destination->parent()) {
        destination->setParent(&source);
    }
    if (it->factory) {
        return it->factory(identifier, &source, destination);
    }
    return std::make_unique<StoryboardSegue>(identifier, &source, destination);
}

}  // namespace appkit
