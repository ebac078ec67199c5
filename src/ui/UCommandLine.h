#pragma once
// The items given to the program on its command line: `vantrel:` URLs and documents (bookmark files).
// The text is taken whole when it holds at most one ":" (one pair of surrounding quotes removed), else it
// is read as blank-separated items; a text starting with "-Embedding" holds no items.

#include <QByteArray>
#include <QString>
#include <QStringList>

class UCommandLine {
public:
    // The windowed program's own options, read before anything starts: "--home DIR" (or "--home=DIR"),
    // "--quit-when-shown", "--help" ("-h"); "--" ends the options. Anything else beginning with "-" is a
    // usage error (`error` says which); the rest are the items to open.
    struct SProgramOptions {
        QString home;
        bool quitWhenShown = false;
        bool help = false;
        bool version = false;
        QStringList items;
        QString error;
    };
    static SProgramOptions ParseProgramArguments(const QStringList& arguments);

    struct SItem {
        bool isUrl = false;
        QByteArray text; // the URL's bytes, or the document's path (local 8-bit)
    };

    explicit UCommandLine(const QByteArray& text);
    // The program's arguments (without the program name and its own options) as one text.
    static QByteArray JoinArguments(const QStringList& arguments);
    // The next item; false when the text is used up.
    bool GetDocumentToOpen(SItem& item);

private:
    QByteArray fText;
    bool fFirst = true;
    bool fDone = false;
};
