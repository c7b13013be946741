#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace appkit {

class StoryboardSegue;
class ViewController;

// The registry that stands in for interface files: controller identifiers map to factories,
// segue identifiers (per source controller) to a destination and a segue factory.
class Storyboard final {
public:
    using ControllerFactory = std::function<ViewController*()>;
    using SegueFactory = std::function<std::unique_ptr<StoryboardSegue>(
        const QString& identifier, ViewController* source, ViewController* destination)>;

    explicit Storyboard(QString name) : name_(std::move(name)) {}
    Storyboard(const Storyboard&) = delete;
    Storyboard& operator=(const Storyboard&) = delete;

    // Process-wide storyboards by name, made on first use; screens register into them.
    static Storyboard& named(const QString& name);

    const QString& name() const { return name_; }
    void registerController(const QString& identifier, ControllerFactory factory);
    void setInitialController(const QString& identifier) { initial_ = identifier; }
    // An empty source identifier registers the segue for every source.
    void registerSegue(const QString& sourceIdentifier, const QString& segueIdentifier,
                       const QString& destinationIdentifier, SegueFactory factory = {});

    // Nullptr for an unknown identifier. The caller owns the controller.
    ViewController* instantiateController(const QString& identifier);
    ViewController* instantiateInitialController();
    bool hasController(const QString& identifier) const { return controllers_.contains(identifier); }

    std::unique_ptr<StoryboardSegue> makeSegue(const QString& identifier, ViewController& source);

private:
    struct SegueEntry {
        QString destination;
        SegueFactory factory;
    };

    QString name_;
    QString initial_;
    QHash<QString, ControllerFactory> controllers_;
    QHash<QString, SegueEntry> segues_;
};

}  // namespace appkit
