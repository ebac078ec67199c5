#pragma once
// One row of the tasks window: the task's text above its progress bar (value of maximum); queued tasks
// draw their bar empty and the text in the disabled colour.

#include <QStyledItemDelegate>

class CMyTaskDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
