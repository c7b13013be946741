#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace appkit {

class ValueTransformer;

// Keeps a widget property in step with a controller's Qt property, through an optional
// transformer named at bind time. Changes of the widget flow back only when the widget
// property notifies and the transformer (if any) can reverse.
class Binding final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Binding)
public:
    struct Options {
        QString valueTransformerName;
    };

    // Owned by the widget; unbinding is deleting it. Nullptr when a property is missing or
    // the named transformer is not registered.
    static Binding* bind(QObject& widget, const char* widgetProperty, QObject& controller,
                         const char* keyPath, const Options& options = {});

    Q_SLOT void refresh();

private:
    Binding(QObject& widget, QMetaProperty widgetProperty, QObject& controller,
            QMetaProperty controllerProperty, std::shared_ptr<const ValueTransformer> transformer);
    Q_SLOT void pushBack();

    QPointer<QObject> widget_;
    QMetaProperty widgetProperty_;
    QPointer<QObject> controller_;
    QMetaProperty controllerProperty_;
    std::shared_ptr<const ValueTransformer> transformer_;
    bool updating_ = false;
};

}  // namespace appkit
