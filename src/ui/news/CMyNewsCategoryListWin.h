/*
 * Declares the bundle window whose rows mirror a single model, so that a row number serves as the
 * index of an entry.
 */
#pragma once
// A news bundle as a flat list.

#include "ui/news/CMyNewsBundleWin.h"

class QTreeWidget;

class CMyNewsCategoryListWin : public CMyNewsBundleWin {
    Q_OBJECT
public:
    CMyNewsCategoryListWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::optional<SMyNewsSelection> Selected() const override;
    void OpenSelected() override;
    std::array<uint8_t, 2> ColumnPercents() const override;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents) override;
    QTreeWidget* List() const { return fList; }
    // Kept for callers that select by row.
    void SelectRow(int row) { SelectItem(Path(), row); }

private:
    void Fill();
    QTreeWidget* fList;
    // Borrowed, and null until a listing is held or once the model is destroyed, so it is tested
    // before use.
    CMyNewsBundleModel* fModel = nullptr;
};
