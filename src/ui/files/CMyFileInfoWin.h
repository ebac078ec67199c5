#pragma once
// "Get Info" of one file or folder: its icon, an editable name, the type, creator, size and dates, and an
// editable comment; Save sends what was edited.

#include "files/FilesFrontEnd.h"
#include "ui/CMyWindow.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CMyFileInfoWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyFileInfoWin(const SMyFileInfo& info, QWidget* parent = nullptr);
    // The item the window is about (its folder's path data and its current name).
    const QByteArray& Path() const { return fPath; }
    const QByteArray& Name() const { return fName; }
    bool IsFolder() const { return fFolder; }
    QLineEdit* NameField() const { return fNameField; }
    QPlainTextEdit* CommentField() const { return fComment; }
    QLabel* Values() const { return fValues; }
    // Saves the edited name and comment and closes (an empty name beeps and stays).
    void Save();

private:
    QByteArray fPath;
    QByteArray fName;
    bool fFolder;
    bool fNameEdited = false;
    bool fCommentEdited = false;
    QLineEdit* fNameField;
    QPlainTextEdit* fComment;
    QLabel* fValues;
};
