/*
 * Keeps text as a sequence of non-empty runs and writes it into a text document on request.
 * Positions are not stored: they follow from the lengths of the preceding runs, so a range change
 * walks the runs from the start and rebuilds the list. Filling a document applies the paragraph
 * settings first and then inserts the runs in order.
 */
#include "appkit/AttributedString.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace appkit {

namespace {

// Fields that are set in over replace those in base and unset ones leave base alone; underline can
// be switched on this way but not off.
AttributedString::Attributes merged(AttributedString::Attributes base,
                                    const AttributedString::Attributes& over) {
    if (over.font) base.font = over.font;
    if (over.foregroundColor) base.foregroundColor = over.foregroundColor;
    if (over.link) base.link = over.link;
    base.underline = base.underline || over.underline;
    return base;
}

}  // namespace

AttributedString::AttributedString(QString text, Attributes attributes) {
    append(std::move(text), std::move(attributes));
}

AttributedString& AttributedString::append(QString text, Attributes attributes) {
    if (!text.isEmpty()) {
        runs_.push_back({std::move(text), std::move(attributes)});
    }
    return *this;
}

void AttributedString::addAttributes(qsizetype location, qsizetype length,
                                     const Attributes& attributes) {
    const qsizetype end = location + length;
    std::vector<Run> result;
    qsizetype at = 0;
    for (auto& run : runs_) {
        const qsizetype runStart = at, runEnd = at + run.text.size();
        at = runEnd;
        // The part of this run inside the range. With runs "Hello" and " world", location 3 and
        // length 4 give 3 to 5 and then 5 to 7, so the result is "Hel", "lo", " w", "orld" with
        // the middle two changed. A range that misses the run, or is empty, gives from >= to and
        // the run moves over whole.
        const qsizetype from = std::max(runStart, location), to = std::min(runEnd, end);
        if (from >= to) {
            result.push_back(std::move(run));
            continue;
        }
        if (from > runStart) {
            result.push_back({run.text.left(from - runStart), run.attributes});
        }
        result.push_back({run.text.mid(from - runStart, to - from), merged(run.attributes, attributes)});
        if (to < runEnd) {
            result.push_back({run.text.mid(to - runStart), run.attributes});
        }
    }
    runs_ = std::move(result);
}

QString AttributedString::string() const {
    QString text;
    for (const auto& run : runs_) {
        text += run.text;
    }
    return text;
}

void AttributedString::fillDocument(QTextDocument& document) const {
    document.clear();
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setAlignment(paragraph_.alignment);
    if (paragraph_.lineSpacing > 0) {
        block.setLineHeight(paragraph_.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    }
    // Set before any text goes in: a line feed in a run starts a new block, which inherits this
    // format.
    cursor.setBlockFormat(block);
    for (const auto& run : runs_) {
        QTextCharFormat format;
        if (run.attributes.font) format.setFont(*run.attributes.font);
        if (run.attributes.foregroundColor) format.setForeground(*run.attributes.foregroundColor);
        if (run.attributes.link) {
            format.setAnchor(true);
            format.setAnchorHref(run.attributes.link->toString());
        }
        format.setFontUnderline(run.attributes.underline);
        cursor.insertText(run.text, format);
    }
}

}  // namespace appkit
