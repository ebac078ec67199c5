/*
 * Converts between MIME types, file-name extensions and type codes by scanning one constant table
 * from the top. Lookups by extension or code walk the table directly, while lookups by MIME type
 * share one search that also accepts alternative names. Each row's first extension and first code
 * are the ones given back, so their order inside a row matters. An input that matches no row gets
 * a fixed fallback value, not an error.
 */
#include "client/UMime.h"

#include "base/FourCC.h"

#include <array>
#include <initializer_list>

namespace {

// One row of the table. The lists do not own their elements; the arrays behind them live as long
// as the constant table does. `extensions` and `codes` must each have at least one element,
// because the conversions read the first without checking.
struct SMimeEntry {
    const char* mime;
    // These names are recognised on input but never given back: "image/pjpeg" finds the row whose
    // result is "image/jpeg".
    std::initializer_list<const char*> alsoAccepted;
    std::initializer_list<const char*> extensions; // the first is the standard one
    std::initializer_list<FourCC> codes;           // the first is the standard one
};

// clang-format off
const SMimeEntry kTable[] = {
    {"application/x-msdownload", {}, {".exe"}, {"APPL", "DEXE"}},
    {"text/plain", {}, {".txt"}, {"TEXT", "ttro"}},
    {"text/html", {}, {".htm"}, {"WAFF"}},
    {"image/gif", {}, {".gif"}, {"GIFf", "GIF "}},
    {"image/jpeg", {"image/pjpeg"}, {".jpg", ".jpeg"}, {"JPEG"}},
    {"image/bmp", {"image/x-bmp", "image/x-xbitmap"}, {".bmp", ".dib"}, {"BMP ", "BMPf"}},
    {"image/pict", {}, {".pct"}, {"PICT"}},
    {"image/vnd.fpx", {}, {".fpx"}, {"FPix"}},
    {"image/x-macpaint", {}, {".pnt", ".pntg", ".mac"}, {"PNTG"}},
    {"image/x-photoshop", {}, {".psd"}, {"8BPS"}},
    {"image/png", {"image/x-png"}, {".png"}, {"PNGf", "PNG "}},
    {"image/x-sgi", {}, {".sgi"}, {"SGI "}},
    {"image/x-targa", {}, {".tga"}, {"TPIC"}},
    {"image/tiff", {"image/x-tiff"}, {".tif", ".tiff"}, {"TIFF"}},
    {"video/quicktime", {}, {".mov", ".qt"}, {"MooV", "sooV"}},
    {"video/mpeg", {"video/x-mpeg"}, {".mpg", ".mpeg", ".mpa", ".mp2"},
     {"MPEG", "Mpeg", "mpeg", "MPG ", "MPGa", "MPGv", "MPGx", "MPG2", "MPG3"}},
    {"video/x-msvideo", {}, {".avi"}, {"VfW ", "AVI "}},
    {"video/x-dv", {}, {".dif", ".dv"}, {"dvc!"}},
    {"application/x-shockwave-flash", {}, {".swf"}, {"SWFL", "SWF "}},
    {"video/flc", {}, {".flc", ".fli"}, {"FLI "}},
    {"x-world/x-3dmf", {}, {".3dm", ".3dmf", ".qd3", ".gd3d"}, {"3DMF"}},
    {"audio/mpeg", {"audio/x-mpeg"}, {".mp3", ".swa"}, {"MP3 ", "SwaT"}},
    {"audio/x-pn-realaudio", {}, {".ram", ".rm", ".rae", ".ra"}, {"RAE "}},
    {"audio/aiff", {"audio/x-aiff"}, {".aif", ".aiff", ".aifc"}, {"AIFF", "AIFC"}},
    {"audio/basic", {}, {".au", ".snd", ".ulw"}, {"ULAW"}},
    {"audio/wav", {"audio/x-wav"}, {".wav"}, {"WAVE", ".WAV"}},
    {"audio/x-sd2", {}, {".sd2"}, {"Sd2f", "SD2 "}},
    {"audio/midi", {"audio/x-midi"}, {".mid", ".mifi", ".smf", ".kar"}, {"Midi"}},
};
// clang-format on

bool SameText(QByteArrayView a, const char* b) {
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// Returns a pointer into the table, or null when no row matches, which callers must check.
const SMimeEntry* FindMime(QByteArrayView mime) {
    // "text/plain; charset=..." names the same type.
    if (const qsizetype semicolon = mime.indexOf(';'); semicolon >= 0) mime = mime.first(semicolon);
    // Trimming comes after the cut because a space may stand before the semicolon: "Image/PJPEG ;
    // q=1" becomes "Image/PJPEG" and finds the JPEG row.
    mime = mime.trimmed();
    for (const SMimeEntry& e : kTable) {
        if (SameText(mime, e.mime)) return &e;
        for (const char* other : e.alsoAccepted)
            if (SameText(mime, other)) return &e;
    }
    return nullptr;
}

} // namespace

QByteArray UMime::ConvertExtension_Mime(QByteArrayView extension) {
    // The table's extensions include the dot, so "jpg" without one matches nothing and converts to
    // the unknown type.
    for (const SMimeEntry& e : kTable)
        for (const char* ext : e.extensions)
            if (SameText(extension, ext)) return QByteArray(e.mime);
    return UnknownMime();
}

QByteArray UMime::ConvertNameExtension_Mime(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) return UnknownMime();
    // The slice keeps the dot, as the table needs it. "photo.final.JPG" is looked up as ".JPG" and
    // gives "image/jpeg"; a name ending in a dot is looked up as "." and is unknown.
    return ConvertExtension_Mime(name.sliced(dot));
}

QByteArray UMime::ConvertMime_Extension(QByteArrayView mime) {
    const SMimeEntry* e = FindMime(mime);
    return e ? QByteArray(*e->extensions.begin()) : UnknownExtension();
}

QByteArray UMime::ConvertTypeCode_Mime(uint32_t typeCode) {
    // The number is turned back into four characters so that it compares directly with the table's
    // codes. Some rows list several spellings, such as "MPEG", "Mpeg" and "mpeg".
    const FourCC code = FourCC::FromU32(typeCode);
    for (const SMimeEntry& e : kTable)
        for (const FourCC& c : e.codes)
            if (c == code) return QByteArray(e.mime);
    return UnknownMime();
}

uint32_t UMime::ConvertMime_TypeCode(QByteArrayView mime) {
    const SMimeEntry* e = FindMime(mime);
    return e ? e->codes.begin()->ToU32() : kUnknownType;
}
