/*
 * Declares the tree window, which leaves nodes and selection to its bundle tree and itself deals
 * with holding models and opening entries.
 */
#pragma once
// A news bundle as a tree whose bundles open in place.

#include "ui/news/CMyNewsBundleWin.h"

class CMyNewsBundleTree;

class CMyNewsCategoryTreeWin : public CMyNewsBundleWin {
    Q_OBJECT
public:
    CMyNewsCategoryTreeWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::optional<SMyNewsSelection> Selected() const override;
    QByteArray TargetBundle() const override;
    void Refresh() override;
    void OpenSelected() override;
    std::array<uint8_t, 2> ColumnPercents() const override;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents) override;
    CMyNewsBundleTree* Tree() const { return fTree; }

private:
    // Child object of the window; it reports opened and vanished paths by signal and holds no
    // models itself.
    CMyNewsBundleTree* fTree;
};
