/*
 * Keeps create parameters as a map from name to value text and type text, and converts between
 * type codes and the stored type texts. Building a table from a map or adding a new parameter also
 * enters the name in one process-wide list, sorted and free of duplicates. Removing a parameter
 * leaves that list alone, so it can hold names that a table no longer has.
 */
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"

namespace HY {

namespace {

// Indexed by type code, so the order must match the codes from kBoolean to kString.
constexpr const char16_t* kTypeNames[] = {u"Boolean", u"Integer", u"Real", u"String"};

Array<WideString>& KnownNameList()
{
    // Lives to process exit: tables may be released by other static objects' destructors.
    static Array<WideString>& names = *new Array<WideString>;
    return names;
}

} // namespace

RCPtr<LCreateParamTable> LCreateParamTable::CreateFromMap(const ParamMap& params)
{
    for (const auto& [name, entry] : params)
        AddKnownName(name);
    return RCPtr<LCreateParamTable>(new LCreateParamTable(params));
}

// Returns 1 when an existing entry was replaced and 0 when one was added; only an added name goes
// to the known names.
HRESULT LCreateParamTable::SetParam(const WideString& name, const WideString& value, int32_t type)
{
    if (name.IsEmpty())
        return E_INVALIDARG;
    WideString typeName;
    TypeToString(type, typeName);
    if (const auto it = params_.find(name); it != params_.end()) {
        it->second = Entry{value, typeName};
        return 1;
    }
    params_.emplace(name, Entry{value, typeName});
    AddKnownName(name);
    return 0;
}

HRESULT LCreateParamTable::RemoveParam(const WideString& name, WideString& value, int32_t& type)
{
    const auto it = name.IsEmpty() ? params_.end() : params_.find(name);
    if (it == params_.end())
        return E_INVALIDARG;
    // Both outputs are copied before the erase, which invalidates the iterator. A type text that
    // matches none of the four leaves type as the caller passed it.
    value = it->second.value;
    ParseTypeName(it->second.type, type);
    params_.erase(it);
    return 0;
}

bool LCreateParamTable::GetValue(const WideString& name, WideString& value) const
{
    const auto it = params_.find(name);
    if (it == params_.end())
        return false;
    value = it->second.value;
    return true;
}

HRESULT LCreateParamTable::TypeToString(int32_t type, WideString& name)
{
    if (type < kBoolean || type > kString)
        return E_FAIL;
    name = WideString(kTypeNames[type]);
    return 0;
}

HRESULT LCreateParamTable::ParseTypeName(const WideString& name, int32_t& type)
{
    // The order of the comparisons is the stored format's: Boolean, Real, Integer, String.
    for (const int32_t code : {kBoolean, kReal, kInteger, kString}) {
        if (name.IsEqual(kTypeNames[code])) {
            type = code;
            return 0;
        }
    }
    return E_INVALIDARG;
}

const Array<WideString>& LCreateParamTable::KnownNames() { return KnownNameList(); }

void LCreateParamTable::AddKnownName(const WideString& name)
{
    Array<WideString>& names = KnownNameList();
    // The place after every name that is less than or equal to it.
    uint32_t lo = 0;
    uint32_t hi = names.GetCount();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (!(name < names.GetAt(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    // An equal name can only sit just before lo. With A, C, E, adding C ends at lo = 2 and finds C
    // at 1; adding D also ends at 2 and is inserted there.
    if (lo > 0 && names.GetAt(lo - 1) == name)
        return;
    names.InsertAt(lo, name);
}

} // namespace HY
