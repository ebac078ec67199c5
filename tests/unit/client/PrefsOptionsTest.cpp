// The options window's checks and what saving it changes, the first-run wizard, and the cookie hooks.

#include "base/SError.h"
#include "client/Prefs.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Starts from a named user with icon 128, so that an edit to either is a real change. ReadPrefs is
// not called by the fixture, so the other options begin with the constructor's values and not the
// first-run ones. The member home has to stay above prefs, whose initializer uses its path.
struct PrefsOptions : ::testing::Test {
    QTemporaryDir home;
    CMyPreferences prefs{home.filePath(QStringLiteral("Data"))};

    void SetUp() override {
        prefs.SetUserName(QByteArray("Alice"));
        prefs.SetIconID(128);
    }
    // Opens the window and returns its contents unchanged.
    SMyOptionsForm open() {
        // BeginOptions gives no form while a window is already open, so a test has to apply or
        // cancel the previous one before calling this again. The check is an EXPECT because ASSERT
        // cannot be used in a function that returns a value; an empty form lets the test go on.
        auto form = prefs.BeginOptions(true, true);
        EXPECT_TRUE(form.has_value());
        return form.value_or(SMyOptionsForm());
    }
};

} // namespace

// The preferences object itself remembers that the window is open. BeginOptions returns nothing
// until CancelOptions, or an accepted ApplyOptions, ends that state.
TEST_F(PrefsOptions, OnlyOneWindowAtATime) {
    ASSERT_TRUE(prefs.BeginOptions(true, true));
    EXPECT_FALSE(prefs.BeginOptions(true, true)) << "a second request beeps";
    prefs.CancelOptions();
    EXPECT_TRUE(prefs.BeginOptions(true, true));
}

TEST_F(PrefsOptions, WindowIsFilledFromTheCurrentState) {
    // Icon 0 means none has been chosen. Opening the window replaces it with 414 in the
    // preferences as well as in the form, so the change stays even if the window is cancelled.
    prefs.SetIconID(0);
    prefs.SetFirewallText(QByteArray("fw:1080"));
    prefs.Options().soundSwitches = SoundBits::kChat | SoundBits::kError;
    prefs.Options().extraSoundSwitches[0] = 1;
    // The two arguments differ on purpose: the first sets the checkbox, the second decides whether
    // it can be used. The checkbox follows the argument and not the sound switches, where only
    // chat and error are set above.
    auto form = prefs.BeginOptions(/*soundCanPlay*/ true, /*soundAvailable*/ false);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->iconId, 414) << "no icon shows as 414";
    EXPECT_EQ(prefs.IconID(), 414);
    EXPECT_TRUE(form->playSounds) << "from whether sound playing is on";
    EXPECT_FALSE(form->playSoundsEnabled);
    EXPECT_TRUE(form->soundChat);
    EXPECT_TRUE(form->soundError);
    EXPECT_FALSE(form->soundJoin);
    EXPECT_TRUE(form->soundMagneticWindows);
    EXPECT_EQ(form->userName, QByteArray("Alice"));
    EXPECT_EQ(form->firewallText, QByteArray("fw:1080"));
    EXPECT_TRUE(form->queueFileTransfers);
}

// The rows sit on both sides of each limit. An empty name and a single space are refused, yet two
// spaces are accepted. Control bytes 0x01 and 0x7F each become an asterisk, and 40 characters are
// cut to 31. The literal is split after \x01 because B is a hex digit and would become part of the
// escape.
TEST_F(PrefsOptions, NameChecks) {
    struct Case {
        QByteArray typed;
        bool accepted;
        QByteArray stored;
    } cases[] = {
        {QByteArray(), false, QByteArray("Alice")},
        {QByteArray(" "), false, QByteArray("Alice")},
        {QByteArray("  "), true, QByteArray("  ")},
        {QByteArray("\x01"
                    "Bob\x7F",
                    5),
         true, QByteArray("*Bob*")},
        {QByteArray(40, 'n'), true, QByteArray(31, 'n')},
        {QByteArray("\xC4rger"), true, QByteArray("\xC4rger")}, // Mac Roman letters are printing
    };
    for (const auto& c : cases) {
        // Resets the name, because an accepted row changes it and a refused row is expected to
        // leave "Alice" behind.
        prefs.SetUserName(QByteArray("Alice"));
        SMyOptionsForm form = open();
        form.userName = c.typed;
        SMyOptionsOutcome out = prefs.ApplyOptions(form, true);
        EXPECT_EQ(out.accepted, c.accepted) << c.typed.toHex().constData();
        EXPECT_EQ(prefs.UserName(), c.stored) << c.typed.toHex().constData();
        EXPECT_EQ(prefs.IsOptionsOpen(), !c.accepted) << "a refused name keeps the window running";
        EXPECT_FALSE(!c.accepted && out.sendUserInfo);
        // A refused name leaves the window open, and the next call of open() would then get no
        // form. Cancelling after each row makes the rows independent.
        prefs.CancelOptions();
    }
}

// Only what other users can see or run into counts as a change: name, icon, the two refusals and
// the automatic response. Logging, window styles, tunnelling and sounds are saved without marking
// the user information.
TEST_F(PrefsOptions, WhatMarksTheUserInformationChanged) {
    prefs.Options().automaticResponse = true;
    prefs.Options().automaticResponseText = QByteArray("busy");
    struct Case {
        const char* what;
        // Each row is an edit applied to a freshly opened form, so a row differs from the stored
        // state in just what it names. Icon 0 counts as no choice and therefore as no change.
        std::function<void(SMyOptionsForm&)> edit;
        bool changed;
    } cases[] = {
        {"nothing", [](SMyOptionsForm&) {}, false},
        {"rename", [](SMyOptionsForm& f) { f.userName = QByteArray("Alicia"); }, true},
        {"new icon", [](SMyOptionsForm& f) { f.iconId = 129; }, true},
        {"no icon chosen", [](SMyOptionsForm& f) { f.iconId = 0; }, false},
        {"refuse messages", [](SMyOptionsForm& f) { f.refusePrivateMessages = true; }, true},
        {"refuse chat", [](SMyOptionsForm& f) { f.refusePrivateChat = true; }, true},
        {"automatic response off", [](SMyOptionsForm& f) { f.automaticResponse = false; }, true},
        {"response text", [](SMyOptionsForm& f) { f.automaticResponseText = QByteArray("out"); }, true},
        {"log messages", [](SMyOptionsForm& f) { f.logMessages = !f.logMessages; }, false},
        {"styles and tooltips",
         [](SMyOptionsForm& f) {
             f.filesWindowStyle = 2;
             f.showTooltips = false;
             f.tunnelThroughHttp = true;
         },
         false},
        {"sounds", [](SMyOptionsForm& f) { f.soundJoin = true; }, false},
    };
    for (const auto& c : cases) {
        for (bool connected : {false, true}) {
            // A new object per run, because ApplyOptions stores the edit and a second run on the
            // same object would find nothing changed. The automatic response is on from the start,
            // so the row that turns it off and the row that alters its text both have something to
            // change.
            CMyPreferences p{home.filePath(QStringLiteral("Data"))};
            p.SetUserName(QByteArray("Alice"));
            p.SetIconID(128);
            p.Options().automaticResponse = true;
            p.Options().automaticResponseText = QByteArray("busy");
            auto form = p.BeginOptions(true, true);
            ASSERT_TRUE(form);
            c.edit(*form);
            SMyOptionsOutcome out = p.ApplyOptions(*form, connected);
            EXPECT_TRUE(out.accepted) << c.what;
            EXPECT_EQ(out.userInfoChanged, c.changed) << c.what;
            // Being connected affects sending alone. Without a connection the change is still
            // reported, and the outcome still carries the current user information.
            EXPECT_EQ(out.sendUserInfo, c.changed && connected) << c.what << " connected=" << connected;
            EXPECT_EQ(out.userInfo, p.ClientUserInfo()) << c.what;
        }
    }
}

TEST_F(PrefsOptions, UserInfoToSendCarriesIdentityAndResponse) {
    SMyOptionsForm form = open();
    form.userName = QByteArray("Neo");
    form.iconId = 200;
    form.refusePrivateChat = true;
    form.automaticResponse = true;
    // Longer than the 127 characters that are kept, so the information to send has to carry the
    // cut text and not what was typed.
    form.automaticResponseText = QByteArray(150, 'r');
    SMyOptionsOutcome out = prefs.ApplyOptions(form, true);
    ASSERT_TRUE(out.sendUserInfo);
    EXPECT_EQ(out.userInfo.userName, QByteArray("Neo"));
    EXPECT_EQ(out.userInfo.iconId, 200);
    // The option bits add up: 2 for refusing chat and 4 for an automatic response give 6. Refusing
    // messages is 1 and is still off here.
    EXPECT_EQ(out.userInfo.options, 2 | 4);
    EXPECT_TRUE(out.userInfo.hasAutomaticResponse);
    EXPECT_EQ(out.userInfo.automaticResponse, QByteArray(127, 'r'));

    // Reopening works because the accepted save closed the window. The new form still has chat
    // refused, so adding the message refusal gives 1 + 2 = 3. With the response off, its bit is
    // gone and its text is left empty.
    form = open();
    form.automaticResponse = false;
    form.refusePrivateMessages = true;
    out = prefs.ApplyOptions(form, true);
    EXPECT_EQ(out.userInfo.options, 1 | 2);
    EXPECT_FALSE(out.userInfo.hasAutomaticResponse);
    EXPECT_TRUE(out.userInfo.automaticResponse.isEmpty());
}

// An automatic response without text would have nothing to say, so a standard sentence is stored
// in its place.
TEST_F(PrefsOptions, EmptyResponseTextStoresTheStandardOne) {
    SMyOptionsForm form = open();
    form.automaticResponse = true;
    form.automaticResponseText.clear();
    EXPECT_TRUE(prefs.ApplyOptions(form, true).sendUserInfo);
    EXPECT_EQ(prefs.Options().automaticResponseText,
              QByteArray("I'm not able to respond right now. Please try later!"));

    // Saving again unchanged sends nothing.
    form = open();
    EXPECT_FALSE(prefs.ApplyOptions(form, true).sendUserInfo);
}

TEST_F(PrefsOptions, SoundSwitchesAreRebuiltFromTheSoundTab) {
    // Starts with every bit set to show which ones survive. 0x3FB is binary 11 1111 1011, so bits
    // 0, 1 and 3 to 9 come from the form and the rest are dropped, not carried over.
    prefs.Options().soundSwitches = 0xFFFFFFFF;
    prefs.Options().extraSoundSwitches.fill(0xFF);
    SMyOptionsForm form = open();
    SMyOptionsOutcome out = prefs.ApplyOptions(form, false);
    EXPECT_TRUE(out.soundCanPlay);
    EXPECT_EQ(prefs.Options().soundSwitches, 0x3FBu) << "bit 2 and bits above 9 are cleared";
    // The sixteen extra bytes collapse to a single switch: 1 in the first byte when the magnetic
    // windows sound is on, zero everywhere else.
    std::array<uint8_t, 16> extra{};
    extra[0] = 1;
    EXPECT_EQ(prefs.Options().extraSoundSwitches, extra);

    form = open();
    // Turning off sound playing clears bit 0 and turning off the chat sound clears bit 1: 0x3FB -
    // 3 = 0x3F8. The magnetic windows sound is kept in the extra switches and does not affect this
    // number.
    form.playSounds = false;
    form.soundChat = false;
    form.soundMagneticWindows = false;
    out = prefs.ApplyOptions(form, false);
    EXPECT_FALSE(out.soundCanPlay);
    EXPECT_EQ(prefs.Options().soundSwitches, 0x3F8u);
    EXPECT_EQ(prefs.Options().extraSoundSwitches, (std::array<uint8_t, 16>{}));
}

TEST_F(PrefsOptions, DisplaySettingsAndWhatTheyAskOfTheWindows) {
    // Snapping follows the setting itself and not a change of it: the second row finds magnetic
    // windows already on and still asks for a snap. The two sound numbers are given only when both
    // the setting and its sound are on, otherwise they are 0.
    struct Case {
        bool magnetic, snapSound;
        bool expectSnap;
        int16_t sound1, sound2;
    } cases[] = {
        {true, true, true, 137, 138},
        {true, false, true, 0, 0},
        {false, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SMyOptionsForm form = open();
        form.magneticWindows = c.magnetic;
        form.soundMagneticWindows = c.snapSound;
        SMyOptionsOutcome out = prefs.ApplyOptions(form, false);
        EXPECT_EQ(out.snapWindows, c.expectSnap);
        EXPECT_EQ(out.snapSound1, c.sound1);
        EXPECT_EQ(out.snapSound2, c.sound2);
        EXPECT_EQ(prefs.Options().magneticWindows, c.magnetic);
    }

    // Toolbar and file windows are handled by comparison with the stored values. The news style is
    // left alone, so its windows are not asked to close.
    SMyOptionsForm form = open();
    form.toolbarButtonsOnTop = true;
    form.filesWindowStyle = 1;
    form.colors[kColorNewsPosts] = {1, 2, 3, 4, 5, 6, 9};
    SMyOptionsOutcome out = prefs.ApplyOptions(form, false);
    EXPECT_TRUE(out.relayoutToolbar);
    EXPECT_TRUE(out.closeFileWindows);
    EXPECT_FALSE(out.closeNewsWindows);
    EXPECT_EQ(prefs.Options().colors[kColorNewsPosts], (SMyColorInfo{1, 2, 3, 4, 5, 6, 9}));

    // Saving the same values again requests neither a new toolbar layout nor closed windows, since
    // nothing differs any more.
    out = prefs.ApplyOptions(open(), false);
    EXPECT_FALSE(out.relayoutToolbar);
    EXPECT_FALSE(out.closeFileWindows);
}

TEST_F(PrefsOptions, FirewallTextIsCleanedAndGivesThePort) {
    // Leading spaces are dropped and the text ends at the next space, so "  socks.lan:1090 extra"
    // becomes "socks.lan:1090". A control byte turns into the letter x here, not into an asterisk
    // as in names. The port is 0 when the text has its own after a colon and 1080 otherwise, also
    // for empty text.
    struct Case {
        QByteArray typed;
        QByteArray stored;
        uint16_t port;
    } cases[] = {
        {QByteArray("  socks.lan:1090 extra"), QByteArray("socks.lan:1090"), 0},
        {QByteArray("socks.lan"), QByteArray("socks.lan"), 1080},
        {QByteArray("fw\x01x"), QByteArray("fwxx"), 1080},
        {QByteArray(), QByteArray(), 1080},
    };
    for (const auto& c : cases) {
        SMyOptionsForm form = open();
        form.firewallText = c.typed;
        prefs.ApplyOptions(form, false);
        EXPECT_EQ(prefs.FirewallText(), c.stored) << c.typed.constData();
        EXPECT_EQ(prefs.FirewallPort(), c.port) << c.typed.constData();
    }
}

namespace {
// Counts how often the default trackers are requested and does nothing else.
struct CountingTracker : CMyPrefsTrackerSection {
    int expanded = 0;
    std::size_t ReadPrefs(const uint8_t*, std::size_t, uint16_t, uint16_t) override { return 0; }
    QByteArray WritePrefs() override { return {}; }
    void GetTabs(uint16_t& a, uint16_t& b) override { a = b = 0; }
    void SetDefaultTracker() override {}
    void ExpandDefaultTracker() override { ++expanded; }
};
} // namespace

TEST_F(PrefsOptions, WizardPanes) {
    prefs.SetUserName(QByteArray("unnamed"));
    prefs.SetIconID(414);
    // The pages show the current name and icon. Line breaks in the texts are single carriage
    // returns, so the expected strings use \r and not \n.
    SMyWizardPages p = prefs.BeginWizard();
    EXPECT_EQ(p.title, QByteArray("Welcome to Vantrel!"));
    EXPECT_EQ(
        p.introText,
        QByteArray("Please take a moment to choose a name and icon. Other users on Vantrel servers will see "
                   "your name and icon in the Users window, and your name in the Chat window and on any "
                   "messages you send.\r\rAfter your name and icon are set, you can change either at any "
                   "time. Click the Options button on the Toolbar; the Name field is on the General tab, the "
                   "Icon selector is on the Icons tab."));
    EXPECT_EQ(p.nameLabel, QByteArray("Enter the name you want to use on Vantrel servers."));
    EXPECT_EQ(p.userName, QByteArray("unnamed"));
    EXPECT_EQ(
        p.iconText,
        QByteArray("Click an icon to select it. It will appear next to your name in the Users window."));
    EXPECT_EQ(p.iconId, 414);
    EXPECT_EQ(
        p.finishText,
        QByteArray(
            "You are now ready to explore the Vantrel Universe!\r\rClick Finish to set these options.\r"));

    // A reference into the options, so each change below is seen by the next BeginWizard call
    // without being set again.
    SMyBuildSettings& build = prefs.Options().buildSettings;
    build.present = true;
    build.announcePresetServer = true;
    build.presetName = QByteArray("Harbor");
    build.presetAddress = QByteArray("harbor.example");
    EXPECT_EQ(
        prefs.BeginWizard().finishText,
        QByteArray("You are now ready to explore the Vantrel Universe!\r\rClick Finish to set these options."
                   "\r\rThe client will automatically connect to Harbor Community.\r\rHappy Vantreling!"));
    // Without an address there is no server to connect to, so the announcement disappears although
    // the name and both switches are still set. The plain text ends in a single \r, which tells it
    // apart from the longer one.
    build.presetAddress.clear();
    EXPECT_TRUE(prefs.BeginWizard().finishText.endsWith("options.\r"));
}

// Unlike the options window, the wizard does not refuse a name. Empty text and a single space
// become "unnamed", while control characters and overlong names are treated as they are there.
// Icon 0 keeps the current icon, 128.
TEST_F(PrefsOptions, WizardAnswers) {
    CountingTracker tracker;
    prefs.SetTrackerSection(&tracker);
    struct Case {
        bool finished;
        QByteArray name;
        uint16_t icon;
        QByteArray expectName;
        uint16_t expectIcon;
    } cases[] = {
        {true, QByteArray("Zed"), 130, QByteArray("Zed"), 130},
        {true, QByteArray(), 0, QByteArray("unnamed"), 128},
        {true, QByteArray(" "), 131, QByteArray("unnamed"), 131},
        {true, QByteArray("a\tb"), 0, QByteArray("a*b"), 128},
        {true, QByteArray(35, 'z'), 0, QByteArray(31, 'z'), 128},
        {false, QByteArray("Ignored"), 140, QByteArray("Alice"), 128},
    };
    int runs = 0;
    for (const auto& c : cases) {
        prefs.SetUserName(QByteArray("Alice"));
        prefs.SetIconID(128);
        // A cancelled wizard discards the typed name and icon but still asks the tracker section
        // for its default trackers, so the count rises in the last row too.
        prefs.FinishWizard(c.finished, c.name, c.icon);
        EXPECT_EQ(prefs.UserName(), c.expectName);
        EXPECT_EQ(prefs.IconID(), c.expectIcon);
        EXPECT_EQ(tracker.expanded, ++runs) << "finished or cancelled, the default trackers are added";
    }
    EXPECT_FALSE(QFileInfo::exists(prefs.PrefsPath())) << "the wizard writes nothing";
}

namespace {
// Notes the path before failing, so a test can tell a call that failed from one that was not made.
struct FakeCookies : CMyPrefsCookieStore {
    QStringList reads, writes;
    bool fail = false;
    void ReadHttpCookies(const QString& path) override {
        reads << path;
        if (fail) __Fail(4, 103);
    }
    void WriteHttpCookies(const QString& path) override {
        writes << path;
        if (fail) __Fail(4, 101);
    }
};
} // namespace

TEST_F(PrefsOptions, CookieHooks) {
    FakeCookies cookies;
    prefs.SetCookieStore(&cookies);
    // Cookies are optional data, so a failure to read or write them must not reach the caller. The
    // recorded paths then prove that the store was really called, once for each direction.
    cookies.fail = true;
    EXPECT_NO_THROW(prefs.ReadCookies());
    prefs.Options().dontSaveCookies = false;
    EXPECT_NO_THROW(prefs.WriteCookies());
    EXPECT_EQ(cookies.reads, QStringList{prefs.CookiesPath()});
    EXPECT_EQ(cookies.writes, QStringList{prefs.CookiesPath()});
    EXPECT_TRUE(prefs.CookiesPath().endsWith(QStringLiteral("/Data/Cookies")));

    // The option is checked before the store is called: the number of writes stays at 1.
    prefs.Options().dontSaveCookies = true;
    prefs.WriteCookies();
    EXPECT_EQ(cookies.writes.size(), 1) << "\"Don't save cookies\" skips the file";
}

// These values hold until ReadPrefs runs and differ from the first-run ones: the name is empty
// instead of "unnamed", and cookies are saved.
TEST(PrefsDefaults, NewObjectHasTheConstructorDefaults) {
    QTemporaryDir home;
    CMyPreferences prefs(home.path());
    const SMyOptions& o = prefs.Options();
    // Bytes 0 to 3 start as 0xFF and byte 4 as 0, so the boundary is checked from both sides.
    // Saving the options window later reduces them to the single switch in byte 0.
    EXPECT_EQ(o.extraSoundSwitches[0], 0xFF);
    EXPECT_EQ(o.extraSoundSwitches[3], 0xFF);
    EXPECT_EQ(o.extraSoundSwitches[4], 0);
    EXPECT_EQ(o.soundSwitches, 0u);
    EXPECT_TRUE(o.queueFileTransfers && o.showJoinLeave && o.showTooltips);
    EXPECT_FALSE(o.autoAgree || o.dontSaveCookies || o.magneticWindows || o.tunnelThroughHttp);
    EXPECT_EQ(o.colors[kColorViewText], SMyColorInfo::Default());
    EXPECT_EQ(prefs.IconID(), 414);
    EXPECT_TRUE(prefs.UserName().isEmpty());
}
