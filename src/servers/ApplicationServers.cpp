// CMyApplication: the operations of the servers feature, forwarded to CMyTracker.
#include "client/CMyApplication.h"
#include "servers/CMyTracker.h"

CMyTracker& CMyApplication::Servers() {
    return RequireFeature<CMyTracker>();
}

void CMyApplication::DoShowTracker() {
    Servers().ShowServersWindow();
}

void CMyApplication::DoSaveServerBookmark() {
    Servers().DoSaveServerBookmark();
}
