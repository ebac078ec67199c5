// Path data and slash-separated locations on arbitrary bytes: the path operations stay inside what they
// are given and agree with each other.

#include "base/SError.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // As path data from a peer.
    QList<QByteArray> names;
    const bool wellFormed = UFileSys::SplitPathData(bytes, names);
    const QByteArray target = UFileSys::GetPathTargetName(bytes);
    if (wellFormed && !names.isEmpty() && bytes.size() >= 6) check(target == names.last());
    check(UFileSys::GetPathSize(bytes, 0xFFFF) <= uint32_t(std::max<qsizetype>(bytes.size(), 0)));
    const QByteArray parent = UFileSys::GetParentPathData(bytes);
    check(parent.size() <= bytes.size());
    QByteArray legal = bytes;
    try {
        UFileSys::ValidateFilePath(legal);
        check(legal.size() == bytes.size());
    } catch (const SError& e) {
        check(e.code == 11 && bytes.size() > 2048);
    }

    // As a location typed by the user.
    const QByteArray path = UFileSys::ConvertUrlToPathData(bytes);
    check(uint32_t(path.size()) <= 2048);
    check(UFileSys::SplitPathData(path, names));
    for (const QByteArray& name : names)
        check(name != ".." && !name.contains('/'));
    if (!names.isEmpty()) {
        const QByteArray rebuilt = UFileSys::MakePathData(UFileSys::GetParentPathData(path), names.last());
        if (!names.last().isEmpty()) check(rebuilt == path);
    }

    // As a server name made local.
    QByteArray name = bytes.left(255);
    UFileSys::ValidateFileName(name);
    check(name.size() == std::min<qsizetype>(bytes.size(), 255));
    check(!name.contains('/') && !name.startsWith('.'));
    const QString local = UFileSys::LocalNameFromServerName(bytes);
    check(!local.isEmpty() && local != QStringLiteral(".") && local != QStringLiteral(".."));
    check(!local.contains(QLatin1Char('/')) && (local + QStringLiteral(".vpf")).toUtf8().size() <= 255);
    return 0;
}
