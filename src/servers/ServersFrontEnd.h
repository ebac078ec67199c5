#pragma once
// How the servers feature talks to a front end: the Servers window, the tracker editor and the save
// dialog of bookmarks. Messages and questions go through the session's own front end (CMyFrontEnd).

#include <QByteArray>
#include <QModelIndex>
#include <QString>

#include <cstdint>

// A tracker of the list.
struct SMyTrackerInfo {
    QByteArray login;         // at most 254 bytes
    QByteArray password;      // kept in the keyring, never in the preferences
    QByteArray address;       // host name or dotted address (a ":port" after it is not used)
    QByteArray name;          // shown in the tree
    QByteArray reserved;      // always empty here; kept in the file
    uint16_t accountFlag = 0; // 0 guest, 1 log in with the login and password
    uint16_t id = 0;          // from 1 each time the list is built; 0 is the Bookmarks row
    bool operator==(const SMyTrackerInfo&) const = default;
};

class CMyServersFrontEnd {
public:
    virtual ~CMyServersFrontEnd() = default;
    // Opens the Servers window on CMyTracker::Tree(), or brings it to the front.
    virtual void ShowServersWindow() = 0;
    // Opens the tracker editor ("Tracker Info"): titled "New Account" for a new tracker, else with the
    // tracker's name. Its Save hands the fields to CMyTracker::SaveTrackerEdit.
    virtual void ShowTrackerEditor(const SMyTrackerInfo& info, bool isNew) = 0;
    // The save dialog of a bookmark ("Save Bookmark As:"), starting in `folder` with `proposedName`; the
    // chosen path, or empty when cancelled.
    virtual QString AskBookmarkFile(const QString& folder, const QString& proposedName) = 0;
    // The row selected in the Servers window (invalid when none or no window).
    virtual QModelIndex SelectedRow() = 0;
};
