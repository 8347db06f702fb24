/*
 * Feeds the two sides of a line diff to a table view and paints the changed characters. The model
 * holds the diff by shared pointer and builds each cell's string when a view asks, with a line
 * number of 0 meaning that this side has no line in the row. Changed characters leave the model
 * through MarksRole as UTF-16 ranges. The delegate reads them back for the same index, fits them
 * to the text it cuts at kShownChars, and draws that text itself over the background the style has
 * drawn.
 */
#include "review_diff_model.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QPoint>
#include <QTextLayout>

namespace zelvo {

namespace {

// A cell shows at most this much of a line; painting a 100,000-character
// line that the column cuts anyway would only cost time.
constexpr int kShownChars = 4000;

const QColor& removed_row() {
    static const QColor c(255, 235, 233);
    return c;
}
const QColor& added_row() {
    static const QColor c(230, 255, 237);
    return c;
}
const QColor& no_line() {
    static const QColor c(242, 242, 242);
    return c;
}
const QColor& removed_mark() {
    static const QColor c(253, 184, 192);
    return c;
}
const QColor& added_mark() {
    static const QColor c(172, 242, 189);
    return c;
}

QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Code point ranges to UTF-16 ranges of `text` (characters beyond the
// Basic Multilingual Plane take two units).
QVariantList utf16_marks(const QString& text, const std::vector<CharRange>& marks) {
    // One cursor, kept both in code points and in UTF-16 units, walks the text once for all marks.
    // It moves forward and does not go back, so the marks must be in ascending order without
    // overlap. For a text of a letter, an emoji and a letter, the mark from 1 to 2 gives start 1,
    // length 2, and the mark from 2 to 3 gives start 3, length 1.
    QVariantList out;
    if (marks.empty()) return out;
    int unit = 0;
    int point = 0;
    const auto advance_to = [&](int target) {
        while (point < target && unit < text.size()) {
            unit += text.at(unit).isHighSurrogate() && unit + 1 < text.size() ? 2 : 1;
            ++point;
        }
    };
    for (const CharRange& m : marks) {
        advance_to(m.begin);
        const int start = unit;
        advance_to(m.end);
        // Empty ranges, and ranges that begin past the end of the text, leave the cursor where it
        // was and add nothing.
        if (unit > start) out << QPoint(start, unit - start);
    }
    return out;
}

}  // namespace

ReviewDiffModel::ReviewDiffModel(QObject* parent) : QAbstractTableModel(parent) {}

// The swap must lie between the two reset calls, so that attached views drop their indexes into
// the old rows and read the count again.
void ReviewDiffModel::set_diff(std::shared_ptr<const TextDiff> diff) {
    beginResetModel();
    diff_ = std::move(diff);
    endResetModel();
}

int ReviewDiffModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !diff_) return 0;
    return static_cast<int>(diff_->rows.size());
}

int ReviewDiffModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReviewDiffModel::data(const QModelIndex& index, int role) const {
    if (!diff_ || !index.isValid() || index.row() >= rowCount()) return QVariant();
    const DiffRow& row = diff_->rows[static_cast<std::size_t>(index.row())];
    const bool left = index.column() == LeftLine || index.column() == LeftText;
    const int line = left ? row.left_line : row.right_line;
    const bool text_column = index.column() == LeftText || index.column() == RightText;
    switch (role) {
        case Qt::DisplayRole:
            if (line == 0) return QVariant();
            if (!text_column) return line;
            return text_of(left ? row.left : row.right);
        case Qt::ToolTipRole:
            if (line == 0 || !text_column) return QVariant();
            return text_of(left ? row.left : row.right).left(kShownChars);
        case Qt::TextAlignmentRole:
            if (!text_column) return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::BackgroundRole:
            if (row.kind == DiffRow::Kind::Same) return QVariant();
            // Tested before the side's own colour: a side without a line is a gap, not removed or
            // added text.
            if (line == 0) return no_line();
            return left ? removed_row() : added_row();
        case MarksRole:
            // Marks refer to the whole line, not to a cut text, so a reader that shortens the text
            // has to trim them.
            if (!text_column || row.kind != DiffRow::Kind::Changed) return QVariantList();
            return left ? utf16_marks(text_of(row.left), row.left_marks)
                        : utf16_marks(text_of(row.right), row.right_marks);
        case KindRole:
            return int(row.kind);
        default:
            return QVariant();
    }
}

QVariant ReviewDiffModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
        case LeftLine:
        case RightLine:
            return QStringLiteral("行");
        case LeftText:
            return QStringLiteral("当前内容");
        case RightText:
            return QStringLiteral("新内容");
        default:
            return QVariant();
    }
}

void MarkedTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (index.column() != ReviewDiffModel::LeftText &&
        index.column() != ReviewDiffModel::RightText) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text.left(kShownChars);
    // With the text cleared the style draws the cell's background and selection but no characters,
    // which would otherwise show under those of the layout below.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty()) return;

    const bool left = index.column() == ReviewDiffModel::LeftText;
    QVector<QTextLayout::FormatRange> formats;
    for (const QVariant& v : index.data(ReviewDiffModel::MarksRole).toList()) {
        const QPoint m = v.toPoint();
        // Marks ascend, so the first one past the cut text ends the loop.
        if (m.x() >= text.size()) break;
        QTextLayout::FormatRange range;
        range.start = m.x();
        // A mark reaching over the cut is shortened: start 3990 and length 20 in a text of 4000
        // units leave 10.
        range.length = qMin(m.y(), text.size() - m.x());
        range.format.setBackground(left ? removed_mark() : added_mark());
        formats << range;
    }
    QTextLayout layout(text, opt.font);
    QTextOption text_option;
    text_option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(text_option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;

    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    // An unwrapped line can be wider than its cell; the clip keeps it out of the next column, and
    // restore() lifts the clip again.
    painter->setClipRect(rect);
    painter->setPen(
        opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter,
                QPointF(rect.left() + 2, rect.top() + (rect.height() - line.height()) / 2));
    painter->restore();
}

}  // namespace zelvo
