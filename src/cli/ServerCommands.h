#pragma once
// The terminal client's side of the servers feature: listing a tracker (--tracker), the bookmark
// commands, and what a bookmark file or a URL's location given on the command line turns into.

#include <QByteArray>
#include <QString>
#include <QStringList>

class CMyApplication;

namespace CliServers {
// --tracker HOST [--search TERMS]: lists the tracker's servers, one a line, tab-separated (address with
// ":PORT" unless it is 5500, user count, name, description), and returns the exit code. With `tunnel`
// (--tunnel) the tracker is asked through the HTTP tunnel.
int RunTrackerListing(const QString& host, const QString& search, bool tunnel = false);

// What a bookmark file names: false (and `error`) when it cannot be read.
struct SBookmarkTarget {
    QByteArray address;
    QByteArray login;
    QByteArray password;
    bool secure = false;
};
bool ReadBookmarkFile(CMyApplication& app, const QString& path, SBookmarkTarget& out, QString& error);

// The commands that open a URL's location once logged in: "cd" and "ls" for a place in the file area,
// "news-location" for one in the news.
QStringList LocationCommands(const QByteArray& urlPath);
} // namespace CliServers
