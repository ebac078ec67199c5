/*
 * Builds a wizard of four pages from one SMyWizardPages: an introduction, a name field, an icon
 * chooser and a closing text. The wizard keeps no copy of the user's answers. Name() and IconID()
 * read the live widgets, so the caller has to ask while the wizard still exists, and gets the
 * starting values if nothing was changed.
 */
#include "ui/CMyWizard.h"

#include "client/MacText.h"
#include "ui/CMyOptionsWin.h"
#include "ui/MessageWindows.h"
#include "ui/UIcons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWizardPage>

namespace {

QWizardPage* TextPage(const QString& text, QWidget* parent) {
    auto* page = new QWizardPage(parent);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(page);
    label->setTextFormat(Qt::PlainText);
    label->setText(DisplayLines(text));
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch(1);
    return page;
}

} // namespace

CMyWizard::CMyWizard(const SMyWizardPages& pages, QWidget* parent) : QWizard(parent) {
    setWindowTitle(MacToQString(pages.title));
    setWindowIcon(UIcons::Icon(IconIDs::kApplication));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);

    addPage(TextPage(MacToQString(pages.introText), this));

    auto* namePage = new QWizardPage(this);
    auto* nameLayout = new QVBoxLayout(namePage);
    auto* nameLabel = new QLabel(namePage);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(MacToQString(pages.nameLabel));
    nameLabel->setWordWrap(true);
    fName = new QLineEdit(MacToQString(pages.userName), namePage);
    // The limit also cuts a longer starting name to 31 characters. Such a cut drops any selection,
    // so selectAll() has to come after it.
    fName->setMaxLength(31);
    fName->selectAll();
    nameLabel->setBuddy(fName);
    nameLayout->addWidget(nameLabel);
    nameLayout->addWidget(fName);
    nameLayout->addStretch(1);
    addPage(namePage);

    auto* iconPage = new QWizardPage(this);
    auto* iconLayout = new QVBoxLayout(iconPage);
    fIcons = new CMyOptIconTab(iconPage);
    fIcons->SetText(MacToQString(pages.iconText));
    fIcons->SetIconID(pages.iconId);
    iconLayout->addWidget(fIcons);
    addPage(iconPage);

    // Pages are shown in the order they were added, so this one has to stay last.
    addPage(TextPage(MacToQString(pages.finishText), this));
    resize(520, 420);
}

QString CMyWizard::Name() const {
    return fName->text();
}

uint16_t CMyWizard::IconID() const {
    return fIcons->GetIconID();
}
