#include "ui/CMyTasksWin.h"

#include "client/CMyTaskListView.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyTaskDelegate.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QListView>
#include <QPushButton>

CMyTasksWin::CMyTasksWin(CMyTaskListView* model, QWidget* parent)
    : CMyWindow(EMyUIKind::Tasks, parent), fModel(model) {
    setWindowTitle(QStringLiteral("Tasks"));
    setWindowIcon(UIcons::Icon(IconIDs::kTasks));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    fList = new QListView(this);
    fList->setModel(model);
    fList->setItemDelegate(new CMyTaskDelegate(fList));
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setUniformItemSizes(true);
    fList->setAccessibleName(QStringLiteral("Tasks"));
    layout->addWidget(fList, 1);

    auto* buttons = new QHBoxLayout;
    fKill = new QPushButton(QStringLiteral("Kill Task"), this);
    fBegin = new QPushButton(QStringLiteral("Begin Task"), this);
    buttons->addWidget(fKill);
    buttons->addWidget(fBegin);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto hit = [this](uint32_t command) {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), this);
    };
    connect(fKill, &QPushButton::clicked, this, [hit] { hit(1012); });
    connect(fBegin, &QPushButton::clicked, this, [hit] { hit(1031); });
    connect(fList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                fModel->SetSelectedRow(current.isValid() ? current.row() : -1);
                UpdateButtons();
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this, &CMyTasksWin::UpdateButtons);
    connect(model, &QAbstractItemModel::dataChanged, this, &CMyTasksWin::UpdateButtons);
    UpdateButtons();
    resize(320, 220);
}

void CMyTasksWin::UpdateButtons() {
    const QModelIndex current = fList->currentIndex();
    const bool selected = current.isValid() && fModel->GetSelectedTask() != nullptr;
    fKill->setEnabled(selected);
    fBegin->setEnabled(selected && current.data(CMyTaskListView::QueuedRole).toBool());
}
