#pragma once
// The first-run wizard ("Welcome to Vantrel!"): an introduction, the name, the icon and a closing page.

#include "client/Prefs.h"

#include <QWizard>

class CMyOptIconTab;
class QLineEdit;

class CMyWizard : public QWizard {
    Q_OBJECT

public:
    explicit CMyWizard(const SMyWizardPages& pages, QWidget* parent = nullptr);
    QString Name() const;
    uint16_t IconID() const;
    QLineEdit* NameField() const { return fName; }
    CMyOptIconTab* IconChooser() const { return fIcons; }

private:
    QLineEdit* fName;
    CMyOptIconTab* fIcons;
};
