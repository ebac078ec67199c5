/*
 * Lays out a check box for each privilege from the shared table and translates between the boxes
 * and access bits or three-way states. The constructor fills a map from bit to box, and the other
 * methods work through that map. A user's click runs through nextCheckState, where an installed
 * handler picks the new state; states set by the program bypass the handler.
 */
#include "ui/admin/CMyAdminUserAccessView.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

CMyPrivBox::CMyPrivBox(const QString& text, unsigned bit, QWidget* parent)
    : QCheckBox(text, parent), fBit(bit) {}

void CMyPrivBox::nextCheckState() {
    // Qt calls this on a user's click. With a handler, its answer is set as it stands, so
    // returning the current state leaves the box unchanged.
    if (!fHandler) {
        QCheckBox::nextCheckState();
        return;
    }
    setCheckState(fHandler(fBit));
}

CMyAdminUserAccessView::CMyAdminUserAccessView(bool triState, QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::StyledPanel);
    auto* body = new QWidget(this);
    auto* columns = new QGridLayout(body);
    columns->setContentsMargins(8, 6, 8, 6);
    columns->setHorizontalSpacing(18);
    columns->setVerticalSpacing(0);

    // The headings flow into two columns: the second starts at the first heading past half the rows.
    const auto table = UserAccess::PrivilegeTable();
    // With 40 rows half is 20: a heading at row 18 stays in the first column, one at row 23 opens
    // the second, and later headings stay there because columnIndex is then 1. A group is thus not
    // split between columns.
    const size_t half = table.size() / 2;
    QVBoxLayout* column = nullptr;
    int columnIndex = -1;
    for (size_t i = 0; i < table.size(); ++i) {
        const SMyPrivRow& row = table[i];
        if (row.kind == EMyPrivRowKind::Heading) {
            if (!column || (columnIndex == 0 && i >= half)) {
                column = new QVBoxLayout;
                column->setSpacing(1);
                columns->addLayout(column, 0, ++columnIndex, Qt::AlignTop);
            }
            auto* heading = new QLabel(QString::fromLatin1(row.label), body);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            // The gap above separates a group from the one before it; the first heading of a
            // column needs none.
            heading->setContentsMargins(0, column->count() ? 8 : 0, 0, 2);
            column->addWidget(heading);
            continue;
        }
        // A privilege listed before the first heading has no column to go into and gets no box.
        if (!column) continue;
        auto* box = new CMyPrivBox(QString::fromLatin1(row.label), row.bit, body);
        box->setTristate(triState);
        box->setAccessibleName(QString::fromLatin1(row.label));
        column->addWidget(box);
        fBoxes[row.bit] = box;
    }
    // The empty row and column after the last used ones take the spare space, which keeps the
    // boxes together at the top left.
    columns->setRowStretch(1, 1);
    columns->setColumnStretch(columnIndex + 1, 1);
    setWidget(body);
}

CMyPrivBox* CMyAdminUserAccessView::Box(unsigned bit) const {
    auto it = fBoxes.find(bit);
    return it == fBoxes.end() ? nullptr : it->second;
}

void CMyAdminUserAccessView::SetAccess(const SMyUserAccess& access) {
    for (auto& [bit, box] : fBoxes)
        box->setCheckState(access.HasPriv(bit) ? Qt::Checked : Qt::Unchecked);
}

SMyUserAccess CMyAdminUserAccessView::Access(SMyUserAccess access) const {
    // Disabled boxes are written too, and a partly checked box counts as off.
    for (const auto& [bit, box] : fBoxes)
        access.SetPriv(bit, box->checkState() == Qt::Checked);
    return access;
}

void CMyAdminUserAccessView::SetState(unsigned bit, UserAccess::ETriState state) {
    if (CMyPrivBox* box = Box(bit)) box->setCheckState(CheckStateOf(state));
}

UserAccess::ETriState CMyAdminUserAccessView::State(unsigned bit) const {
    const CMyPrivBox* box = Box(bit);
    // A bit without a box reads as Off, just as SetState ignores such a bit.
    return box ? TriStateOf(box->checkState()) : UserAccess::ETriState::Off;
}

void CMyAdminUserAccessView::Enable(bool enabled, const std::function<bool(unsigned)>& canChange) {
    // canChange is not asked at all when enabled is false.
    for (auto& [bit, box] : fBoxes)
        box->setEnabled(enabled && canChange(bit));
}

void CMyAdminUserAccessView::SetClickHandler(const std::function<UserAccess::ETriState(unsigned)>& handler) {
    // Each box gets its own copy of the handler, wrapped to turn the three-way answer into Qt's
    // check state.
    for (auto& [bit, box] : fBoxes)
        box->SetClickHandler([handler](unsigned b) { return CheckStateOf(handler(b)); });
}

Qt::CheckState CMyAdminUserAccessView::CheckStateOf(UserAccess::ETriState state) {
    switch (state) {
    case UserAccess::ETriState::On:
        return Qt::Checked;
    case UserAccess::ETriState::Mixed:
        return Qt::PartiallyChecked;
    case UserAccess::ETriState::Off:
        break;
    }
    return Qt::Unchecked;
}

UserAccess::ETriState CMyAdminUserAccessView::TriStateOf(Qt::CheckState state) {
    switch (state) {
    case Qt::Checked:
        return UserAccess::ETriState::On;
    case Qt::PartiallyChecked:
        return UserAccess::ETriState::Mixed;
    case Qt::Unchecked:
        break;
    }
    return UserAccess::ETriState::Off;
}
