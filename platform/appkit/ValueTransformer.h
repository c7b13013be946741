#pragma once

#include <QString>
#include <QVariant>

#include <memory>

namespace appkit {

// Formats a controller's value for display. Transformers are registered by name, the name
// the interface code binds with.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant reverseTransformedValue(const QVariant& value) const { return value; }

    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer,
                                    const QString& name);
    static std::shared_ptr<const ValueTransformer> named(const QString& name);
    static void removeAll();
};

}  // namespace appkit
