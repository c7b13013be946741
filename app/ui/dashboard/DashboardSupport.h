#pragma once

// Small pieces the dashboard's controllers share: the hop to the main queue for
// notifications that the engine posts from the SDK's threads, the connect
// arguments of a recommended server, and the connect refusals the user is told of.

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "engine/Kelvo.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"

namespace korvex::dashboard {

// Runs work now on the main thread, else later on the main queue while the object lives.
template <class T>
void onMain(T* object, std::function<void(T&)> work) {
    if (foundation::DispatchQueue::isMainThread()) {
        work(*object);
        return;
    }
    QPointer<T> guard(object);
    foundation::DispatchQueue::main().async([guard, work = std::move(work)] {
        if (guard) work(*guard);
    });
}

// The state notification's object, when it is the engine's connection info.
const Kelvo::ConnectionInfo* connectionInfo(const foundation::Notification& notification);

// A fresh "AppPreference.onGoingConnectionId": the current absolute time as
// the shortest decimal text that reads back exactly.
std::string newConnectionId();

// A reconnect the app starts by itself: a fresh connection id, no internet check, reconnect.
void reconnectByItself(Kelvo& kelvo);

// The logout sequence lives with the app shell; the program's composition root
// installs it here for the dashboard's sheets that offer it. Main thread only.
void installLogout(std::function<void()> logout);
void logout();

// A connect refusal that no other sheet explains (no network, protocol not
// supported) shown as a message; false when the error is not one of those.
bool showRefusal(const foundation::Error& error);

}  // namespace korvex::dashboard
