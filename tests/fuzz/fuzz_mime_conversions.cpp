// The MIME table's five conversions on arbitrary input: every answer is in the table or the unknown
// value, and the standard forms convert back to themselves.

#include "client/UMime.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    uint32_t code = 0;
    if (size >= 4) std::memcpy(&code, data, 4);

    const QByteArray fromExtension = UMime::ConvertExtension_Mime(text);
    const QByteArray fromName = UMime::ConvertNameExtension_Mime(text);
    const QByteArray fromCode = UMime::ConvertTypeCode_Mime(code);
    const QByteArray extension = UMime::ConvertMime_Extension(text);
    const uint32_t standard = UMime::ConvertMime_TypeCode(text);
    for (const QByteArray& mime : {fromExtension, fromName, fromCode}) {
        // A known type has a standard extension and code, and they lead back to the same type.
        if (mime == UMime::UnknownMime()) continue;
        check(UMime::ConvertExtension_Mime(UMime::ConvertMime_Extension(mime)) == mime);
        check(UMime::ConvertTypeCode_Mime(UMime::ConvertMime_TypeCode(mime)) == mime);
    }
    check(extension.startsWith('.') && extension.size() <= 6);
    check((standard == UMime::kUnknownType) == (extension == UMime::UnknownExtension()));
    return 0;
}
