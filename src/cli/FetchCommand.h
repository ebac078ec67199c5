#pragma once
// `vantrel-cli --fetch URL [-o FILE]`: one web resource through the client's own HTTP client (the one the
// banners use), following redirects; the body goes to standard output or FILE. Returns the exit code:
// 0 fetched, 1 the request failed (no connection, an error status, no body), 2 a URL that cannot be used.

#include <QString>

int RunFetch(const QString& url, const QString& outputFile);
