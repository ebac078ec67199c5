// vantrel-gui-shots OUTDIR ADDRESS [LOGIN PASSWORD]: the windowed program connected to a running server (the
// screenshot script starts vantrel-testserver and a few vantrel-cli users who chat, send a private message
// and open a private chat). Every window is opened in turn and saved as OUTDIR/<window>.png. The session's
// windows come from that server; windows only a user's command would open (composing windows, confirm
// and wait windows, alerts) are made directly with sample content.
//
// Prints "connected" once logged in: the script starts the chatting users then.
//
// vantrel-gui-shots --first-start OUTDIR NAME: a first start without preferences; the whole screen is saved
// as OUTDIR/NAME.png.
#include "GuiTestSupport.h"

#include "admin/CMyAdmin.h"
#include "base/SError.h"
#include "client/CMyTaskListView.h"
#include "client/CMyUserListView.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "features/StandardFeatures.h"
#include "files/CMyFiles.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "files/UFileSys.h"
#include "files/ViewTask.h"
#include "news/CMyNews.h"
#include "platform/ClientHome.h"
#include "servers/CMyTracker.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyMediaView.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMySecretWin.h"
#include "ui/CMyServerInfoWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyTrayIcon.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWizard.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"
#include "ui/admin/AccountEditors.h"
#include "ui/admin/CMyAdminWin.h"
#include "ui/admin/CMyQtAdminFrontEnd.h"
#include "ui/files/CMyFileInfoWin.h"
#include "ui/files/CMyFileWindows.h"
#include "ui/files/CMyNewFolderWin.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"
#include "ui/news/CMyNewsWindows.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/servers/CMyQtServersFrontEnd.h"
#include "ui/servers/CMyServersWin.h"

#include <QFileDialog>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Takes the client through one scripted session and writes a picture at each stop. The order
// matters: pictures without a connection come first, then the login, the chat, a file view before
// the transfers, and the windows with sample content near the end. Replies arrive over the
// network, so most steps poll with WaitFor before saving, and modal windows are answered by
// handlers registered beforehand. After the login, a step whose window does not come up is passed
// over, mostly with a line on stderr, and the run goes on.
QString gOut;
// Counts the pictures really written. The exit code of a normal run depends on it; the first-start
// run reports success in its own way and leaves it alone.
int gSaved = 0;

// Lets the window paint, then writes it as name plus ".png" in the output folder. Null is reported
// like a window that went away, so a lookup result can be passed unchecked. Events run in here, so
// callers must expect windows to change or be deleted during the call.
void Save(QWidget* widget, const QString& name) {
    // Windows that close for good are deleted once the event loop runs, so one may go while we wait.
    QPointer<QWidget> w(widget);
    Pump(120);
    if (!w) {
        std::printf("could not save %s: the window went away\n", qPrintable(name));
        return;
    }
    const QString path = QDir(gOut).filePath(name + QStringLiteral(".png"));
    // grab() has the widget draw itself into the picture, so other windows lying over it do not
    // matter.
    if (w->grab().save(path)) {
        ++gSaved;
        std::printf("saved %s\n", qPrintable(path));
        // Output to a pipe is held back in a buffer, so without the flush a reading script would
        // see the line late.
        std::fflush(stdout);
    } else {
        std::printf("could not save %s\n", qPrintable(path));
    }
}

// For windows built directly by this program. The window is hidden afterwards, not closed, and the
// caller keeps ownership; it must not delete itself while Save runs events, since the pointer is
// used again.
void ShowAndSave(QWidget* w, const QString& name) {
    w->show();
    w->raise();
    Save(w, name);
    w->hide();
}

// Null when no message window is showing. Callers close each one before raising the next, so that
// an earlier window is not picked up in its place.
QWidget* LastMessageWindow() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMyMessageWin*>(w) && w->isVisible()) found = w;
    return found;
}

// Selects the row named `name` of a view (under `parent`); false when there is none.
bool SelectNamed(QTreeView* view, const QString& name, const QModelIndex& parent = {}) {
    QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == name) {
            // Makes the row current and the whole selection in one step, because commands sent to
            // the window afterwards act on it.
            view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

// Looks at the direct children of the parent only. It is mostly polled from WaitFor, where a
// missing row means that the listing has not arrived yet.
bool HasRow(QAbstractItemModel* m, const QString& name, const QModelIndex& parent = {}) {
    for (int r = 0; r < m->rowCount(parent); ++r)
        if (m->index(r, 0, parent).data().toString() == name) return true;
    return false;
}

// A film (or, without one, a sound) of the script's file area playing in its view window, the slider part
// way along.
void SaveMediaView(CMyApplication& app, CMyQtFrontEnd& frontEnd) {
    // With the variable unset the path is empty and does not exist, so the sound is chosen.
    const bool film = QFileInfo::exists(qEnvironmentVariable("VANTREL_SHOTS_FILM"));
    app.RunGuarded([&] {
        if (film)
            app.Files().Views().DoFileView("Demo Clip.avi", {}, 0x56665720 /* "VfW " */, 0, 0);
        else
            app.Files().Views().DoFileView("Demo Tone.wav", {}, 0x57415645 /* WAVE */, 0, 0);
    });
    CMyViewFileWin* view = nullptr;
    // A view counts only once it is visible and its position has passed 1500, which proves that it
    // is really playing and puts the slider part way along.
    WaitFor(
        [&] {
            for (CMyViewFileWin* w : frontEnd.Files()->Views().Windows())
                if (w->isVisible() && w->Media() && w->Media()->Position() > 1500) view = w;
            return view != nullptr;
        },
        20000);
    if (!view) {
        // The view window may exist although nothing plays, so its own error text is added to the
        // message; without one the text stays empty.
        QString why;
        for (CMyViewFileWin* w : frontEnd.Files()->Views().Windows())
            if (w->Media()) why = w->Media()->ErrorText();
        std::fprintf(stderr, "vantrel-gui-shots: the media view did not play %s\n", qPrintable(why));
        return;
    }
    // The film is drawn in a window of its own inside the view, which grabbing the widget leaves out: the
    // picture is taken from the screen.
    view->raise();
    // Raising goes through the window system, so events must run before the screen is read or
    // another window could still cover the film.
    Pump(300);
    const QString path = QDir(gOut).filePath(QStringLiteral("view-media.png"));
    if (view->screen()->grabWindow(view->winId()).save(path)) {
        ++gSaved;
        std::printf("saved %s\n", qPrintable(path));
    } else {
        // If the screen picture cannot be saved, the widget is grabbed after all: the controls are
        // better than nothing, though the film is left out.
        Save(view, QStringLiteral("view-media"));
    }
    view->close();
}

// A text file's view window, and the server information window with the banner of the agreement.
void SaveViewAndServerInfo(CMyApplication& app, CMyQtFrontEnd& frontEnd) {
    app.RunGuarded([&] { app.Files().Views().DoFileView("Read Me.txt", {}, 0x54455854, 0, 0); });
    CMyViewFileWin* view = nullptr;
    // The window comes up before the file's contents, so the wait goes on until there is text. The
    // list is read afresh on each poll, leaving the pointer null when no window is open.
    WaitFor([&] {
        const QList<CMyViewFileWin*> wins = frontEnd.Files()->Views().Windows();
        view = wins.isEmpty() ? nullptr : wins.constFirst();
        return view && view->isVisible() && !view->Text().isEmpty();
    });
    if (view) {
        Save(view, QStringLiteral("view-text"));
        // Closed before the media step, which searches all the open view windows.
        view->close();
    } else {
        std::fputs("vantrel-gui-shots: the view window did not open\n", stderr);
    }
    SaveMediaView(app, frontEnd);
    frontEnd.WindowHit(1045, 1, {}, frontEnd.MainWindow());
    // The information window is listed with the banners, so without one the wait runs out and only
    // the message is printed.
    if (WaitFor([&] { return !frontEnd.Banners()->Windows().isEmpty(); })) {
        CMyServerInfoWin* info = frontEnd.Banners()->Windows().constFirst();
        Pump(200);
        Save(info, QStringLiteral("server-info"));
        info->close();
    } else {
        std::fputs("vantrel-gui-shots: no server information window (no banner?)\n", stderr);
    }
}

// The file windows of each kind, Get Info, Create Folder, and transfers in the tasks window (the script's
// file area has "Software/big-image.dat" of 1 GiB and the server runs one download at a time, so a
// second download waits in its queue).
void SaveFileWindows(CMyApplication& app, CMyQtFrontEnd& frontEnd, const QString& uploadFile) {
    CMyQtFilesFrontEnd& files = *frontEnd.Files();
    // The style takes effect when a window opens, so each round closes the old windows, sets the
    // preference and opens the root folder again. The casts below find out which kind came up.
    for (int style : {0, 1, 2}) {
        files.CloseAllFileWindows();
        // Closed windows are deleted once events run. Without this, the lookup below could find
        // the window of the previous round.
        Pump(50);
        app.Prefs().Options().filesWindowStyle = uint8_t(style);
        frontEnd.KeyCommand(1006);
        CMyFileWin* win = files.FindFileWindow({});
        if (!win) continue;
        win->resize(640, 400);
        if (auto* list = qobject_cast<CMyFileListWin*>(win)) {
            // The listing comes from the server; this row is the sign that it has arrived. The
            // result is not checked, so after a timeout the picture shows whatever is there.
            WaitFor([&] { return HasRow(list->View()->model(), QStringLiteral("Music")); });
            // The selection also decides which file the information window opened below is about.
            SelectNamed(list->View(), QStringLiteral("Read Me.txt"));
            Save(win, QStringLiteral("files-list"));
            frontEnd.WindowHit(1025, 1, {}, win);
            if (WaitFor([&] { return !files.InfoWindows().isEmpty(); })) {
                CMyFileInfoWin* info = files.InfoWindows().constFirst();
                info->CommentField()->setPlainText(QStringLiteral("How the demo file area is laid out."));
                Save(info, QStringLiteral("file-info"));
                info->ForceClose();
            }
            // Registered before the command that opens the dialog. The handler has to end the
            // dialog as well, since the command does not return while it is open.
            WhenModal([](QWidget* modal) {
                auto* dialog = qobject_cast<CMyNewFolderWin*>(modal);
                if (!dialog) return;
                dialog->NameField()->setText(QStringLiteral("Holiday Photos"));
                Save(dialog, QStringLiteral("new-folder"));
                dialog->Hit(2);
            });
            frontEnd.WindowHit(1105, 1, {}, win);
        } else if (auto* tree = qobject_cast<CMyFileTreeWin*>(win)) {
            QAbstractItemModel* m = tree->Tree()->Model();
            WaitFor([&] { return HasRow(m, QStringLiteral("Music")); });
            // Expanding a folder asks the server for its contents. The rows are found by comparing
            // names, so the order of the listing does not matter.
            for (const char* name : {"Music", "Software"}) {
                for (int r = 0; r < m->rowCount(); ++r)
                    if (m->index(r, 0).data().toString() == QLatin1String(name))
                        tree->Tree()->View()->expand(m->index(r, 0));
            }
            // The folder's row is looked up again on each poll, because a plain model index must
            // not be kept while the model is changing.
            WaitFor([&] {
                for (int r = 0; r < m->rowCount(); ++r)
                    if (m->index(r, 0).data().toString() == QStringLiteral("Software"))
                        return HasRow(m, QStringLiteral("setup.exe"), m->index(r, 0));
                return false;
            });
            Save(win, QStringLiteral("files-tree"));
        } else if (auto* expl = qobject_cast<CMyFileExplWin*>(win)) {
            QAbstractItemModel* t = expl->Tree()->Model();
            // In this kind of window the folders sit below a single root row, not at the top level
            // as in the tree window, hence the parent index.
            WaitFor([&] { return HasRow(t, QStringLiteral("Pictures"), t->index(0, 0)); });
            // Selecting the folder on the left fills the list on the right, which the next wait
            // looks for.
            SelectNamed(expl->Tree()->View(), QStringLiteral("Pictures"), t->index(0, 0));
            WaitFor([&] { return HasRow(expl->List()->model(), QStringLiteral("harbour.jpg")); });
            Save(win, QStringLiteral("files-explorer"));
        }
    }
    files.CloseAllFileWindows();
    Pump(50);

    // A download and an upload under way, and a download waiting in the server's queue.
    app.Prefs().Options().filesWindowStyle = 0;
    // Path data is built from the parent's path data and a name; an empty parent stands for the
    // root.
    const QByteArray software = UFileSys::MakePathData({}, "Software");
    const QByteArray uploads = UFileSys::MakePathData({}, "Uploads");
    // The order sets the scene: the big download takes the server's one slot, the second has to
    // queue behind it, and the upload runs beside them.
    app.RunGuarded([&] {
        app.Files().DoFileDownload("big-image.dat", software, 0, false, 0);
        app.Files().DoFileDownload("setup.exe", software, 0x44455845, false, 0);
        app.Files().DoFileUpload(uploads, uploadFile, 0, 0);
    });
    frontEnd.ShowLastingWindow(frontEnd.TasksWindow());
    frontEnd.TasksWindow()->resize(460, 260);
    CMyTaskListView& tasks = app.GetTaskListView();
    // Two tasks with progress above zero are enough, because the queued download stays at zero
    // until it gets the slot.
    WaitFor(
        [&] {
            int moving = 0;
            for (int r = 0; r < tasks.rowCount(); ++r)
                if (tasks.index(r).data(CMyTaskListView::ProgressValueRole).toUInt() > 0) ++moving;
            return moving >= 2;
        },
        20000);
    Save(frontEnd.TasksWindow(), QStringLiteral("tasks-transfers"));

    // The queue at work: the big download paused; a second download whose transfer connection the server
    // cuts (the script's --cut-after), so it waits to try again; a third queued behind it.
    const auto download = [&app](const QByteArray& name) -> CMyTransferTask* {
        for (CMyTransferTask* t : app.Files().Transfers().Tasks())
            if (t->ServerName() == name && !t->IsUpload()) return t;
        return nullptr;
    };
    app.RunGuarded([&] {
        if (CMyTransferTask* big = download("big-image.dat")) app.Files().Transfers().Pause(big);
        app.Files().DoFileDownload("intro.swf", software, 0, false, 0);
        app.Files().DoFileDownload("Read Me.txt", {}, 0, false, FileMod::kQueue);
    });
    // A task starts retrying only after its connection has been cut, so this waits for the very
    // state the picture is meant to show.
    WaitFor(
        [&] {
            for (CMyTransferTask* t : app.Files().Transfers().Tasks())
                if (t->IsRetrying()) return true;
            return false;
        },
        20000);
    frontEnd.TasksWindow()->resize(520, 300);
    Save(frontEnd.TasksWindow(), QStringLiteral("tasks-queue"));
}

// The administrator window on the server's accounts, its account sub-window, the single-account editor
// for a new account and for an existing one, and "Open Account" that leads to it.
void SaveAdminWindows(CMyApplication& app, CMyQtFrontEnd& frontEnd) {
    CMyQtAdminFrontEnd& admin = *frontEnd.Admin();
    frontEnd.KeyCommand(1070);
    // Both the window and at least one account are needed. Without accounts the function ends
    // here, so the account editors are left out as well.
    if (!WaitFor([&] { return admin.AdminWindow() && app.Admin().AccountList().Count() > 0; })) {
        std::fputs("vantrel-gui-shots: the account list did not arrive\n", stderr);
        return;
    }
    CMyAdminWin* win = admin.AdminWindow();
    win->resize(860, 600);
    // Two accounts selected: boxes where they differ show mixed.
    CMyAccountList& list = app.Admin().AccountList();
    QItemSelectionModel* selection = win->Tree()->selectionModel();
    // The rows are added one at a time with Select, which keeps what is already selected, so the
    // selection has to start empty.
    selection->clearSelection();
    // FindLogin gives a negative row for an unknown login, and that account is then simply left
    // out of the selection.
    for (const char* login : {"kim", "uploads"})
        if (const int row = list.FindLogin(login); row >= 0)
            selection->select(list.AccountIndex(row),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Save(win, QStringLiteral("admin"));
    // Waits for the sub-window opened by the hit below. The name and login are typed for the
    // picture, then the handler ends the window so that the hit can return.
    WhenModal([](QWidget* modal) {
        auto* sub = qobject_cast<CMyAdminEditUserWin*>(modal);
        if (!sub) return;
        sub->Fields()->NameField()->setText(QStringLiteral("Lin Chen"));
        sub->Fields()->LoginField()->setText(QStringLiteral("lin"));
        Save(sub, QStringLiteral("admin-new-account"));
        sub->Hit(2);
    });
    frontEnd.WindowHit(1183, 1, {}, win);
    frontEnd.WindowHit(1180, 1, {}, win);
    Pump(50);

    frontEnd.KeyCommand(1020);
    if (WaitFor([&] { return !admin.EditWindows().isEmpty(); })) {
        CMyEditUserWin* editor = admin.EditWindows().constFirst();
        editor->Fields()->NameField()->setText(QStringLiteral("Lin Chen"));
        editor->Fields()->LoginField()->setText(QStringLiteral("lin"));
        Save(editor, QStringLiteral("edit-user-new"));
        editor->ForceClose();
        // Lets the closed editor drop out of the list. Otherwise the wait for the next editor
        // could be satisfied by this one at once.
        Pump(50);
    }
    // Asks for a login and confirms it. The editor follows only when the account has come from the
    // server, hence the wait after the command.
    WhenModal([](QWidget* modal) {
        auto* ask = qobject_cast<CMyOpenUserWin*>(modal);
        if (!ask) return;
        ask->LoginField()->setText(QStringLiteral("mara"));
        Save(ask, QStringLiteral("open-account"));
        ask->Hit(1);
    });
    frontEnd.KeyCommand(1021);
    if (WaitFor([&] { return !admin.EditWindows().isEmpty(); })) {
        CMyEditUserWin* editor = admin.EditWindows().constFirst();
        Save(editor, QStringLiteral("edit-user"));
        editor->ForceClose();
        Pump(50);
    }
}

// The tree and explorer kinds of the bundle window: a bundle opened in place with its category selected;
// the explorer with that category's articles on the right.
void SaveNewsTreeAndExplorer(CMyApplication& app, CMyQtFrontEnd& frontEnd) {
    CMyQtNewsFrontEnd& news = *frontEnd.News();
    // Kind 1 is saved as the tree and kind 2 as the explorer. The style is left at the last kind,
    // so the caller has to put it back.
    for (const uint8_t kind : {uint8_t(1), uint8_t(2)}) {
        news.CloseBrowseWindows();
        Pump(50);
        app.Prefs().Options().newsWindowStyle = kind;
        frontEnd.KeyCommand(1008);
        CMyNewsBundleWin* win = news.FindBundleWindow({});
        auto* tree = qobject_cast<CMyNewsCategoryTreeWin*>(win);
        auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(win);
        // Both kinds have the same bundle tree, so the steps below are shared. Any other kind of
        // window leaves this null and the round is skipped.
        CMyNewsBundleTree* pane = tree ? tree->Tree() : explorer ? explorer->Tree() : nullptr;
        if (!pane) continue;
        QAbstractItemModel* model = pane->View()->model();
        // The two top rows show that the root listing is in. If they never come the round is
        // dropped, since there would be nothing to expand.
        if (!WaitFor([&] { return model->rowCount() >= 2; })) continue;
        const QModelIndex bundle = model->index(0, 0);
        pane->View()->expand(bundle);
        // A row can be there before it has its name, so both are waited for; otherwise the picture
        // could show a blank line.
        if (!WaitFor([&] {
                return model->rowCount(bundle) >= 1 &&
                       !model->index(0, 0, bundle).data().toString().isEmpty();
            }))
            continue;
        pane->View()->setCurrentIndex(model->index(0, 0, bundle));
        // Making the category current loads its articles in the explorer. The tree kind has no
        // article list, so there is nothing to wait for.
        if (explorer) WaitFor([&] { return explorer->ArticleList()->View()->model()->rowCount() >= 2; });
        Pump(50);
        Save(win, QString::fromLatin1(kind == 1 ? "news-tree" : "news-explorer"));
        // The explorer with the first article read in its pane.
        if (explorer) {
            QTreeView* list = explorer->ArticleList()->View();
            list->setCurrentIndex(list->model()->index(0, 0));
            // Opens the article made current just above in the explorer's own pane, which stays
            // empty until the text arrives.
            frontEnd.WindowHit(1169, 1, Qt::NoModifier, explorer);
            WaitFor([&] { return !explorer->PaneText()->toPlainText().isEmpty(); });
            Pump(50);
            Save(win, QStringLiteral("news-explorer-article"));
        }
    }
    news.CloseBrowseWindows();
    Pump(50);
}

// The news windows on the demo server's news: the root bundle, a category with one article read (the
// others in bold), the article, a reply being written, the name windows, and the message board.
void SaveNewsWindows(CMyApplication& app, CMyQtFrontEnd& frontEnd) {
    CMyQtNewsFrontEnd& news = *frontEnd.News();
    // A reference into the live preferences: setting it changes what the next window looks like.
    // The original value is kept and restored at the end of the function.
    uint8_t& style = app.Prefs().Options().newsWindowStyle;
    const uint8_t savedStyle = style;
    style = 0;
    frontEnd.KeyCommand(1008);
    WaitFor([&] { return app.News().FindBundle({}) && app.News().FindBundle({})->IsListed(); });
    if (CMyNewsBundleWin* root = news.FindBundleWindow({})) {
        root->SelectItem({}, 0);
        Save(root, QStringLiteral("news-bundle"));
    }
    SaveNewsTreeAndExplorer(app, frontEnd);
    // Builds the path from the outside in: the root, then "Announcements", then "Welcome". Taking
    // the parent of the result gives the bundle that holds the category.
    const QByteArray category =
        UFileSys::MakePathData(UFileSys::MakePathData({}, "Announcements"), "Welcome");
    news.OpenBundleWindow(UFileSys::GetParentPathData(category));
    WaitFor([&] {
        CMyNewsBundleModel* m = app.News().FindBundle(UFileSys::GetParentPathData(category));
        return m && m->IsListed();
    });
    news.OpenCategoryWindow(category);
    WaitFor(
        [&] { return app.News().FindCategory(category) && app.News().FindCategory(category)->IsListed(); });
    uint32_t article = 0;
    // The returned number names the article's window and is used for the lookups below. It stays 0
    // if the call does not complete.
    app.RunGuarded([&] { article = app.News().DoNewsCatOpen(category, 1, "Hello and welcome"); });
    // The window's data exists before the article has arrived; a poster's name is the sign that it
    // is filled in.
    WaitFor([&] {
        const SMyNewsArticleView* v = app.News().ArticleWindow(article);
        return v && !v->poster.isEmpty();
    });
    if (CMyNewsCategoryWin* win = news.FindCategoryWindow(category))
        Save(win, QStringLiteral("news-category"));
    if (CMyNewsArticleWin* win = news.FindArticleWindow(article)) Save(win, QStringLiteral("news-article"));
    uint32_t reply = 0;
    // The reply gets a window number of its own, found through the same lookup as the article it
    // answers.
    app.RunGuarded([&] { reply = app.News().DoNewsArticReply(article); });
    if (CMyNewsArticleWin* win = news.FindArticleWindow(reply)) {
        Save(win, QStringLiteral("news-article-reply"));
        win->CloseWithoutAsking();
    }
    // Two rounds of the same steps, one for each name window. The name is captured by value and
    // also decides which command opens the window.
    for (const char* name : {"news-new-category", "news-new-bundle"}) {
        WhenModal([name](QWidget* modal) {
            Save(modal, QString::fromLatin1(name));
            // Rejecting ends the window without creating anything on the server.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        if (QByteArrayView(name) == "news-new-category")
            app.News().DoNewsFldrNewCat({});
        else
            app.News().DoNewsFldrNewFldr({});
    }
    app.News().DoShowMsgBoardWin();
    WaitFor([&] { return !app.News().BoardText().isEmpty(); });
    if (news.Board()) Save(news.Board(), QStringLiteral("news-board"));
    news.CloseAllNewsWindows();
    // The helper above changed the same field, so it is put back for whatever opens news windows
    // later.
    style = savedStyle;
    Pump(50);
}

// The first visible top-level window of type W, or null. W has to be a class with Q_OBJECT, which
// qobject_cast requires.
template <class W> W* VisibleWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// The tray: its menu (shown by itself where the screen has no tray) and its icon with and without the mark
// of unread messages, with the tool tip it shows.
void SaveTray(CMyQtFrontEnd& frontEnd) {
    CMyTrayIcon* tray = frontEnd.Tray();
    if (!tray) {
        std::fputs("vantrel-gui-shots: no tray icon\n", stderr);
        return;
    }
    // popup() returns at once, where exec() would block until the menu is closed, so the menu can
    // be saved while it is open.
    tray->Menu()->popup(frontEnd.MainWindow()->geometry().bottomLeft() + QPoint(20, 20));
    Save(tray->Menu(), QStringLiteral("tray-menu"));
    tray->Menu()->hide();
    QWidget sample;
    sample.setWindowTitle(QStringLiteral("Tray icon"));
    // The layout and the labels are children of the sample window and are deleted with it when the
    // function ends.
    auto* layout = new QHBoxLayout(&sample);
    auto* plain = new QLabel(&sample);
    plain->setPixmap(tray->Icon().pixmap(48, 48));
    auto* marked = new QLabel(&sample);
    marked->setPixmap(MarkedIcon(tray->Icon()).pixmap(48, 48));
    auto* tip = new QLabel(tray->ToolTip() + QStringLiteral("\n1 unread private message"), &sample);
    layout->addWidget(plain);
    layout->addWidget(marked);
    layout->addWidget(tip);
    ShowAndSave(&sample, QStringLiteral("tray-icon"));
}

// A first start without preferences on the screen Xvfb was given: the whole screen once the lasting
// windows are up (the wizard is cancelled).
int SaveFirstStart(const QString& name) {
    // An empty folder is what makes this a first start. It has to be set before the application is
    // built, and as the first local it also outlives the application.
    QTemporaryDir home;
    ClientHome::SetOverride(home.path());
    CMyQtFrontEnd frontEnd;
    CMyApplication app(frontEnd);
    AddStandardFeatures(app);
    frontEnd.CreateWindows();
    // The wizard is cancelled; a start-up notice before it (no sound here, say) is answered first.
    auto answer = std::make_shared<std::function<void(QWidget*)>>();
    *answer = [answer](QWidget* modal) {
        // A window with a Cancel button is taken for the wizard. Returning without registering
        // again ends the chain of handlers.
        if (QAbstractButton* cancel = FindButton(modal, QStringLiteral("Cancel"))) {
            cancel->click();
            return;
        }
        // Any other window is a notice: its first button answers it, and the handler then
        // registers itself again for the window that follows.
        const QList<QAbstractButton*> buttons = modal->findChildren<QAbstractButton*>();
        if (!buttons.isEmpty()) buttons.first()->click();
        WhenModal(*answer);
    };
    WhenModal(*answer);
    app.StartUp();
    const bool up = WaitFor(
        [&] { return frontEnd.ChatWindow()->isVisible() && frontEnd.UsersWindow()->isVisible(); }, 10000);
    // The splash would otherwise lie over the windows in the picture.
    frontEnd.CloseAbout();
    Pump(500);
    if (!up) std::fputs("vantrel-gui-shots: the windows did not come up\n", stderr);
    const QString path = QDir(gOut).filePath(name + QStringLiteral(".png"));
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    // The screen is saved even if the windows did not come up, which helps to see why, but the run
    // then still counts as failed.
    return saved && up ? 0 : 1;
}

} // namespace

// The Servers window with a tracker of the test server (the script starts one on port 5498 of its own
// loopback address) and a bookmark, the search, the tracker editor and the bookmark save dialog.
void SaveServersWindows(CMyApplication& app, CMyQtFrontEnd& frontEnd, const QByteArray& trackerHost) {
    CMyTracker& servers = app.Servers();
    // Only the demo tracker: the built-in ones are not reachable from here.
    while (!servers.Trackers().empty())
        servers.RemoveItem(servers.Tree().TopRowIndex(servers.Trackers().front().id));
    SMyBookmark bookmark;
    // The bookmark points at the server in use, in the form host, colon, port.
    bookmark.address = app.GetServerAddress().text + ':' + QByteArray::number(app.GetServerAddress().port);
    bookmark.login = "demo";
    servers.SaveServerFile(QDir(servers.BookmarksFolder()).filePath(QStringLiteral("Vantrel Demo.vbm")),
                           bookmark);
    SMyTrackerInfo tracker;
    tracker.name = "Demo Tracker";
    tracker.address = trackerHost;
    const uint16_t id = servers.AddTrackerInList(tracker);
    app.DoShowTracker();
    servers.RefreshTrackers();
    // Waits until no listing task is left for this tracker. That says the request has ended, not
    // that it brought any servers.
    WaitFor([&] { return !servers.SearchTrackServTask(id); }, 10000);
    CMyServersWin* win = frontEnd.Servers()->Window();
    if (!win) return;
    win->resize(700, 420);
    win->Tree()->expandAll();
    Save(win, QStringLiteral("servers"));
    win->SearchField()->setText(QStringLiteral("music -jazz"));
    // Typing in the field is not relied on: the search is handed over and applied here, so the
    // rows are filtered before the tree is expanded and saved.
    servers.SetSearchText(win->SearchField()->text());
    servers.ApplySearchNow();
    win->Tree()->expandAll();
    Save(win, QStringLiteral("servers-search"));
    // The whole list has to be back, since the menu below is made for a row found by its position.
    win->SearchField()->clear();
    servers.SetSearchText({});
    servers.ApplySearchNow();
    // The menu of a bookmark row, which also offers a bookmark of the server in use.
    QMenu* menu = win->NewContextMenu(servers.Tree().index(0, 0, servers.Tree().TopRowIndex(0)));
    // The menu does not block, so it is saved while open. It was made for this call and is deleted
    // right after.
    menu->popup(win->mapToGlobal(QPoint(160, 90)));
    Save(menu, QStringLiteral("servers-menu"));
    delete menu;

    // Registered ahead of NewTracker, which opens the editor; the handler fills in sample values
    // and ends it.
    WhenModal([](QWidget* modal) {
        auto* editor = qobject_cast<CMyTrackerEditWin*>(modal);
        if (!editor) return;
        editor->NameField()->setText(QStringLiteral("Community Tracker"));
        editor->AddressField()->setText(QStringLiteral("tracker.example.org"));
        Save(editor, QStringLiteral("tracker-info"));
        editor->Hit(2);
    });
    servers.NewTracker();

    // The dialog is only built and shown, never run, so no bookmark is written. It belongs to this
    // function, which deletes it.
    QFileDialog* save = CMyQtServersFrontEnd::NewBookmarkDialog(servers.BookmarksFolder(),
                                                                QStringLiteral("Vantrel Demo.vbm"));
    save->resize(640, 420);
    ShowAndSave(save, QStringLiteral("save-bookmark"));
    delete save;
    win->close();
}

// Returns 0 when pictures were saved, 1 when the login failed or nothing was saved, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // Tested before the general check, which would refuse four arguments.
    if (argc == 4 && QByteArray(argv[1]) == "--first-start") {
        gOut = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(gOut);
        return SaveFirstStart(QString::fromLocal8Bit(argv[3]));
    }
    // The login and password come as a pair, so a login alone is refused.
    if (argc != 3 && argc != 5) {
        std::fputs("usage: vantrel-gui-shots OUTDIR ADDRESS [LOGIN PASSWORD]\n"
                   "       vantrel-gui-shots --first-start OUTDIR NAME\n",
                   stderr);
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    const QString address = QString::fromLocal8Bit(argv[2]);
    const QString login = argc == 5 ? QString::fromLocal8Bit(argv[3]) : QString();
    const QString password = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
    QDir().mkpath(gOut);

    // Keeps the run away from the user's own preferences. It has to be in place before the
    // application is built, and being declared first it is removed only after the application and
    // front end are gone.
    QTemporaryDir home;
    ClientHome::SetOverride(home.path());

    CMyQtFrontEnd frontEnd;
    CMyApplication app(frontEnd);
    AddStandardFeatures(app);
    frontEnd.CreateWindows();
    app.Prefs().SetUserName("Demo");
    app.Prefs().SetIconID(136);
    app.Prefs().Options().showJoinLeave = true;
    // Fixed places, as left, top, right and bottom edges, keep the windows from overlapping and
    // their pictures the same size from run to run. They are written before StartUp, which reads
    // them.
    SMyPrefsWindowState state;
    state.main = {true, true, {30, 30, 500, 150}};
    state.tasks = {true, true, {30, 230, 350, 430}};
    state.chat = {true, true, {520, 30, 1020, 380}};
    state.users = {true, true, {520, 420, 820, 740}};
    app.Prefs().WritePrefs(state);
    app.StartUp();

    // The splash, as it shows at start-up.
    WaitFor(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<CMyAboutWin*>(w) && w->isVisible()) return true;
            return false;
        },
        2000);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMyAboutWin*>(w) && w->isVisible()) Save(w, QStringLiteral("about"));
    frontEnd.CloseAbout();

    Save(frontEnd.UsersWindow(), QStringLiteral("users-not-connected"));
    Save(frontEnd.MainWindow(), QStringLiteral("main-not-connected"));

    // The connect window, then the server's agreement with the login tasks behind it.
    WhenModal([&](QWidget* modal) {
        // The fields are filled by position: address, login, password. The loop stops at the
        // shorter list, so a window with fewer fields is no problem.
        const QList<QLineEdit*> fields = modal->findChildren<QLineEdit*>();
        const QStringList values{address, login, password};
        for (int i = 0; i < fields.size() && i < values.size(); ++i)
            fields[i]->setText(values[i]);
        Save(modal, QStringLiteral("connect"));
        // A start-up notice (no sound player on this machine, say) may come up before the agreement: it
        // is answered and the wait goes on.
        auto onAgreement = std::make_shared<std::function<void(QWidget*)>>();
        *onAgreement = [&, onAgreement](QWidget* agreement) {
            // Only the agreement has this button, so its presence tells the agreement from a
            // notice.
            if (QAbstractButton* agree = FindButton(agreement, QStringLiteral("Agree"))) {
                Save(agreement, QStringLiteral("agreement"));
                // Has to be saved before Agree is clicked, while the login tasks are still in the
                // list.
                Save(frontEnd.TasksWindow(), QStringLiteral("tasks"));
                agree->click();
                return;
            }
            // Once logged in, a modal window is no longer part of connecting. The handler leaves
            // it alone and does not register again, so it cannot answer windows of later steps.
            if (app.IsConnected() && app.GetUserListView().GetItemCount() > 0) return; // logged in: not ours
            std::printf("answered \"%s\" before the agreement\n", qPrintable(agreement->windowTitle()));
            const QList<QAbstractButton*> buttons = agreement->findChildren<QAbstractButton*>();
            if (!buttons.isEmpty()) buttons.first()->click();
            WhenModal(*onAgreement);
        };
        // Must be in place before Connect is clicked, since the agreement or a notice can come up
        // from then on.
        WhenModal(*onAgreement);
        if (QAbstractButton* b = FindButton(modal, QStringLiteral("Connect"))) b->click();
    });
    frontEnd.DoShowConnect();
    // A connection alone is not a login: it already exists while the agreement is waiting. The
    // user list fills only afterwards, so both are required. Without a login nothing below can
    // work, so this failure ends the run.
    if (!WaitFor([&] { return app.IsConnected() && app.GetUserListView().GetItemCount() > 0; }, 20000)) {
        std::fputs("vantrel-gui-shots: could not log in\n", stderr);
        return 1;
    }
    std::printf("connected\n");
    // The script waits for this word before it starts the other users, so it must not sit in a
    // buffer.
    std::fflush(stdout);

    // The chatting users arrive, talk, write to us and invite us to a private chat.
    auto transcriptHas = [&](const char* text) {
        return frontEnd.ChatWindow()->Transcript()->Text().contains(QLatin1String(text));
    };
    // Waits for both a line of talk and an action, so that the picture shows the two kinds. A
    // timeout is reported and the pictures are taken anyway.
    if (!WaitFor([&] { return transcriptHas("works nicely here") && transcriptHas("waves"); }, 30000))
        std::fputs("vantrel-gui-shots: the users did not chat in time\n", stderr);
    Pump(300);
    Save(frontEnd.ChatWindow(), QStringLiteral("public-chat"));
    Save(frontEnd.UsersWindow(), QStringLiteral("users"));
    Save(frontEnd.MainWindow(), QStringLiteral("main"));
    // Switches the bar to the task counts for one picture; the second call switches it back.
    frontEnd.MainWindow()->InfoBar()->Toggle();
    Save(frontEnd.MainWindow(), QStringLiteral("main-task-counts"));
    frontEnd.MainWindow()->InfoBar()->Toggle();
    SaveTray(frontEnd);
    // A view before the transfers take the server's one download slot, then the file windows, before the
    // windows made with sample content.
    SaveViewAndServerInfo(app, frontEnd);
    if (argc >= 6 || qEnvironmentVariableIsSet("VANTREL_SHOTS_UPLOAD"))
        SaveFileWindows(app, frontEnd, qEnvironmentVariable("VANTREL_SHOTS_UPLOAD"));
    SaveNewsWindows(app, frontEnd);

    if (WaitFor([] { return VisibleWindow<CMyPrivMsgWin>() != nullptr; }, 15000)) {
        // Looked up again, because the wait reports only that such a window was there.
        QWidget* m = VisibleWindow<CMyPrivMsgWin>();
        Save(m, QStringLiteral("private-message"));
        if (m) m->close();
    } else {
        std::fputs("vantrel-gui-shots: no private message arrived\n", stderr);
    }
    if (WaitFor([] { return VisibleWindow<CMyChatInviteWin>() != nullptr; }, 15000)) {
        QWidget* invite = VisibleWindow<CMyChatInviteWin>();
        Save(invite, QStringLiteral("chat-invitation"));
        if (QAbstractButton* b = FindButton(invite, QStringLiteral("Accept"))) b->click();
        // Accepting is answered by the server, so the chat window appears some time after the
        // click.
        WaitFor([&] { return VisibleWindow<CMyPrivateChatWin>() != nullptr; }, 10000);
        if (CMyPrivateChatWin* chat = VisibleWindow<CMyPrivateChatWin>()) {
            // The other user's line is awaited so that the transcript is not empty in the picture.
            WaitFor([&] { return chat->Transcript()->Text().contains(QLatin1String("shall we")); }, 15000);
            Save(chat, QStringLiteral("private-chat"));
        }
    } else {
        std::fputs("vantrel-gui-shots: no chat invitation arrived\n", stderr);
    }

    if (qEnvironmentVariableIsSet("VANTREL_SHOTS_TRACKER"))
        SaveServersWindows(app, frontEnd, qgetenv("VANTREL_SHOTS_TRACKER"));

    // 0 means that no user of that name is in the list, and the information window is then left
    // out.
    const uint16_t quinn = app.GetUserListView().FindUserByName("Quinn");
    if (quinn) {
        app.DoGetClientInfo(quinn, "Quinn");
        // The window is there before the server's answer, so the text has to be awaited too.
        WaitFor([&] {
            return frontEnd.UserInfoWindow(quinn) && !frontEnd.UserInfoWindow(quinn)->Text().isEmpty();
        });
        if (frontEnd.UserInfoWindow(quinn)) Save(frontEnd.UserInfoWindow(quinn), QStringLiteral("user-info"));
    }
    SaveAdminWindows(app, frontEnd);

    // All the pages are saved in a single visit. Cancel then ends the window, so that the run does
    // not change the preferences and DoOptions can return.
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        if (!win) return;
        for (int i = 0; i < win->Tabs()->count(); ++i) {
            win->Tabs()->setCurrentIndex(i);
            // The file name comes from the page's label in lower case: "General" becomes
            // options-general.png.
            Save(win, QStringLiteral("options-") + win->Tabs()->tabText(i).toLower());
        }
        if (QAbstractButton* b = FindButton(win, QStringLiteral("Cancel"))) b->click();
    });
    frontEnd.DoOptions();

    // Shown without a modal loop of its own, so next() can be called from here to turn the pages.
    // Finish is never pressed; the wizard is only hidden at the end.
    CMyWizard wizard(app.Prefs().BeginWizard());
    wizard.show();
    for (int page = 1; page <= 4; ++page) {
        Save(&wizard, QStringLiteral("wizard-%1").arg(page));
        wizard.next();
    }
    wizard.hide();

    // Cancel is essential here: confirming would quit the program with pictures still to come.
    WhenModal([&](QWidget* modal) {
        Save(modal, QStringLiteral("confirm-quit"));
        if (QAbstractButton* b = FindButton(modal, QStringLiteral("Cancel"))) b->click();
    });
    app.ConfirmQuit();

    // Built directly with sample text, so the picture needs no transfer in progress and nothing is
    // disconnected.
    CMyConfirmDisconnectWin confirmDisconnect(
        QStringLiteral("Confirm Disconnect"),
        QStringLiteral(
            "You are currently connected to \"Test Server\" with 1 transfer task in progress.  "
            "Disconnecting will cancel your transfer task.  Are you sure you want to disconnect from this "
            "Server?"),
        {QStringLiteral("Disconnect"), QStringLiteral("Cancel"), QStringLiteral("Disconnect when Complete")},
        1002);
    ShowAndSave(&confirmDisconnect, QStringLiteral("confirm-disconnect"));
    SMyWaitWindowInfo waitInfo;
    waitInfo.title = QStringLiteral("Waiting for Tasks to Complete");
    // The window asks for the number of tasks through this function. It stays at 2, in step with
    // the sample text.
    waitInfo.remaining = [] { return 2ul; };
    waitInfo.text = [] {
        return QStringLiteral("There are 2 tasks remaining.  When they are complete,  Vantrel will quit.");
    };
    waitInfo.buttons = {QStringLiteral("Cancel"), QStringLiteral("Quit Now")};
    CMyWaitWin wait(waitInfo);
    ShowAndSave(&wait, QStringLiteral("wait-quit"));

    WhenModal([&](QWidget* modal) {
        Save(modal, QStringLiteral("message-box-149"));
        if (QAbstractButton* b = FindButton(modal, QStringLiteral("Cancel"))) b->click();
    });
    frontEnd.AskMessageBox(149, {QStringLiteral("Quinn")});

    app.DisplayStandardMessage("Administrator Message", "The server restarts at midnight.", 1001, 0, true);
    // The pointer clears itself if the window is deleted while Save runs events, which is why it
    // is tested again before closing.
    if (QPointer<QWidget> m = LastMessageWindow()) {
        Save(m, QStringLiteral("administrator-message"));
        if (m) m->close();
    }
    app.Error(SError(ErrClass::Network, 102));
    if (QPointer<QWidget> m = LastMessageWindow()) {
        Save(m, QStringLiteral("error-network"));
        if (m) m->close();
    }
    app.Error(SError(ErrClass::FileSystem, 120));
    if (QPointer<QWidget> m = LastMessageWindow()) {
        Save(m, QStringLiteral("error-alert"));
        if (m) m->close();
    }

    // Composing windows, with sample content.
    CMySendPrivMsgWin send(QStringLiteral("Quinn"), {});
    send.Editor()->setPlainText(QStringLiteral("Are you around later for the upload?"));
    ShowAndSave(&send, QStringLiteral("send-private-message"));
    // The second argument is the message being answered; the composing window above was given an
    // empty one.
    CMySendPrivMsgWin reply(QStringLiteral("Quinn"), QStringLiteral("Sure, after eight."));
    ShowAndSave(&reply, QStringLiteral("reply-private-message"));
    CMyCouldNotSendPrivMsgWin couldNot(QStringLiteral("Lin"), QStringLiteral("See you tomorrow!"));
    ShowAndSave(&couldNot, QStringLiteral("could-not-send"));
    // Where private messages gather once many message windows are open.
    CMyGatheredMsgsWin gathered;
    // Senders and texts belong together by position, so both lists and the loop below must keep
    // the same length of four. One sender appears twice.
    const char* const senders[] = {"Quinn", "Lin", "Mara", "Quinn"};
    const char* const texts[] = {"Are you coming to the meeting tonight?", "The new build works for me.",
                                 "Please keep uploads to the Uploads folder.", "Never mind, found it."};
    for (uint32_t i = 0; i < 4; ++i) {
        SMyPrivMsgInfo message;
        // The windows are numbered 900 to 903, and Select below goes by this number, not by the
        // row: 901 is the second message, the one from Lin.
        message.windowId = 900 + i;
        message.senderId = uint16_t(10 + i);
        message.senderName = QString::fromLatin1(senders[i]);
        message.title = QStringLiteral("Private message from: ") + message.senderName;
        message.text = QString::fromLatin1(texts[i]);
        gathered.AddMessage(message);
    }
    gathered.Select(901);
    gathered.resize(520, 360);
    ShowAndSave(&gathered, QStringLiteral("private-messages-gathered"));
    // Where invitations gather once many invitation windows are open, after a flood dropped the oldest.
    CMyGatheredInvitesWin invites;
    const char* const inviters[] = {"Quinn", "Lin", "Mara"};
    for (uint32_t i = 0; i < 3; ++i)
        invites.AddInvitation(700 + i, QString::fromLatin1(inviters[i]));
    invites.ShowDroppedNote(100);
    // The note about dropped invitations does not select anything, so the second row is made
    // current for the picture. The test guards against an empty list.
    if (invites.List()->count() > 0) invites.List()->setCurrentRow(1);
    ShowAndSave(&invites, QStringLiteral("chat-invitations-gathered"));
    CMyBroadcastWin broadcast;
    broadcast.Editor()->setPlainText(QStringLiteral("Maintenance in ten minutes."));
    ShowAndSave(&broadcast, QStringLiteral("broadcast"));
    CMyChatSubjectWin subject(QStringLiteral("Release planning"));
    ShowAndSave(&subject, QStringLiteral("chat-subject"));
    CMySecretWin secret;
    ShowAndSave(&secret, QStringLiteral("secret"));

    // Ends the session while the front end and its windows still exist; they are destroyed only
    // when main returns.
    app.DoDisconnect();
    std::printf("%d pictures\n", gSaved);
    // One saved picture is enough for success. Steps that were missed show up in the messages and
    // in the count, not in the exit code.
    return gSaved > 0 ? 0 : 1;
}
