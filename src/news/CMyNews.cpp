/*
 * Holds the client's side of news: listings of bundles and categories, article windows and panes,
 * and the plain message board. Opening something starts a task, and the reply's fields enter
 * through the Set...Content methods, which fill the model or view stored under that path and hand
 * it to the front end. Listings are also cached by path, so a reopened bundle or category is
 * filled at once until it is marked changed. Read marks live both in the open models and in read
 * lists from the history. The front end may be null, and the models, caches and tasks still work
 * then. ClearSession ends the life of everything here except the history.
 */
#include "news/CMyNews.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "client/PathData.h"
#include "client/Prefs.h"
#include "news/NewsHistory.h"
#include "news/NewsTasks.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"

#include <QDir>
#include <QLocale>

namespace {

// 16777216 bytes, counted on the Mac text before its conversion to QString. New posts go in at the
// front, so cutting at the end drops the oldest text.
constexpr qsizetype kMaxBoardText = 16 * 1024 * 1024;

// Cuts at the first zero byte, so a data flavor sent with its terminator still compares equal to
// "text/plain" in SetArticleWinContent. The array is taken by value, which leaves the caller's
// bytes alone.
QByteArray CString(QByteArray bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return bytes;
}

} // namespace

CMyNews::CMyNews(CMyApplication& app) : fApp(app) {}

CMyNews::~CMyNews() = default;

// Gate for starting tasks. A method that asks the user something has to test it again afterwards,
// because the connection can go while the question is open.
bool CMyNews::Ready() const {
    return fApp.IsConnected() && fApp.GetTransactor();
}

void CMyNews::Refuse(const char* text) {
    fApp.DisplayStandardMessage("Server Message", text, 1002, 1, false);
}

// A false result has already told the user why, so callers just return. Test Ready first, as the
// callers here do, or a refusal could appear with no connection at all.
bool CMyNews::Allowed(unsigned bit, const char* refusal) {
    if (fApp.HasBundlePriv(bit)) return true;
    Refuse(refusal);
    return false;
}

// --- read history ----------------------------------------------------------------------------------------

void CMyNews::OpenHistory(const QString& file) {
    fHistory = std::make_unique<CMyNewsReadHistory>(file);
    ShowHistoryProblem();
}

// Called after opening the history, after saving it and after fetching a read list, so a problem
// is shown close to the step that met it.
void CMyNews::ShowHistoryProblem() {
    if (!fHistory) return;
    const QString problem = fHistory->TakeProblem();
    if (!problem.isEmpty())
        fApp.DisplayStandardMessage("News History", QStringToMac(problem), 1002, 1, false);
}

// An SError from writing is reported and goes no further, so a history that cannot be saved does
// not break the end of a session.
void CMyNews::SaveHistory() {
    if (!fHistory) return;
    try {
        fHistory->PurgeToDisk();
    } catch (const SError& err) {
        fApp.Error(err);
    }
    ShowHistoryProblem();
}

// The history knows a category by its guid, and only the parent bundle's listing holds that, so
// the parent is looked up first in its open model and then in the unchanged cache. If neither has
// the listing the result is null. That null is not remembered, so a later call succeeds once the
// listing has arrived.
std::shared_ptr<CNZReadList> CMyNews::ReadListFor(const QByteArray& path) {
    if (const auto it = fReadLists.find(path); it != fReadLists.end()) return it->second;
    if (!fHistory || path.isEmpty()) return nullptr;
    const QByteArray parent = UPathData::GetParentPathData(path);
    const QByteArray name = UPathData::GetPathTargetName(path);
    std::vector<SNewsCatItm> items;
    if (CMyNewsBundleModel* bundle = FindBundle(parent); bundle && bundle->IsListed()) {
        items = bundle->Items();
    } else if (QByteArray cached; fBundleCache.GetUnchanged(parent, cached)) {
        TFieldDataPtr fields(UFieldData::NewFromBytes(cached.constData(), unsigned(cached.size())));
        ParseNewsCatList(fields.get(), items);
    }
    for (const SNewsCatItm& item : items) {
        // The kind is compared as well as the name, so a bundle with the same name as the category
        // is passed over.
        if (item.name != name || item.kind != NewsKind::kFullCategory) continue;
        std::shared_ptr<CNZReadList> list = fHistory->GetReadList(item.guid);
        ShowHistoryProblem();
        if (list) fReadLists[path] = list;
        return list;
    }
    return nullptr;
}

// --- the News command ------------------------------------------------------------------------------------

void CMyNews::DoShowNewsWin() {
    if (!Ready()) return;
    // A server reporting version 149 gets the message board, one reporting 150 the bundle window.
    if (fApp.GetServerVersion() < 150) {
        DoShowMsgBoardWin();
        return;
    }
    if (fFrontEnd) fFrontEnd->OpenBundleWindow({});
}

// --- bundles ---------------------------------------------------------------------------------------------

CMyNewsBundleModel* CMyNews::FindBundle(const QByteArray& path) {
    const auto it = fBundles.find(path);
    return it == fBundles.end() ? nullptr : it->second.get();
}

// Finished tasks can still be in the list and do not count, otherwise a refresh just after a reply
// would be dropped.
bool CMyNews::SearchGetNewsCatListTask(const QByteArray& path) const {
    for (CMyTask* t : fApp.GetTasks())
        if (auto* list = dynamic_cast<CMyGetNewsCatListTask*>(t);
            list && !t->fFinished && list->IsThisPath(path))
            return true;
    return false;
}

// The model is made even without a connection, so there is always one to return. The reference
// holds until CloseBundle or ClearSession erases the entry. An unchanged cached listing takes the
// same way as a reply from the server, and a request is started only when no other one for this
// path is running.
CMyNewsBundleModel& CMyNews::DoOpenBundle(const QByteArray& path) {
    CMyNewsBundleModel* model = FindBundle(path);
    if (!model) {
        model = new CMyNewsBundleModel(path);
        fBundles[path].reset(model);
    }
    if (!Ready()) return *model;
    QByteArray cached;
    if (fBundleCache.GetUnchanged(path, cached)) {
        TFieldDataPtr fields(UFieldData::NewFromBytes(cached.constData(), unsigned(cached.size())));
        SetBundleWinContent(path, fields.get());
    } else if (!SearchGetNewsCatListTask(path)) {
        new CMyGetNewsCatListTask(fApp, path, true);
    }
    return *model;
}

void CMyNews::CloseBundle(const QByteArray& path) {
    fBundles.erase(path);
}

// Goes to the server even when the cached listing is unchanged. A request already running for the
// path is enough, so a second call does nothing.
void CMyNews::DoNewsFldrRefresh(const QByteArray& path) {
    if (!Ready() || SearchGetNewsCatListTask(path)) return;
    new CMyGetNewsCatListTask(fApp, path, true);
}

// Starts its own request whatever the cache holds and whatever is already running, so a connected
// caller always gets a handle to wait on. The model is made first because SetBundleWinContent only
// caches a listing that has no model.
CMyTaskHandle CMyNews::ListBundle(const QByteArray& path) {
    if (!FindBundle(path)) fBundles[path] = std::make_unique<CMyNewsBundleModel>(path);
    if (!Ready()) return {};
    return (new CMyGetNewsCatListTask(fApp, path, false))->Handle();
}

CMyTaskHandle CMyNews::ListCategory(const QByteArray& path) {
    if (!FindCategory(path)) fCategories[path] = std::make_unique<CMyNewsArticleModel>(path);
    if (!Ready()) return {};
    return (new CMyGetNewsArtListTask(fApp, path))->Handle();
}

// A listing that cannot be parsed leaves both the cache and the model as they were. A good one is
// cached even if the bundle was closed in the meantime.
void CMyNews::SetBundleWinContent(const QByteArray& path, TFieldDataObj* fields) {
    std::vector<SNewsCatItm> items;
    if (!ParseNewsCatList(fields, items)) return;
    // The new mark is set on the parsed items and not in the cached bytes, so it is worked out
    // again from the history each time the listing is opened from the cache. Empty categories
    // never get it.
    for (SNewsCatItm& item : items)
        if (item.kind == NewsKind::kFullCategory && item.count != 0 && fHistory &&
            fHistory->IsNewAddSN(item.guid, item.addSerial))
            item.flags |= 1;
    fBundleCache.Add(path, UFieldData::GetBytes(fields));
    CMyNewsBundleModel* model = FindBundle(path);
    if (!model) return;
    model->SetContent(std::move(items));
    if (fFrontEnd) fFrontEnd->ShowBundle(path, *model, false);
}

void CMyNews::SetStartupBundleContent(const QByteArray& path, TFieldDataObj* fields,
                                      const QByteArray& selectName) {
    // Without a model SetBundleWinContent would only cache the listing, and there would be nothing
    // to show or select from.
    if (!FindBundle(path)) fBundles[path] = std::make_unique<CMyNewsBundleModel>(path);
    SetBundleWinContent(path, fields);
    CMyNewsBundleModel* model = FindBundle(path);
    if (!model) return;
    if (fFrontEnd) fFrontEnd->ShowBundle(path, *model, true);
    if (selectName.isEmpty()) return;
    const int row = model->FindItem(selectName);
    if (row < 0) {
        fApp.DisplayStandardMessage("Server Message", "The specified category could not be found.", 1002, 1,
                                    false);
        return;
    }
    if (!fFrontEnd) return;
    fFrontEnd->SelectBundleItem(path, row);
    const SNewsCatItm& item = model->Items()[size_t(row)];
    // Only a category is opened as well as selected; a bundle of that name stays selected in the
    // list.
    if (item.IsCategory()) fFrontEnd->OpenCategoryWindow(UPathData::MakePathData(path, item.name));
}

CMyTaskHandle CMyNews::OpenStartupLocation(const QByteArray& location) {
    if (!Ready()) return {};
    QByteArray trimmed = location;
    // Drops every trailing slash before the conversion: "News/Games//" becomes "News/Games", and
    // "/" becomes empty.
    while (trimmed.endsWith('/'))
        trimmed.chop(1);
    return (new CMyStartupGetNewsCatListTask(fApp, UPathData::ConvertUrlToPathData(trimmed), {}))->Handle();
}

// Makes the next DoOpenBundle ask the server instead of using the cache. Callers do this as soon
// as they have started a change, without waiting for its result.
void CMyNews::MarkBundleChanged(const QByteArray& path) {
    fBundleCache.SetChanged(path);
    if (CMyNewsBundleModel* model = FindBundle(path)) model->SetChanged(true);
}

void CMyNews::MarkCategoryChanged(const QByteArray& path) {
    fArticleCache.SetChanged(path);
    if (CMyNewsArticleModel* model = FindCategory(path)) model->SetChanged(true);
}

// Checks the right before asking, so nobody types a name only to be refused. The other overload
// checks everything again, since the connection may have gone during the question. The limit of
// 255 counts bytes of Mac text, hence the conversion before the cut.
CMyTaskHandle CMyNews::DoNewsFldrNewFldr(const QByteArray& path) {
    if (!Ready() || !Allowed(NewsPriv::kCreateBundles, kNotAllowedNewBundle) || !fFrontEnd) return {};
    QString name;
    if (!fFrontEnd->AskNewBundleName(name) || name.isEmpty()) return {};
    return DoNewsFldrNewFldr(path, QStringToMac(name).left(255));
}

CMyTaskHandle CMyNews::DoNewsFldrNewFldr(const QByteArray& path, const QByteArray& name) {
    if (!Ready() || !Allowed(NewsPriv::kCreateBundles, kNotAllowedNewBundle) || name.isEmpty()) return {};
    const CMyTaskHandle task = (new CMyNewNewsFldrTask(fApp, path, name.left(255)))->Handle();
    MarkBundleChanged(path);
    return task;
}

CMyTaskHandle CMyNews::DoNewsFldrNewCat(const QByteArray& path) {
    if (!Ready() || !Allowed(NewsPriv::kCreateCategories, kNotAllowedNewCategory) || !fFrontEnd) return {};
    QString name;
    if (!fFrontEnd->AskNewCategoryName(name) || name.isEmpty()) return {};
    return DoNewsFldrNewCat(path, QStringToMac(name).left(255));
}

CMyTaskHandle CMyNews::DoNewsFldrNewCat(const QByteArray& path, const QByteArray& name) {
    if (!Ready() || !Allowed(NewsPriv::kCreateCategories, kNotAllowedNewCategory) || name.isEmpty())
        return {};
    const CMyTaskHandle task = (new CMyNewNewsCatTask(fApp, path, name.left(255)))->Handle();
    MarkBundleChanged(path);
    return task;
}

// With `confirm` set and no front end nothing is deleted, as there is nobody to ask. The item's
// own window is closed when the request starts, not when the server answers.
CMyTaskHandle CMyNews::DoNewsFldrTrash(const QByteArray& path, const QByteArray& name, bool isBundle,
                                       bool confirm) {
    if (!Ready() || name.isEmpty()) return {};
    if (isBundle ? !Allowed(NewsPriv::kDeleteBundles, kNotAllowedDeleteBundle)
                 : !Allowed(NewsPriv::kDeleteCategories, kNotAllowedDeleteCategory))
        return {};
    if (confirm && (!fFrontEnd || !fFrontEnd->ConfirmDeleteItem(MacToQString(name), isBundle))) return {};
    // The question may have run while the connection went.
    if (!Ready()) return {};
    const CMyTaskHandle task = (new CMyDeleteNewsFldrItemTask(fApp, name, isBundle, path))->Handle();
    const QByteArray item = UPathData::MakePathData(path, name);
    if (fFrontEnd) {
        if (isBundle)
            fFrontEnd->CloseBundleWindow(item);
        else
            fFrontEnd->CloseCategoryWindow(item);
    }
    MarkBundleChanged(path);
    return task;
}

// --- categories -----------------------------------------------------------------------------------------

CMyNewsArticleModel* CMyNews::FindCategory(const QByteArray& path) {
    const auto it = fCategories.find(path);
    return it == fCategories.end() ? nullptr : it->second.get();
}

bool CMyNews::SearchGetNewsArtListTask(const QByteArray& path) const {
    for (CMyTask* t : fApp.GetTasks())
        if (auto* list = dynamic_cast<CMyGetNewsArtListTask*>(t);
            list && !t->fFinished && list->IsThisPath(path))
            return true;
    return false;
}

// Works as DoOpenBundle does, with one difference: a damaged listing makes SetCategoryWinContent
// throw an SError, which passes through here to the caller.
CMyNewsArticleModel& CMyNews::DoOpenCategory(const QByteArray& path) {
    CMyNewsArticleModel* model = FindCategory(path);
    if (!model) {
        model = new CMyNewsArticleModel(path);
        fCategories[path].reset(model);
    }
    if (!Ready()) return *model;
    QByteArray cached;
    if (fArticleCache.GetUnchanged(path, cached)) {
        TFieldDataPtr fields(UFieldData::NewFromBytes(cached.constData(), unsigned(cached.size())));
        SetCategoryWinContent(path, fields.get());
    } else if (!SearchGetNewsArtListTask(path)) {
        new CMyGetNewsArtListTask(fApp, path);
    }
    return *model;
}

// The read list goes with the category; ReadListFor fetches it from the history again when it is
// next needed.
void CMyNews::CloseCategory(const QByteArray& path) {
    fCategories.erase(path);
    fReadLists.erase(path);
}

void CMyNews::DoNewsCatRefresh(const QByteArray& path) {
    if (!Ready() || SearchGetNewsArtListTask(path)) return;
    new CMyGetNewsArtListTask(fApp, path);
}

void CMyNews::SetCategoryWinContent(const QByteArray& path, TFieldDataObj* fields) {
    CMyNewsArticleModel* model = FindCategory(path);
    const QByteArray blob = UFieldData::GetFieldData(fields, Field_NewsArtListData);
    // With no open category the fields are cached unparsed. They are parsed when DoOpenCategory
    // next takes them from the cache.
    if (!model) {
        fArticleCache.Add(path, UFieldData::GetBytes(fields));
        return;
    }
    const std::shared_ptr<CNZReadList> readList = ReadListFor(path);
    try {
        model->SetContent(blob, readList.get());
    } catch (const SError&) {
        // What was read before the damage is shown; the listing is not kept.
        if (fFrontEnd) fFrontEnd->ShowCategory(path, *model);
        throw;
    }
    fArticleCache.Add(path, UFieldData::GetBytes(fields));
    if (fFrontEnd) fFrontEnd->ShowCategory(path, *model);
}

// The model and the read list must change together, as one is what is shown and the other what the
// history keeps. Without a read list the mark lasts only as long as the model. An unknown id
// changes nothing.
void CMyNews::ToggleRead(const QByteArray& path, uint32_t id) {
    CMyNewsArticleModel* model = FindCategory(path);
    if (!model) return;
    const QModelIndex index = model->IndexOf(id);
    const SMyNewsArticle* article = model->Article(index);
    if (!article) return;
    const bool read = !article->read;
    model->SetRead(id, read);
    if (const std::shared_ptr<CNZReadList> list = ReadListFor(path)) list->SetRead(id, read);
}

QString CMyNews::CategoryName(const QByteArray& path) const {
    return MacToQString(UPathData::GetPathTargetName(path));
}

// --- articles ---------------------------------------------------------------------------------------------

SMyNewsArticleView* CMyNews::FindArticleWindow(const QByteArray& path, uint32_t id) {
    // Compose windows and panes are passed over, so an article shown in a pane can still get a
    // window of its own. The pointer is into fArticles and dies with its entry.
    for (auto& [number, view] : fArticles)
        if (!view.compose && !view.inPane && view.id == id && view.path == path) return &view;
    return nullptr;
}

const SMyNewsArticleView* CMyNews::ArticleWindow(uint32_t window) const {
    const auto it = fArticles.find(window);
    return it == fArticles.end() ? nullptr : &it->second;
}

void CMyNews::ArticleWindowClosed(uint32_t window) {
    fArticles.erase(window);
}

// Callers run this before they request the article, so it is selected and marked read before its
// text arrives. A compose window takes the id and nothing else.
void CMyNews::SetArticID(SMyNewsArticleView& view, uint32_t id) {
    view.id = id;
    if (view.compose) return;
    if (fFrontEnd) fFrontEnd->SelectArticle(view.path, id);
    if (CMyNewsArticleModel* model = FindCategory(view.path)) model->SetRead(id, true);
    if (const std::shared_ptr<CNZReadList> list = ReadListFor(view.path)) list->SetRead(id, true);
}

CMyTaskHandle CMyNews::StartArticleRequest(const QByteArray& path, uint32_t id, const QByteArray& name,
                                           int nav) {
    // The article on its way already is the one to wait for.
    for (CMyTask* t : fApp.GetTasks())
        if (auto* read = dynamic_cast<CMyGetNewsArticleDataTask*>(t);
            read && !t->fFinished && read->IsSame(path, id))
            return t->Handle();
    // When a running task is returned instead, this call's name and nav are not used. One reply is
    // enough, since SetArticleWinContent fills every view showing the article.
    return (new CMyGetNewsArticleDataTask(fApp, path, id, name, nav))->Handle();
}

// Returns the window's number, or 0 when not connected or not allowed. If the article already has
// a window, that one comes to the front, no request is made and `task` is left untouched.
uint32_t CMyNews::DoNewsCatOpen(const QByteArray& path, uint32_t id, const QByteArray& title,
                                CMyTaskHandle* task) {
    if (!Ready() || !Allowed(NewsPriv::kReadArticles, kNotAllowedRead)) return 0;
    if (SMyNewsArticleView* open = FindArticleWindow(path, id)) {
        if (fFrontEnd) fFrontEnd->BringArticleWindowToFront(open->window);
        return open->window;
    }
    SMyNewsArticleView view;
    // ClearSession does not reset this counter, so a number left over from an earlier session does
    // not match a new window.
    view.window = ++fLastWindow;
    view.path = path;
    view.title = MacToQString(title);
    view.category = CategoryName(path);
    SMyNewsArticleView& stored = fArticles[view.window] = view;
    if (fFrontEnd) fFrontEnd->OpenArticleWindow(stored, 0);
    SetArticID(fArticles[view.window], id);
    const CMyTaskHandle request = StartArticleRequest(path, id, title, NewsNav::Read);
    if (task) *task = request;
    return view.window;
}

// A pane is a lasting entry without an article. DoNewsCatOpenInPane fills it again and again under
// the same number.
uint32_t CMyNews::NewArticlePane() {
    SMyNewsArticleView view;
    view.window = ++fLastWindow;
    view.inPane = true;
    fArticles[view.window] = view;
    return view.window;
}

bool CMyNews::DoNewsCatOpenInPane(uint32_t pane, const QByteArray& path, uint32_t id,
                                  const QByteArray& title) {
    const auto it = fArticles.find(pane);
    if (it == fArticles.end() || !it->second.inPane || id == 0) return false;
    if (!Ready() || !Allowed(NewsPriv::kReadArticles, kNotAllowedRead)) return false;
    SMyNewsArticleView& view = it->second;
    // What the pane showed before goes: the links come with the reply.
    view = SMyNewsArticleView();
    // The reset above wiped these two as well. Without inPane the entry would be taken for a
    // window by FindArticleWindow, and the next open in this pane would be refused.
    view.window = pane;
    view.inPane = true;
    view.path = path;
    view.title = MacToQString(title);
    view.category = CategoryName(path);
    SetArticID(view, id);
    if (fFrontEnd) fFrontEnd->ShowArticle(view);
    StartArticleRequest(path, id, title, NewsNav::Read);
    return true;
}

void CMyNews::SetArticleWinContent(const QByteArray& path, uint32_t id, TFieldDataObj* fields) {
    // Goes through all views because a window and a pane may show the same article. A view that
    // has moved on to another article has a new id, so a late reply for the old one does not
    // overwrite it.
    for (auto& [number, view] : fArticles) {
        if (view.compose || view.id != id || view.path != path) continue;
        view.title = MacToQString(UFieldData::GetFieldData(fields, Field_NewsArticleTitle).left(255));
        view.poster = MacToQString(UFieldData::GetFieldData(fields, Field_NewsArticlePoster).left(255));
        view.date = ArticleDateText(UFieldData::GetFieldData(fields, Field_NewsArticleDate));
        view.prev = uint32_t(UFieldData::GetInteger(fields, Field_NewsPrevArticleID));
        view.next = uint32_t(UFieldData::GetInteger(fields, Field_NewsNextArticleID));
        view.parent = uint32_t(UFieldData::GetInteger(fields, Field_NewsParentArticleID));
        view.firstChild = uint32_t(UFieldData::GetInteger(fields, Field_NewsFirstChildArticleID));
        view.hasText = CString(UFieldData::GetFieldData(fields, Field_NewsDataFlavor)) == "text/plain";
        view.text = view.hasText ? MacToQString(UFieldData::GetFieldData(fields, Field_NewsArticleData)
                                                    .left(NewsLimits::kMaxArticleText))
                                 : QString();
        // Marked again now that the category's listing (and so its read list) may be at hand.
        SetArticID(view, id);
        if (fFrontEnd) fFrontEnd->ShowArticle(view);
    }
}

// Fewer than 8 bytes or an invalid date give an empty text. The long time format ends with the
// time zone, so only the part before the first space is kept: "14:07:09 CET" gives "14:07:09".
QString CMyNews::ArticleDateText(const QByteArray& date) {
    if (date.size() < 8) return {};
    const QDateTime when = SDateTimeStamp::FromBytes(date.constData()).ToDateTime();
    if (!when.isValid()) return {};
    const QLocale locale;
    return (locale.toString(when.date(), QStringLiteral("ddd',' MMM d',' yyyy")) + QStringLiteral(", ") +
            locale.toString(when.time(), QLocale::LongFormat).section(QLatin1Char(' '), 0, 0))
        .left(255);
}

// "Hello" becomes "Re: Hello", and "Re: Hello" stays as it is. The match is exact, so "RE: Hello"
// becomes "Re: RE: Hello". The cut comes last, so the prefix counts towards the limit.
QByteArray CMyNews::ReplyTitle(const QByteArray& title) {
    const QByteArray reply = title.startsWith("Re: ") ? title : "Re: " + title;
    return reply.left(NewsLimits::kMaxTitle);
}

uint32_t CMyNews::DoNewsCatNewArticle(const QByteArray& path) {
    if (!Ready() || !Allowed(NewsPriv::kPostArticles, kNotAllowedPost)) return 0;
    SMyNewsArticleView view;
    view.window = ++fLastWindow;
    view.path = path;
    view.compose = true;
    view.category = CategoryName(path);
    fArticles[view.window] = view;
    if (fFrontEnd) fFrontEnd->OpenArticleWindow(view, 0);
    return view.window;
}

// Compose windows and panes without an article cannot be replied to. The id kept in replyTo
// becomes the parent id when DoNewsArticSend posts, which is also where the posting right is
// checked.
uint32_t CMyNews::DoNewsArticReply(uint32_t window) {
    const auto it = fArticles.find(window);
    if (!Ready() || it == fArticles.end() || it->second.compose || it->second.id == 0) return 0;
    SMyNewsArticleView view;
    view.window = ++fLastWindow;
    view.path = it->second.path;
    view.compose = true;
    view.replyTo = it->second.id;
    view.category = it->second.category;
    view.title = MacToQString(ReplyTitle(QStringToMac(it->second.title)));
    fArticles[view.window] = view;
    if (fFrontEnd) fFrontEnd->OpenArticleWindow(view, 0);
    return view.window;
}

// An empty title is refused, but an empty text is not; DoNewsArticSend deals with that case before
// it calls this.
CMyTaskHandle CMyNews::PostArticle(const QByteArray& path, uint32_t parentId, const QByteArray& title,
                                   const QByteArray& text) {
    if (!Ready() || !Allowed(NewsPriv::kPostArticles, kNotAllowedPost)) return {};
    if (path.isEmpty() || title.isEmpty()) return {};
    const CMyTaskHandle task =
        (new CMyPostNewsTextArticle(fApp, path, parentId, title.left(NewsLimits::kMaxTitle), 0, text))
            ->Handle();
    MarkCategoryChanged(path);
    return task;
}

// An empty text means the article is to be thrown away, which the user has to confirm. On every
// false result the compose window stays open, so what was typed is not lost.
bool CMyNews::DoNewsArticSend(uint32_t window, const QByteArray& title, const QByteArray& text) {
    const auto it = fArticles.find(window);
    if (it == fArticles.end() || !it->second.compose) return false;
    if (!Allowed(NewsPriv::kPostArticles, kNotAllowedPost)) return false;
    // A copy, because the entry may be erased while the question below is open. The erase further
    // down goes by number for the same reason: it does nothing if the entry has already gone.
    const SMyNewsArticleView view = it->second;
    if (view.path.isEmpty() || title.isEmpty()) return false;
    if (text.isEmpty()) {
        if (!fFrontEnd || !fFrontEnd->ConfirmDiscardArticle()) return false;
    } else if (!PostArticle(view.path, view.replyTo, title, text)) {
        return false;
    }
    fArticles.erase(window);
    if (fFrontEnd) fFrontEnd->CloseArticleWindow(window);
    return true;
}

// Mode 0 asks the user, whose answer must be 1 or 2; without a front end it counts as a refusal. A
// caller passing a mode itself skips the question.
CMyTaskHandle CMyNews::DoNewsCatTrash(const QByteArray& path, uint32_t id, const QByteArray& title,
                                      int mode) {
    if (!Ready() || id == 0) return {};
    if (mode == 0) {
        mode = fFrontEnd ? fFrontEnd->ConfirmDeleteArticle(MacToQString(title)) : 0;
        if (mode != 1 && mode != 2) return {};
        if (!Ready()) return {};
    }
    if (!Allowed(NewsPriv::kDeleteArticles, kNotAllowedDelete)) return {};
    const CMyTaskHandle task = (new CMyNewsDeleteArticTask(fApp, path, id, title, mode == 2))->Handle();
    if (SMyNewsArticleView* open = FindArticleWindow(path, id)) {
        // The number is copied before the erase, which destroys the view `open` points to.
        const uint32_t window = open->window;
        fArticles.erase(window);
        if (fFrontEnd) fFrontEnd->CloseArticleWindow(window);
    }
    // A pane showing it stays, empty.
    for (auto& [number, view] : fArticles) {
        // Clearing the view also clears its id, so a reply still on its way for the deleted
        // article no longer matches the pane.
        if (!view.inPane || view.id != id || view.path != path) continue;
        view = SMyNewsArticleView();
        view.window = number;
        view.inPane = true;
        if (fFrontEnd) fFrontEnd->ShowArticle(view);
    }
    MarkCategoryChanged(path);
    return task;
}

void CMyNews::DoNewsNavigateArticle(uint32_t window, int nav, bool alt) {
    if (!Ready()) return;
    const auto it = fArticles.find(window);
    if (it == fArticles.end()) return;
    SMyNewsArticleView& current = it->second;
    // A link that is not known yet is 0, as is an unknown `nav`, and then nothing happens.
    const uint32_t target = nav == NewsNav::Previous     ? current.prev
                            : nav == NewsNav::Next       ? current.next
                            : nav == NewsNav::Parent     ? current.parent
                            : nav == NewsNav::FirstReply ? current.firstChild
                                                         : 0;
    if (target == 0) return;
    // A pane moves itself rather than closing for another window that shows the target; with Alt held
    // that window comes to the front as for any other.
    SMyNewsArticleView* shown = current.inPane && !alt ? nullptr : FindArticleWindow(current.path, target);
    if (shown) {
        if (fFrontEnd) fFrontEnd->BringArticleWindowToFront(shown->window);
        // Without Alt the window would have moved to the target, so it closes in favour of the one
        // already showing it.
        if (!alt) {
            fArticles.erase(window);
            if (fFrontEnd) fFrontEnd->CloseArticleWindow(window);
        }
        return;
    }
    const uint32_t from = current.id;
    SMyNewsArticleView links;
    // Until the reply brings the real links, only the way back is known. Going Next from 12 to 15
    // gives 15 a prev of 12 and zeros elsewhere; going to the first reply sets its parent. Going
    // to the parent sets nothing, because the article left need not be the parent's first reply.
    links.prev = nav == NewsNav::Next ? from : 0;
    links.next = nav == NewsNav::Previous ? from : 0;
    links.parent = nav == NewsNav::FirstReply ? from : 0;
    links.firstChild = 0;
    const QByteArray path = current.path;
    if (alt) {
        SMyNewsArticleView view = links;
        view.window = ++fLastWindow;
        view.path = path;
        view.category = current.category;
        fArticles[view.window] = view;
        if (fFrontEnd) fFrontEnd->OpenArticleWindow(view, window);
        SetArticID(fArticles[view.window], target);
    } else {
        // Only the links and the id change here. The previous title and text stay in the view
        // until the reply replaces them.
        current.prev = links.prev;
        current.next = links.next;
        current.parent = links.parent;
        current.firstChild = 0;
        SetArticID(current, target);
        if (fFrontEnd) fFrontEnd->ShowArticle(current);
    }
    StartArticleRequest(path, target, {}, nav);
}

// --- the message board ------------------------------------------------------------------------------------

CMyTaskHandle CMyNews::DoShowMsgBoardWin() {
    if (!Ready()) return {};
    // A board that is already open is only shown again, with no request and an empty handle, since
    // ProcessNewMsg keeps its text up to date.
    if (fBoardOpen) {
        if (fFrontEnd) fFrontEnd->OpenBoard(MacToQString("Msg Board (" + fApp.GetServerName() + ")"));
        return {};
    }
    fBoardOpen = true;
    fBoardText.clear();
    if (fFrontEnd) fFrontEnd->OpenBoard(MacToQString("Msg Board (" + fApp.GetServerName() + ")"));
    return (new CMyGetOldNewsTask(fApp))->Handle();
}

void CMyNews::SetBoardContent(TFieldDataObj* fields) {
    // Content arriving while no board is open opens one. DoShowMsgBoardWin sets fBoardOpen before
    // its request, so its own reply does not open the board a second time.
    if (!fBoardOpen) {
        fBoardOpen = true;
        if (fFrontEnd) fFrontEnd->OpenBoard(MacToQString("News (" + fApp.GetServerName() + ")"));
    }
    fBoardText = UFieldData::GetFieldData(fields, Field_Data).left(kMaxBoardText);
    if (fFrontEnd) fFrontEnd->SetBoardText(MacToQString(fBoardText));
}

void CMyNews::ProcessNewMsg(TFieldDataObj* fields) {
    // A post can be dropped while the board is closed, because opening it requests the whole text
    // again.
    if (!fBoardOpen) return;
    const QByteArray post = UFieldData::GetFieldData(fields, Field_Data);
    if (post.isEmpty()) return;
    fBoardText.prepend(post);
    // The oldest posts go first when the board grows past what is kept.
    if (fBoardText.size() > kMaxBoardText) fBoardText.truncate(kMaxBoardText);
    if (fFrontEnd) fFrontEnd->InsertBoardText(MacToQString(post));
    fApp.PlaySoundIf(2, 128);
}

void CMyNews::BoardClosed() {
    fBoardOpen = false;
    fBoardText.clear();
}

void CMyNews::DoOldPostNewsWin() {
    if (!Ready() || !Allowed(NewsPriv::kPostArticles, kNotAllowedPostNews) || !fFrontEnd) return;
    QString text;
    if (!fFrontEnd->AskBoardPost(text) || text.isEmpty()) return;
    PostToBoard(QStringToMac(text));
}

CMyTaskHandle CMyNews::PostToBoard(const QByteArray& text) {
    if (!Ready() || !Allowed(NewsPriv::kPostArticles, kNotAllowedPostNews) || text.isEmpty()) return {};
    return (new CMyOldPostNewsTask(fApp, text))->Handle();
}

// --- session ----------------------------------------------------------------------------------------------

void CMyNews::OperationDone(const QByteArray& path, bool category) {
    // Only what is still open is refreshed. A closed bundle or category that was marked changed is
    // requested anew when it is next opened.
    if (category) {
        if (FindCategory(path)) DoNewsCatRefresh(path);
    } else if (FindBundle(path)) {
        DoNewsFldrRefresh(path);
    }
}

CMyNews& CMyApplication::News() {
    return RequireFeature<CMyNews>();
}

void CMyNews::StartUp() {
    OpenHistory(QDir(ClientHome::DataFolder()).filePath(QStringLiteral("News History")));
}

bool CMyNews::OpenStartupLocation(const SMyStartupLocation& where) {
    // A news location counts as handled even when there is no connection and no task starts.
    if (!where.news) return false;
    OpenStartupLocation(where.rest);
    return true;
}

bool CMyNews::HandleTransaction(uint16_t type, TFieldDataObj* fields) {
    // The message is claimed even if the board is closed and ProcessNewMsg drops it.
    if (type != Tran_NewMsg) return false;
    ProcessNewMsg(fields);
    return true;
}

bool CMyNews::HandleCommand(uint32_t command, int part, uint16_t modifiers, const SMyCommandTarget& target) {
    (void)part;
    (void)target;
    switch (command) {
    case kCmd_ShowNews:
        // With the modifier it closes the front window, which is the session's.
        if (modifiers & kCmdMod_Alt) return false;
        DoShowNewsWin();
        return true;
    case kCmd_ShowMsgBoard:
        DoShowMsgBoardWin();
        return true;
    case kCmd_OldPostNews:
        DoOldPostNewsWin();
        return true;
    default:
        return false;
    }
}

void CMyNews::ClearSession() {
    // The front end goes first, while the models and views it was given still exist. The caches
    // must be emptied too, as their paths mean something else on another server. fHistory itself
    // stays for the next session and is saved last.
    if (fFrontEnd) fFrontEnd->CloseAllNewsWindows();
    fArticles.clear();
    fBundles.clear();
    fCategories.clear();
    fReadLists.clear();
    fBundleCache.Clear();
    fArticleCache.Clear();
    fBoardOpen = false;
    fBoardText.clear();
    SaveHistory();
}
