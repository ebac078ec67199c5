// The terminal client's `view`: a text file's preview as the view window shows it (the first 71680 bytes,
// then the separator and the note), a picture's size; for the other types what the windowed program
// would do, since a terminal has no media player.
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFilesFrontEnd.h"
#include "cli/CliFrontEnd.h"
#include "cli/FileCommands.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/ViewTask.h"

#include <map>
#include <memory>

namespace {

// A view "window" of the terminal: it keeps what would be shown.
class CliViewPane : public CMyViewPane {
public:
    QByteArray text;
    qsizetype imageBytes = 0;
    void Prepared() override {
        text.clear();
        imageBytes = 0;
    }
    void ShowText(const QByteArray& t) override { text = t; }
    // Keeps the latest size, not a sum: calls with 1000 and then 2500 bytes leave 2500.
    void ShowImageData(const QByteArray& data, bool) override { imageBytes = data.size(); }
    bool StartMedia() override { return false; }
    void StopMedia() override {}
    void ShowProgress(uint64_t, uint64_t) override {}
    void BringToFront() override {}
    void Close() override;
};

// Owns the panes. The map is keyed by the raw pointer handed out, so that a pane can find and
// remove its own entry in Close().
class CliViewFrontEnd : public CMyViewFrontEnd {
public:
    CliFrontEnd* out = nullptr;
    std::map<CMyViewPane*, std::unique_ptr<CliViewPane>> panes;

    CMyViewPane* NewViewPane(CMyViewedFile&) override {
        auto pane = std::make_unique<CliViewPane>();
        // Taken before the move, which leaves pane null.
        CMyViewPane* raw = pane.get();
        panes[raw] = std::move(pane);
        return raw;
    }
    void ShowViewMessage(const QString& text) override;
    bool CanPlayMedia(const QByteArray&) override { return false; }
};

// One instance for the whole process, so panes outlive the command that made them and a later view
// of the same file can print from its pane.
CliViewFrontEnd& ViewFrontEnd() {
    static CliViewFrontEnd fe;
    return fe;
}

void CliViewPane::Close() {
    // Erasing the entry destroys this pane, so nothing may touch its members afterwards.
    ViewFrontEnd().panes.erase(this);
}

void CliViewFrontEnd::ShowViewMessage(const QString& text) {
    if (out) out->Out(QStringLiteral("View: ") + text);
}

// The lines of a Mac Roman text with carriage returns (or any line ends) as line ends.
void PrintText(CliContext& ctx, const QByteArray& text) {
    // The pair is replaced before the single carriage return; otherwise "a\r\nb" would become
    // "a\n\nb" and print an empty line in between. A text that ends in a line end prints one empty
    // line last.
    QString unicode = MacToQString(text);
    unicode.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : unicode.split(QLatin1Char('\n')))
        ctx.Out(line);
}

void PrintShown(CliContext& ctx, const CMyViewedFile& file) {
    // The cast relies on the pane having come from NewViewPane above, which creates nothing but
    // CliViewPane objects.
    const auto* pane = static_cast<const CliViewPane*>(file.Pane());
    if (!pane) return;
    if (file.Kind() == EMyViewKind::Text)
        PrintText(ctx, pane->text);
    else
        ctx.Out(QStringLiteral(
                    "Received a picture of %1 bytes (%2); the windowed program shows it as it arrives.")
                    .arg(pane->imageBytes)
                    .arg(CliCommandLine::OneLine(MacToQString(file.Name()))));
}

// Finds the item first and does the rest in the callback, which ends in one of three ways: a
// refusal or explanation, a reprint of a file viewed before, or a new view task whose result is
// printed when it completes.
void View(CliContext& ctx, const QStringList& args) {
    CliFiles::FrontEnd(ctx);
    CMyApplication& app = ctx.App();
    CliViewFrontEnd& fe = ViewFrontEnd();
    // Set on each call, since the static front end outlives the session's front end it points to.
    fe.out = &ctx.FrontEnd();
    app.Files().Views().SetFrontEnd(&fe);
    const uint64_t id = CliFiles::BeginCommand(ctx);
    CliFiles::FindFileItem(ctx, id, args[0], [&ctx, id](const QByteArray& folder, const SMyFileItem& entry) {
        CMyApplication& app = ctx.App();
        CMyViews& views = app.Files().Views();
        const QString name = CliCommandLine::OneLine(MacToQString(entry.name));
        if (entry.IsFolder()) {
            CliFiles::FailCommandLater(ctx, id, QStringLiteral("\u201C%1\u201D is a folder.").arg(name));
            return;
        }
        // Decided from the name and type alone, before any view is started. For kind None the
        // command ends with an explanation, and c.media changes only its wording.
        const SMyViewClass c = views.Classify(entry.name, entry.type);
        if (c.kind == EMyViewKind::None) {
            const QString what =
                c.media
                    ? QStringLiteral("the windowed program plays it while it downloads when its media player "
                                     "can play that type, else it downloads it")
                    : QStringLiteral("the windowed program downloads it");
            CliFiles::FinishCommand(
                ctx, id,
                QStringLiteral(
                    "\u201C%1\u201D (%2) cannot be viewed here: %3 into the download folder and opens "
                    "it with the system when complete (for a program, script or launcher it shows "
                    "the folder instead). Use get to download it.")
                    .arg(name, QString::fromLatin1(c.mime), what));
            return;
        }
        if (CMyViewedFile* shown = views.FindViewFileWin(folder, entry.name)) {
            // Viewed before in this session: the window shows it already.
            PrintShown(ctx, *shown);
            CliFiles::FinishCommand(ctx, id, {});
            return;
        }
        CMyTaskHandle task;
        app.RunGuarded([&] {
            task = app.Files().Views().DoFileView(entry.name, folder, entry.type, entry.creator, 0x01);
        });
        // Tested before EndCommand, as the failure is still reported under this command's id. Once
        // a task exists, TrackTask takes over the reporting.
        if (!task) {
            CliFiles::FailCommandLater(ctx, id, QStringLiteral("The view was not started."));
            return;
        }
        CliFiles::EndCommand();
        // A copy, because entry is a reference passed to this callback and the completion runs
        // later; folder is captured by value for the same reason.
        const QByteArray serverName = entry.name;
        ctx.TrackTask(task, [&ctx, folder, serverName] {
            // Looked up again, not kept as a pointer from the start; if the file is no longer
            // found, nothing is printed.
            if (CMyViewedFile* shown = ctx.App().Files().Views().FindViewFileWin(folder, serverName))
                PrintShown(ctx, *shown);
        });
    });
}

const CliCommandRegistrar kViewCommands(
    35, QStringLiteral("Viewing"),
    {
        {QStringLiteral("view"), QStringLiteral("view PATH"),
         QStringLiteral("show a text file's preview (first 70 KB); say what the windowed program does with "
                        "other types"),
         1, 1, false, &View},
    });

} // namespace
