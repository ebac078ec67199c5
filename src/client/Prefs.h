#pragma once
// The user's preferences: options, identity, window bounds and counters, read from and written to
// "Vantrel Prefs"; the build settings from "Build Data"; the logic of the options window and of the
// first-run wizard. CMyApplication owns one CMyPreferences and forwards its operations of these names to it;
// this class touches no window, and returns what the application must do (post a message, send the user
// information, apply a setting) as results.

#include "client/BuildData.h"
#include "client/PrefsFile.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The options, in memory. The options window works on a copy.
struct SMyOptions {
    std::array<uint8_t, 16> extraSoundSwitches{}; // bit 0 of byte 0: sounds when windows snap
    uint32_t soundSwitches = 0;                   // see the kSound... bits
    bool showPrivMsgAtBack = false;
    bool queueFileTransfers = false;
    bool showJoinLeave = false;
    bool autoAgree = false;
    bool browseSeparateWindow = false;
    bool toolbarButtonsOnTop = false;
    bool magneticWindows = false;
    bool refusePrivateMessages = false;
    bool refusePrivateChat = false;
    bool automaticResponse = false;
    bool logMessages = false;
    bool showTooltips = false;
    bool tunnelThroughHttp = false;
    bool dontSaveCookies = false;
    bool desktopNotifications = true; // private messages, invitations, mentions, downloads while away
    bool closeToTray = false;         // closing the main window hides the program in the tray
    bool closeToTrayAsked = false;    // the user answered that question once
    uint8_t filesWindowStyle = 0;     // 0 list, 1 tree, anything else the two-pane explorer
    uint8_t newsWindowStyle = 0;
    QByteArray automaticResponseText;     // at most 127 bytes
    std::array<SMyColorInfo, 4> colors{}; // indexed by EMyColorSetting
    SMyBuildSettings buildSettings;
    SMyRect adminWindow;
    // File list/tree, file explorer, news category list/tree, news explorer, news article windows.
    SMyRect filesWindow;
    SMyRect fileExplorerWindow;
    SMyRect newsCategoryWindow;
    SMyRect newsExplorerWindow;
    SMyRect articleWindow;
    uint8_t adminPanePercent = 0;
    uint8_t fileExplorerPanePercent = 0;
    std::array<uint8_t, 2> newsExplorerPanePercents{};
    std::array<uint8_t, 2> adminColumnPercents{};
    std::array<uint8_t, 2> fileListColumnPercents{};
    std::array<uint8_t, 2> fileExplorerColumnPercents{};
    std::array<uint8_t, 2> newsCategoryColumnPercents{};
    std::array<uint8_t, 5> newsArticleColumnPercents{};

    // The defaults of a new application object.
    static SMyOptions Defaults();
    bool operator==(const SMyOptions&) const = default;
};

// Bits of SMyOptions::soundSwitches.
namespace SoundBits {
constexpr uint32_t kSoundsOn = 1u << 0;
constexpr uint32_t kChat = 1u << 1;
constexpr uint32_t kNewsPost = 1u << 2;
constexpr uint32_t kFileTransfer = 1u << 3;
constexpr uint32_t kPrivateMessage = 1u << 4;
constexpr uint32_t kJoin = 1u << 5;
constexpr uint32_t kLeave = 1u << 6;
constexpr uint32_t kLoggedIn = 1u << 7;
constexpr uint32_t kError = 1u << 8;
constexpr uint32_t kChatInvitation = 1u << 9;
} // namespace SoundBits

// The session counters kept in the file.
struct SMyCounters {
    uint32_t bytesUploaded = 0;
    uint32_t bytesDownloaded = 0;
    uint32_t secondsConnected = 0;
    uint32_t chatBytesSent = 0;
    bool operator==(const SMyCounters&) const = default;
};

// The user's identity as the server gets it (Tran_Agreed, Tran_SetClientUserInfo).
struct SMyClientUserInfo {
    QByteArray userName;
    uint16_t iconId = 0;
    uint16_t options = 0; // 1 refuse private messages, 2 refuse private chat, 4 automatic response
    bool hasAutomaticResponse = false;
    QByteArray automaticResponse; // at most 127 bytes; sent only with hasAutomaticResponse
    bool operator==(const SMyClientUserInfo&) const = default;
};

// What the application reports about its own windows and sound when the preferences are written.
struct SMyPrefsWindowState {
    struct SWindow {
        bool exists = false;
        bool visible = false;
        SMyRect bounds;
    };
    SWindow main, tasks, chat, users;
    std::array<uint8_t, 2> usersColumnPercents{}; // written only when the users window exists
    bool soundCanPlay = false;                    // whether sound playing is on now
};

// The section of "Vantrel Prefs" that belongs to the tracker list. The tracker object implements it; until
// it is attached, CMyPreferences keeps the section it read and writes it back unchanged.
class CMyPrefsTrackerSection {
public:
    virtual ~CMyPrefsTrackerSection() = default;
    // Reads the section at the start of `data` (the rest of the file); returns the bytes it used.
    // Throws SError when the section is damaged.
    virtual std::size_t ReadPrefs(const uint8_t* data, std::size_t size, uint16_t columnWidth1,
                                  uint16_t columnWidth2) = 0;
    virtual QByteArray WritePrefs() = 0;
    virtual void GetTabs(uint16_t& columnWidth1, uint16_t& columnWidth2) = 0;
    // Fills an empty tracker list from the default list.
    virtual void SetDefaultTracker() = 0;
    // Adds the default trackers after the first-run wizard.
    virtual void ExpandDefaultTracker() = 0;
};

// The HTTP id list's section of "Vantrel Prefs" (CHttpIDList implements it). Same fallback as above.
class CMyPrefsHttpIDSection {
public:
    virtual ~CMyPrefsHttpIDSection() = default;
    // False when the section is refused; may also throw SError.
    virtual bool ReadData(const uint8_t* data, std::size_t size) = 0;
    virtual QByteArray WriteData() = 0;
};

// The HTTP cookie store's file operations (UHttpTransact::ReadHttpCookies / WriteHttpCookies).
class CMyPrefsCookieStore {
public:
    virtual ~CMyPrefsCookieStore() = default;
    virtual void ReadHttpCookies(const QString& path) = 0;
    virtual void WriteHttpCookies(const QString& path) = 0;
};

// What ReadPrefs leaves the application to do.
struct SMyReadPrefsResult {
    SMyPrefs record;               // places the main, tasks, public chat and users windows
    bool runWizard = false;        // no usable preferences: post message 1122 (priority -20)
    bool askPresetConnect = false; // post message 1121 (priority -20)
};

// The contents of the options window: filled by BeginOptions (SetInfo), handed back on Save (GetInfo).
struct SMyOptionsForm {
    // General
    QByteArray userName;
    bool queueFileTransfers = false;
    bool autoAgree = false;
    bool showJoinLeave = false;
    bool showPrivMsgAtBack = false;
    bool browseSeparateWindow = false;
    bool refusePrivateMessages = false;
    bool refusePrivateChat = false;
    bool automaticResponse = false;
    QByteArray automaticResponseText; // read back only while "Automatic response" is checked
    bool logMessages = false;
    // Icon: 0 = none chosen
    uint16_t iconId = 0;
    // Display
    std::array<SMyColorInfo, 4> colors{};
    bool toolbarButtonsOnTop = false;
    bool magneticWindows = false;
    bool showTooltips = false;
    uint8_t filesWindowStyle = 0;
    uint8_t newsWindowStyle = 0;
    bool desktopNotifications = true;
    bool closeToTray = false;
    // Sound
    bool playSounds = false;
    bool playSoundsEnabled = true; // false when sound could not be initialised
    bool soundChat = false;
    bool soundFileTransfer = false;
    bool soundPrivateMessage = false;
    bool soundJoin = false;
    bool soundLeave = false;
    bool soundLoggedIn = false;
    bool soundError = false;
    bool soundChatInvitation = false;
    bool soundMagneticWindows = false;
    // Advanced
    QByteArray firewallText;
    bool tunnelThroughHttp = false;
    bool dontSaveCookies = false;
};

// What saving the options window leaves the application to do.
struct SMyOptionsOutcome {
    // False: the name was empty or one blank; show message box 129 and keep the window running.
    bool accepted = false;
    bool userInfoChanged = false;
    // Connected and the identity changed: send one Tran_SetClientUserInfo (no reply) with `userInfo`.
    bool sendUserInfo = false;
    SMyClientUserInfo userInfo;
    bool soundCanPlay = false;    // USound::SetCanPlay
    bool relayoutToolbar = false; // "Toolbar Buttons on Top" changed
    bool snapWindows = false;     // EnableSnapWindows(snapWindows, snapSound1, snapSound2)
    int16_t snapSound1 = 0;
    int16_t snapSound2 = 0;
    bool closeFileWindows = false; // the files style changed
    bool closeNewsWindows = false; // the news style changed
    bool showTooltips = false;     // UTooltip::SetEnable
    bool logMessages = false;      // CChatLog::Enable
    // Then: apply the colours of the options, WritePrefs, close the window.
};

// The first-run wizard's panes.
struct SMyWizardPages {
    QByteArray title;
    QByteArray introText;
    QByteArray nameLabel;
    QByteArray userName; // preset in the name box, all of it selected
    QByteArray iconText;
    uint16_t iconId = 0;
    QByteArray finishText;
};

namespace PrefsTexts {
constexpr char kUnnamed[] = "unnamed";
constexpr char kDefaultAutomaticResponse[] = "I'm not able to respond right now. Please try later!";
constexpr char kOptionsTitle[] = "Options";
constexpr char kOptionsIconText[] = "Choose an icon to appear next to your name in user lists:";
constexpr char kFirewallHelp[] =
    "If your network requires you to connect through a SOCKS firewall, ask your network "
    "administrator for the address.  If you're not sure, leave the box empty.";
constexpr char kTunnelHelp[] =
    "If your network is behind a firewall, and you use an http proxy server, check this "
    "box.  (You will only be able to connect to v1.7 or newer servers)";
constexpr char kWizardTitle[] = "Welcome to Vantrel!";
} // namespace PrefsTexts

class CMyPreferences {
public:
    static constexpr uint16_t kDefaultIcon = 414;
    static constexpr int16_t kNameMissingBox = 129;
    static constexpr uint16_t kDefaultSocksPort = 1080;

    // `dataFolder` holds "Vantrel Prefs", "Build Data" and "Cookies" (created when missing); "Build Data"
    // found in `programFolder` instead is moved into it.
    explicit CMyPreferences(QString dataFolder, QString programFolder = QString());
    ~CMyPreferences();
    CMyPreferences(const CMyPreferences&) = delete;
    CMyPreferences& operator=(const CMyPreferences&) = delete;

    // Random values for the icon filler; tests fix them.
    void SetRandomSource(std::function<int32_t()> random);
    // Plug in the owners of the appended sections and the cookie store (not owned; may be null).
    void SetTrackerSection(CMyPrefsTrackerSection* tracker);
    void SetHttpIDSection(CMyPrefsHttpIDSection* httpIds);
    void SetCookieStore(CMyPrefsCookieStore* cookies);

    QString PrefsPath() const;
    QString CookiesPath() const;

    // Reads "Build Data" into the build settings.
    void ReadCustomInfo();
    // Reads "Vantrel Prefs"; never fails: a missing or bad file gives the first-run defaults. After it the
    // application enables the chat log ("Log Messages"), tooltips ("Show ToolTips") and, unless sound could
    // not be initialised, sound playing (sound switch bit 0), and posts the messages the result asks for.
    SMyReadPrefsResult ReadPrefs();
    // The same from the file's bytes.
    SMyReadPrefsResult ReadPrefsFromBytes(const QByteArray& bytes);
    // Writes "Vantrel Prefs" as a whole; raises SError when the record cannot be written, leaving the
    // previous file as it was. Errors of the appended sections are ignored.
    void WritePrefs(const SMyPrefsWindowState& state);
    // The whole file WritePrefs writes.
    QByteArray BuildPrefsBytes(const SMyPrefsWindowState& state);
    // Cookies; every error is ignored.
    void ReadCookies();
    void WriteCookies();
    // At quit: drops the default tracker list taken from "Build Data".
    void ClearOptions();

    // Options window. BeginOptions returns what the window shows, or nothing when one is already open (beep).
    std::optional<SMyOptionsForm> BeginOptions(bool soundCanPlay, bool soundAvailable);
    // Save clicked: checks and stores the form. When accepted the window is closed.
    SMyOptionsOutcome ApplyOptions(const SMyOptionsForm& form, bool connected);
    // Cancel clicked.
    void CancelOptions();
    bool IsOptionsOpen() const { return m_optionsOpen; }

    // First-run wizard: the panes, then the user's answer. Cancelling leaves name and icon as they are;
    // either way the tracker adds its default trackers.
    SMyWizardPages BeginWizard() const;
    void FinishWizard(bool finished, const QByteArray& name, uint16_t iconId);

    SMyOptions& Options() { return m_options; }
    const SMyOptions& Options() const { return m_options; }
    const QByteArray& UserName() const { return m_userName; }
    void SetUserName(const QByteArray& name) { m_userName = name.left(PrefsLayout::kMaxUserName); }
    uint16_t IconID() const { return m_iconId; }
    void SetIconID(uint16_t icon) { m_iconId = icon; }
    SMyCounters& Counters() { return m_counters; }
    const SMyCounters& Counters() const { return m_counters; }
    // The SOCKS firewall: its address text (at most 255 bytes; empty = none) and the port of its address
    // record (1080 without a ":" in the text, else 0 so the text's own port is used).
    const QByteArray& FirewallText() const { return m_firewallText; }
    uint16_t FirewallPort() const { return m_firewallPort; }
    void SetFirewallText(const QByteArray& text);
    const QByteArray& ReservedText1() const { return m_reserved1; }
    const QByteArray& ReservedText2() const { return m_reserved2; }
    // The identity to send to the server.
    SMyClientUserInfo ClientUserInfo() const;

    // Text helpers of the options and the wizard (Mac Roman bytes).
    static QByteArray ReplaceNonPrinting(QByteArray text, char with);
    static QByteArray CleanUpAddressText(const QByteArray& text, int max);

private:
    void applyFirstRunDefaults();
    void applyRecord(const SMyPrefs& record);
    CMyPrefsTrackerSection& tracker();
    CMyPrefsHttpIDSection& httpIds();

    QString m_dataFolder;
    QString m_programFolder;
    SMyOptions m_options = SMyOptions::Defaults();
    QByteArray m_userName;
    uint16_t m_iconId = kDefaultIcon;
    SMyCounters m_counters;
    QByteArray m_firewallText;
    uint16_t m_firewallPort = 0;
    QByteArray m_reserved1;
    QByteArray m_reserved2;
    bool m_optionsOpen = false;
    std::function<int32_t()> m_random;

    // Sections kept as read while nobody owning them is attached.
    class KeptTrackerSection;
    class KeptHttpIDSection;
    std::unique_ptr<KeptTrackerSection> m_keptTracker;
    std::unique_ptr<KeptHttpIDSection> m_keptHttpIds;
    CMyPrefsTrackerSection* m_tracker = nullptr;
    CMyPrefsHttpIDSection* m_httpIds = nullptr;
    CMyPrefsCookieStore* m_cookies = nullptr;
};
