#pragma once
#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <memory>

#include "review/text_diff.h"

namespace zelvo {

// The rows of a TextDiff for a table: line number and text of the current
// page on the left, of the new text on the right. Texts are made when a row
// is shown, so a diff of tens of thousands of lines fills the view at once.
class ReviewDiffModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { LeftLine, LeftText, RightLine, RightText, ColumnCount };
    enum Role {
        // Text columns: the changed characters as a QVariantList of
        // QPoint(start, length) in UTF-16 units of the shown text.
        MarksRole = Qt::UserRole + 1,
        // int(DiffRow::Kind) of the row.
        KindRole,
    };

    explicit ReviewDiffModel(QObject* parent = nullptr);

    // Null shows nothing.
    void set_diff(std::shared_ptr<const TextDiff> diff);
    const std::shared_ptr<const TextDiff>& diff() const { return diff_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const TextDiff> diff_;
};

// Paints a text cell of ReviewDiffModel with its changed characters on a
// stronger colour than the row's.
class MarkedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace zelvo
