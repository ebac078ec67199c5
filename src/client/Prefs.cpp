/*
 * Turns the preferences file into options in memory and back, and serves the options dialog and
 * the first-run wizard from the same state. Reading decodes a fixed-size record, then hands the
 * bytes behind it to the tracker section and after that to the HTTP id section; writing joins the
 * three in the same order. A section without an outside owner is held by a built-in keeper that
 * carries its bytes over unchanged. Owners therefore have to be set before ReadPrefs if they are
 * to receive the file's data. Dialogs work on a copied form, which ApplyOptions writes back.
 */
#include "client/Prefs.h"

#include "base/SError.h"
#include "protocol/UTransport.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kPrefsFileName = QStringLiteral("Vantrel Prefs");
const QString kCookiesFileName = QStringLiteral("Cookies");

// A file far larger than any real preferences file is not read past this.
constexpr qint64 kMaxPrefsFileSize = 16 * 1024 * 1024;
// Limits the text held in memory; BuildPrefsBytes cuts it again to PrefsLayout::kMaxFirewallText
// for the record.
constexpr int kMaxFirewallInput = 255;

// One space counts as blank, two do not. Callers pass names that went through ReplaceNonPrinting,
// so a lone tab has become '*' by then and counts as a name.
bool isBlankName(const QByteArray& name) {
    return name.isEmpty() || name == QByteArray(" ");
}

} // namespace

// Keeps the tracker section as read, so the file keeps it until the tracker list owns it.
class CMyPreferences::KeptTrackerSection : public CMyPrefsTrackerSection {
public:
    // Copies just the bytes that TrackerSectionExtent reports and returns their number, from which
    // ReadPrefsFromBytes works out where the id list begins. The widths come from the record, and
    // GetTabs gives them back for the next save.
    std::size_t ReadPrefs(const uint8_t* data, std::size_t size, uint16_t width1, uint16_t width2) override {
        m_width1 = width1;
        m_width2 = width2;
        std::size_t used = UPrefsFile::TrackerSectionExtent(data, size);
        m_bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(used));
        return used;
    }
    QByteArray WritePrefs() override {
        // With nothing kept, an empty section is written and not zero bytes, because the id list
        // is looked for behind a tracker section.
        return m_bytes.isEmpty() ? UPrefsFile::EmptyTrackerSection() : m_bytes;
    }
    void GetTabs(uint16_t& width1, uint16_t& width2) override {
        width1 = m_width1;
        width2 = m_width2;
    }
    // Dropping the bytes makes the next WritePrefs give an empty section; the column widths stay.
    void SetDefaultTracker() override { m_bytes.clear(); }
    // Kept bytes are not a list, so there is nothing to expand.
    void ExpandDefaultTracker() override {}

private:
    QByteArray m_bytes;
    uint16_t m_width1 = 0;
    uint16_t m_width2 = 0;
};

// Keeps the HTTP id list as read, for the same reason.
class CMyPreferences::KeptHttpIDSection : public CMyPrefsHttpIDSection {
public:
    bool ReadData(const uint8_t* data, std::size_t size) override {
        auto used = UPrefsFile::HttpIDSectionExtent(data, size);
        // Without a recognisable extent the bytes kept so far stay as they are.
        if (!used) return false;
        m_bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(*used));
        return true;
    }
    QByteArray WriteData() override { return m_bytes.isEmpty() ? UPrefsFile::EmptyHttpIDSection() : m_bytes; }

private:
    QByteArray m_bytes;
};

// Starts from the member initialisers and switches on what a new user gets. The fill covers the
// first four extra sound bytes, so the array must have at least four.
SMyOptions SMyOptions::Defaults() {
    SMyOptions o;
    std::fill(o.extraSoundSwitches.begin(), o.extraSoundSwitches.begin() + 4, uint8_t(0xFF));
    o.queueFileTransfers = true;
    o.showJoinLeave = true;
    o.showTooltips = true;
    o.colors.fill(SMyColorInfo::Default());
    return o;
}

// Reads no file. The keepers are made up front so that tracker() and httpIds() have something to
// return before an owner is set, and the random numbers come from Qt's global generator until
// SetRandomSource replaces it.
CMyPreferences::CMyPreferences(QString dataFolder, QString programFolder)
    : m_dataFolder(std::move(dataFolder)), m_programFolder(std::move(programFolder)),
      m_random([] { return int32_t(QRandomGenerator::global()->generate()); }),
      m_keptTracker(std::make_unique<KeptTrackerSection>()),
      m_keptHttpIds(std::make_unique<KeptHttpIDSection>()) {}

// Defined here, where both keeper classes are complete, as deleting them through unique_ptr
// requires.
CMyPreferences::~CMyPreferences() = default;

void CMyPreferences::SetRandomSource(std::function<int32_t()> random) {
    // An empty function is ignored, so m_random stays callable.
    if (random) m_random = std::move(random);
}
void CMyPreferences::SetTrackerSection(CMyPrefsTrackerSection* tracker) {
    // The pointer is not owned and must stay valid while it is set. Null goes back to the keeper.
    m_tracker = tracker;
}
void CMyPreferences::SetHttpIDSection(CMyPrefsHttpIDSection* httpIds) {
    m_httpIds = httpIds;
}
void CMyPreferences::SetCookieStore(CMyPrefsCookieStore* cookies) {
    m_cookies = cookies;
}

// Gives the outside owner if there is one, else the keeper. Bytes the keeper has already read are
// not passed on to an owner set later.
CMyPrefsTrackerSection& CMyPreferences::tracker() {
    return m_tracker ? *m_tracker : *m_keptTracker;
}
CMyPrefsHttpIDSection& CMyPreferences::httpIds() {
    return m_httpIds ? *m_httpIds : *m_keptHttpIds;
}

QString CMyPreferences::PrefsPath() const {
    return QDir(m_dataFolder).filePath(kPrefsFileName);
}
QString CMyPreferences::CookiesPath() const {
    return QDir(m_dataFolder).filePath(kCookiesFileName);
}

// Has to run before ReadPrefs and BeginWizard, since both look at the build settings to decide
// about the preset server.
void CMyPreferences::ReadCustomInfo() {
    m_options.buildSettings = UBuildData::Read(m_dataFolder, m_programFolder);
}

SMyReadPrefsResult CMyPreferences::ReadPrefs() {
    QByteArray bytes;
    try {
        UPrefsFile::MakeFolder(m_dataFolder);
        bytes = UPrefsFile::ReadFile(PrefsPath(), kMaxPrefsFileSize);
    } catch (const SError&) {
        bytes.clear(); // a missing or unreadable file is a first run
    }
    return ReadPrefsFromBytes(bytes);
}

// The sections have no fixed place: the tracker section starts behind the record, and the number
// of bytes it used tells where the id list starts. The result holds either the file's record or,
// with runWizard set, the first-run one.
SMyReadPrefsResult CMyPreferences::ReadPrefsFromBytes(const QByteArray& bytes) {
    SMyReadPrefsResult result;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto size = std::size_t(bytes.size());

    SMyPrefs record;
    bool usable = UPrefsFile::DecodeRecord(data, size, record);
    if (usable) {
        const uint8_t* rest = data + PrefsLayout::kRecordSize;
        std::size_t restSize = size - PrefsLayout::kRecordSize;
        std::size_t trackerUsed = 0;
        try {
            // The min keeps restSize - trackerUsed from wrapping around if an owner reports too
            // much: with 10 bytes left and 12 claimed, 10 are taken and the id list gets 0.
            trackerUsed = std::min(restSize, tracker().ReadPrefs(rest, restSize, record.trackerColumnWidth1,
                                                                 record.trackerColumnWidth2));
        } catch (const std::exception&) {
            // A broken tracker section costs the tracker list and not the settings in the record.
            tracker().SetDefaultTracker();
            trackerUsed = 0;
        }
        try {
            httpIds().ReadData(rest + trackerUsed, restSize - trackerUsed);
        } catch (const std::exception&) {
            // a damaged id list only loses the list
        }
        // A record of another version is decoded but not used. The id list has been read by now
        // and is kept, while the tracker list is reset below.
        usable = record.version == PrefsLayout::kVersion;
    }

    if (!usable) {
        result.record = SMyPrefs::FirstRunWindows();
        tracker().SetDefaultTracker();
        applyFirstRunDefaults();
        result.runWizard = true;
        return result;
    }

    result.record = record;
    applyRecord(record);
    const SMyBuildSettings& build = m_options.buildSettings;
    // Reached just with a usable record; a first run has returned above with the wizard instead.
    result.askPresetConnect = build.present && build.offerPresetConnect && !build.presetAddress.isEmpty();
    return result;
}

// Sets the members listed here and leaves the rest of m_options as it was, so the build settings
// from ReadCustomInfo survive.
void CMyPreferences::applyFirstRunDefaults() {
    m_iconId = kDefaultIcon;
    m_userName = QByteArray(PrefsTexts::kUnnamed);
    m_counters = SMyCounters();
    m_options.colors.fill(SMyColorInfo::Default());
    m_options.filesWindowStyle = 1;
    m_options.newsWindowStyle = 2;
    m_options.dontSaveCookies = true;
}

// The counterpart of BuildPrefsBytes: a setting added to one has to be added to the other, or it
// is lost at the next save. The places of the main, tasks, chat and users windows are not taken
// over here; the caller finds them in the result's record.
void CMyPreferences::applyRecord(const SMyPrefs& r) {
    using namespace PrefsLayout;
    SMyOptions& o = m_options;
    m_userName = r.userName;
    m_counters = {r.bytesUploaded, r.bytesDownloaded, r.secondsConnected, r.chatBytesSent};

    o.showPrivMsgAtBack = r.optionBits212 & kOptPrivMsgAtBack;
    o.queueFileTransfers = r.optionBits212 & kOptQueueTransfers;
    o.showJoinLeave = r.optionBits212 & kOptShowJoinLeave;
    o.autoAgree = r.optionBits212 & kOptAutoAgree;
    o.browseSeparateWindow = r.optionBits212 & kOptBrowseSeparate;
    o.toolbarButtonsOnTop = r.optionBits212 & kOptToolbarOnTop;
    o.refusePrivateMessages = r.optionBits212 & kOptRefusePrivMsg;
    o.refusePrivateChat = r.optionBits212 & kOptRefusePrivChat;
    o.automaticResponse = r.optionBits213 & kOptAutomaticResponse;
    o.logMessages = r.optionBits213 & kOptLogMessages;
    o.showTooltips = r.optionBits753 & kOptShowTooltips;
    o.magneticWindows = r.optionBits753 & kOptMagneticWindows;
    o.tunnelThroughHttp = r.optionBits753 & kOptTunnelHttp;
    o.dontSaveCookies = r.optionBits756 & kOptDontSaveCookies;
    // Stored the other way round: the bit means no notifications, so a record with the bit clear
    // turns them on.
    o.desktopNotifications = !(r.optionBits756 & kOptNoDesktopNotifications);
    o.closeToTrayAsked = r.optionBits756 & kOptCloseToTrayAsked;
    o.closeToTray = r.optionBits756 & kOptCloseToTray;

    o.automaticResponseText = r.automaticResponse;
    o.filesWindowStyle = r.filesWindowStyle;
    o.newsWindowStyle = r.newsWindowStyle;

    o.adminWindow = r.adminWindow;
    o.filesWindow = r.filesWindow;
    o.fileExplorerWindow = r.fileExplorerWindow;
    o.newsCategoryWindow = r.newsCategoryWindow;
    o.newsExplorerWindow = r.newsExplorerWindow;
    o.articleWindow = r.articleWindow;
    o.adminPanePercent = r.adminPanePercent;
    o.fileExplorerPanePercent = r.fileExplorerPanePercent;
    o.newsExplorerPanePercents = r.newsExplorerPanePercents;
    o.adminColumnPercents = r.adminColumnPercents;
    o.fileListColumnPercents = r.fileListColumnPercents;
    o.fileExplorerColumnPercents = r.fileExplorerColumnPercents;
    o.newsCategoryColumnPercents = r.newsCategoryColumnPercents;
    o.newsArticleColumnPercents = r.newsArticleColumnPercents;

    // Goes through the setter so that the port is worked out along with the text.
    SetFirewallText(r.firewallText);
    // Not interpreted here, just carried so that the next save writes them back.
    m_reserved1 = r.reservedText1;
    m_reserved2 = r.reservedText2;

    // A text size of 4 or less cannot be a saved setting.
    for (std::size_t i = 0; i < o.colors.size(); ++i)
        o.colors[i] = r.colors[i].textSize > 4 ? r.colors[i] : SMyColorInfo::Default();

    o.extraSoundSwitches = r.extraSoundSwitches;
    o.soundSwitches = r.soundSwitches;

    // An icon check that yields no value falls back to the default icon.
    m_iconId = UPrefsFile::ReadIconCheck(r.iconCheck).value_or(kDefaultIcon);
}

// Gives the record, the tracker section and the id list, in the order ReadPrefsFromBytes expects.
// It also changes m_options: the sounds-on bit is set from the state passed in, while the other
// sound bits stay.
QByteArray CMyPreferences::BuildPrefsBytes(const SMyPrefsWindowState& state) {
    using namespace PrefsLayout;
    SMyOptions& o = m_options;
    if (state.soundCanPlay)
        o.soundSwitches |= SoundBits::kSoundsOn;
    else
        o.soundSwitches &= ~SoundBits::kSoundsOn;

    SMyPrefs r;
    r.version = kVersion;
    // A window that does not exist leaves its visible bit clear and its place at the record's
    // initial value; the three blocks below work alike.
    if (state.main.exists) {
        if (state.main.visible) r.visibleWindows |= kVisibleMain;
        r.mainWindow = state.main.bounds;
    }
    if (state.tasks.exists) {
        if (state.tasks.visible) r.visibleWindows |= kVisibleTasks;
        r.tasksWindow = state.tasks.bounds;
    }
    if (state.chat.exists) {
        if (state.chat.visible) r.visibleWindows |= kVisibleChat;
        r.chatWindow = state.chat.bounds;
    }
    if (state.users.exists) {
        if (state.users.visible) r.visibleWindows |= kVisibleUsers;
        r.usersWindow = state.users.bounds;
        r.usersColumnPercents = state.usersColumnPercents;
    }
    // The tracker's column widths are stored in the record, not in the tracker section, so they
    // have to be fetched before the record is encoded.
    tracker().GetTabs(r.trackerColumnWidth1, r.trackerColumnWidth2);

    // Drawn in two statements to fix their order. As arguments of one call the order would be
    // unspecified, and a repeatable random source could then give different files.
    int32_t random16 = m_random();
    int32_t random32 = m_random();
    r.iconCheck = UPrefsFile::MakeIconCheck(m_iconId, random16, random32);

    r.userName = m_userName;
    r.bytesUploaded = m_counters.bytesUploaded;
    r.bytesDownloaded = m_counters.bytesDownloaded;
    r.secondsConnected = m_counters.secondsConnected;
    r.chatBytesSent = m_counters.chatBytesSent;
    // Each bit here must use the mask that applyRecord tests for the same option, and in the same
    // byte.
    r.optionBits212 = uint8_t(
        (o.showPrivMsgAtBack ? kOptPrivMsgAtBack : 0) | (o.queueFileTransfers ? kOptQueueTransfers : 0) |
        (o.showJoinLeave ? kOptShowJoinLeave : 0) | (o.autoAgree ? kOptAutoAgree : 0) |
        (o.browseSeparateWindow ? kOptBrowseSeparate : 0) | (o.toolbarButtonsOnTop ? kOptToolbarOnTop : 0) |
        (o.refusePrivateMessages ? kOptRefusePrivMsg : 0) | (o.refusePrivateChat ? kOptRefusePrivChat : 0));
    r.optionBits213 =
        uint8_t((o.automaticResponse ? kOptAutomaticResponse : 0) | (o.logMessages ? kOptLogMessages : 0));
    r.automaticResponse = o.automaticResponseText;
    r.colors = o.colors;
    r.firewallText = m_firewallText.left(kMaxFirewallText);
    r.reservedText1 = m_reserved1;
    r.reservedText2 = m_reserved2;
    r.extraSoundSwitches = o.extraSoundSwitches;
    r.soundSwitches = o.soundSwitches;
    r.optionBits753 =
        uint8_t((o.showTooltips ? kOptShowTooltips : 0) | (o.magneticWindows ? kOptMagneticWindows : 0) |
                (o.tunnelThroughHttp ? kOptTunnelHttp : 0));
    r.filesWindowStyle = o.filesWindowStyle;
    r.newsWindowStyle = o.newsWindowStyle;
    r.optionBits756 =
        uint8_t((o.dontSaveCookies ? kOptDontSaveCookies : 0) |
                (o.desktopNotifications ? 0 : kOptNoDesktopNotifications) |
                (o.closeToTrayAsked ? kOptCloseToTrayAsked : 0) | (o.closeToTray ? kOptCloseToTray : 0));

    // These places come from m_options, while the four windows above are described by state.
    r.adminWindow = o.adminWindow;
    r.filesWindow = o.filesWindow;
    r.fileExplorerWindow = o.fileExplorerWindow;
    r.newsCategoryWindow = o.newsCategoryWindow;
    r.newsExplorerWindow = o.newsExplorerWindow;
    r.articleWindow = o.articleWindow;
    r.adminPanePercent = o.adminPanePercent;
    r.adminColumnPercents = o.adminColumnPercents;
    r.fileExplorerPanePercent = o.fileExplorerPanePercent;
    r.newsExplorerPanePercents = o.newsExplorerPanePercents;
    r.fileListColumnPercents = o.fileListColumnPercents;
    r.fileExplorerColumnPercents = o.fileExplorerColumnPercents;
    r.newsCategoryColumnPercents = o.newsCategoryColumnPercents;
    r.newsArticleColumnPercents = o.newsArticleColumnPercents;

    QByteArray bytes = UPrefsFile::EncodeRecord(r);
    // The sections' owners may fail; the record is still worth writing. An empty tracker section keeps
    // the id list behind it where a reader looks for it.
    try {
        bytes += tracker().WritePrefs();
    } catch (const std::exception&) {
        bytes += UPrefsFile::EmptyTrackerSection();
    }
    // The id list is last, so leaving it out moves nothing else in the file.
    try {
        bytes += httpIds().WriteData();
    } catch (const std::exception&) {
    }
    return bytes;
}

// The bytes are built before the folder or file is touched, so a failure while building leaves the
// old file alone. Unlike ReadPrefs, this catches nothing, and write errors reach the caller.
void CMyPreferences::WritePrefs(const SMyPrefsWindowState& state) {
    QByteArray bytes = BuildPrefsBytes(state);
    UPrefsFile::MakeFolder(m_dataFolder);
    UPrefsFile::WriteFileAtomically(PrefsPath(), bytes);
}

void CMyPreferences::ReadCookies() {
    if (!m_cookies) return;
    try {
        UPrefsFile::MakeFolder(m_dataFolder);
        m_cookies->ReadHttpCookies(CookiesPath());
    } catch (const std::exception&) {
        // without the file the run starts with no cookies
    }
}

void CMyPreferences::WriteCookies() {
    // With dontSaveCookies on, nothing is written, and a cookie file from earlier is left where it
    // is.
    if (!m_cookies || m_options.dontSaveCookies) return;
    try {
        UPrefsFile::MakeFolder(m_dataFolder);
        m_cookies->WriteHttpCookies(CookiesPath());
    } catch (const std::exception&) {
        // cookies are a convenience; quitting goes on
    }
}

// Empties the default trackers of the build settings; the user's own options stay.
void CMyPreferences::ClearOptions() {
    m_options.buildSettings.defaultTrackers.clear();
}

// A text with a colon is taken to name its own port, so the port member becomes 0: "proxy:1081"
// gives 0, "proxy" gives kDefaultSocksPort. The cut comes first, so a colon beyond byte 255 does
// not count.
void CMyPreferences::SetFirewallText(const QByteArray& text) {
    m_firewallText = text.left(kMaxFirewallInput);
    m_firewallPort = m_firewallText.contains(':') ? 0 : kDefaultSocksPort;
}

SMyClientUserInfo CMyPreferences::ClientUserInfo() const {
    SMyClientUserInfo info;
    info.userName = m_userName;
    info.iconId = m_iconId;
    // Bits 1, 2 and 4: refusing messages and answering automatically gives 1 + 4 = 5.
    info.options = uint16_t((m_options.refusePrivateMessages ? 1 : 0) |
                            (m_options.refusePrivateChat ? 2 : 0) | (m_options.automaticResponse ? 4 : 0));
    if (m_options.automaticResponse) {
        info.hasAutomaticResponse = true;
        info.automaticResponse = m_options.automaticResponseText.left(PrefsLayout::kMaxResponseText);
    }
    return info;
}

// Gives no form while one is already out; the mark is cleared by CancelOptions or by an accepted
// ApplyOptions. The form is a copy, so edits stay out of the options until then. The sounds-on bit
// and a missing icon are corrected in the options themselves, and cancelling does not undo that.
std::optional<SMyOptionsForm> CMyPreferences::BeginOptions(bool soundCanPlay, bool soundAvailable) {
    if (m_optionsOpen) return std::nullopt;
    m_optionsOpen = true;
    SMyOptions& o = m_options;
    if (soundCanPlay)
        o.soundSwitches |= SoundBits::kSoundsOn;
    else
        o.soundSwitches &= ~SoundBits::kSoundsOn;
    if (m_iconId == 0) m_iconId = kDefaultIcon;

    SMyOptionsForm f;
    f.userName = m_userName;
    f.queueFileTransfers = o.queueFileTransfers;
    f.autoAgree = o.autoAgree;
    f.showJoinLeave = o.showJoinLeave;
    f.showPrivMsgAtBack = o.showPrivMsgAtBack;
    f.browseSeparateWindow = o.browseSeparateWindow;
    f.refusePrivateMessages = o.refusePrivateMessages;
    f.refusePrivateChat = o.refusePrivateChat;
    f.automaticResponse = o.automaticResponse;
    f.automaticResponseText = o.automaticResponseText;
    f.logMessages = o.logMessages;
    f.iconId = m_iconId;
    f.colors = o.colors;
    f.toolbarButtonsOnTop = o.toolbarButtonsOnTop;
    f.magneticWindows = o.magneticWindows;
    f.showTooltips = o.showTooltips;
    f.filesWindowStyle = o.filesWindowStyle;
    f.newsWindowStyle = o.newsWindowStyle;
    f.playSounds = o.soundSwitches & SoundBits::kSoundsOn;
    f.playSoundsEnabled = soundAvailable;
    f.soundChat = o.soundSwitches & SoundBits::kChat;
    f.soundFileTransfer = o.soundSwitches & SoundBits::kFileTransfer;
    f.soundPrivateMessage = o.soundSwitches & SoundBits::kPrivateMessage;
    f.soundJoin = o.soundSwitches & SoundBits::kJoin;
    f.soundLeave = o.soundSwitches & SoundBits::kLeave;
    f.soundLoggedIn = o.soundSwitches & SoundBits::kLoggedIn;
    f.soundError = o.soundSwitches & SoundBits::kError;
    f.soundChatInvitation = o.soundSwitches & SoundBits::kChatInvitation;
    // This switch is the lowest bit of the first extra byte, so the 0xFF from Defaults shows it as
    // on.
    f.soundMagneticWindows = o.extraSoundSwitches[0] & 1;
    f.firewallText = m_firewallText;
    f.tunnelThroughHttp = o.tunnelThroughHttp;
    f.dontSaveCookies = o.dontSaveCookies;
    f.desktopNotifications = o.desktopNotifications;
    f.closeToTray = o.closeToTray;
    return f;
}

void CMyPreferences::CancelOptions() {
    m_optionsOpen = false;
}

// Writes the form into the options and reports what the caller has to do next. Each old value is
// compared before it is overwritten; the other way round, no change would be noticed.
SMyOptionsOutcome CMyPreferences::ApplyOptions(const SMyOptionsForm& f, bool connected) {
    SMyOptionsOutcome out;
    QByteArray name = ReplaceNonPrinting(f.userName.left(PrefsLayout::kMaxUserName), '*');
    // A blank name rejects the whole form: nothing has been changed yet, accepted is still false,
    // and the dialog still counts as open so that the user can correct the name.
    if (isBlankName(name)) return out;
    out.accepted = true;
    SMyOptions& o = m_options;
    // Follows just what ClientUserInfo reports: name, icon, the two refusals and the automatic
    // response. New colours or window styles leave it false.
    bool changed = false;

    if (name != m_userName) {
        m_userName = name;
        changed = true;
    }
    SetFirewallText(CleanUpAddressText(f.firewallText, kMaxFirewallInput));
    // Icon 0 means that none was chosen, so the present one stays.
    if (f.iconId != 0) {
        if (f.iconId != m_iconId) changed = true;
        m_iconId = f.iconId;
    }

    // Both sound fields come from the Sound tab alone: bits without a check box are cleared.
    using namespace SoundBits;
    o.soundSwitches = (f.playSounds ? kSoundsOn : 0) | (f.soundChat ? kChat : 0) |
                      (f.soundFileTransfer ? kFileTransfer : 0) |
                      (f.soundPrivateMessage ? kPrivateMessage : 0) | (f.soundJoin ? kJoin : 0) |
                      (f.soundLeave ? kLeave : 0) | (f.soundLoggedIn ? kLoggedIn : 0) |
                      (f.soundError ? kError : 0) | (f.soundChatInvitation ? kChatInvitation : 0);
    // All extra bytes are cleared before the one switch is set, so the 0xFF defaults are gone
    // after the first accepted form.
    o.extraSoundSwitches.fill(0);
    o.extraSoundSwitches[0] = f.soundMagneticWindows ? 1 : 0;
    out.soundCanPlay = f.playSounds;

    o.showPrivMsgAtBack = f.showPrivMsgAtBack;
    o.queueFileTransfers = f.queueFileTransfers;
    o.showJoinLeave = f.showJoinLeave;
    o.autoAgree = f.autoAgree;
    o.browseSeparateWindow = f.browseSeparateWindow;

    out.relayoutToolbar = f.toolbarButtonsOnTop != o.toolbarButtonsOnTop;
    o.toolbarButtonsOnTop = f.toolbarButtonsOnTop;
    o.magneticWindows = f.magneticWindows;
    out.snapWindows = f.magneticWindows;
    // The snap sounds are named just when both magnetic windows and their sound are on; otherwise
    // the two fields keep their initial values.
    if (f.magneticWindows && f.soundMagneticWindows) {
        out.snapSound1 = 137;
        out.snapSound2 = 138;
    }
    out.closeFileWindows = f.filesWindowStyle != o.filesWindowStyle;
    o.filesWindowStyle = f.filesWindowStyle;
    out.closeNewsWindows = f.newsWindowStyle != o.newsWindowStyle;
    o.newsWindowStyle = f.newsWindowStyle;

    if (f.refusePrivateMessages != o.refusePrivateMessages || f.refusePrivateChat != o.refusePrivateChat ||
        f.automaticResponse != o.automaticResponse)
        changed = true;
    o.refusePrivateMessages = f.refusePrivateMessages;
    o.refusePrivateChat = f.refusePrivateChat;
    o.automaticResponse = f.automaticResponse;
    o.logMessages = f.logMessages;
    // With the response off, the form's text is ignored and the stored one is kept for later. An
    // empty text is replaced by the default before the comparison, so handing it in empty a second
    // time is no change.
    if (f.automaticResponse) {
        QByteArray text = f.automaticResponseText.left(PrefsLayout::kMaxResponseText);
        if (text.isEmpty()) text = QByteArray(PrefsTexts::kDefaultAutomaticResponse);
        if (text != o.automaticResponseText) {
            changed = true;
            o.automaticResponseText = text;
        }
    }

    o.showTooltips = f.showTooltips;
    o.tunnelThroughHttp = f.tunnelThroughHttp;
    o.dontSaveCookies = f.dontSaveCookies;
    o.desktopNotifications = f.desktopNotifications;
    // Choosing in the options answers the question the first close would ask.
    if (f.closeToTray != o.closeToTray) o.closeToTrayAsked = true;
    o.closeToTray = f.closeToTray;
    o.colors = f.colors;

    out.showTooltips = o.showTooltips;
    out.logMessages = o.logMessages;
    out.userInfoChanged = changed;
    // While offline a change is reported but not sent; the new values go out with the next login.
    out.sendUserInfo = connected && changed;
    // Taken after the assignments above, so that it carries the new values.
    out.userInfo = ClientUserInfo();
    m_optionsOpen = false;
    return out;
}

SMyWizardPages CMyPreferences::BeginWizard() const {
    SMyWizardPages p;
    p.title = QByteArray(PrefsTexts::kWizardTitle);
    p.introText =
        QByteArray("Please take a moment to choose a name and icon. Other users on Vantrel servers will "
                   "see your name and icon in the Users window, and your name in the Chat window and on "
                   "any messages you send.\r\r"
                   "After your name and icon are set, you can change either at any time. Click the "
                   "Options button on the Toolbar; the Name field is on the General tab, the Icon "
                   "selector is on the Icons tab.");
    p.nameLabel = QByteArray("Enter the name you want to use on Vantrel servers.");
    p.userName = m_userName;
    p.iconText =
        QByteArray("Click an icon to select it. It will appear next to your name in the Users window.");
    p.iconId = m_iconId;
    const SMyBuildSettings& build = m_options.buildSettings;
    p.finishText = QByteArray("You are now ready to explore the Vantrel Universe!\r\r"
                              "Click Finish to set these options.");
    // Uses announcePresetServer, while ReadPrefsFromBytes goes by offerPresetConnect: the
    // announcement on this page and the question at a later start are switched separately.
    if (build.present && build.announcePresetServer && !build.presetAddress.isEmpty())
        p.finishText += QByteArray("\r\rThe client will automatically connect to ") + build.presetName +
                        QByteArray(" Community.\r\rHappy Vantreling!");
    else
        p.finishText += '\r';
    return p;
}

// Cancelling keeps the name and icon as they were, but the default trackers are expanded either
// way. A blank name becomes the unnamed text here, where ApplyOptions would reject it.
void CMyPreferences::FinishWizard(bool finished, const QByteArray& name, uint16_t iconId) {
    if (finished) {
        QByteArray cleaned = ReplaceNonPrinting(name.left(PrefsLayout::kMaxUserName), '*');
        m_userName = isBlankName(cleaned) ? QByteArray(PrefsTexts::kUnnamed) : cleaned;
        if (iconId != 0) m_iconId = iconId;
    }
    tracker().ExpandDefaultTracker();
}

// Works on its own copy and replaces byte for byte, so the length stays the same: "a", tab, "b"
// with '*' gives "a*b".
QByteArray CMyPreferences::ReplaceNonPrinting(QByteArray text, char with) {
    // Every Mac Roman byte from 0x80 up is a printing character; the control codes below 0x20 and DEL are
    // not.
    for (char& c : text)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = with;
    return text;
}

QByteArray CMyPreferences::CleanUpAddressText(const QByteArray& text, int max) {
    // The buffer gets its full size first, because the call writes into it directly, and is then
    // cut to the length returned. A negative max counts as 0.
    QByteArray out(std::max(max, 0), '\0');
    unsigned long len = UTransport::CleanUpAddressText(42, text.constData(), (unsigned long)text.size(),
                                                       out.data(), (unsigned long)out.size());
    out.truncate(qsizetype(len));
    return out;
}
