#pragma once

#include <QPointer>
#include <QString>

namespace appkit {

class ViewController;

// A transition from one controller to another. The default performs a sheet presentation;
// custom segues override perform.
class StoryboardSegue {
public:
    StoryboardSegue(QString identifier, ViewController* source, ViewController* destination);
    virtual ~StoryboardSegue() = default;
    StoryboardSegue(const StoryboardSegue&) = delete;
    StoryboardSegue& operator=(const StoryboardSegue&) = delete;

    const QString& identifier() const { return identifier_; }
    ViewController* sourceController() const { return source_; }
    ViewController* destinationController() const { return destination_; }

    virtual void perform();

private:
    QString identifier_;
    QPointer<ViewController> source_;
    QPointer<ViewController> destination_;
};

}  // namespace appkit
