#include "platform/ProxySettings.h"

#include <QList>
#include <QtGlobal>

namespace ProxySettings {

namespace {

QByteArray variable(const char* lowerName, const char* upperName) {
    QByteArray value = qgetenv(lowerName).trimmed();
    if (value.isEmpty()) value = qgetenv(upperName).trimmed();
    return value;
}

QByteArray stripPort(const QByteArray& host) {
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        return close > 0 ? host.left(close + 1) : host;
    }
    const qsizetype colon = host.indexOf(':');
    return colon >= 0 ? host.left(colon) : host;
}

bool isHttpScheme(const QByteArray& scheme) {
    return scheme.isEmpty() || scheme == "http" || scheme == "https";
}

bool isSocksScheme(const QByteArray& scheme) {
    return scheme.startsWith("socks");
}

} // namespace

QByteArray HostPortOf(const QByteArray& value, QByteArray* scheme) {
    QByteArray rest = value.trimmed();
    QByteArray foundScheme;
    const qsizetype schemeEnd = rest.indexOf("://");
    if (schemeEnd >= 0) {
        foundScheme = rest.left(schemeEnd).toLower();
        rest = rest.mid(schemeEnd + 3);
    }
    const qsizetype pathStart = rest.indexOf('/');
    if (pathStart >= 0) rest.truncate(pathStart);
    // Credentials in the variable are never used here: the tunnel does not authenticate to proxies.
    const qsizetype at = rest.lastIndexOf('@');
    if (at >= 0) rest = rest.mid(at + 1);
    if (scheme) *scheme = foundScheme;
    return rest;
}

bool Bypasses(const QByteArray& noProxy, const QByteArray& host) {
    const QByteArray name = stripPort(host.trimmed()).toLower();
    if (name.isEmpty()) return false;
    QByteArray list = noProxy;
    list.replace(' ', ',');
    for (QByteArray entry : list.split(',')) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == "*") return true;
        entry = stripPort(entry);
        if (entry.startsWith("*.")) entry = entry.mid(1);
        if (entry.startsWith('.')) entry = entry.mid(1);
        if (entry.isEmpty()) continue;
        if (name == entry) return true;
        if (name.size() > entry.size() && name.endsWith(entry) && name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

QByteArray ProxyFor(unsigned long kind, const QByteArray& host) {
    QByteArray value;
    switch (kind) {
    case 1:
        value = variable("http_proxy", "HTTP_PROXY");
        break;
    case 2:
        value = variable("https_proxy", "HTTPS_PROXY");
        break;
    case 3:
        value = variable("ftp_proxy", "FTP_PROXY");
        break;
    case 4:
    case 5:
        break;
    default:
        return QByteArray();
    }
    QByteArray scheme;
    QByteArray proxy;
    if (!value.isEmpty()) {
        proxy = HostPortOf(value, &scheme);
    } else {
        // all_proxy serves the kinds it can carry: an HTTP proxy for http, https, ftp and gopher,
        // a SOCKS proxy for socks.
        const QByteArray all = variable("all_proxy", "ALL_PROXY");
        if (all.isEmpty()) return QByteArray();
        proxy = HostPortOf(all, &scheme);
        const bool fits = kind == 5 ? isSocksScheme(scheme) : isHttpScheme(scheme);
        if (!fits) return QByteArray();
    }
    if (proxy.isEmpty()) return QByteArray();
    if (!host.isEmpty() && Bypasses(variable("no_proxy", "NO_PROXY"), host)) return QByteArray();
    return proxy;
}

} // namespace ProxySettings
