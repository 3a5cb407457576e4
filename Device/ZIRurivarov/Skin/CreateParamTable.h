// LCreateParamTable: the create parameters of a control description, named
// values kept as text with a type name, which a control reads by name when it
// is created. Every name put into a table is also collected in one
// process-wide sorted list of known names, offered when a parameter is added.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LCreateParamTable : public virtual LRefCountedObject {
public:
    enum Type : int32_t { kBoolean = 0, kInteger = 1, kReal = 2, kString = 3 };

    struct Entry {
        WideString value;
        // One of the four type names, or empty for a code outside them.
        WideString type;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // Ordered by UTF-16 code units, case-sensitive.
    using ParamMap = std::map<WideString, Entry>;

    // A copy of another table's entries; the known names are left alone.
    explicit LCreateParamTable(const ParamMap& params = {}) : params_(params) {}

    // A new table with a copy of every entry; each name joins the known names.
    static RCPtr<LCreateParamTable> CreateFromMap(const ParamMap& params);
    // A new table with a copy of every entry of this one.
    RCPtr<LCreateParamTable> Clone() const { return CreateFromMap(params_); }

    // 1 when the name existed and its entry was replaced, 0 when added,
    // E_INVALIDARG for an empty name.
    HRESULT SetParam(const WideString& name, const WideString& value, int32_t type);
    // 0 after removal; E_INVALIDARG for an empty or absent name (outputs untouched).
    HRESULT RemoveParam(const WideString& name, WideString& value, int32_t& type);
    // false, output untouched, for an absent name.
    bool GetValue(const WideString& name, WideString& value) const;
    bool HasParam(const WideString& name) const { return params_.count(name) != 0; }

    // Same entries in the same order, names, values and type names equal.
    bool IsEqual(const LCreateParamTable& other) const { return params_ == other.params_; }
    const ParamMap& GetParams() const { return params_; }

    // 0, or E_FAIL (output untouched) for a code outside 0 to 3.
    static HRESULT TypeToString(int32_t type, WideString& name);
    // 0, or E_INVALIDARG (output untouched) for any text but the four names.
    static HRESULT ParseTypeName(const WideString& name, int32_t& type);

    // The process-wide known names, ascending by code units, no duplicates; it only grows.
    static const Array<WideString>& KnownNames();

private:
    static void AddKnownName(const WideString& name);

    ParamMap params_;
};

} // namespace HY
