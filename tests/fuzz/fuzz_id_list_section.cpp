// The id-list section of the preferences file: any bytes are read or refused without reading past the
// end, and what is read writes back to a section that reads to the same list.

#include "services/HttpCookies.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CHttpIDList list;
    list.ReadData(data, size);
    if (list.GetIDList().size() > CHttpIDList::kMaxLines) std::abort();
    for (const QByteArray& line : list.GetIDList())
        if (line.size() > 255 || !line.contains(':') || line.contains('\r') || line.contains('\n'))
            std::abort();
    const QByteArray section = list.WriteData();
    CHttpIDList again;
    const bool read =
        again.ReadData(reinterpret_cast<const uint8_t*>(section.constData()), std::size_t(section.size()));
    if (!list.GetIDList().empty() && (!read || again.GetIDList() != list.GetIDList())) std::abort();
    return 0;
}
