#pragma once
// The icons of the servers feature's toolbar buttons: the Servers window (a stack of servers) and a bookmark
// of the server in use (a ribbon).

#include <QIcon>

namespace ServersIcons {
QIcon Servers();
QIcon Bookmark();
} // namespace ServersIcons
