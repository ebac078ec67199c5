#include "ui/files/CMyNewFolderWin.h"

#include "client/MacText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CMyNewFolderWin::CMyNewFolderWin(QWidget* parent)
    : CMyDialog(EMyUIKind::NewFolder, parent), fName(new QLineEdit(this)),
      fCreate(new QPushButton(QStringLiteral("Create"), this)) {
    setWindowTitle(QStringLiteral("Create Folder"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter a name for the new folder:"), this));
    layout->addWidget(fName);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(fCreate);
    layout->addLayout(buttons);
    fCreate->setDefault(true);
    connect(fCreate, &QPushButton::clicked, this, [this] { Hit(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { Hit(2); });
    connect(fName, &QLineEdit::textChanged, this, &CMyNewFolderWin::UpdateCreate);
    UpdateCreate();
    resize(340, 110);
}

QString CMyNewFolderWin::Name() const {
    return fName->text();
}

void CMyNewFolderWin::UpdateCreate() {
    const qsizetype bytes = QStringToMac(fName->text()).size();
    fCreate->setEnabled(bytes > 0 && bytes <= 255);
}
