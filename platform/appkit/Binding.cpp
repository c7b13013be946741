/*
 * Copies a value between two Qt properties that are looked up by name. The constructor links the
 * notify signals to refresh and pushBack and then makes the first copy, so the widget starts out
 * with the controller's value. Both directions share updating_, which stops one copy from setting
 * off the other.
 */
#include "appkit/Binding.h"

#include "appkit/ValueTransformer.h"

namespace appkit {

namespace {

QMetaProperty findProperty(const QObject& object, const char* name) {
    const auto* meta = object.metaObject();
    const int index = meta->indexOfProperty(name);
    return index >= 0 ? meta->property(index) : QMetaProperty();
}

}  // namespace

Binding* Binding::bind(QObject& widget, const char* widgetProperty, QObject& controller,
                       const char* keyPath, const Options& options) {
    const auto wp = findProperty(widget, widgetProperty);
    const auto cp = findProperty(controller, keyPath);
    // Properties and transformer are resolved before anything is created, so a failed bind leaves
    // no connection behind.
    if (!wp.isValid() || !cp.isValid()) {
        return nullptr;
    }
    std::shared_ptr<const ValueTransformer> transformer;
    if (!options.valueTransformerName.isEmpty()) {
        transformer = ValueTransformer::named(options.valueTransformerName);
        if (!transformer) {
            return nullptr;
        }
    }
    return new Binding(widget, wp, controller, cp, std::move(transformer));
}

Binding::Binding(QObject& widget, QMetaProperty widgetProperty, QObject& controller,
                 QMetaProperty controllerProperty,
                 std::shared_ptr<const ValueTransformer> transformer)
    : QObject(&widget),
      widget_(&widget),
      widgetProperty_(widgetProperty),
      controller_(&controller),
      controllerProperty_(controllerProperty),
      transformer_(std::move(transformer)) {
    // A QMetaProperty gives its notify signal as an index, so the receiving slot has to be found
    // by index too.
    const int refreshSlot = metaObject()->indexOfSlot("refresh()");
    if (controllerProperty_.hasNotifySignal()) {
        QMetaObject::connect(&controller, controllerProperty_.notifySignalIndex(), this, refreshSlot);
    }
    // The way back needs a widget that reports changes, a controller property that takes them and
    // a transformer that can reverse; otherwise the binding is one-way.
    if (widgetProperty_.hasNotifySignal() && widgetProperty_.isWritable() &&
        controllerProperty_.isWritable() &&
        (!transformer_ || transformer_->allowsReverseTransformation())) {
        QMetaObject::connect(&widget, widgetProperty_.notifySignalIndex(), this,
                             metaObject()->indexOfMethod("pushBack()"));
    }
    // The widget is the parent and takes the binding with it, but the controller is not, so its
    // end has to be watched separately.
    connect(&controller, &QObject::destroyed, this, &QObject::deleteLater);
    refresh();
}

void Binding::refresh() {
    if (!widget_ || !controller_ || updating_) {
        return;
    }
    const QVariant value = controllerProperty_.read(controller_);
    // The write may emit the widget's notify signal at once; with the flag up, pushBack returns
    // without sending the transformed value back.
    updating_ = true;
    widgetProperty_.write(widget_, transformer_ ? transformer_->transformedValue(value) : value);
    updating_ = false;
}

void Binding::pushBack() {
    if (!widget_ || !controller_ || updating_) {
        return;
    }
    const QVariant value = widgetProperty_.read(widget_);
    updating_ = true;
    controllerProperty_.write(controller_,
                              transformer_ ? transformer_->reverseTransformedValue(value) : value);
    updating_ = false;
}

}  // namespace appkit
