/*
 * Checks bindings that keep a widget property and a model property equal in both directions, with
 * or without a transformer in between. A model change reaches the field through its notify signal,
 * and an edit of the field goes back through the setter. Transformers are found by name in a
 * shared registry, which the fixture fills before each test and empties after it.
 */
#include "appkit/Binding.h"
#include "appkit/ValueTransformer.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace appkit {
namespace {

class Model final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int latency READ latency WRITE setLatency NOTIFY latencyChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    int latency() const { return latency_; }
    void setLatency(int v) {
        // Notifying only on a real change lets a two-way binding come to rest instead of echoing
        // the same value back and forth.
        if (v != latency_) {
            latency_ = v;
            emit latencyChanged();
        }
    }
    QString name() const { return name_; }
    void setName(const QString& v) {
        if (v != name_) {
            name_ = v;
            emit nameChanged();
        }
    }
signals:
    void latencyChanged();
    void nameChanged();

private:
    int latency_ = 0;
    QString name_;
};

class MillisecondsTransformer final : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override {
        // 45 becomes "45ms", while zero and negative values become dashes.
        return value.toInt() > 0 ? QString::number(value.toInt()) + "ms" : QString("-----");
    }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override {
        // "12ms" becomes 12; text that is no number, such as the dashes, becomes 0 because toInt
        // fails.
        return value.toString().remove("ms").toInt();
    }
};

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ValueTransformer::setValueTransformer(std::make_shared<MillisecondsTransformer>(),
                                              "MillisecondsTransformer");
    }
    void TearDown() override { ValueTransformer::removeAll(); }
};

TEST_F(BindingTest, TransformerRoundTripsBetweenWidgetAndController) {
    Model model;
    QLineEdit field;
    ASSERT_NE(Binding::bind(field, "text", model, "latency", {"MillisecondsTransformer"}),
              nullptr);
    // Binding copies the model's value at once: the latency of 0 shows as dashes before any change
    // is signalled.
    EXPECT_EQ(field.text(), "-----");
    model.setLatency(45);
    EXPECT_EQ(field.text(), "45ms");
    // The edit reverses to 12 and sets the model, whose signal transforms back to the same "12ms".
    field.setText("12ms");
    EXPECT_EQ(model.latency(), 12);
    EXPECT_EQ(field.text(), "12ms");
}

TEST_F(BindingTest, PlainBindingAndRefusals) {
    Model model;
    QLineEdit field;
    ASSERT_NE(Binding::bind(field, "text", model, "name"), nullptr);
    model.setName("Zürich");
    EXPECT_EQ(field.text(), "Zürich");
    // An unknown transformer or property makes bind return null rather than a binding that does
    // nothing.
    EXPECT_EQ(Binding::bind(field, "text", model, "latency", {"NoSuchTransformer"}), nullptr);
    EXPECT_EQ(Binding::bind(field, "noSuchProperty", model, "name"), nullptr);
    EXPECT_EQ(ValueTransformer::named("NoSuchTransformer"), nullptr);
}

TEST_F(BindingTest, BindingEndsWithTheController) {
    QLineEdit field;
    {
        Model model;
        Binding::bind(field, "text", model, "name");
        model.setName("gone");
    }
    // The model is gone by now, but setText still emits the field's change signal, so a surviving
    // binding would write to a destroyed object.
    field.setText("after");
    EXPECT_EQ(field.text(), "after");
}

}  // namespace
}  // namespace appkit

#include "BindingTest.moc"
