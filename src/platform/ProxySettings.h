#pragma once
// The user's proxy settings, read from the environment: http_proxy, https_proxy, ftp_proxy, all_proxy and
// no_proxy, each in lower or upper case (lower case wins).

#include <QByteArray>

namespace ProxySettings {

// Proxy kinds: 1 http, 2 https, 3 ftp, 4 gopher, 5 socks.
// The proxy for `kind` as "host[:port]" text, or empty when there is none or `host` is in no_proxy
// (an empty `host` skips that check). Schemes, credentials and paths in the variables are dropped.
QByteArray ProxyFor(unsigned long kind, const QByteArray& host = QByteArray());

// "scheme://user:password@host:port/path" -> "host:port"; the scheme (lower case, without "://") goes to
// `scheme` when asked for, empty when the value has none.
QByteArray HostPortOf(const QByteArray& value, QByteArray* scheme = nullptr);

// True when `host` (a name or address, optionally with ":port") matches an entry of the no_proxy list:
// "*", the host itself, or a domain it belongs to (".example.com" and "example.com" both match
// "www.example.com"). Entries are separated by commas or spaces; case is ignored.
bool Bypasses(const QByteArray& noProxy, const QByteArray& host);

} // namespace ProxySettings
