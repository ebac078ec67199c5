/*
 * Builds the windows for editing an account and for asking which login to open. Both editors embed
 * the same field group, which remembers the password it was given and whether the user has changed
 * it, so an untouched password goes back byte for byte. The single-account editor adds the
 * privilege boxes and hands its Save and Delete clicks to the front end as commands. Its Info then
 * merges the controls into a copy of the account it was opened with.
 */
#include "ui/admin/AccountEditors.h"

#include "admin/CMyAdmin.h"
#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"
#include "ui/admin/CMyAdminUserAccessView.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// What stands in the password field for a password the client does not know: characters nobody types,
// so the first keystroke can take them out again and keep only what was typed.
const QChar kDummyChar(0x2007);
// A fixed length of eight, so the dots tell nothing about the real password's length. It is built
// from kDummyChar, which must stay defined above it: constants in one source file are initialised
// in order.
const QString kDummyPassword(8, kDummyChar);

} // namespace

// --- the fields
// ----------------------------------------------------------------------------------------------

CMyAccountFields::CMyAccountFields(QWidget* parent)
    : QWidget(parent), fName(new QLineEdit(this)), fLogin(new QLineEdit(this)),
      fPassword(new QLineEdit(this)) {
    // QLineEdit applies these limits to text set by the program as well, so a longer name or login
    // is cut when SetAccount fills the field.
    fName->setMaxLength(UserAccess::kMaxNameLength);
    fLogin->setMaxLength(UserAccess::kMaxLoginLength);
    fPassword->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("Name:"), fName);
    form->addRow(QStringLiteral("Login:"), fLogin);
    auto* passwordRow = new QHBoxLayout;
    auto* generate = new QPushButton(QStringLiteral("Generate"), this);
    // Inside a dialog Qt makes push buttons auto-default, and Enter could then press Generate and
    // replace the password.
    generate->setAutoDefault(false);
    generate->setToolTip(QStringLiteral("Make a new random password of 20 letters and digits"));
    passwordRow->addWidget(fPassword, 1);
    passwordRow->addWidget(generate);
    form->addRow(QStringLiteral("Password:"), passwordRow);
    connect(generate, &QPushButton::clicked, this, &CMyAccountFields::GeneratePassword);
    // textEdited reports only the user's own edits, not setText, so filling the field in
    // SetAccount does not count as a change. With the dummy showing, typing "a" leaves just "a";
    // deleting one dummy character also counts as an edit and leaves the field empty.
    connect(fPassword, &QLineEdit::textEdited, this, [this] {
        // The dummy goes as soon as the user types: what stays is what was typed.
        if (!fEdited && UserAccess::IsPlaceholder(fOriginal)) {
            QString typed = fPassword->text();
            typed.remove(kDummyChar);
            fPassword->setText(typed);
        }
        // Set after the check above, so the dummy is stripped on the first edit only and later
        // typing is left alone.
        fEdited = true;
    });
}

void CMyAccountFields::SetAccount(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                                  bool visible) {
    fName->setText(MacToQString(name));
    fLogin->setText(MacToQString(login));
    // Kept as raw bytes, so that Password can return an untouched password without a trip through
    // the field's text, which may be only the dummy.
    fOriginal = password;
    fEdited = false;
    fPassword->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    fPassword->setText(UserAccess::IsPlaceholder(password) ? kDummyPassword : MacToQString(password));
}

QByteArray CMyAccountFields::Name() const {
    return QStringToMac(fName->text());
}

QByteArray CMyAccountFields::Login() const {
    return QStringToMac(fLogin->text());
}

QByteArray CMyAccountFields::Password() const {
    // Until an edit or Generate, the field's text is ignored and the original bytes, placeholder
    // included, are returned.
    return fEdited ? QStringToMac(fPassword->text()) : fOriginal;
}

void CMyAccountFields::SetLoginEditable(bool editable) {
    fLogin->setReadOnly(!editable);
}

void CMyAccountFields::GeneratePassword() {
    fPassword->setEchoMode(QLineEdit::Normal);
    fPassword->setText(MacToQString(UserAccess::GeneratePassword()));
    // setText does not emit textEdited, so the flag is set by hand; otherwise Password would still
    // return the old bytes. It also keeps the first keystroke after this from being treated as
    // typing over the dummy.
    fEdited = true;
}

// --- the administrator window's sub-window ---------------------------------------------------------------

CMyAdminEditUserWin::CMyAdminEditUserWin(bool isNew, QWidget* parent)
    : CMyDialog(EMyUIKind::AdminEditUser, parent), fFields(new CMyAccountFields(this)) {
    // Here isNew chooses only the title; the fields stay blank until the caller fills them through
    // Fields.
    setWindowTitle(isNew ? QStringLiteral("New Account") : QStringLiteral("Edit Account"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fFields);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    AddButtonRow(layout, cancel, save);
    setMinimumWidth(440);
}

// --- the single-account editor ---------------------------------------------------------------------------

CMyEditUserWin::CMyEditUserWin(const SMyEditUserInfo& info, QWidget* parent)
    : CMyWindow(EMyUIKind::EditUser, parent), fOpened(info), fFields(new CMyAccountFields(this)),
      fAccess(new CMyAdminUserAccessView(false, this)), fSave(new QPushButton(QStringLiteral("Save"), this)),
      fDelete(new QPushButton(QStringLiteral("Delete"), this)) {
    DisposeOnClose();
    setWindowTitle(info.isNew ? QStringLiteral("New Account") : QStringLiteral("Edit Account"));
    setWindowIcon(UIcons::Icon(IconIDs::kUserInfo));
    // A new account's password is generated for the administrator to pass on, so it shows.
    fFields->SetAccount(info.name, info.login, info.password, info.isNew);
    // The server finds an existing account by its login: it cannot be renamed from here.
    fFields->SetLoginEditable(info.isNew);
    fAccess->SetAccess(info.access);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(fFields);
    layout->addWidget(fAccess, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fDelete);
    buttons->addStretch();
    buttons->addWidget(fSave);
    layout->addLayout(buttons);
    fSave->setDefault(true);
    // Passes the command on with this window as its source, and does nothing when there is no
    // front end. Both connections take a copy of the lambda, since this local is gone by the time
    // a button is clicked.
    auto hit = [this](uint32_t command) {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), this);
    };
    connect(fSave, &QPushButton::clicked, this, [hit] { hit(kCmd_SaveEditUser); });
    connect(fDelete, &QPushButton::clicked, this, [hit] { hit(kCmd_DeleteEditUser); });
    ApplyAccess();
    resize(520, 700);
}

SMyEditUserInfo CMyEditUserWin::Info() const {
    // Starting from the opened account carries over what has no control here, such as isNew. An
    // existing account keeps its opened login bytes rather than the read-only field's text, and
    // privilege bits without a box keep their opened values.
    SMyEditUserInfo info = fOpened;
    info.name = fFields->Name();
    info.login = info.isNew ? fFields->Login() : fOpened.login;
    info.password = fFields->Password();
    info.access = fAccess->Access(fOpened.access);
    return info;
}

QPushButton* CMyEditUserWin::Button(uint32_t command) const {
    if (command == kCmd_SaveEditUser) return fSave;
    if (command == kCmd_DeleteEditUser) return fDelete;
    // Any command without a button in this window gives null, so callers must check the result.
    return nullptr;
}

void CMyEditUserWin::ApplyAccess() {
    // Offline, the boxes and both buttons are disabled together. The constructor calls this once
    // and connects no signal to it, so it has to be called again when the connection or the user's
    // privileges change.
    const bool connected = gApp && gApp->IsConnected();
    fAccess->Enable(connected, [](unsigned bit) { return gApp && gApp->Admin().CanChangePriv(bit); });
    fSave->setEnabled(connected);
    fDelete->setEnabled(connected);
}

// --- "Open Account" --------------------------------------------------------------------------------------

CMyOpenUserWin::CMyOpenUserWin(const QString& login, QWidget* parent)
    : CMyDialog(EMyUIKind::OpenUser, parent), fLogin(new QLineEdit(login, this)),
      fOpen(new QPushButton(QStringLiteral("Open"), this)) {
    setWindowTitle(QStringLiteral("Open Account"));
    fLogin->setMaxLength(UserAccess::kMaxLoginLength);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter the login name of the account:"), this));
    layout->addWidget(fLogin);
    AddButtonRow(layout, new QPushButton(QStringLiteral("Cancel"), this), fOpen);
    // Open needs at least one character. textChanged fires only on later changes, so the direct
    // call below sets the state for the login passed in.
    auto update = [this] { fOpen->setEnabled(!fLogin->text().isEmpty()); };
    connect(fLogin, &QLineEdit::textChanged, this, update);
    update();
    // Typing then replaces the suggested login instead of adding to it.
    fLogin->selectAll();
    resize(340, sizeHint().height());
}

QByteArray CMyOpenUserWin::Login() const {
    return QStringToMac(fLogin->text());
}
