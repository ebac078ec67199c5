/*
 * Draws a task row by hand in two layers: the style paints the row's background, then the text and
 * a progress bar go on top. Text, queued state and progress come from the model's roles. The sizes
 * in paint and sizeHint belong together and must be changed together.
 */
#include "ui/CMyTaskDelegate.h"

#include "client/CMyTaskListView.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

void CMyTaskDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The text is kept aside and cleared here, or the style would draw it as well, beneath the
    // text drawn below.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool queued = index.data(CMyTaskListView::QueuedRole).toBool();
    const QRect inner = option.rect.adjusted(6, 3, -6, -4);
    const int textHeight = option.fontMetrics.height();
    const QRect textRect(inner.left(), inner.top(), inner.width(), textHeight);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setPen(option.palette.color(queued ? QPalette::Disabled : QPalette::Normal,
                                         selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();

    const uint32_t value = index.data(CMyTaskListView::ProgressValueRole).toUInt();
    const uint32_t maximum = index.data(CMyTaskListView::ProgressMaximumRole).toUInt();
    QStyleOptionProgressBar bar;
    // With a font height of 16 the row is 38 high, the text starts at 3 and the bar fills 21 to
    // 32, which leaves 5 pixels below it.
    bar.rect = QRect(inner.left(), textRect.bottom() + 3, inner.width(), 12);
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    // Large transfers exceed an int: the bar works in per-mille.
    bar.minimum = 0;
    bar.maximum = 1000;
    // The product needs 64 bits: 3,000,000,000 of 4,000,000,000 gives 750. A maximum of 0 draws an
    // empty bar instead of dividing by zero, and a value above the maximum stops at 1000.
    bar.progress = maximum == 0 ? 0 : int(std::min<uint64_t>(1000, uint64_t(value) * 1000 / maximum));
    bar.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

QSize CMyTaskDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    (void)index;
    return QSize(200, option.fontMetrics.height() + 22);
}
