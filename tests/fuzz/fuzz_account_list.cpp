// Account list replies on arbitrary bytes: the bytes are the reply's field block, each field an account's
// own block. Every account kept has a login within its limit and never a password, the list is sorted,
// and local edits give a change list that reads back.

#include "admin/AccountList.h"
#include "base/SError.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFieldDataPtr fields(UFieldData::NewFromBytes(data, static_cast<unsigned long>(size)));
    CMyAccountList list;
    try {
        if (!list.AddListFromFields(fields.get())) return 0;
    } catch (const SError&) {
        // A reply that cannot be read leaves the list untouched.
        if (list.Count() != 0) std::abort();
        return 0;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const SMyAccount& a = list.At(i);
        if (a.current.login.isEmpty() || a.current.login.size() > 32 || a.current.name.size() > 64)
            std::abort();
        if (!a.current.password.isEmpty() && !UserAccess::IsPlaceholder(a.current.password)) std::abort();
        if (a.IsModified() || a.IsNew()) std::abort();
        if (i > 0 && CMyAccountList::CompareLogins(list.At(i - 1).current.login, a.current.login) > 0)
            std::abort();
        for (int column = 0; column < CMyAccountList::Column_Count; ++column)
            (void)list.data(list.AccountIndex(i, column));
    }
    if (list.GetFieldsFromList()) std::abort(); // nothing changed, nothing sent
    if (list.Count() == 0) return 0;
    const int kept = list.Count() - 1;
    list.DeleteUsers({0});
    if (kept > 0) list.SetUsersAccess({}, 3, UserAccess::ETriState::On);
    TFieldDataPtr changes = list.GetFieldsFromList();
    if (!changes || UFieldData::GetFieldCount(changes.get()) < 1) std::abort();
    for (unsigned n = 1; n <= UFieldData::GetFieldCount(changes.get()); ++n) {
        const auto i = static_cast<unsigned short>(n);
        const QByteArray entry = UFieldData::GetFieldDataByIndex(changes.get(), i);
        TFieldDataPtr e(
            UFieldData::NewFromBytes(entry.constData(), static_cast<unsigned long>(entry.size())));
        if (!UFieldData::HasField(e.get(), Field_Data)) std::abort(); // only existing accounts here
    }
    return 0;
}
