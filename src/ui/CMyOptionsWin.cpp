/*
 * Builds the options dialog and carries settings between its controls and plain structs. The
 * constructor makes the tabs; after that SetInfo and SetTransferSettings fill the controls, and
 * GetInfo and GetTransferSettings read them back. Check boxes made by AddBox are found again
 * through Box by their visible caption, so a caption is also a key, while the sound event boxes
 * are matched by their position in a list. Colours have 16 bits per channel in the form but 8 in
 * the buttons, so they are converted on the way in and out.
 */
#include "ui/CMyOptionsWin.h"

#include "client/MacText.h"
#include "platform/DesktopIntegration.h"
#include "ui/CMyChatView.h"
#include "ui/CMyTrayIcon.h"
#include "ui/UIcons.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

namespace {

const QString kSoundOn = QStringLiteral("Play Sounds for:");
// This caption and the next one are used when the box is made and again when SetInfo and GetInfo
// look it up; sharing one constant keeps the three places in step.
constexpr char kDesktopNotifications[] = "Desktop Notifications";
constexpr char kCloseToTray[] = "Keep Running in the Tray When Closed";

// Plain text format keeps characters such as < or & in the help from being taken as markup. The
// placeholder role takes its colour from the palette, so the text stays subdued in light and dark
// themes alike.
QLabel* HelpLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Keeps the high byte of each channel: 0x1234 becomes 0x12. Going back through To16 gives 0x1212,
// so only values whose two bytes are equal survive the round trip exactly.
QColor Channel16(uint16_t r, uint16_t g, uint16_t b) {
    return QColor(r >> 8, g >> 8, b >> 8);
}

// An 8-bit channel spread over 16 bits, so 0xFF reads back as 0xFFFF.
uint16_t To16(int c) {
    // Multiplying by 0x101 puts the same byte in both halves, 0x80 giving 0x8080, so Channel16
    // gets back exactly the byte that went in.
    return uint16_t(c * 0x101);
}

} // namespace

// --- CMyOptIconTab ---------------------------------------------------------------------------------------

CMyOptIconTab::CMyOptIconTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    fText = new QLabel(this);
    fText->setTextFormat(Qt::PlainText);
    fText->setWordWrap(true);
    fGrid = new QListWidget(this);
    fGrid->setViewMode(QListView::IconMode);
    fGrid->setIconSize(QSize(32, 32));
    fGrid->setGridSize(QSize(44, 44));
    fGrid->setMovement(QListView::Static);
    fGrid->setResizeMode(QListView::Adjust);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fGrid->setUniformItemSizes(true);
    fGrid->setAccessibleName(QStringLiteral("Icons"));
    for (int id : UIcons::UserIconIDs()) {
        // Constructing the item with the list as its parent also appends it, and the list then
        // owns it.
        auto* item = new QListWidgetItem(UIcons::Icon(id), QString(), fGrid);
        // The icon number travels with the item because its row says nothing about the number;
        // SetIconID and GetIconID both go by this value.
        item->setData(Qt::UserRole, id);
        item->setToolTip(QStringLiteral("Icon %1").arg(id));
    }
    layout->addWidget(fText);
    layout->addWidget(fGrid, 1);
}

// Selects the first item carrying this number and scrolls to it. A number that is not in the grid,
// 0 included if no icon has it, leaves nothing selected, and GetIconID then answers 0.
void CMyOptIconTab::SetIconID(uint16_t id) {
    fGrid->clearSelection();
    for (int i = 0; i < fGrid->count(); ++i)
        if (fGrid->item(i)->data(Qt::UserRole).toInt() == id) {
            fGrid->setCurrentRow(i);
            fGrid->scrollToItem(fGrid->item(i));
            return;
        }
}

uint16_t CMyOptIconTab::GetIconID() const {
    // Reads the selection and not the current item, since clearSelection in SetIconID leaves the
    // current item as it was.
    const QList<QListWidgetItem*> selected = fGrid->selectedItems();
    return selected.isEmpty() ? 0 : uint16_t(selected.first()->data(Qt::UserRole).toInt());
}

void CMyOptIconTab::SetText(const QString& text) {
    fText->setText(text);
}

// --- CMyColorButton --------------------------------------------------------------------------------------

CMyColorButton::CMyColorButton(QWidget* parent) : QPushButton(parent) {
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
    // open the colour chooser instead of pressing the dialog's own button.
    setAutoDefault(false);
    setMinimumWidth(60);
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(fColor, this, QStringLiteral("Choose a Color"));
        // Cancelling the chooser returns an invalid colour, and the button then keeps the one it
        // had.
        if (chosen.isValid()) SetColor(chosen);
    });
}

// Keeps the colour and redraws the swatch together, so what Color returns is what the button
// shows. The accessible description carries the colour as #rrggbb for users who cannot see the
// swatch.
void CMyColorButton::SetColor(const QColor& color) {
    fColor = color;
    QPixmap swatch(36, 14);
    swatch.fill(color);
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
    setAccessibleDescription(color.name());
}

// --- CMyOptionsWin ---------------------------------------------------------------------------------------

QCheckBox* CMyOptionsWin::AddBox(QWidget* parent, const QString& text) {
    // Registers the box for Box but does not place it: the caller still has to add it to a layout.
    // Captions registered here must be unique, because Box stops at the first match.
    auto* box = new QCheckBox(text, parent);
    fBoxes.append(box);
    return box;
}

// Compares the whole caption, case included, and returns null when there is no such box. SetInfo,
// GetInfo and ShowHideAutomaticResponse use the result without a check, so the captions they pass
// must match those given to AddBox.
QCheckBox* CMyOptionsWin::Box(const QString& text) const {
    for (QCheckBox* b : fBoxes)
        if (b->text() == text) return b;
    return nullptr;
}

// Each control gets a Qt parent, which deletes it, so the plain pointers kept in the members need
// no cleanup.
CMyOptionsWin::CMyOptionsWin(QWidget* parent) : CMyDialog(EMyUIKind::Options, parent) {
    setWindowTitle(QString::fromLatin1(PrefsTexts::kOptionsTitle));
    setWindowIcon(UIcons::Icon(IconIDs::kOptions));
    auto* layout = new QVBoxLayout(this);
    fTabs = new QTabWidget(this);
    layout->addWidget(fTabs, 1);

    // General
    auto* general = new QWidget(fTabs);
    auto* g = new QVBoxLayout(general);
    auto* nameRow = new QFormLayout;
    fName = new QLineEdit(general);
    // QLineEdit applies this limit to setText as well as to typing, so a longer name coming from
    // SetInfo is cut to 31 characters.
    fName->setMaxLength(31);
    nameRow->addRow(QStringLiteral("Your Name:"), fName);
    g->addLayout(nameRow);
    // These strings are repeated in SetInfo and GetInfo as lookup keys. Rewording one means
    // changing it there too.
    for (const char* text : {"Queue File Transfers", "Auto-Agree Agreement", "Show Join/Leave in Chat",
                             "Show Private Messages at Back", "Browse folders using a separate window",
                             "Refuse private messages", "Refuse private chat", "Automatic response"})
        g->addWidget(AddBox(general, QString::fromLatin1(text)));
    fResponse = new QLineEdit(general);
    fResponse->setMaxLength(127);
    fResponse->setAccessibleName(QStringLiteral("Automatic response text"));
    g->addWidget(fResponse);
    g->addWidget(AddBox(general, QStringLiteral("Log Messages")));
    g->addStretch(1);
    fTabs->addTab(general, QStringLiteral("General"));
    // Has to follow the loop above, which creates the box that Box looks up. The signal comes from
    // setChecked as well as from clicks.
    connect(Box(QStringLiteral("Automatic response")), &QCheckBox::toggled, this,
            &CMyOptionsWin::ShowHideAutomaticResponse);

    // Icon
    fIconTab = new CMyOptIconTab(fTabs);
    fIconTab->SetText(QString::fromLatin1(PrefsTexts::kOptionsIconText));
    fTabs->addTab(fIconTab, QStringLiteral("Icon"));

    // Display
    auto* display = new QWidget(fTabs);
    auto* d = new QVBoxLayout(display);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Size"), display), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Text Color"), display), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Back Color"), display), 0, 3);
    // The second value is the index into fSize, fText and fBack, and SetInfo and GetInfo use that
    // same index for the form's colors. The values must therefore cover 0 to 3; the order of the
    // lines here only decides the order on screen.
    const std::pair<const char*, int> rows[] = {{"Public Chat", kColorPublicChat},
                                                {"Private Chat", kColorPrivateChat},
                                                {"View Text", kColorViewText},
                                                {"News Posts", kColorNewsPosts}};
    // Row 0 holds the column headings.
    int r = 1;
    for (const auto& [label, setting] : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), display), r, 0);
        auto* size = new QSpinBox(display);
        // Exactly the range of a uint16_t, so the cast in GetInfo cannot lose anything.
        size->setRange(0, 65535);
        size->setAccessibleName(QString::fromLatin1(label) + QStringLiteral(" size"));
        fSize[size_t(setting)] = size;
        fText[size_t(setting)] = new CMyColorButton(display);
        fBack[size_t(setting)] = new CMyColorButton(display);
        fText[size_t(setting)]->setAccessibleName(QString::fromLatin1(label) + QStringLiteral(" text color"));
        fBack[size_t(setting)]->setAccessibleName(QString::fromLatin1(label) + QStringLiteral(" back color"));
        grid->addWidget(size, r, 1);
        grid->addWidget(fText[size_t(setting)], r, 2);
        grid->addWidget(fBack[size_t(setting)], r, 3);
        ++r;
    }
    d->addLayout(grid);
    for (const char* text : {"Toolbar Buttons on Top", "Magnetic Windows", "Show ToolTips"})
        d->addWidget(AddBox(display, QString::fromLatin1(text)));
    // What the desktop shows while the program is in the background.
    QCheckBox* notify = AddBox(display, QString::fromLatin1(kDesktopNotifications));
    notify->setToolTip(
        QStringLiteral("Private messages, chat invitations, chat lines naming you and finished "
                       "downloads are announced by the desktop while Vantrel is not the active "
                       "window."));
    d->addWidget(notify);
    QCheckBox* tray = AddBox(display, QString::fromLatin1(kCloseToTray));
    tray->setToolTip(QStringLiteral("Closing the toolbar window hides Vantrel in the system tray; the tray "
                                    "icon's menu brings it back or quits."));
    // The choice is kept for desktops that have one.
    if (!CMyTrayIcon::IsTrayAvailable()) {
        // A disabled box still accepts setChecked and reports isChecked, so the stored choice
        // passes through SetInfo and GetInfo unchanged. Leaving the box out would make their
        // lookups return null.
        tray->setEnabled(false);
        tray->setToolTip(QStringLiteral("This desktop has no system tray."));
    }
    d->addWidget(tray);
    auto* styles = new QHBoxLayout;
    // Takes the group by reference so that it can fill in fFilesStyle or fNewsStyle. The ids run 0
    // List, 1 Tree, 2 Paned and are the very numbers stored in the form, so a new style belongs at
    // the end, together with a higher limit in SetInfo.
    auto makeStyleBox = [display](const QString& title, QButtonGroup*& group) {
        auto* box = new QGroupBox(title, display);
        auto* v = new QVBoxLayout(box);
        group = new QButtonGroup(box);
        int id = 0;
        for (const char* text : {"List", "Tree", "Paned"}) {
            auto* radio = new QRadioButton(QString::fromLatin1(text), box);
            group->addButton(radio, id++);
            v->addWidget(radio);
        }
        return box;
    };
    styles->addWidget(makeStyleBox(QStringLiteral("Files"), fFilesStyle));
    styles->addWidget(makeStyleBox(QStringLiteral("News"), fNewsStyle));
    d->addLayout(styles);
    d->addStretch(1);
    fTabs->addTab(display, QStringLiteral("Display"));

    // Sound
    auto* sound = new QWidget(fTabs);
    auto* s = new QVBoxLayout(sound);
    fPlaySounds = AddBox(sound, kSoundOn);
    s->addWidget(fPlaySounds);
    // The order must match the events arrays in SetInfo and GetInfo, which pair with these nine
    // boxes by index.
    for (const char* text : {"Chat", "File transfer complete", "Private Message", "Join", "Leave",
                             "Logged in", "Error", "Chat Invitation", "Magnetic Windows"}) {
        // Made without AddBox on purpose of the lookup: "Magnetic Windows" is also a caption on
        // the Display tab, and Box must find only that one.
        auto* box = new QCheckBox(QString::fromLatin1(text), sound);
        fSoundEvents.append(box);
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(box);
        s->addLayout(row);
    }
    s->addStretch(1);
    fTabs->addTab(sound, QStringLiteral("Sound"));
    connect(fPlaySounds, &QCheckBox::toggled, this, &CMyOptionsWin::UpdateSoundChecks);

    // Advanced
    auto* advanced = new QWidget(fTabs);
    auto* a = new QVBoxLayout(advanced);
    auto* fw = new QFormLayout;
    fFirewall = new QLineEdit(advanced);
    fFirewall->setMaxLength(255);
    fw->addRow(QStringLiteral("SOCKS firewall:"), fFirewall);
    a->addLayout(fw);
    a->addWidget(HelpLabel(QString::fromLatin1(PrefsTexts::kFirewallHelp), advanced));
    a->addSpacing(8);
    a->addWidget(AddBox(advanced, QStringLiteral("Tunnel through HTTP proxy")));
    a->addWidget(HelpLabel(QString::fromLatin1(PrefsTexts::kTunnelHelp), advanced));
    a->addSpacing(8);
    a->addWidget(AddBox(advanced, QStringLiteral("Don't save cookies")));
    a->addSpacing(8);
    // Another copy of the program may own vantrel: links; only the user moves them here.
    auto* linksRow = new QHBoxLayout;
    auto* links = new QPushButton(QStringLiteral("Open vantrel: Links with This Program"), advanced);
    // Keeps Enter in a text field from triggering the registration.
    links->setAutoDefault(false);
    auto* linksResult = new QLabel(advanced);
    linksResult->setTextFormat(Qt::PlainText);
    linksRow->addWidget(links);
    linksRow->addWidget(linksResult, 1);
    a->addLayout(linksRow);
    // Takes effect at the click and is not part of the form, so Cancel does not undo it.
    connect(links, &QPushButton::clicked, this, [linksResult] {
        linksResult->setText(DesktopIntegration::RegisterUrlScheme("vantrel")
                                 ? QStringLiteral("Done.")
                                 : QStringLiteral("The desktop's link settings could not be written."));
    });
    a->addStretch(1);
    fTabs->addTab(advanced, QStringLiteral("Advanced"));

    // Transfers
    auto* transfers = new QWidget(fTabs);
    auto* t = new QVBoxLayout(transfers);
    auto* tf = new QFormLayout;
    fMaxRunning = new QSpinBox(transfers);
    fMaxRunning->setRange(1, 8);
    tf->addRow(QStringLiteral("Queued transfers at once:"), fMaxRunning);
    // The special text replaces the number at the minimum of the range, so 0 reads "No limit";
    // raising the minimum would move that text to another value. The maximum is repeated as the
    // clamp in SetTransferSettings.
    const auto limitField = [transfers] {
        auto* field = new QSpinBox(transfers);
        field->setRange(0, 1000000);
        field->setSuffix(QStringLiteral(" kB/s"));
        field->setSpecialValueText(QStringLiteral("No limit"));
        field->setSingleStep(50);
        return field;
    };
    fDownLimit = limitField();
    fUpLimit = limitField();
    tf->addRow(QStringLiteral("Download limit:"), fDownLimit);
    tf->addRow(QStringLiteral("Upload limit:"), fUpLimit);
    t->addLayout(tf);
    t->addWidget(
        HelpLabel(QStringLiteral("\"Queue File Transfers\" runs queued transfers in order, this many at a "
                                 "time. The limits are shared by all transfers of the session (1 kB is "
                                 "1000 bytes)."),
                  transfers));
    t->addSpacing(8);
    // Created directly and not through AddBox, as it belongs to the transfer settings and not to
    // the options form.
    fForgetAlways = new QCheckBox(
        QStringLiteral("Ask again before resuming the transfers kept from earlier runs"), transfers);
    t->addWidget(fForgetAlways);
    t->addWidget(
        HelpLabel(QStringLiteral("Transfers that did not finish are kept and offered again at the next "
                                 "connection to the same server. A dropped transfer connection is "
                                 "retried by itself after a growing delay."),
                  transfers));
    t->addStretch(1);
    fTabs->addTab(transfers, QStringLiteral("Transfers"));

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    AddButtonRow(layout, cancel, save);
    resize(480, 440);
}

void CMyOptionsWin::SetTransferSettings(const SMyTransferSettings& settings) {
    // The whole struct is kept because GetTransferSettings starts from it; the list of transfers
    // to resume, for one, has no control that shows its content.
    fTransferSettings = settings;
    fMaxRunning->setValue(settings.maxRunning);
    // The limit is clamped while still unsigned: 4000000000 becomes 1000000, whereas casting it to
    // int first would give a negative number and end up as 0, "No limit".
    fDownLimit->setValue(int(std::min<uint32_t>(settings.downloadKBps, 1000000)));
    fUpLimit->setValue(int(std::min<uint32_t>(settings.uploadKBps, 1000000)));
    // The box is a one-time request and not a stored setting, so it starts unticked on each fill
    // and can be ticked only when there is something to forget.
    fForgetAlways->setChecked(false);
    fForgetAlways->setEnabled(!settings.alwaysResume.isEmpty());
}

// Overwrites just the fields that have controls, in a copy. fTransferSettings itself stays as it
// was, so calling this twice gives the same answer, and unticking the box before the call brings
// the kept list back.
SMyTransferSettings CMyOptionsWin::GetTransferSettings() const {
    SMyTransferSettings s = fTransferSettings;
    s.maxRunning = fMaxRunning->value();
    s.downloadKBps = uint32_t(fDownLimit->value());
    s.uploadKBps = uint32_t(fUpLimit->value());
    if (fForgetAlways->isChecked()) s.alwaysResume.clear();
    return s;
}

void CMyOptionsWin::ShowHideAutomaticResponse() {
    // Hiding leaves the typed text in the field, so ticking the box again shows it as it was.
    fResponse->setVisible(Box(QStringLiteral("Automatic response"))->isChecked());
}

void CMyOptionsWin::UpdateSoundChecks() {
    // The main box can be ticked yet disabled, when the form has playSounds true but
    // playSoundsEnabled false; the event boxes are then disabled too. Their ticks are left alone,
    // so GetInfo still returns the choice for each event.
    const bool on = fPlaySounds->isChecked() && fPlaySounds->isEnabled();
    for (QCheckBox* box : fSoundEvents)
        box->setEnabled(on);
}

void CMyOptionsWin::SetInfo(const SMyOptionsForm& f) {
    fName->setText(MacToQString(f.userName));
    // Goes through Box, so each caption below must be one that was given to AddBox.
    auto set = [this](const char* text, bool on) { Box(QString::fromLatin1(text))->setChecked(on); };
    set("Queue File Transfers", f.queueFileTransfers);
    set("Auto-Agree Agreement", f.autoAgree);
    set("Show Join/Leave in Chat", f.showJoinLeave);
    set("Show Private Messages at Back", f.showPrivMsgAtBack);
    set("Browse folders using a separate window", f.browseSeparateWindow);
    set("Refuse private messages", f.refusePrivateMessages);
    set("Refuse private chat", f.refusePrivateChat);
    set("Automatic response", f.automaticResponse);
    set("Log Messages", f.logMessages);
    fResponse->setText(MacToQString(f.automaticResponseText));
    fIconTab->SetIconID(f.iconId);
    for (size_t i = 0; i < 4; ++i) {
        const SMyColorInfo& c = f.colors[i];
        fSize[i]->setValue(c.textSize);
        fText[i]->SetColor(Channel16(c.textRed, c.textGreen, c.textBlue));
        fBack[i]->SetColor(Channel16(c.backRed, c.backGreen, c.backBlue));
    }
    set("Toolbar Buttons on Top", f.toolbarButtonsOnTop);
    set("Magnetic Windows", f.magneticWindows);
    set("Show ToolTips", f.showTooltips);
    set(kDesktopNotifications, f.desktopNotifications);
    set(kCloseToTray, f.closeToTray);
    // button returns null for an id it does not know, so a stored style above 2 is brought down to
    // 2: a 7 selects Paned.
    fFilesStyle->button(std::min<int>(f.filesWindowStyle, 2))->setChecked(true);
    fNewsStyle->button(std::min<int>(f.newsWindowStyle, 2))->setChecked(true);
    fPlaySounds->setChecked(f.playSounds);
    fPlaySounds->setEnabled(f.playSoundsEnabled);
    // Same order as the captions in the constructor's sound list, since the loop below pairs them
    // by index.
    const bool events[] = {f.soundChat,  f.soundFileTransfer,   f.soundPrivateMessage,
                           f.soundJoin,  f.soundLeave,          f.soundLoggedIn,
                           f.soundError, f.soundChatInvitation, f.soundMagneticWindows};
    for (int i = 0; i < fSoundEvents.size(); ++i)
        fSoundEvents[i]->setChecked(events[i]);
    fFirewall->setText(MacToQString(f.firewallText));
    set("Tunnel through HTTP proxy", f.tunnelThroughHttp);
    set("Don't save cookies", f.dontSaveCookies);
    // Called directly because toggled fires only on a change: a box that was already unticked and
    // stays so would send nothing, and the response field would remain visible. The sound boxes
    // need the same, and enabling or disabling the main box sends no toggled at all.
    ShowHideAutomaticResponse();
    UpdateSoundChecks();
}

// Starts from a fresh form, not from the one given to SetInfo, so a field without a control here
// comes back with its default value.
SMyOptionsForm CMyOptionsWin::GetInfo() const {
    SMyOptionsForm f;
    auto on = [this](const char* text) { return Box(QString::fromLatin1(text))->isChecked(); };
    f.userName = QStringToMac(fName->text());
    f.queueFileTransfers = on("Queue File Transfers");
    f.autoAgree = on("Auto-Agree Agreement");
    f.showJoinLeave = on("Show Join/Leave in Chat");
    f.showPrivMsgAtBack = on("Show Private Messages at Back");
    f.browseSeparateWindow = on("Browse folders using a separate window");
    f.refusePrivateMessages = on("Refuse private messages");
    f.refusePrivateChat = on("Refuse private chat");
    f.automaticResponse = on("Automatic response");
    // The text is taken only while the box is ticked; otherwise the form keeps its default. The
    // cut to 127 applies to the converted text, while the field's own limit counts characters
    // before conversion.
    if (f.automaticResponse) f.automaticResponseText = QStringToMac(fResponse->text()).left(127);
    f.logMessages = on("Log Messages");
    f.iconId = fIconTab->GetIconID();
    for (size_t i = 0; i < 4; ++i) {
        SMyColorInfo& c = f.colors[i];
        c.textSize = uint16_t(fSize[i]->value());
        const QColor t = fText[i]->Color(), b = fBack[i]->Color();
        c.textRed = To16(t.red());
        c.textGreen = To16(t.green());
        c.textBlue = To16(t.blue());
        c.backRed = To16(b.red());
        c.backGreen = To16(b.green());
        c.backBlue = To16(b.blue());
    }
    f.toolbarButtonsOnTop = on("Toolbar Buttons on Top");
    f.magneticWindows = on("Magnetic Windows");
    f.showTooltips = on("Show ToolTips");
    f.desktopNotifications = on(kDesktopNotifications);
    f.closeToTray = on(kCloseToTray);
    // checkedId is -1 when no button is chosen; without the max, the cast would turn that into
    // 255. It becomes 0, List.
    f.filesWindowStyle = uint8_t(std::max(0, fFilesStyle->checkedId()));
    f.newsWindowStyle = uint8_t(std::max(0, fNewsStyle->checkedId()));
    f.playSounds = fPlaySounds->isChecked();
    f.playSoundsEnabled = fPlaySounds->isEnabled();
    // Pointers to the form's fields, in the order of the boxes in fSoundEvents, so the loop can
    // write each tick to its own field. A new event needs an entry at the same position here, in
    // SetInfo and in the constructor's list.
    bool* events[] = {&f.soundChat,  &f.soundFileTransfer,   &f.soundPrivateMessage,
                      &f.soundJoin,  &f.soundLeave,          &f.soundLoggedIn,
                      &f.soundError, &f.soundChatInvitation, &f.soundMagneticWindows};
    for (int i = 0; i < fSoundEvents.size(); ++i)
        *events[i] = fSoundEvents[i]->isChecked();
    f.firewallText = QStringToMac(fFirewall->text());
    f.tunnelThroughHttp = on("Tunnel through HTTP proxy");
    f.dontSaveCookies = on("Don't save cookies");
    return f;
}
