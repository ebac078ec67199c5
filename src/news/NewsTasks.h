#pragma once
// The news tasks: each one request and its reply. Paths are path data (empty for the root, which sends
// no path field). Progress texts and short descriptions are the task list's rows.

#include "client/CMyTask.h"

#include <QByteArray>

class CMyGetNewsCatListTask : public CMyTransactTask {
public:
    // With `fallBack`, a bundle that cannot be listed is replaced by a listing of its parent.
    CMyGetNewsCatListTask(CMyApplication& app, const QByteArray& path, bool fallBack);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsThisPath(const QByteArray& path) const { return path == fPath; }

protected:
    QByteArray fPath;
    bool fFallBack;
};

// Lists a bundle named by a vantrel: location. Without `selectName` the location's own bundle is listed,
// and when that fails its parent, with the location's last name to select there.
class CMyStartupGetNewsCatListTask : public CMyGetNewsCatListTask {
public:
    CMyStartupGetNewsCatListTask(CMyApplication& app, const QByteArray& path, const QByteArray& selectName);
    void Process() override;

private:
    QByteArray fSelectName;
};

class CMyGetNewsArtListTask : public CMyTransactTask {
public:
    CMyGetNewsArtListTask(CMyApplication& app, const QByteArray& path);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsThisPath(const QByteArray& path) const { return path == fPath; }

private:
    QByteArray fPath;
};

class CMyGetNewsArticleDataTask : public CMyTransactTask {
public:
    // `nav` is a NewsNav kind: it chooses the progress texts.
    CMyGetNewsArticleDataTask(CMyApplication& app, const QByteArray& path, uint32_t id,
                              const QByteArray& name, int nav);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSame(const QByteArray& path, uint32_t id) const { return id == fId && path == fPath; }

private:
    QByteArray fPath;
    uint32_t fId;
    QByteArray fName;
    int fNav;
};

// The requests that change something on the server; the reply says only whether it worked. When it
// did, the listing of `refreshPath` (a bundle, or a category with `refreshCategory`) is fetched again
// if someone shows it.
class CMyNewsOperationTask : public CMyTransactTask {
public:
    void Process() override;
    QByteArray GetShortDesc() override { return fDesc; }
    bool IsSignificantTask() const override { return true; }

protected:
    CMyNewsOperationTask(CMyApplication& app, const QByteArray& text, const QByteArray& desc,
                         const QByteArray& refreshPath, bool refreshCategory, bool refresh = true);
    QByteArray fDesc;
    QByteArray fRefreshPath;
    bool fRefreshCategory;
    bool fRefresh;
};

class CMyPostNewsTextArticle : public CMyNewsOperationTask {
public:
    CMyPostNewsTextArticle(CMyApplication& app, const QByteArray& path, uint32_t parentId,
                           const QByteArray& title, uint32_t flags, const QByteArray& data);
};

class CMyNewsDeleteArticTask : public CMyNewsOperationTask {
public:
    CMyNewsDeleteArticTask(CMyApplication& app, const QByteArray& path, uint32_t id, const QByteArray& name,
                           bool recursive);
};

class CMyNewNewsFldrTask : public CMyNewsOperationTask {
public:
    CMyNewNewsFldrTask(CMyApplication& app, const QByteArray& parent, const QByteArray& name);
};

class CMyNewNewsCatTask : public CMyNewsOperationTask {
public:
    CMyNewNewsCatTask(CMyApplication& app, const QByteArray& parent, const QByteArray& name);
};

class CMyDeleteNewsFldrItemTask : public CMyNewsOperationTask {
public:
    CMyDeleteNewsFldrItemTask(CMyApplication& app, const QByteArray& name, bool isBundle,
                              const QByteArray& parent);
};

// The message board of servers below version 150.
class CMyGetOldNewsTask : public CMyTransactTask {
public:
    static constexpr unsigned long kReplyTimeout = 400000; // ms: a big board takes a while
    explicit CMyGetOldNewsTask(CMyApplication& app);
    void Process() override;
    QByteArray GetShortDesc() override { return "Getting Messages..."; }
};

class CMyOldPostNewsTask : public CMyNewsOperationTask {
public:
    CMyOldPostNewsTask(CMyApplication& app, const QByteArray& text);
};
