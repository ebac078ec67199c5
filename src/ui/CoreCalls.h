#pragma once
// Operations of the session core that arrive with later features (following vantrel: URLs, opening
// bookmark files). The program calls them through these adapters, which compile to nothing until the core
// has the operation and call it once it does.

#include "client/CMyApplication.h"

#include <QByteArray>
#include <QString>

namespace CoreCalls {

// Following a vantrel: URL from the command line (the application message for URLs).
template <typename App = CMyApplication> constexpr bool HasGoVantrelURL() {
    return requires(App & a, const void* d, unsigned long n) {
        a.DoGoVantrelURL(d, n);
    };
}

// Opening a document given to the program (bookmark files).
template <typename App = CMyApplication> constexpr bool HasOpenDocument() {
    return requires(App & a, const QString& p) {
        a.OpenDocument(p);
    };
}

template <typename App = CMyApplication> bool OpenDocument(App& app, const QString& path) {
    if constexpr (requires { app.OpenDocument(path); }) {
        app.OpenDocument(path);
        return true;
    } else {
        (void)app;
        (void)path;
        return false;
    }
}

} // namespace CoreCalls
