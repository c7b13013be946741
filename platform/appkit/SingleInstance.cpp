/*
 * Lets the first process of a session own a bus name and turns later starts into messages to that
 * owner. start exports this object, tries to take the name and, when that fails, withdraws the
 * export and calls Activate on the holder. In the owner that call becomes signals. The flags
 * registered_ and owner_ record what was obtained, so the destructor gives back only that.
 */
#include "appkit/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QUrl>

namespace appkit {

namespace {

bool hasScheme(const QString& text, const QString& scheme) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Empty parts are skipped, so front() has a character to read. "com.my-app.2go" becomes
// "com.my_app._2go", and a lone "demo" is filled up to "demo.app", since a bus name needs at least
// two elements.
QString SingleInstance::busName(const QString& bundleIdentifier) {
    QStringList elements;
    for (QString element : bundleIdentifier.split('.', Qt::SkipEmptyParts)) {
        element.replace(QRegularExpression("[^A-Za-z0-9_]"), "_");
        // An element of a bus name may not start with a digit.
        if (element.front().isDigit()) element.prepend('_');
        elements << element;
    }
    while (elements.size() < 2) elements << "app";
    return elements.join('.');
}

QString SingleInstance::addressIn(const QStringList& arguments, const QString& scheme) {
    for (const auto& argument : arguments) {
        if (hasScheme(argument, scheme)) return argument;
    }
    return {};
}

SingleInstance::SingleInstance(const QString& bundleIdentifier, const QString& scheme, QDBusConnection bus,
                               QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(busName(bundleIdentifier)), scheme_(scheme) {}

SingleInstance::~SingleInstance() {
    if (owner_) bus_.unregisterService(name_);
    if (registered_) bus_.unregisterObject(path);
}

SingleInstance::Role SingleInstance::start(const QString& address) {
    if (!bus_.isConnected()) return Role::noBus;
    // The object is in place before the name is owned, so a start racing this one finds it.
    if (!registered_) registered_ = bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a refused request fails at once instead of leaving this process in line to
    // inherit the name later.
    const auto reply = bus_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        owner_ = true;
        return Role::first;
    }
    if (registered_) {
        bus_.unregisterObject(path);
        registered_ = false;
    }
    auto call = QDBusMessage::createMethodCall(name_, path, interface, "Activate");
    // A text of another scheme is sent as an empty string: the owner still comes forward but emits
    // no addressReceived.
    call << (hasScheme(address, scheme_) ? address : QString());
    const QDBusMessage answer = bus_.call(call, QDBus::Block, callTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage ? Role::handedOver : Role::unreachable;
}

void SingleInstance::Activate(const QString& address) {
    emit activated();
    // Anyone on the session bus may call; only the app's own addresses are passed on.
    if (hasScheme(address, scheme_)) emit addressReceived(address);
}

}  // namespace appkit
