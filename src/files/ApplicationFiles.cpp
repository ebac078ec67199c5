// The file operations of CMyApplication: each forwards to the files feature.
#include "client/CMyApplication.h"

#include "files/CMyFiles.h"
#include "files/ViewTask.h"

void CMyApplication::DoShowPublicFiles() {
    fFiles->DoShowPublicFiles();
}

void CMyApplication::DoFileRefresh(const QByteArray& path) {
    fFiles->DoFileRefresh(path);
}

void CMyApplication::DoFileDelete(const QByteArray& name, const QByteArray& path, bool isFolder) {
    fFiles->DoFileDelete(name, path, isFolder);
}

void CMyApplication::DoFileNewFolder(const QByteArray& path) {
    fFiles->DoFileNewFolder(path);
}

void CMyApplication::DoFileGetInfo(const QByteArray& path, const QByteArray& name) {
    fFiles->DoFileGetInfo(path, name);
}

void CMyApplication::DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder,
                                    bool nameEdited, const QByteArray& newName, bool commentEdited,
                                    const QByteArray& comment) {
    fFiles->DoFileSaveInfo(path, name, isFolder, nameEdited, newName, commentEdited, comment);
}

void CMyApplication::DoFileMove(uint16_t modifiers, const QByteArray& name, const QByteArray& source,
                                const QByteArray& destination) {
    fFiles->DoFileMove(modifiers, name, source, destination);
}

void CMyApplication::DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                    bool isFolder, uint16_t modifiers) {
    fFiles->DoFileDownload(name, path, typeCode, isFolder, modifiers);
}

void CMyApplication::DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                    bool isFolder, uint16_t modifiers, const SMyDownloadOptions& options) {
    fFiles->DoFileDownload(name, path, typeCode, isFolder, modifiers, options);
}

void CMyApplication::DoFileUpload(const QByteArray& path, uint16_t modifiers) {
    fFiles->DoFileUpload(path, modifiers);
}

CMyTaskHandle CMyApplication::DoFileView(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                         uint32_t creatorCode, uint16_t modifiers) {
    return fFiles->Views().DoFileView(name, path, typeCode, creatorCode, modifiers);
}

void CMyApplication::SetFolderWinContent(const QByteArray& path, TFieldDataObj* fields) {
    fFiles->SetFolderWinContent(path, fields);
}

bool CMyApplication::SearchGetFileListTask(const QByteArray& path) const {
    return fFiles->SearchGetFileListTask(path);
}

void CMyApplication::DoOpenDloadFolder() {
    fFiles->DoOpenDloadFolder();
}

void CMyApplication::DoViewDloadFile(const QString& localPath) {
    fFiles->DoViewDloadFile(localPath);
}

QString CMyApplication::GetDownloadFolder() const {
    return fFiles->GetDownloadFolder();
}

TTransportObj* CMyApplication::StartTransferTransportConnect() {
    return fFiles->StartTransferTransportConnect();
}
