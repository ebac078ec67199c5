#pragma once
// What the media reader of a viewed file needs: where to fetch the transfer and which temporary file to
// fill. It travels as this structure; its URL form ("vantrel://HOST/NAME&port=...") percent-encodes every
// part, so a server item named "a&port=1" stays a name and cannot change the port or the file, and
// parses back to exactly the same structure.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

struct SMyStreamDescription {
    QByteArray host;       // the server's address text (without port)
    uint16_t port = 0;     // the transfer port
    QByteArray name;       // the local name of the item (for titles)
    uint32_t fileSize = 0; // 0: not known
    uint32_t refNum = 0;
    QByteArray tempFile; // local path of the temporary file the reader fills
    QByteArray mime;
    uint32_t fileType = 0; // four-character code (big-endian number)

    QByteArray ToUrl() const;
    // False for anything that is not exactly a URL ToUrl could have written.
    static bool FromUrl(QByteArrayView url, SMyStreamDescription& out);

    friend bool operator==(const SMyStreamDescription&, const SMyStreamDescription&) = default;
};
