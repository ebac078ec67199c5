// vantrel: the windowed client. Creates the session core with the Qt Widgets front end, runs start-up, places
// the windows and hands the command line's URLs and documents to the session.

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTRand.h"
#include "features/StandardFeatures.h"
#include "platform/ClientHome.h"
#include "platform/DesktopIntegration.h"
#include "platform/SingleInstance.h"
#include "protocol/UTransport.h"
#include "servers/CMyTracker.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyWindow.h"
#include "ui/MessageWindows.h"
#include "ui/UCommandLine.h"
#include "ui/UIcons.h"
#include "ui/USound.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: vantrel [--home DIR] [--quit-when-shown] [--] [vantrel://host:port | bookmark.vbm]\n"
    "  --home DIR          keep preferences, bookmarks and downloads in DIR (else $VANTREL_HOME, a Data\n"
    "                      folder beside the program, or $XDG_DATA_HOME/vantrel)\n"
    "  --quit-when-shown   quit as soon as the main window is on screen (start-up measurement)\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n";

// --help and --version answer without a display; true when one of them was asked for and answered.
bool PrintHelpOrVersion(const UCommandLine::SProgramOptions& options) {
    if (!options.error.isEmpty()) return false;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (options.version) {
        std::fputs("vantrel " VANTREL_VERSION "\n", stdout);
        return true;
    }
    return false;
}

// The desktop's dark setting reaches Qt through its platform theme; GTK desktops without one say it in
// GTK_THEME. A dark palette is drawn with the Fusion style, which follows any palette.
void FollowSystemPalette(QApplication& app) {
    QPalette palette = QApplication::palette();
    const QByteArray gtkTheme = qgetenv("GTK_THEME").toLower();
    const bool darkTheme = gtkTheme.endsWith(":dark") || gtkTheme.contains("-dark");
    if (darkTheme && palette.color(QPalette::Window).lightness() >= 128) {
        palette = QPalette(QColor(0x35, 0x35, 0x38));
        palette.setColor(QPalette::Base, QColor(0x23, 0x23, 0x26));
        palette.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x30));
        palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
        palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
        palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x40));
        palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
        QApplication::setPalette(palette);
    }
    if (palette.color(QPalette::Window).lightness() < 128)
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// Hands one command-line item to the session: URLs through the application message for URLs, anything
// else as a document (bookmark files).
void OpenItem(const UCommandLine::SItem& item) {
    if (item.isUrl) {
        // A link comes from outside (a browser, another program): the user agrees before it connects.
        const QByteArray url = item.text;
        QTimer::singleShot(
            0, gApp, [url] { gApp->RunGuarded([&] { gApp->Servers().GoVantrelURLFromOutside(url); }); });
        return;
    }
    const QString path = QString::fromLocal8Bit(item.text);
    gApp->RunGuarded([&] { gApp->OpenDocument(path); });
}

} // namespace

int main(int argc, char** argv) {
    {
        // Qt's own options (-platform ...) are only known once QApplication has taken them out: a command
        // line with them is read again below.
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (PrintHelpOrVersion(UCommandLine::ParseProgramArguments(arguments))) return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("io.vantrel.Vantrel"));
    QApplication::setWindowIcon(UIcons::Icon(IconIDs::kApplication));

    const UCommandLine::SProgramOptions options =
        UCommandLine::ParseProgramArguments(QApplication::arguments().mid(1));
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "vantrel: %s\n%s", qPrintable(options.error), kUsage);
        return 2;
    }
    if (PrintHelpOrVersion(options)) return 0;
    // A password in a link stays only in the parsed copy: the argument memory can be read by any local user
    // (ps, /proc/PID/cmdline), also of a start that only hands its link to the running program.
    for (int i = 1; i < argc; ++i)
        UTransport::EraseURLPasswordInPlace(argv[i]);
    if (!options.home.isEmpty()) ClientHome::SetOverride(options.home);
    // Settings that could not be written would be lost without a word at the end of the run.
    if (const QString homeError = ClientHome::CheckWritable(); !homeError.isEmpty()) {
        std::fprintf(stderr, "vantrel: %s\n", qPrintable(homeError));
        if (!options.quitWhenShown) QMessageBox::critical(nullptr, QStringLiteral("Vantrel"), homeError);
        return 1;
    }
    const bool quitWhenShown = options.quitWhenShown;
    const QStringList& items = options.items;
    // A program already running for this client home takes the items (a link clicked in a browser reaches
    // its open window) and this launch ends.
    CMySingleInstance instance(ClientHome::Path());
    if (!quitWhenShown && instance.HandOver(items)) return 0;
    FollowSystemPalette(app);

    UError::SetAlertHandler([](const char* title, const std::string& text) {
        CMyModalScope scope;
        QMessageBox::critical(nullptr, QString::fromUtf8(title), DisplayLines(QString::fromStdString(text)));
    });

    UTransport::Init();
    VTRand::Init();
    // vantrel: links open this program when nothing else that still exists opens them. A run with its own
    // home (tests, a second copy) leaves the registration alone; the options can still ask for it.
    if (options.home.isEmpty()) DesktopIntegration::RegisterUrlSchemeIfMissing("vantrel");

    const bool soundAvailable = USound::Init();
    int result = 0;
    {
        CMyQtFrontEnd frontEnd;
        CMyApplication session(frontEnd);
        AddStandardFeatures(session);
        if (!soundAvailable) session.SetConnectionFlags(kConn_SoundFailed);
        // The measured start-up ends when the main window has been drawn; the windows the session queues
        // at start-up wait for that and are not part of it.
        if (quitWhenShown) frontEnd.SetQuitWhenShown();
        try {
            frontEnd.CreateWindows();
            session.StartUp();
        } catch (const SError& err) {
            UError::Alert(err);
            return 1;
        }
        USound::SetCanPlay(soundAvailable && session.OptSound(0));

        if (!quitWhenShown)
            instance.Listen([&frontEnd](const QStringList& handed) {
                frontEnd.ShowWindow(EMyWindowKind::Toolbar);
                auto commandLine = std::make_shared<UCommandLine>(UCommandLine::JoinArguments(handed));
                QTimer::singleShot(0, gApp, [commandLine] {
                    UCommandLine::SItem item;
                    while (commandLine->GetDocumentToOpen(item))
                        OpenItem(item);
                });
            });
        if (!quitWhenShown && !items.isEmpty()) {
            auto commandLine = std::make_shared<UCommandLine>(UCommandLine::JoinArguments(items));
            QTimer::singleShot(0, &app, [commandLine] {
                UCommandLine::SItem item;
                while (commandLine->GetDocumentToOpen(item))
                    OpenItem(item);
            });
        }
        result = app.exec();
    }
    delete gCrypt;
    gCrypt = nullptr;
    // The generator's state is kept for the next run; closing tunnel channels get their last words out.
    VTRand::Cleanup();
    UTransport::Cleanup();
    return result;
}
