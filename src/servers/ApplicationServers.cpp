// CMyApplication: the operations of the servers feature, forwarded to CMyTracker.
#include "client/CMyApplication.h"
#include "servers/CMyTracker.h"

void CMyApplication::DoShowTracker() {
    fTracker->ShowServersWindow();
}

void CMyApplication::DoRefreshTracker() {
    fTracker->RefreshTrackers();
}

void CMyApplication::DoSaveServerBookmark() {
    fTracker->DoSaveServerBookmark();
}

void CMyApplication::DoGoVantrelURLFromOutside(const QByteArray& url) {
    fTracker->GoVantrelURLFromOutside(url);
}
