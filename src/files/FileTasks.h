#pragma once
// The file-area tasks that are one request and its reply: listing a folder, the start-up listing that
// may select an item, and the operations on items (delete, new folder, get and set info, move, alias).
// `path` arguments are path data of a folder (empty for the root, which sends no path field).

#include "client/CMyTask.h"

#include <QByteArray>

class CMyGetFileListTask : public CMyTransactTask {
public:
    // With `retryOnParent`, a folder that cannot be listed is replaced by a listing of its parent.
    CMyGetFileListTask(CMyApplication& app, const QByteArray& path, bool retryOnParent);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsThisPathData(const QByteArray& path) const { return path == fPath; }

protected:
    QByteArray fPath;
    bool fRetryOnParent;
};

class CMyStartupGetFileListTask : public CMyGetFileListTask {
public:
    // `selectName` is an item to select in the listing once it arrives (may be empty).
    CMyStartupGetFileListTask(CMyApplication& app, const QByteArray& path, const QByteArray& selectName);
    void Process() override;

private:
    QByteArray fSelectName;
};

// Delete, new folder, set info, move and alias: the server changes something; the reply only says
// whether it worked.
class CMyFileOperationTask : public CMyTransactTask {
public:
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

protected:
    CMyFileOperationTask(CMyApplication& app, const QByteArray& startText, const QByteArray& name,
                         const char* descPrefix, const char* descGeneric);
    QByteArray fName;
    const char* fDescPrefix;
    const char* fDescGeneric;
};

class CMyDeleteFileTask : public CMyFileOperationTask {
public:
    CMyDeleteFileTask(CMyApplication& app, const QByteArray& path, const QByteArray& name, bool isFolder);
};

class CMyNewFolderTask : public CMyFileOperationTask {
public:
    CMyNewFolderTask(CMyApplication& app, const QByteArray& path, const QByteArray& name);
};

class CMySetFileInfoTask : public CMyFileOperationTask {
public:
    // An empty new name or comment is left out of the request.
    CMySetFileInfoTask(CMyApplication& app, const QByteArray& path, const QByteArray& name,
                       const QByteArray& newName, const QByteArray& comment);
};

class CMyMoveFileTask : public CMyFileOperationTask {
public:
    CMyMoveFileTask(CMyApplication& app, const QByteArray& name, const QByteArray& source,
                    const QByteArray& destination);
};

class CMyMakeFileAliasTask : public CMyFileOperationTask {
public:
    CMyMakeFileAliasTask(CMyApplication& app, const QByteArray& name, const QByteArray& source,
                         const QByteArray& destination);
};

class CMyGetFileInfoTask : public CMyTransactTask {
public:
    CMyGetFileInfoTask(CMyApplication& app, const QByteArray& path, const QByteArray& name);
    void Process() override;
    QByteArray GetShortDesc() override;

private:
    QByteArray fPath;
    QByteArray fName;
};
