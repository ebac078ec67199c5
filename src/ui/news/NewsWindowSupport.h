#pragma once
// What the news windows share: titles, buttons, entry icons, column widths, unread articles in bold and the
// keys that move through a thread.

#include "news/NewsFormats.h"
#include "news/NewsModels.h"

#include <QByteArray>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QString>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace NewsWindowSupport {

QString TitleOf(const QByteArray& path);
QPushButton* Button(const QString& text, QHBoxLayout* row);
bool Connected();
QIcon EntryIcon(const QWidget* w, const SNewsCatItm& item);
// Column widths as percents of the view's width, and back. The last column takes what is left.
template <size_t N> inline std::array<uint8_t, N> PercentsOf(const QTreeView* view) {
    std::array<uint8_t, N> out{};
    const int width = view->viewport()->width();
    if (width <= 0) return out;
    for (size_t c = 0; c < N; ++c)
        out[c] = uint8_t(std::clamp(view->header()->sectionSize(int(c)) * 100 / width, 1, 100));
    return out;
}

template <size_t N>
inline void ApplyPercents(QTreeView* view, std::array<uint8_t, N> percents,
                          const std::array<uint8_t, N>& defaults) {
    int sum = 0;
    for (size_t c = 0; c + 1 < N; ++c)
        sum += percents[c];
    // Nothing saved yet, or widths that leave no room for the last column.
    if (std::find(percents.begin(), percents.end() - 1, 0) != percents.end() - 1 || sum >= 100)
        percents = defaults;
    QHeaderView* header = view->header();
    if (header->count() < int(N)) return; // no model yet
    header->setStretchLastSection(true);
    const int width = std::max(100, view->viewport()->width());
    for (size_t c = 0; c + 1 < N; ++c) {
        header->setSectionResizeMode(int(c), QHeaderView::Interactive);
        header->resizeSection(int(c), width * percents[c] / 100);
    }
}

constexpr std::array<uint8_t, 2> kBundleColumns{78, 22};
constexpr std::array<uint8_t, 5> kArticleColumns{46, 9, 19, 14, 12};

// Unread articles in bold; the model itself carries only the mark.
class BoldUnread : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::FontRole && QIdentityProxyModel::data(index, NewsRole::Unread).toBool()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Ctrl and the arrows on `owner` move through a thread (previous and next in level, parent, first reply);
// with Alt held as well `go` is told to open the article in a window of its own.
void AddThreadShortcuts(QWidget* owner, Qt::ShortcutContext context,
                        const std::function<void(uint32_t command, Qt::KeyboardModifiers alt)>& go);

} // namespace NewsWindowSupport
