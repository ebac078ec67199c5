// Path data of the file area and legal local names.
#include "files/UFileSys.h"

#include "base/ByteOrder.h"
#include "base/MacRoman.h"
#include "base/SError.h"
#include "base/UError.h"

#include <QList>

#include <algorithm>

void FileErr::RegisterErrorTexts() {
    ErrorMessages::Register(1, TooLarge, "The file is too large to transfer (4 GB or more).");
    ErrorMessages::Register(1, DamagedListing, "The server sent a damaged file listing.");
    ErrorMessages::Register(1, DamagedStream, "The server sent damaged file data.");
    ErrorMessages::Register(1, TransferFailed, "The transfer connection to the server could not be made.");
    ErrorMessages::Register(1, Incomplete, "The transfer ended before the whole file had arrived.");
    ErrorMessages::Register(1, NoLocalName, "No free name was found for the downloaded file.");
    ErrorMessages::Register(1, DoesNotFit, "The data the server sent does not fit the size it announced.");
}

void UFileSys::ValidateFilePath(QByteArray& path) {
    if (uint32_t(path.size()) > Flat::kMaxPathData) __Fail(1, 11);
    if (path.size() < 2) return;
    const uint16_t count = GetU16BE(path.constData());
    qsizetype offset = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (offset + 3 > path.size()) return;
        const int length = uint8_t(path[offset + 2]);
        if (offset + 3 + length > path.size()) return;
        QByteArray name = path.mid(offset + 3, length);
        ValidateFileName(name);
        path.replace(offset + 3, length, name);
        offset += 3 + length;
    }
}

void UFileSys::ValidateFileName(QByteArray& name) {
    if (name.size() > 255) name.truncate(255);
    if (name.isEmpty()) return;
    if (name[0] == '.') name[0] = '-';
    for (char& c : name) {
        const auto b = uint8_t(c);
        // Bytes 0x80 and up are Mac Roman letters and signs, all legal on the local disk.
        if (b < 0x20 || b == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '?' || c == '\\' || c == '|')
            c = '-';
    }
    for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == ' ' || name[i] == '.'); --i)
        name[i] = '-';
}

QString UFileSys::LocalNameFromServerName(const QByteArray& macName, int reserve) {
    QByteArray legal = macName.left(255);
    ValidateFileName(legal);
    QString name = MacRoman::ToUnicode(legal);
    if (name.isEmpty()) name = QStringLiteral("-");
    // Mac Roman letters take two or three bytes in UTF-8: shorten by whole characters until the name and
    // the partial-file ending fit the local limit of 255 bytes.
    const int limit = 255 - std::max(0, reserve);
    while (name.toUtf8().size() > limit) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
        while (!name.isEmpty() && (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))))
            name[name.size() - 1] = QLatin1Char('-');
    }
    return name;
}
