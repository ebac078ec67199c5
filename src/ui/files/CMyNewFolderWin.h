#pragma once
// "Create Folder": the name of a new folder (up to 255 bytes as the server stores it).

#include "ui/CMyWindow.h"

class QLineEdit;
class QPushButton;

class CMyNewFolderWin : public CMyDialog {
    Q_OBJECT
public:
    explicit CMyNewFolderWin(QWidget* parent = nullptr);
    QString Name() const;
    QLineEdit* NameField() const { return fName; }

private:
    void UpdateCreate();
    QLineEdit* fName;
    QPushButton* fCreate;
};
