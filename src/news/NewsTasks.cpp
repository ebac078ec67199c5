/*
 * Carries out the news requests to the server, from bundle and category listings to posting,
 * deleting and the message board. A task's constructor fills fFields, sends the request and sets
 * the first progress; Process then returns early until the reply is complete. ReceiveReply gives
 * the result code, and fFields is used from there on as the reply. Listing and fetching tasks hand
 * those fields to App().News(), while operations share one Process that can ask for a refresh.
 * Fields must be added before SendRequest, and the code has to be dealt with before the reply's
 * content is used.
 */
#include "news/NewsTasks.h"

#include "client/CMyApplication.h"
#include "client/PathData.h"
#include "news/CMyNews.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

namespace {

// The two bytes are the opening and closing curly quotes of Mac Roman, so the name is joined as
// raw bytes without any conversion.
QByteArray Quoted(const QByteArray& name) {
    return '\xD2' + name + '\xD3';
}

// An empty path means the root bundle, and the request then carries no path field at all.
void AddPath(TFieldDataObj* fields, const QByteArray& path) {
    if (!path.isEmpty()) UFieldData::AddField(fields, Field_NewsPath, path);
}

QByteArray BundleListingText(const QByteArray& path) {
    const QByteArray name = UPathData::GetPathTargetName(path);
    return name.isEmpty() ? QByteArrayLiteral("Listing root news bundle...")
                          : "Listing news bundle " + Quoted(name);
}

// The navigation texts ignore the name; only the default case quotes it.
QByteArray ArticleText(const QByteArray& name, int nav) {
    switch (nav) {
    case NewsNav::Previous:
        return "Getting previous article";
    case NewsNav::Next:
        return "Getting next article";
    case NewsNav::Parent:
        return "Getting parent article";
    case NewsNav::FirstReply:
        return "Getting first reply";
    default:
        return "Getting news article " + Quoted(name);
    }
}

} // namespace

// --- bundle listings -----------------------------------------------------------------------------------

CMyGetNewsCatListTask::CMyGetNewsCatListTask(CMyApplication& app, const QByteArray& path, bool fallBack)
    : CMyTransactTask(app, BundleListingText(path)), fPath(path), fFallBack(fallBack) {
    AddPath(fFields.get(), fPath);
    SendRequest(Tran_GetNewsCatList);
    SetProgress(0, 1);
}

// With fFallBack set, a failed listing is replaced by that of the parent. The replacement is
// created with fallBack false, so the climb is a single level: if A/B/C fails, A/B is tried, and
// an error there goes to CheckServerError. The root has no parent to try, so its error is reported
// directly.
void CMyGetNewsCatListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0 && fFallBack && !fPath.isEmpty()) {
        // The bundle is gone: its parent is listed instead, without an error.
        new CMyGetNewsCatListTask(App(), UPathData::GetParentPathData(fPath), false);
        Finish();
        return;
    }
    App().CheckServerError(code, fFields.get());
    App().News().SetBundleWinContent(fPath, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsCatListTask::GetShortDesc() {
    const QByteArray name = UPathData::GetPathTargetName(fPath);
    return name.isEmpty() ? QByteArrayLiteral("Listing news category...")
                          : "Listing news category: " + name + "...";
}

// The path may name a category instead of a bundle, which shows only when listing it fails. For
// A/B/C the first task has no selectName, which turns the fallback on; after an error a second one
// lists A/B with C as selectName. That name turns the fallback off, so there is no third attempt.
CMyStartupGetNewsCatListTask::CMyStartupGetNewsCatListTask(CMyApplication& app, const QByteArray& path,
                                                           const QByteArray& selectName)
    : CMyGetNewsCatListTask(app, path, selectName.isEmpty()), fSelectName(selectName) {}

void CMyStartupGetNewsCatListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0 && fFallBack && !fPath.isEmpty()) {
        // Not a bundle that can be listed (a category, or gone): its bundle is listed and it is picked.
        new CMyStartupGetNewsCatListTask(App(), UPathData::GetParentPathData(fPath),
                                         UPathData::GetPathTargetName(fPath));
        Finish();
        return;
    }
    // Reached when the second attempt failed, or when the root itself could not be listed. The
    // user gets a fixed message here instead of the server's error, and the task ends normally.
    if (code != 0) {
        App().DisplayStandardMessage("Server Message", "The specified bundle could not be found.", 1002, 1,
                                     false);
        Finish();
        return;
    }
    // fSelectName is empty when the path itself could be listed, and names the entry to pick when
    // its parent was listed in its place.
    App().News().SetStartupBundleContent(fPath, fFields.get(), fSelectName);
    SetProgress(1, 1);
    Finish();
}

// --- article lists and articles --------------------------------------------------------------------------

CMyGetNewsArtListTask::CMyGetNewsArtListTask(CMyApplication& app, const QByteArray& path)
    : CMyTransactTask(app, "Listing news category " + Quoted(UPathData::GetPathTargetName(path))),
      fPath(path) {
    AddPath(fFields.get(), fPath);
    SendRequest(Tran_GetNewsArtList);
    SetProgress(0, 1);
}

// Unlike the bundle listing there is no fallback to a parent: an error code goes straight to
// CheckServerError.
void CMyGetNewsArtListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    // A damaged listing shows the articles before the damage, then fails the task.
    App().News().SetCategoryWinContent(fPath, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsArtListTask::GetShortDesc() {
    const QByteArray name = UPathData::GetPathTargetName(fPath);
    return name.isEmpty() ? QByteArrayLiteral("Listing news category...")
                          : "Listing news category " + name + "...";
}

CMyGetNewsArticleDataTask::CMyGetNewsArticleDataTask(CMyApplication& app, const QByteArray& path, uint32_t id,
                                                     const QByteArray& name, int nav)
    : CMyTransactTask(app, ArticleText(name, nav)), fPath(path), fId(id), fName(name), fNav(nav) {
    AddPath(fFields.get(), fPath);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(id));
    // The flavour is part of the request: the article is asked for as plain text only.
    UFieldData::AddCString(fFields.get(), Field_NewsDataFlavor, "text/plain");
    SendRequest(Tran_GetNewsArticleData);
    SetProgress(0, 1);
}

void CMyGetNewsArticleDataTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    // Path and id are those of the request, kept in the task so that the content can be matched to
    // the article it was asked for.
    App().News().SetArticleWinContent(fPath, fId, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsArticleDataTask::GetShortDesc() {
    // The name can be left empty because the texts for previous, next, parent and first reply do
    // not use it.
    if (fNav != NewsNav::Read) return ArticleText({}, fNav) + "...";
    return fName.isEmpty() ? QByteArrayLiteral("Getting news article...")
                           : "Getting news article: " + fName + "...";
}

// --- operations --------------------------------------------------------------------------------------------

CMyNewsOperationTask::CMyNewsOperationTask(CMyApplication& app, const QByteArray& text,
                                           const QByteArray& desc, const QByteArray& refreshPath,
                                           bool refreshCategory, bool refresh)
    : CMyTransactTask(app, text), fDesc(desc), fRefreshPath(refreshPath), fRefreshCategory(refreshCategory),
      fRefresh(refresh) {}

// Serves the operations derived from this class. The base constructor only stores the texts and
// the refresh target; the derived one adds the fields, sends the request and sets progress to 1 of
// 2, which becomes 2 of 2 here. No receive progress is shown meanwhile.
void CMyNewsOperationTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    SetProgress(2, 2);
    Finish();
    // The refresh is requested after the task has finished, and only once the error check is
    // passed. It reads members of the task, so the object has to outlive Finish.
    if (fRefresh) App().News().OperationDone(fRefreshPath, fRefreshCategory);
}

// The path is that of the category posted to, and the closing true has its article list refreshed,
// not a bundle listing.
CMyPostNewsTextArticle::CMyPostNewsTextArticle(CMyApplication& app, const QByteArray& path, uint32_t parentId,
                                               const QByteArray& title, uint32_t flags,
                                               const QByteArray& data)
    : CMyNewsOperationTask(app, "Posting article " + title, "Posting news article: " + title + "...", path,
                           true) {
    AddPath(fFields.get(), path);
    // In a post the article id field holds the id of the article being answered, not an id for the
    // new one.
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(parentId));
    UFieldData::AddField(fFields.get(), Field_NewsArticleTitle, title);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleFlags, long(flags));
    UFieldData::AddCString(fFields.get(), Field_NewsDataFlavor, "text/plain");
    UFieldData::AddField(fFields.get(), Field_NewsArticleData, data);
    SendRequest(Tran_PostNewsTextArticle);
    SetProgress(1, 2);
}

CMyNewsDeleteArticTask::CMyNewsDeleteArticTask(CMyApplication& app, const QByteArray& path, uint32_t id,
                                               const QByteArray& name, bool recursive)
    : CMyNewsOperationTask(app, "Deleting article " + name, "Deleting news article: " + name + "...", path,
                           true) {
    AddPath(fFields.get(), path);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(id));
    // The flag is sent in both cases, as 1 or 0, so the server is told explicitly whether the
    // deletion is recursive.
    UFieldData::AddInteger(fFields.get(), Field_NewsDeleteRecursive, recursive ? 1 : 0);
    SendRequest(Tran_NewsDeleteArtic);
    SetProgress(1, 2);
}

// The path field names the bundle that will contain the new one, and is left out at the root. The
// same path is refreshed afterwards as a bundle listing, hence the false.
CMyNewNewsFldrTask::CMyNewNewsFldrTask(CMyApplication& app, const QByteArray& parent, const QByteArray& name)
    : CMyNewsOperationTask(app, "Create news bundle", "Creating news bundle: " + name + "...", parent,
                           false) {
    UFieldData::AddField(fFields.get(), Field_FileName, name);
    AddPath(fFields.get(), parent);
    SendRequest(Tran_NewNewsFldr);
    SetProgress(1, 2);
}

CMyNewNewsCatTask::CMyNewNewsCatTask(CMyApplication& app, const QByteArray& parent, const QByteArray& name)
    : CMyNewsOperationTask(app, "Create news category", "Creating news category " + name + "...", parent,
                           false) {
    // The name travels in the category name field, whereas a new bundle sends its name in
    // Field_FileName.
    UFieldData::AddField(fFields.get(), Field_NewsCatName, name);
    AddPath(fFields.get(), parent);
    SendRequest(Tran_NewNewsCat);
    SetProgress(1, 2);
}

// isBundle affects only the task's text; the request is the same for both kinds. The path sent
// includes the item itself, but the refresh goes to the parent, because the item's own listing is
// gone after success.
CMyDeleteNewsFldrItemTask::CMyDeleteNewsFldrItemTask(CMyApplication& app, const QByteArray& name,
                                                     bool isBundle, const QByteArray& parent)
    : CMyNewsOperationTask(app,
                           QByteArray("Deleting") + (isBundle ? " news bundle " : " news category ") + name,
                           "Deleting news bundle " + name + "...", parent, false) {
    UFieldData::AddField(fFields.get(), Field_NewsPath, UPathData::MakePathData(parent, name));
    SendRequest(Tran_DeleteNewsFldrItem);
    SetProgress(1, 2);
}

// --- the message board -----------------------------------------------------------------------------------

CMyGetOldNewsTask::CMyGetOldNewsTask(CMyApplication& app) : CMyTransactTask(app, "Transferring messages...") {
    SendRequest(Tran_GetOldNews);
    // This request sets kReplyTimeout on its session; the other tasks here leave the session's
    // timeout as it is.
    UTransact::SetSessionTimeout(fSession, kReplyTimeout);
    SetProgress(0, 1);
}

void CMyGetOldNewsTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    App().News().SetBoardContent(fFields.get());
    SetProgress(1, 1);
    Finish();
}

// The board has no path, so the refresh path is empty and the last false keeps OperationDone from
// being called.
CMyOldPostNewsTask::CMyOldPostNewsTask(CMyApplication& app, const QByteArray& text)
    : CMyNewsOperationTask(app, "Posting message...", "Posting message...", {}, false, false) {
    UFieldData::AddField(fFields.get(), Field_Data, text);
    SendRequest(Tran_OldPostNews);
    SetProgress(1, 2);
}
