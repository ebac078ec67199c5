#pragma once
// MIME types, file-name extensions and four-character type codes, converted through one table. Codes are
// the big-endian numbers their four bytes spell (FourCC::ToU32). Anything not in the table converts to
// "data/unknown", ".dat" or BINA.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

class UMime {
public:
    static constexpr uint32_t kUnknownType = 0x42494E41; // BINA
    static QByteArray UnknownMime() { return QByteArrayLiteral("data/unknown"); }
    static QByteArray UnknownExtension() { return QByteArrayLiteral(".dat"); }

    // ".jpg" -> "image/jpeg"; the extension (with its dot) is compared without regard to case.
    static QByteArray ConvertExtension_Mime(QByteArrayView extension);
    // The extension of a name (from its last dot) -> MIME type.
    static QByteArray ConvertNameExtension_Mime(QByteArrayView name);
    // MIME type -> its standard extension (".jpg").
    static QByteArray ConvertMime_Extension(QByteArrayView mime);
    static QByteArray ConvertTypeCode_Mime(uint32_t typeCode);
    // MIME type (compared without regard to case; parameters after ';' are ignored) -> standard code.
    static uint32_t ConvertMime_TypeCode(QByteArrayView mime);
};
