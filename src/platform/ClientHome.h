#pragma once
// The client home: the folder holding "Data", "Bookmarks" and "Downloads".

#include <QString>

class ClientHome {
public:
    // `--home DIR`; an empty path clears it.
    static void SetOverride(const QString& path);

    // The override, else $VANTREL_HOME, else the executable's folder when a "Data" folder sits beside
    // the executable (portable use), else $XDG_DATA_HOME/vantrel (~/.local/share/vantrel). Absolute.
    static QString Path();

    // Makes the home and its "Data" folder when missing and tries a write there: empty when settings can
    // be kept, else a message for the user saying which folder fails and why (a start stops on it rather
    // than losing the settings silently).
    static QString CheckWritable();

    // Folders inside the home, created when missing.
    static QString DataFolder();
    static QString BookmarksFolder();
    static QString DownloadsFolder();

    // What Path() chooses from, given the values it would look up.
    struct Sources {
        QString override;
        QString envHome; // $VANTREL_HOME
        QString executableFolder;
        QString xdgDataHome; // $XDG_DATA_HOME
        QString userHome;
    };
    static QString Resolve(const Sources& sources);
};
