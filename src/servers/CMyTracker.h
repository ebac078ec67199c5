#pragma once
// The servers feature: the tracker list and its section of the preferences, the listing tasks (one per
// tracker, on connections of their own beside the server connection), the server tree with its search
// filter and Bookmarks row, connecting to a listed server, bookmark files and the passwords they and the
// trackers keep in the desktop keyring. The application owns one CMyTracker (CMyApplication::Servers()).

#include "client/BuildData.h"
#include "client/CMyFeature.h"
#include "client/CMyTask.h"
#include "client/Prefs.h"
#include "platform/CredentialStore.h"
#include "servers/Bookmarks.h"
#include "servers/ServerTree.h"
#include "servers/ServersFrontEnd.h"
#include "servers/TrackerProtocol.h"
#include "servers/TrackerTasks.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class CMyApplication;
class CMyGetTrackServListTask;
struct SMyCommandTarget;

class CMyTracker : public CMyFeature, public CMyPrefsTrackerSection {
public:
    // Servers kept per tracker: a tracker's count is 16-bit, so no honest listing is longer.
    static constexpr std::size_t kDefaultServerCap = 65535;
    // The search text is applied this long after the last change.
    static constexpr int kSearchDelayMs = 1000;

    explicit CMyTracker(CMyApplication& app);
    ~CMyTracker() override;
    CMyTracker(const CMyTracker&) = delete;
    CMyTracker& operator=(const CMyTracker&) = delete;

    void SetFrontEnd(CMyServersFrontEnd* frontEnd) { fFrontEnd = frontEnd; }
    // The keyring; by default the desktop's Secret Service, made when first needed.
    void SetCredentialStore(std::unique_ptr<CMyCredentialStore> store);
    CMyCredentialStore& Credentials();
    void SetServerCap(std::size_t cap) { fServerCap = cap; }
    // What each listing started from now on may take from its tracker.
    const SMyListingLimits& ListingLimits() const { return fListingLimits; }
    void SetListingLimits(const SMyListingLimits& limits) { fListingLimits = limits; }

    CMyServerTreeModel& Tree() { return fTree; }
    const std::vector<SMyTrackerInfo>& Trackers() const { return fTrackers; }
    const SMyTrackerInfo* FindTracker(uint16_t id) const;

    // --- the window
    void ShowServersWindow();
    // Relists the bookmarks, then starts a listing of every tracker that has none queued.
    void RefreshTrackers();
    // Lists one tracker (id 0: the bookmarks). With `onlyIfEmpty` (a row being expanded), only when it
    // has no servers yet.
    CMyTaskHandle RefreshTracker(uint16_t id, bool onlyIfEmpty = false);
    bool SearchTrackServTask(uint16_t id) const;

    // --- the tracker list
    uint16_t AddTrackerInList(SMyTrackerInfo info);
    bool UpdateTrackerInList(const SMyTrackerInfo& info);
    // "Add Tracker" and double-clicking a tracker row: the editor opens.
    void NewTracker();
    void EditTracker(uint16_t id);
    // The editor's Save: an empty address is refused ("Need Address") and false keeps the editor open.
    bool SaveTrackerEdit(SMyTrackerInfo info, bool isNew);
    // Delete: a tracker row goes with its servers, a bookmark's file goes to the trash. False when the
    // row is neither (nothing is deleted).
    bool RemoveItem(const QModelIndex& index);

    // --- connecting to a row: a server at once (or the connect window with `showDialog`), a bookmark
    // from its file; a tracker row opens its editor.
    void ConnectTo(const QModelIndex& index, bool showDialog);

    // Commands offered first to the servers feature: the Servers window's Connect (1001, 1026, 1028),
    // Refresh (1027) and Delete (1102), showing it (1029) and bookmarking the current server (1046).
    // False when the command is not for it.
    bool WindowHit(uint32_t command, uint16_t modifiers, const SMyCommandTarget& target);
    bool HandleCommand(uint32_t command, int part, uint16_t modifiers,
                       const SMyCommandTarget& target) override;
    // Messages 998 (a vantrel: URL to go to) and 1120 (refresh the trackers).
    bool HandleMessage(uint16_t msg, const QByteArray& data) override;

    // A vantrel: URL from outside: confirmed by the user before it connects.
    void GoVantrelURLFromOutside(const QByteArray& url);
    // The secured-login choice of a bookmark for this address and login (false when none matches).
    bool BookmarkSecureFor(const QByteArray& address, const QByteArray& login);

    // --- the search field: applied kSearchDelayMs after the last change, or at once.
    void SetSearchText(const QString& text);
    void ApplySearchNow();
    const QString& SearchText() const { return fSearchText; }

    // --- bookmarks
    QString BookmarksFolder();
    void RefreshBookmarks();
    // The bookmark's fields, its password from the keyring when the file holds none. Raises the reading
    // errors of UBookmarkFile.
    bool ReadBookmark(const QString& path, SMyBookmark& out);
    // Writes the file atomically without the password, and keeps the password in the keyring.
    void SaveServerFile(const QString& path, const SMyBookmark& bookmark);
    // The save dialog for a bookmark of these fields, then the file; false when cancelled.
    bool SaveBookmarkAs(const QString& proposedName, const SMyBookmark& bookmark);
    // The current connection as a bookmark (only while logged in).
    bool DoSaveServerBookmark();
    // Whether there is a current server to bookmark (connected and logged in).
    bool CanSaveServerBookmark() const;
    // The terminal's own: the current connection under `name` in the Bookmarks folder, no dialog.
    QString SaveCurrentServerAs(const QString& name);
    // Renames a bookmark's file within its folder (".vbm" is kept); false (and told) when it cannot be.
    bool RenameBookmark(const QString& file, const QString& newName);
    // The bookmark names (file names without ".vbm") and paths, sorted without regard to case.
    std::vector<std::pair<QString, QString>> ListBookmarkFiles();

    // --- passwords
    // Keeps or forgets a password; with no keyring it is not kept and the user is told, once a run.
    void KeepPassword(const SMyCredentialKey& key, const QByteArray& password);
    std::optional<QByteArray> FindPassword(const SMyCredentialKey& key);

    // --- the listing tasks report here
    void AddListFromData(uint16_t id, const std::vector<SMyTrackedServer>& servers);
    void SetStatusMsg(uint16_t id, const QByteArray& text);
    void ListingEnded(uint16_t id, CMyGetTrackServListTask* task);

    // --- CMyPrefsTrackerSection
    std::size_t ReadPrefs(const uint8_t* data, std::size_t size, uint16_t columnWidth1,
                          uint16_t columnWidth2) override;
    QByteArray WritePrefs() override;
    void GetTabs(uint16_t& columnWidth1, uint16_t& columnWidth2) override;
    void SetDefaultTracker() override;
    void ExpandDefaultTracker() override;
    // The window's place, remembered in the section.
    struct SWindowPlace {
        int16_t left = 0, top = 0, right = 0, bottom = 0;
        bool visible = false;
    };
    SWindowPlace& WindowPlace() { return fWindowPlace; }
    void SetTabs(uint16_t columnWidth1, uint16_t columnWidth2) {
        fColumnWidth1 = columnWidth1;
        fColumnWidth2 = columnWidth2;
    }

    // The section's bytes for this list (the passwords left out) and the list in such bytes; parsing
    // stops with SError at a bad version, a short header or an entry running past the end.
    static QByteArray BuildPrefsSection(const std::vector<SMyTrackerInfo>& trackers,
                                        const SWindowPlace& place);
    static std::vector<SMyTrackerInfo> ParsePrefsSection(const uint8_t* data, std::size_t size,
                                                         std::size_t& used, SWindowPlace* place = nullptr);

private:
    CMyTaskHandle StartListing(const SMyTrackerInfo& tracker);
    void EnsureTopRow(const SMyTrackerInfo& tracker);
    void RebuildTopRows();

    CMyApplication& fApp;
    CMyServersFrontEnd* fFrontEnd = nullptr;
    std::unique_ptr<CMyCredentialStore> fCredentials;
    bool fToldNoKeyring = false;
    CMyServerTreeModel fTree;
    std::vector<SMyTrackerInfo> fTrackers;
    uint16_t fNextId = 1;
    std::size_t fServerCap = kDefaultServerCap;
    SMyListingLimits fListingLimits = SMyListingLimits::FromEnvironment();
    std::vector<uint16_t> fCapReported; // trackers whose listing passed the cap this time
    QString fSearchText;
    QTimer fSearchTimer;
    SWindowPlace fWindowPlace;
    uint16_t fColumnWidth1 = 0;
    uint16_t fColumnWidth2 = 0;
};
