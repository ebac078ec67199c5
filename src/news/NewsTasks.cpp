#include "news/NewsTasks.h"

#include "client/CMyApplication.h"
#include "client/PathData.h"
#include "news/CMyNews.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

namespace {

QByteArray Quoted(const QByteArray& name) {
    return '\xD2' + name + '\xD3';
}

void AddPath(TFieldDataObj* fields, const QByteArray& path) {
    if (!path.isEmpty()) UFieldData::AddField(fields, Field_NewsPath, path);
}

QByteArray BundleListingText(const QByteArray& path) {
    const QByteArray name = UPathData::GetPathTargetName(path);
    return name.isEmpty() ? QByteArrayLiteral("Listing root news bundle...")
                          : "Listing news bundle " + Quoted(name);
}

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

CMyGetNewsCatListTask::CMyGetNewsCatListTask(const QByteArray& path, bool fallBack)
    : CMyTransactTask(BundleListingText(path)), fPath(path), fFallBack(fallBack) {
    AddPath(fFields.get(), fPath);
    SendRequest(Tran_GetNewsCatList);
    SetProgress(0, 1);
}

void CMyGetNewsCatListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0 && fFallBack && !fPath.isEmpty()) {
        // The bundle is gone: its parent is listed instead, without an error.
        new CMyGetNewsCatListTask(UPathData::GetParentPathData(fPath), false);
        Finish();
        return;
    }
    gApp->CheckServerError(code, fFields.get());
    gApp->News().SetBundleWinContent(fPath, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsCatListTask::GetShortDesc() {
    const QByteArray name = UPathData::GetPathTargetName(fPath);
    return name.isEmpty() ? QByteArrayLiteral("Listing news category...")
                          : "Listing news category: " + name + "...";
}

CMyStartupGetNewsCatListTask::CMyStartupGetNewsCatListTask(const QByteArray& path,
                                                           const QByteArray& selectName)
    : CMyGetNewsCatListTask(path, selectName.isEmpty()), fSelectName(selectName) {}

void CMyStartupGetNewsCatListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0 && fFallBack && !fPath.isEmpty()) {
        // Not a bundle that can be listed (a category, or gone): its bundle is listed and it is picked.
        new CMyStartupGetNewsCatListTask(UPathData::GetParentPathData(fPath),
                                         UPathData::GetPathTargetName(fPath));
        Finish();
        return;
    }
    if (code != 0) {
        gApp->DisplayStandardMessage("Server Message", "The specified bundle could not be found.", 1002, 1,
                                     false);
        Finish();
        return;
    }
    gApp->News().SetStartupBundleContent(fPath, fFields.get(), fSelectName);
    SetProgress(1, 1);
    Finish();
}

// --- article lists and articles --------------------------------------------------------------------------

CMyGetNewsArtListTask::CMyGetNewsArtListTask(const QByteArray& path)
    : CMyTransactTask("Listing news category " + Quoted(UPathData::GetPathTargetName(path))), fPath(path) {
    AddPath(fFields.get(), fPath);
    SendRequest(Tran_GetNewsArtList);
    SetProgress(0, 1);
}

void CMyGetNewsArtListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    gApp->CheckServerError(code, fFields.get());
    // A damaged listing shows the articles before the damage, then fails the task.
    gApp->News().SetCategoryWinContent(fPath, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsArtListTask::GetShortDesc() {
    const QByteArray name = UPathData::GetPathTargetName(fPath);
    return name.isEmpty() ? QByteArrayLiteral("Listing news category...")
                          : "Listing news category " + name + "...";
}

CMyGetNewsArticleDataTask::CMyGetNewsArticleDataTask(const QByteArray& path, uint32_t id,
                                                     const QByteArray& name, int nav)
    : CMyTransactTask(ArticleText(name, nav)), fPath(path), fId(id), fName(name), fNav(nav) {
    AddPath(fFields.get(), fPath);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(id));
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
    gApp->CheckServerError(code, fFields.get());
    gApp->News().SetArticleWinContent(fPath, fId, fFields.get());
    SetProgress(1, 1);
    Finish();
}

QByteArray CMyGetNewsArticleDataTask::GetShortDesc() {
    if (fNav != NewsNav::Read) return ArticleText({}, fNav) + "...";
    return fName.isEmpty() ? QByteArrayLiteral("Getting news article...")
                           : "Getting news article: " + fName + "...";
}

// --- operations --------------------------------------------------------------------------------------------

CMyNewsOperationTask::CMyNewsOperationTask(const QByteArray& text, const QByteArray& desc,
                                           const QByteArray& refreshPath, bool refreshCategory, bool refresh)
    : CMyTransactTask(text), fDesc(desc), fRefreshPath(refreshPath), fRefreshCategory(refreshCategory),
      fRefresh(refresh) {}

void CMyNewsOperationTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    gApp->CheckServerError(code, fFields.get());
    SetProgress(2, 2);
    Finish();
    if (fRefresh) gApp->News().OperationDone(fRefreshPath, fRefreshCategory);
}

CMyPostNewsTextArticle::CMyPostNewsTextArticle(const QByteArray& path, uint32_t parentId,
                                               const QByteArray& title, uint32_t flags,
                                               const QByteArray& data)
    : CMyNewsOperationTask("Posting article " + title, "Posting news article: " + title + "...", path, true) {
    AddPath(fFields.get(), path);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(parentId));
    UFieldData::AddField(fFields.get(), Field_NewsArticleTitle, title);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleFlags, long(flags));
    UFieldData::AddCString(fFields.get(), Field_NewsDataFlavor, "text/plain");
    UFieldData::AddField(fFields.get(), Field_NewsArticleData, data);
    SendRequest(Tran_PostNewsTextArticle);
    SetProgress(1, 2);
}

CMyNewsDeleteArticTask::CMyNewsDeleteArticTask(const QByteArray& path, uint32_t id, const QByteArray& name,
                                               bool recursive)
    : CMyNewsOperationTask("Deleting article " + name, "Deleting news article: " + name + "...", path, true) {
    AddPath(fFields.get(), path);
    UFieldData::AddInteger(fFields.get(), Field_NewsArticleID, long(id));
    UFieldData::AddInteger(fFields.get(), Field_NewsDeleteRecursive, recursive ? 1 : 0);
    SendRequest(Tran_NewsDeleteArtic);
    SetProgress(1, 2);
}

CMyNewNewsFldrTask::CMyNewNewsFldrTask(const QByteArray& parent, const QByteArray& name)
    : CMyNewsOperationTask("Create news bundle", "Creating news bundle: " + name + "...", parent, false) {
    UFieldData::AddField(fFields.get(), Field_FileName, name);
    AddPath(fFields.get(), parent);
    SendRequest(Tran_NewNewsFldr);
    SetProgress(1, 2);
}

CMyNewNewsCatTask::CMyNewNewsCatTask(const QByteArray& parent, const QByteArray& name)
    : CMyNewsOperationTask("Create news category", "Creating news category " + name + "...", parent, false) {
    UFieldData::AddField(fFields.get(), Field_NewsCatName, name);
    AddPath(fFields.get(), parent);
    SendRequest(Tran_NewNewsCat);
    SetProgress(1, 2);
}

CMyDeleteNewsFldrItemTask::CMyDeleteNewsFldrItemTask(const QByteArray& name, bool isBundle,
                                                     const QByteArray& parent)
    : CMyNewsOperationTask(QByteArray("Deleting") + (isBundle ? " news bundle " : " news category ") + name,
                           "Deleting news bundle " + name + "...", parent, false) {
    UFieldData::AddField(fFields.get(), Field_NewsPath, UPathData::MakePathData(parent, name));
    SendRequest(Tran_DeleteNewsFldrItem);
    SetProgress(1, 2);
}

// --- the message board -----------------------------------------------------------------------------------

CMyGetOldNewsTask::CMyGetOldNewsTask() : CMyTransactTask("Transferring messages...") {
    SendRequest(Tran_GetOldNews);
    UTransact::SetSessionTimeout(fSession, kReplyTimeout);
    SetProgress(0, 1);
}

void CMyGetOldNewsTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    gApp->CheckServerError(code, fFields.get());
    gApp->News().SetBoardContent(fFields.get());
    SetProgress(1, 1);
    Finish();
}

CMyOldPostNewsTask::CMyOldPostNewsTask(const QByteArray& text)
    : CMyNewsOperationTask("Posting message...", "Posting message...", {}, false, false) {
    UFieldData::AddField(fFields.get(), Field_Data, text);
    SendRequest(Tran_OldPostNews);
    SetProgress(1, 2);
}
