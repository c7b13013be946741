#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace appkit {

// One app per session: the first start owns a session-bus name derived from the bundle
// identifier; a later start asks that owner to come forward, hands it its address, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.korvexvpn.Application")
    Q_DISABLE_COPY_MOVE(SingleInstance)
public:
    static constexpr const char* path = "/org/korvexvpn/Application";
    static constexpr const char* interface = "org.korvexvpn.Application";
    // The running app answers within this; a hung one does not hold the new start forever.
    static constexpr int callTimeoutMs = 5000;

    enum class Role {
        first,       // this process owns the name and runs the app
        handedOver,  // another process owns it and took the request
        unreachable, // another process owns it but did not answer
        noBus,       // no session bus: nothing to coordinate with, so the app runs
    };

    // A valid well-known bus name for the identifier, e.g. "com.korvexvpn.KorvexVPN".
    static QString busName(const QString& bundleIdentifier);
    // The argument that is an address of the app's own scheme, empty when none is.
    static QString addressIn(const QStringList& arguments, const QString& scheme);

    SingleInstance(const QString& bundleIdentifier, const QString& scheme,
                   QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands `address` (may be empty) to the process that holds it.
    Role start(const QString& address);
    QString name() const { return name_; }

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Activate(const QString& address);

signals:
    // A later start asked the app to come forward.
    void activated();
    // A later start was given an address of the app's scheme.
    void addressReceived(const QString& address);

private:
    QDBusConnection bus_;
    QString name_;
    QString scheme_;
    bool registered_ = false;
    bool owner_ = false;
};

}  // namespace appkit
