/*
 * Shows a file's or folder's details and lets its name and comment be edited. The constructor
 * fills the fields and then watches them for edits; Save passes the core the original path and
 * name, the new values and flags saying which of them changed, then closes the window.
 */
#include "ui/files/CMyFileInfoWin.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "ui/files/UFileIcons.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

CMyFileInfoWin::CMyFileInfoWin(const SMyFileInfo& info, QWidget* parent)
    : CMyWindow(EMyUIKind::FileInfo, parent), fPath(info.path), fName(info.name), fFolder(info.isFolder),
      fNameField(new QLineEdit(MacToQString(info.name), this)),
      fComment(new QPlainTextEdit(info.comment, this)), fValues(new QLabel(this)) {
    DisposeOnClose();
    setWindowTitle(MacToQString(info.name));
    const int icon = info.isFolder ? FolderIconForName(info.name) : VantrelFileTypeToIcon(info.typeCode);
    setWindowIcon(UFileIcons::Icon(icon));
    auto* grid = new QGridLayout(this);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(UFileIcons::Icon(icon).pixmap(32, 32));
    grid->addWidget(iconLabel, 0, 0);
    // This limit counts characters; Save applies 255 again to the converted bytes.
    fNameField->setMaxLength(255);
    grid->addWidget(fNameField, 0, 1);
    auto* labels = new QLabel(QStringLiteral("Type:\nCreator:\nSize:\nCreated:\nModified:"), this);
    labels->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(labels, 1, 0);
    // The values are one text with a line per value, which must follow the order of the labels
    // beside it.
    fValues->setText(QString(info.valueText).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    fValues->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fValues->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(fValues, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Comments:"), this), 2, 0, 1, 2);
    grid->addWidget(fComment, 3, 0, 1, 2);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setDefault(true);
    grid->addWidget(save, 4, 1, Qt::AlignRight);
    connect(fNameField, &QLineEdit::textEdited, this, [this] { fNameEdited = true; });
    // Connected after the comment was filled in, since textChanged also fires for text set by code
    // and would mark it as edited.
    connect(fComment, &QPlainTextEdit::textChanged, this, [this] { fCommentEdited = true; });
    connect(save, &QPushButton::clicked, this, &CMyFileInfoWin::Save);
    resize(360, 320);
}

void CMyFileInfoWin::Save() {
    const QByteArray newName = QStringToMac(fNameField->text()).left(255);
    // An empty name keeps the window open, so nothing is sent.
    if (newName.isEmpty()) {
        QApplication::beep();
        return;
    }
    if (gApp) {
        const QByteArray comment = QStringToMac(fComment->toPlainText()).left(255);
        gApp->RunGuarded([&] {
            // Typing a letter and removing it again sets fNameEdited, but the name then equals the
            // old one and no rename is requested.
            gApp->Files().DoFileSaveInfo(fPath, fName, fFolder, fNameEdited && newName != fName, newName,
                                         fCommentEdited, comment);
        });
    }
    ForceClose();
}
