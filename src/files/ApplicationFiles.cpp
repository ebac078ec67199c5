// The file operations of CMyApplication: each forwards to the files feature.
#include "client/CMyApplication.h"

#include "files/CMyFiles.h"
#include "files/ViewTask.h"

CMyFiles& CMyApplication::Files() {
    return RequireFeature<CMyFiles>();
}

void CMyApplication::DoShowPublicFiles() {
    Files().DoShowPublicFiles();
}

void CMyApplication::DoFileRefresh(const QByteArray& path) {
    Files().DoFileRefresh(path);
}

void CMyApplication::DoFileDelete(const QByteArray& name, const QByteArray& path, bool isFolder) {
    Files().DoFileDelete(name, path, isFolder);
}

void CMyApplication::DoFileNewFolder(const QByteArray& path) {
    Files().DoFileNewFolder(path);
}

void CMyApplication::DoFileGetInfo(const QByteArray& path, const QByteArray& name) {
    Files().DoFileGetInfo(path, name);
}

void CMyApplication::DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder,
                                    bool nameEdited, const QByteArray& newName, bool commentEdited,
                                    const QByteArray& comment) {
    Files().DoFileSaveInfo(path, name, isFolder, nameEdited, newName, commentEdited, comment);
}

void CMyApplication::DoFileMove(uint16_t modifiers, const QByteArray& name, const QByteArray& source,
                                const QByteArray& destination) {
    Files().DoFileMove(modifiers, name, source, destination);
}

void CMyApplication::DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                    bool isFolder, uint16_t modifiers) {
    Files().DoFileDownload(name, path, typeCode, isFolder, modifiers);
}

void CMyApplication::DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                    bool isFolder, uint16_t modifiers, const SMyDownloadOptions& options) {
    Files().DoFileDownload(name, path, typeCode, isFolder, modifiers, options);
}

void CMyApplication::DoFileUpload(const QByteArray& path, uint16_t modifiers) {
    Files().DoFileUpload(path, modifiers);
}

void CMyApplication::DoFileView(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                uint32_t creatorCode, uint16_t modifiers) {
    Files().Views().DoFileView(name, path, typeCode, creatorCode, modifiers);
}

void CMyApplication::SetFolderWinContent(const QByteArray& path, TFieldDataObj* fields) {
    Files().SetFolderWinContent(path, fields);
}

bool CMyApplication::SearchGetFileListTask(const QByteArray& path) const {
    return RequireFeature<CMyFiles>().SearchGetFileListTask(path);
}

void CMyApplication::DoOpenDloadFolder() {
    Files().DoOpenDloadFolder();
}

void CMyApplication::DoViewDloadFile(const QString& localPath) {
    Files().DoViewDloadFile(localPath);
}

QString CMyApplication::GetDownloadFolder() const {
    return RequireFeature<CMyFiles>().GetDownloadFolder();
}

TTransportObj* CMyApplication::StartTransferTransportConnect() {
    return Files().StartTransferTransportConnect();
}
