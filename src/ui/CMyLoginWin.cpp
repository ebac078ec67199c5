/*
 * Builds the connection form and moves its values in and out through SetInfo and GetInfo.
 * UpdateButtons ties the Connect button to the server field and runs on each change of that field;
 * the Save button turns the current fields into a bookmark without closing the window.
 */
#include "ui/CMyLoginWin.h"

#include "ui/UIcons.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "servers/CMyTracker.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

CMyLoginWin::CMyLoginWin(QWidget* parent) : CMyDialog(EMyUIKind::Login, parent) {
    setWindowTitle(QStringLiteral("Connect"));
    setWindowIcon(UIcons::Icon(IconIDs::kConnect));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fServer = new QLineEdit(this);
    fServer->setPlaceholderText(QStringLiteral("host or host:port"));
    fServer->setMaxLength(255);
    fLogin = new QLineEdit(this);
    // The length limit also cuts text set by SetInfo, not just typing.
    fLogin->setMaxLength(32);
    fPassword = new QLineEdit(this);
    fPassword->setMaxLength(32);
    fPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Server:"), fServer);
    form->addRow(QStringLiteral("Login:"), fLogin);
    form->addRow(QStringLiteral("Password:"), fPassword);
    layout->addLayout(form);
    fSecure = new QCheckBox(QStringLiteral("Secure login and Encryption"), this);
    layout->addWidget(fSecure);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    fConnect = new QPushButton(QStringLiteral("Connect"), this);
    fSave = new QPushButton(QStringLiteral("Save..."), this);
    AddButtonRow(layout, cancel, fConnect)->insertWidget(0, fSave);

    // Saved as a bookmark; the window stays open.
    connect(fSave, &QPushButton::clicked, this, [this] {
        SMyBookmark bookmark;
        bookmark.address = QStringToMac(fServer->text().trimmed());
        bookmark.login = QStringToMac(fLogin->text());
        bookmark.password = QStringToMac(fPassword->text());
        bookmark.secure = fSecure->isChecked();
        // The bookmark is named after the server, with slashes replaced: "host/a" becomes
        // "host-a". Save stays enabled without a server, so an empty name needs the fallback.
        QString name = fServer->text().trimmed();
        name.replace(QLatin1Char('/'), QLatin1Char('-'));
        if (name.isEmpty()) name = QStringLiteral("Untitled");
        if (gApp) gApp->Servers().SaveBookmarkAs(name, bookmark);
        // Comes last because SaveBookmarkAs still needs the password; the field itself keeps its
        // text.
        WipeSecret(bookmark.password);
    });
    connect(fServer, &QLineEdit::textChanged, this, &CMyLoginWin::UpdateButtons);
    // textChanged fires only on a change, so the initial state has to be set here.
    UpdateButtons();
    resize(360, sizeHint().height());
}

void CMyLoginWin::SetInfo(const QString& address, const QString& login, const QString& password,
                          bool secure) {
    fServer->setText(address);
    fLogin->setText(login);
    fPassword->setText(password);
    fSecure->setChecked(secure);
    UpdateButtons();
}

void CMyLoginWin::GetInfo(QString& address, QString& login, QString& password, bool& secure) const {
    // Only the address is trimmed; spaces in login and password may be part of them and are passed
    // on.
    address = fServer->text().trimmed();
    login = fLogin->text();
    password = fPassword->text();
    secure = fSecure->isChecked();
}

void CMyLoginWin::UpdateButtons() {
    // An address of nothing but spaces counts as empty.
    fConnect->setEnabled(!fServer->text().trimmed().isEmpty());
}
