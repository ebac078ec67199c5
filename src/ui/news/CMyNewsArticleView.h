#pragma once
// A category's article list as a thread tree, unread articles in bold.

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>

class CMyNewsArticleModel;
class QByteArray;
class QIdentityProxyModel;
class QTreeView;
class QWidget;

// An article list: the category's thread model with unread articles in bold, its threads opened as the
// listing says. Shared by the category window and the explorer's right pane.
class CMyNewsArticleView : public QObject {
    Q_OBJECT
public:
    explicit CMyNewsArticleView(QWidget* parent);
    QTreeView* View() const { return fTree; }
    CMyNewsArticleModel* Model() const { return fModel; }
    void SetModel(CMyNewsArticleModel* model);
    void Expand();
    void Select(uint32_t id);
    // The selected article's id and title (id 0 when none).
    uint32_t SelectedId(QByteArray* title = nullptr) const;
    std::array<uint8_t, 5> ColumnPercents() const;
    void SetColumnPercents(const std::array<uint8_t, 5>& percents);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyPendingPercents();
    QTreeView* fTree;
    QIdentityProxyModel* fProxy;
    CMyNewsArticleModel* fModel = nullptr;
    std::optional<std::array<uint8_t, 5>> fPercents;
};
