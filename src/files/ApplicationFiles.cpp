// The file commands CMyApplication answers by number (1006, 1057, 1107), forwarded to the files feature.
#include "client/CMyApplication.h"

#include "files/CMyFiles.h"

// RequireFeature finds the feature by its type, so these commands rely on a CMyFiles having been
// registered with the application first. They return nothing, so the task handle that
// DoFileSaveInfo gives back is dropped here.
CMyFiles& CMyApplication::Files() {
    return RequireFeature<CMyFiles>();
}

void CMyApplication::DoShowPublicFiles() {
    Files().DoShowPublicFiles();
}

void CMyApplication::DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder,
                                    bool nameEdited, const QByteArray& newName, bool commentEdited,
                                    const QByteArray& comment) {
    Files().DoFileSaveInfo(path, name, isFolder, nameEdited, newName, commentEdited, comment);
}

void CMyApplication::DoOpenDloadFolder() {
    Files().DoOpenDloadFolder();
}
