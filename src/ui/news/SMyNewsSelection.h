#pragma once
// One entry of a news bundle with the bundle it is in.

#include "news/NewsFormats.h"

#include <QByteArray>

// One entry of a bundle with the bundle it is in.
struct SMyNewsSelection {
    QByteArray parent; // the bundle holding the entry
    SNewsCatItm item;
    QByteArray Path() const;
};
