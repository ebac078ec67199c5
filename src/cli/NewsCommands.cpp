// The terminal client's news commands: browsing bundles and categories, reading, posting and deleting
// articles, making and removing bundles and categories, and the message board of old servers.
//
// Paths are slash-separated names from the news root ("Announcements/Welcome"). A command that needs a
// category's read marks lists its bundle first, as the windows have done before a category is opened.
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliFrontEnd.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "news/NewsFrontEnd.h"
#include "news/NewsModels.h"
#include "news/NewsTasks.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace {

// The terminal's side of the news: nothing to open; an article's content is kept for `read`, and posts
// announced to the open board are printed as they arrive.
class CliNewsFrontEnd : public CMyNewsFrontEnd {
public:
    // Keeps a reference to `out`, so the CliFrontEnd must live as long as this object, which
    // News() holds in a static.
    explicit CliNewsFrontEnd(CliFrontEnd& out) : fOut(out) {}
    // Overwritten by each ShowArticle, so it holds only the newest article. Read copies it as soon
    // as its own task has ended.
    SMyNewsArticleView lastArticle;
    int articleCount = 0;
    // The bundle a link's place showed last (null when none since it was cleared), and the row of the
    // entry it named there (-1 when it named none).
    QByteArray startupBundle;
    int startupRow = -1;

    // The window callbacks stay empty because the commands print from the news models themselves
    // once their tasks have ended.
    void OpenBundleWindow(const QByteArray&) override {}
    void OpenCategoryWindow(const QByteArray&) override {}
    // Notes which bundle a link led to. When a link names a category, a second start-up listing
    // shows the bundle holding it, and that later call replaces the earlier path.
    void ShowBundle(const QByteArray& path, CMyNewsBundleModel&, bool startup) override {
        // Listings made by the ordinary commands are not start-up ones and leave the link's state
        // alone.
        if (!startup) return;
        // Never null, so that the root (empty path data) reads as shown.
        startupBundle = path.isNull() ? QByteArray("") : path;
        // A row belongs to one bundle's listing, so a row picked in the bundle shown before must
        // not carry over to this one.
        startupRow = -1;
    }
    void SelectBundleItem(const QByteArray& path, int row) override {
        // A pick in some other bundle than the one the link showed last is dropped.
        if (path == startupBundle) startupRow = row;
    }
    void ShowCategory(const QByteArray&, CMyNewsArticleModel&) override {}
    void SelectArticle(const QByteArray&, uint32_t) override {}
    void CloseBundleWindow(const QByteArray&) override {}
    void CloseCategoryWindow(const QByteArray&) override {}
    void OpenArticleWindow(const SMyNewsArticleView&, uint32_t) override {}
    // Only stores the article. Printing is left to Read, which does it after the task has ended.
    void ShowArticle(const SMyNewsArticleView& view) override {
        lastArticle = view;
        ++articleCount;
    }
    void BringArticleWindowToFront(uint32_t) override {}
    void CloseArticleWindow(uint32_t) override {}
    // There is no dialog to ask with, so the questions for a name or a text are answered with a
    // refusal. The commands take these values from their arguments and hand them to the news
    // directly.
    bool AskNewBundleName(QString&) override { return false; }
    bool AskNewCategoryName(QString&) override { return false; }
    int ConfirmDeleteArticle(const QString&) override { return 0; }
    // Answers yes without a prompt: having typed the command counts as the confirmation.
    bool ConfirmDeleteItem(const QString&, bool) override { return true; }
    bool ConfirmDiscardArticle() override { return false; }
    void OpenBoard(const QString&) override {}
    void SetBoardText(const QString&) override {}
    // Called for posts that arrive while the board is open, so its lines can appear between the
    // output of other commands. The text uses carriage returns as line ends, and empty lines are
    // kept: "a\r\rb" prints as three lines.
    void InsertBoardText(const QString& text) override {
        fOut.Out(QStringLiteral("New message board post:"));
        for (const QString& line : text.split(QLatin1Char('\r')))
            fOut.Out(line);
    }
    void CloseBoard() override {}
    bool AskBoardPost(QString&) override { return false; }
    void CloseAllNewsWindows() override {}

private:
    // Not owned.
    CliFrontEnd& fOut;
};

// Gives the session's news with the terminal front end attached, and is the way each command here
// reaches it. The front end is made at the first call, from that call's context, and then kept
// until the program ends.
CMyNews& News(CliContext& ctx) {
    static std::unique_ptr<CliNewsFrontEnd> frontEnd;
    if (!frontEnd) frontEnd = std::make_unique<CliNewsFrontEnd>(ctx.FrontEnd());
    CMyNews& news = ctx.App().News();
    // Checked on each call, so the terminal front end is put back if another one has been set
    // meanwhile. NewsFrontEnd's cast depends on this.
    if (news.FrontEnd() != frontEnd.get()) news.SetFrontEnd(frontEnd.get());
    return news;
}

CliNewsFrontEnd& NewsFrontEnd(CliContext& ctx) {
    // The static_cast holds because News() has just made sure that the attached front end is the
    // CliNewsFrontEnd.
    return *static_cast<CliNewsFrontEnd*>(News(ctx).FrontEnd());
}

// "A/B/C" into path data; false (and the command failed) when a name is too long.
bool NewsPath(CliContext& ctx, const QString& text, QByteArray& path) {
    // Starts from empty path data, which stands for the news root, so a text without names ("" or
    // "/") succeeds and gives the root. Commands that cannot work on the root check for an empty
    // path afterwards.
    path.clear();
    // Empty parts are skipped, so "/A//B/" gives the same path as "A/B".
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QStringToMac(part);
        // The limit is on the converted bytes, not on the characters typed, hence the conversion
        // comes first.
        if (name.size() > 255) {
            ctx.Failed(QStringLiteral("A name is longer than 255 bytes: %1").arg(part));
            return false;
        }
        // Each round appends one name to the path built so far: "A/B" first makes the path of A,
        // then that of B within A. After a failure `path` holds just the names before the long
        // one, so callers must not use it.
        path = UFileSys::MakePathData(path, name);
    }
    return true;
}

// Parses a number from 1 to 4294967295. On anything else it fails the command itself and leaves
// `id` untouched, so a caller only has to return.
bool ArticleId(CliContext& ctx, const QString& text, uint32_t& id) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // Read as 64 bits first, so that 4294967296 is refused here instead of wrapping to 0 in the
    // cast below. 0 is refused too, since Post uses it for an article that is no reply.
    if (!ok || value == 0 || value > 0xFFFFFFFFu) {
        ctx.Failed(QStringLiteral("Not an article number: %1").arg(text));
        return false;
    }
    id = uint32_t(value);
    return true;
}

// Runs `start` (which starts one task and gives it back) and then `then` once that task has finished well;
// a refusal or a failed task fails the command with the session's reason.
void AfterTask(CliContext& ctx, const std::function<CMyTaskHandle()>& start, std::function<void()> then) {
    CMyApplication& app = ctx.App();
    CMyTaskHandle task;
    // `start` runs within this call, so the callers' lambdas may capture their locals by
    // reference. `then` runs after the caller has returned, so it must hold its own copies of
    // locals such as the path.
    app.RunGuarded([&] { task = start(); });
    if (!task) {
        // With no task there is nothing to wait for. TrackTask gets the empty handle and ends the
        // command, and `then` is not run.
        ctx.TrackTask(task, QString());
        return;
    }
    app.GetTaskListView().WhenEnded(task.id, [&ctx, then = std::move(then)](const SMyTaskEnd& end) {
        if (end.result == ETaskEnd::Succeeded) {
            // The command is still running at this point. `then` has to end it, either by tracking
            // a second task or by calling Failed.
            then();
            return;
        }
        // The server's reason is posted behind the failure: fail once it has been shown.
        QMetaObject::invokeMethod(
            qApp, [&ctx] { ctx.Failed(QStringLiteral("The server did not carry out the command.")); },
            Qt::QueuedConnection);
    });
}

QString KindText(const SNewsCatItm& item) {
    return item.IsBundle()     ? QStringLiteral("bundle")
           : item.IsCategory() ? QStringLiteral("category")
                               : QStringLiteral("other");
}

// Without an argument, value(0) gives an empty string and so the root is listed, where args[0]
// would be out of range.
void News_(CliContext& ctx, const QStringList& args) {
    QByteArray path;
    if (!NewsPath(ctx, args.value(0), path)) return;
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CMyTaskHandle task;
    app.RunGuarded([&] { task = news.ListBundle(path); });
    ctx.TrackTask(task, [&ctx, &news, path] {
        // The model is looked up again when the task has ended, not held across the wait. If the
        // news has none for this path, nothing is printed.
        if (CMyNewsBundleModel* model = news.FindBundle(path))
            for (const SNewsCatItm& item : model->Items())
                ctx.Out(QStringLiteral("%1\t%2\t%3")
                            .arg(KindText(item))
                            .arg(item.count)
                            .arg(CliCommandLine::OneLine(MacToQString(item.name))));
    });
}

// Works in two requests: for "A/B" it lists bundle A, which brings the read marks, and then
// category B. The second starts only when the first has succeeded.
void Articles(CliContext& ctx, const QStringList& args) {
    QByteArray path;
    if (!NewsPath(ctx, args[0], path)) return;
    // Refused before anything is sent, because the root has no bundle above it to list.
    if (path.isEmpty()) {
        ctx.Failed(QStringLiteral("The news root is a bundle, not a category."));
        return;
    }
    CMyNews& news = News(ctx);
    AfterTask(
        ctx, [&] { return news.ListBundle(UFileSys::GetParentPathData(path)); },
        [&ctx, &news, path] {
            CMyApplication& app = ctx.App();
            CMyTaskHandle task;
            app.RunGuarded([&] { task = news.ListCategory(path); });
            ctx.TrackTask(task, [&ctx, &news, path] {
                // Without a model the command prints nothing, just as for a category without
                // articles.
                CMyNewsArticleModel* model = news.FindCategory(path);
                if (!model) return;
                const CMyNewsThreadTree& tree = model->Tree();
                // Threads in order, each article before its replies.
                std::function<void(const std::vector<int>&)> print = [&](const std::vector<int>& nodes) {
                    // Goes depth first by calling itself on the children. If article 1 has the
                    // reply 2 and article 4 starts another thread, the order is 1, 2, 4. The
                    // lambda captures itself by reference, which works because it is used only
                    // within this callback.
                    for (const int n : nodes) {
                        const SMyNewsArticle& a = tree.At(n).article;
                        // A date that is not valid is printed as "-", so the column does not stay
                        // empty.
                        const QDateTime when = a.date.ToDateTime();
                        ctx.Out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                                    .arg(a.id)
                                    .arg(a.parentId)
                                    .arg(CliCommandLine::OneLine(MacToQString(a.title)),
                                         CliCommandLine::OneLine(MacToQString(a.poster)),
                                         when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd hh:mm"))
                                                        : QStringLiteral("-"))
                                    .arg(a.size)
                                    .arg(a.read ? QStringLiteral("read") : QStringLiteral("unread")));
                        print(tree.At(n).children);
                    }
                };
                print(tree.Top());
            });
        });
}

// Lists the bundle above the category first, then opens the article as a window would and prints
// what ShowArticle stored.
void Read(CliContext& ctx, const QStringList& args) {
    QByteArray path;
    uint32_t id = 0;
    // The number is looked at only when the path was good, so a command with two bad arguments
    // fails just once.
    if (!NewsPath(ctx, args[0], path) || !ArticleId(ctx, args[1], id)) return;
    CMyNews& news = News(ctx);
    AfterTask(
        ctx, [&] { return news.ListBundle(UFileSys::GetParentPathData(path)); },
        [&ctx, &news, path, id] {
            CMyApplication& app = ctx.App();
            // Carries the window number into the completion callback, which runs after this one
            // has returned. Sharing ownership keeps it alive until then.
            auto window = std::make_shared<uint32_t>(0);
            CMyTaskHandle task;
            // The call returns the window number and hands out the task through its last argument,
            // so both are filled by one call.
            app.RunGuarded([&] { *window = news.DoNewsCatOpen(path, id, {}, &task); });
            ctx.TrackTask(task, [&ctx, &news, window] {
                // A copy, so that neither closing the window below nor a later ShowArticle can
                // change what is being printed.
                const SMyNewsArticleView v = NewsFrontEnd(ctx).lastArticle;
                // No user will ever close this window, so the command reports it closed as soon as
                // it has the article.
                news.ArticleWindowClosed(*window);
                using CliCommandLine::OneLine;
                // The header fields go through OneLine, so each keeps to its own line and the
                // blank line below marks where the text starts.
                ctx.Out(QStringLiteral("Title:\t%1").arg(OneLine(v.title)));
                ctx.Out(QStringLiteral("Poster:\t%1").arg(OneLine(v.poster)));
                ctx.Out(QStringLiteral("Date:\t%1").arg(OneLine(v.date)));
                ctx.Out(QStringLiteral("Category:\t%1").arg(OneLine(v.category)));
                ctx.Out(QStringLiteral("Previous:\t%1").arg(v.prev));
                ctx.Out(QStringLiteral("Next:\t%1").arg(v.next));
                ctx.Out(QStringLiteral("Parent:\t%1").arg(v.parent));
                ctx.Out(QStringLiteral("First reply:\t%1").arg(v.firstChild));
                ctx.Out(QString());
                // The text has carriage returns between its lines. Splitting there prints them as
                // separate lines and keeps the empty ones.
                for (const QString& line : v.text.split(QLatin1Char('\r')))
                    ctx.Out(line);
            });
        });
}

void Post(CliContext& ctx, const QStringList& args) {
    const QString usage = QStringLiteral("post PATH TITLE TEXT [--reply ID]");
    QStringList words = args;
    uint32_t parent = 0;
    // The option may stand anywhere. In "post A/B --reply 7 Title Text" it is found at index 1,
    // and removing two words from there leaves the path, title and text.
    if (const qsizetype at = words.indexOf(QStringLiteral("--reply")); at >= 0) {
        if (at + 1 >= words.size() || !ArticleId(ctx, words[at + 1], parent)) {
            // ArticleId has already failed the command for a bad number. The usage is given only
            // when the number is missing, so Failed is called once in either case.
            if (at + 1 >= words.size()) ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
            return;
        }
        words.remove(at, 2);
    }
    // The command's registration lets through up to five words to make room for the option, so the
    // exact count is checked here, once the option is gone.
    if (words.size() != 3) {
        ctx.Failed(QStringLiteral("Usage: %1").arg(usage));
        return;
    }
    QByteArray path;
    if (!NewsPath(ctx, words[0], path)) return;
    // Tested for emptiness after conversion, since the converted bytes are what is sent.
    const QByteArray title = QStringToMac(words[1]);
    if (title.isEmpty()) {
        ctx.Failed(QStringLiteral("An article needs a title."));
        return;
    }
    if (path.isEmpty()) {
        ctx.Failed(QStringLiteral("The news root is a bundle, not a category."));
        return;
    }
    // Line breaks travel as carriage returns.
    QString text = words[2];
    // The pairs must be replaced first. "a\r\nb" becomes "a\rb", whereas replacing the line feed
    // first would give "a\r\rb", with an extra empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CMyTaskHandle task;
    // `parent` is still 0 when no --reply was given.
    app.RunGuarded([&] { task = news.PostArticle(path, parent, title, QStringToMac(text)); });
    // The message quotes at most the first 31 bytes of the converted title.
    ctx.TrackTask(task, QStringLiteral("Posted \u201C%1\u201D.").arg(MacToQString(title.left(31))));
}

void RmArticle(CliContext& ctx, const QStringList& args) {
    QStringList words = args;
    // Takes the flag out wherever it stands, even if repeated, so that exactly the path and the
    // number must remain.
    const bool recursive = words.removeAll(QStringLiteral("--recursive")) > 0;
    if (words.size() != 2) {
        ctx.Failed(QStringLiteral("Usage: rmarticle PATH ID [--recursive]"));
        return;
    }
    QByteArray path;
    uint32_t id = 0;
    if (!NewsPath(ctx, words[0], path) || !ArticleId(ctx, words[1], id)) return;
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CMyTaskHandle task;
    // The article number is passed twice, as a value and as decimal text. The last argument is 2
    // to delete the replies as well, 1 for the article alone.
    app.RunGuarded([&] { task = news.DoNewsCatTrash(path, id, QByteArray::number(id), recursive ? 2 : 1); });
    ctx.TrackTask(task, recursive ? QStringLiteral("Deleted article %1 and its replies.").arg(id)
                                  : QStringLiteral("Deleted article %1.").arg(id));
}

// Shared by mkbundle and mkcategory. The path names the bundle that gets the new entry and may be
// empty for the root. The name is not split at slashes, so "a/b" is one name here, though NewsPath
// would read it as two.
void MakeItem(CliContext& ctx, const QStringList& args, bool category) {
    QByteArray path;
    if (!NewsPath(ctx, args[0], path)) return;
    const QByteArray name = QStringToMac(args[1]);
    // Counted in converted bytes, like the names in NewsPath.
    if (name.isEmpty() || name.size() > 255) {
        ctx.Failed(QStringLiteral("A name must have 1 to 255 characters."));
        return;
    }
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CMyTaskHandle task;
    app.RunGuarded([&] {
        if (category)
            task = news.DoNewsFldrNewCat(path, name);
        else
            task = news.DoNewsFldrNewFldr(path, name);
    });
    ctx.TrackTask(task, QStringLiteral("Created the %1 \u201C%2\u201D.")
                            .arg(category ? QStringLiteral("category") : QStringLiteral("bundle"), args[1]));
}

void MkBundle(CliContext& ctx, const QStringList& args) {
    MakeItem(ctx, args, false);
}

void MkCategory(CliContext& ctx, const QStringList& args) {
    MakeItem(ctx, args, true);
}

void RmNews(CliContext& ctx, const QStringList& args) {
    QByteArray path;
    if (!NewsPath(ctx, args[0], path)) return;
    if (path.isEmpty()) {
        ctx.Failed(QStringLiteral("The news root cannot be deleted."));
        return;
    }
    // For "A/B" the parent is the path of A and the name is B. An entry at the top level has an
    // empty parent, which is the root.
    const QByteArray parent = UFileSys::GetParentPathData(path);
    const QByteArray name = UFileSys::GetPathTargetName(path);
    CMyNews& news = News(ctx);
    // Its bundle's listing tells whether it is a bundle or a category (each has its own privilege).
    AfterTask(
        ctx, [&] { return news.ListBundle(parent); },
        [&ctx, &news, parent, name, text = args[0]] {
            // A listing without a model and one without the name both give -1 and end in the same
            // message.
            CMyNewsBundleModel* model = news.FindBundle(parent);
            const int row = model ? model->FindItem(name) : -1;
            if (row < 0) {
                ctx.Failed(QStringLiteral("No such bundle or category: %1").arg(text));
                return;
            }
            // A copy, not a reference, so the entry stays valid even if the deletion changes the
            // model's list.
            const SNewsCatItm item = model->Items()[size_t(row)];
            CMyApplication& app = ctx.App();
            CMyTaskHandle task;
            // The kind comes from the fresh listing, not from the user. An entry that is not a
            // bundle is deleted as a category.
            app.RunGuarded([&] { task = news.DoNewsFldrTrash(parent, item.name, item.IsBundle(), false); });
            ctx.TrackTask(task, QStringLiteral("Deleted %1.").arg(text));
        });
}

void Board(CliContext& ctx, const QStringList&) {
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    // Captures references to the context and the news object, not to locals that end with this
    // function, so it can also run later as the task's callback.
    auto print = [&ctx, &news] {
        for (const QString& line : MacToQString(news.BoardText()).split(QLatin1Char('\r')))
            ctx.Out(line);
    };
    // An open board is kept current by the posts the server announces.
    if (news.IsBoardOpen()) {
        // The text is already in memory, so nothing is requested. No task is tracked on this path,
        // and the command must therefore be ended by hand.
        print();
        ctx.Done();
        return;
    }
    CMyTaskHandle task;
    app.RunGuarded([&] { task = news.DoShowMsgBoardWin(); });
    // The same lambda prints the board once it has been fetched. After that the board counts as
    // open, provided the news marks it so, and the branch above serves the next call.
    ctx.TrackTask(task, print);
}

void BoardPost(CliContext& ctx, const QStringList& args) {
    QString text = args[0];
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Only a text without any characters is refused. One made of line breaks alone passes.
    if (text.isEmpty()) {
        ctx.Failed(QStringLiteral("An empty message cannot be posted."));
        return;
    }
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CMyTaskHandle task;
    app.RunGuarded([&] { task = news.PostToBoard(QStringToMac(text)); });
    ctx.TrackTask(task, QStringLiteral("Posted to the message board."));
}

// The texts the news tells a link's fate with.
const QString kBundleNotFound = QStringLiteral("The specified bundle could not be found.");
// Both texts are compared with what the session has shown, so they must stay identical to the news
// code's own wording. Otherwise NewsLocation would no longer notice a failed link.
const QString kCategoryNotFound = QStringLiteral("The specified category could not be found.");

// Singles out the listings started for a link, so that other news tasks running at the same time
// do not hold NewsLocation up. A null task gives false.
bool IsStartupListing(const CMyTask* task) {
    return dynamic_cast<const CMyStartupGetNewsCatListTask*>(task) != nullptr;
}

// A link's place in the news (what follows "News" in its path), opened as the windowed program opens it:
// the bundle it names, or, when that cannot be listed (a category), the bundle holding it with the entry
// picked there. Printed like `news`: kind, article or item count, name.
void NewsLocation(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CMyNews& news = News(ctx);
    CliNewsFrontEnd& fe = NewsFrontEnd(ctx);
    // Null, not merely empty, means that nothing has been shown yet. This and the last message are
    // reset before the listing starts, so that an earlier link's outcome is not taken for this
    // one's.
    fe.startupBundle = QByteArray();
    fe.startupRow = -1;
    ctx.FrontEnd().lastMessage.clear();
    CMyTaskHandle listing;
    app.RunGuarded([&] { listing = news.OpenStartupLocation(QStringToMac(args.value(0))); });
    if (!listing) {
        ctx.Failed(QStringLiteral("The news location could not be asked for."));
        return;
    }
    // A bundle that cannot be listed starts the listing of the one holding it before it ends: the place
    // is settled when no start-up listing is left running.
    auto settled = [&ctx] {
        // Reads the task list anew at each check. For a link to "Tech/General" where General is a
        // category, its listing fails, but the one for Tech is already in the list by then, so
        // there is no moment in between that looks settled.
        const std::vector<CMyTask*>& tasks = ctx.App().GetTasks();
        return std::none_of(tasks.begin(), tasks.end(),
                            [](const CMyTask* t) { return IsStartupListing(t) && !t->fFinished; });
    };
    CliWhenSettled(ctx, settled, [&ctx, &news, &fe] {
        // This check comes first because no usable bundle was found at all. A missing category is
        // checked only after printing, since its bundle was still listed.
        if (ctx.FrontEnd().WasShown(kBundleNotFound)) {
            ctx.Failed(kBundleNotFound);
            return;
        }
        // Tests for null and not for empty, because an empty path is the root and is a valid
        // place. After a fallback this is the bundle holding the entry, as ShowBundle kept the
        // last one.
        CMyNewsBundleModel* model = fe.startupBundle.isNull() ? nullptr : news.FindBundle(fe.startupBundle);
        if (!model) {
            // The server's reason is posted behind the failure: fail once it has been shown.
            QMetaObject::invokeMethod(
                qApp, [&ctx] { ctx.Failed(QStringLiteral("The server did not carry out the command.")); },
                Qt::QueuedConnection);
            return;
        }
        for (const SNewsCatItm& item : model->Items())
            ctx.Out(QStringLiteral("%1\t%2\t%3")
                        .arg(KindText(item))
                        .arg(item.count)
                        .arg(CliCommandLine::OneLine(MacToQString(item.name))));
        // The bundle's entries are already printed here, so the user sees what there is, yet the
        // command still ends as failed.
        if (ctx.FrontEnd().WasShown(kCategoryNotFound)) {
            ctx.Failed(kCategoryNotFound);
            return;
        }
        // Waiting with CliWhenSettled does not go through TrackTask, so each way out of this
        // callback ends the command itself.
        ctx.Done();
    });
}

// Constructed during static initialization, which registers the commands without any call from
// elsewhere. The two numbers after each description are the least and most words accepted.
// Handlers index args without checking, so the least must cover what they read: Read uses args[1]
// and needs 2, while News_ uses value(0) and can allow 0.
const CliCommandRegistrar kNewsCommands(
    40, QStringLiteral("News"),
    {
        {QStringLiteral("news"), QStringLiteral("news [PATH]"),
         QStringLiteral("list a news bundle (kind, count, name)"), 0, 1, false, &News_},
        {QStringLiteral("articles"), QStringLiteral("articles PATH"),
         QStringLiteral("list a category's articles (id, parent, title, poster, date, size, read)"), 1, 1,
         false, &Articles},
        {QStringLiteral("read"), QStringLiteral("read PATH ID"), QStringLiteral("show an article"), 2, 2,
         false, &Read},
        {QStringLiteral("post"), QStringLiteral("post PATH TITLE TEXT [--reply ID]"),
         QStringLiteral("post an article, or a reply"), 3, 5, false, &Post},
        {QStringLiteral("rmarticle"), QStringLiteral("rmarticle PATH ID [--recursive]"),
         QStringLiteral("delete an article (with its replies)"), 2, 3, false, &RmArticle},
        {QStringLiteral("mkbundle"), QStringLiteral("mkbundle PATH NAME"),
         QStringLiteral("create a news bundle"), 2, 2, false, &MkBundle},
        {QStringLiteral("mkcategory"), QStringLiteral("mkcategory PATH NAME"),
         QStringLiteral("create a news category"), 2, 2, false, &MkCategory},
        {QStringLiteral("rmnews"), QStringLiteral("rmnews PATH"),
         QStringLiteral("delete a news bundle or category"), 1, 1, false, &RmNews},
        {QStringLiteral("board"), QStringLiteral("board"),
         QStringLiteral("show the message board (old servers)"), 0, 0, false, &Board},
        {QStringLiteral("boardpost"), QStringLiteral("boardpost TEXT"),
         QStringLiteral("post to the message board"), 1, 1, true, &BoardPost},
        {QStringLiteral("news-location"), QStringLiteral("news-location PLACE"),
         QStringLiteral(
             "open a link's place in the news (\"Tech/General\" of vantrel://host/News/Tech/General): "
             "list the bundle, or the bundle holding it"),
         1, 1, true, &NewsLocation},
    });

} // namespace
