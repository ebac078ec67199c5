#pragma once
// The icons of the file windows (400 generic file .. 427 Flash), drawn by the program: a folder shape for
// folders and drop boxes, a page with a coloured band and a short mark for every other kind.

#include <QIcon>

namespace UFileIcons {
// The icon `id` of the file list (an unknown id gives the generic file icon).
QIcon Icon(int id);
// The colour the size and name of an alias are drawn in.
QColor AliasTextColor();
} // namespace UFileIcons
