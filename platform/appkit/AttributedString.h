#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QTextDocument;

namespace appkit {

struct TextAttributes {
    std::optional<QFont> font;
    std::optional<QColor> foregroundColor;
    std::optional<QUrl> link;
    bool underline = false;
};

// Text in runs, each with its own font, colour, link and underline. Texts are taken as
// they are: nothing is ever read as markup.
class AttributedString final {
public:
    using Attributes = TextAttributes;
    struct Run {
        QString text;
        Attributes attributes;
    };
    struct Paragraph {
        double lineSpacing = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    AttributedString() = default;
    explicit AttributedString(QString text, Attributes attributes = {});

    AttributedString& append(QString text, Attributes attributes = {});
    // Applies attributes to a range (UTF-16 units), splitting runs as needed.
    void addAttributes(qsizetype location, qsizetype length, const Attributes& attributes);
    void setParagraph(Paragraph paragraph) { paragraph_ = paragraph; }
    const Paragraph& paragraph() const { return paragraph_; }

    QString string() const;
    const std::vector<Run>& runs() const { return runs_; }
    void fillDocument(QTextDocument& document) const;

private:
    std::vector<Run> runs_;
    Paragraph paragraph_;
};

}  // namespace appkit
