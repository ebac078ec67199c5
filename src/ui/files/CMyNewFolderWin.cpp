/*
 * Builds the dialog that asks for a folder name and enables Create only while the name, converted
 * to its Mac encoding, takes 1 to 255 bytes.
 */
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
    AddButtonRow(layout, new QPushButton(QStringLiteral("Cancel"), this), fCreate);
    connect(fName, &QLineEdit::textChanged, this, &CMyNewFolderWin::UpdateCreate);
    // Disables Create for the empty field right away, since textChanged comes only with a later
    // edit.
    UpdateCreate();
    resize(340, 110);
}

QString CMyNewFolderWin::Name() const {
    return fName->text();
}

void CMyNewFolderWin::UpdateCreate() {
    // The limit is in converted bytes, so the text's own length is not used.
    const qsizetype bytes = QStringToMac(fName->text()).size();
    fCreate->setEnabled(bytes > 0 && bytes <= 255);
}
