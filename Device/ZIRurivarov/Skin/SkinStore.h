// What the skin model's pools ask of the stored skin (the control factory's
// part, look and non-client-list files): a description read by name and the
// names on file. The running application installs it; without it the pools
// know only what they hold.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LVisualPartDescriptor;
class LNonClientList;
class LLookDescriptorBase;

class ISkinStore {
public:
    virtual RCPtr<LVisualPartDescriptor> ReadPart(const WideString& name) = 0;
    virtual void GetPartNames(IArray<WideString>& names) = 0;
    virtual RCPtr<LNonClientList> ReadNonClientList(const WideString& name) = 0;
    virtual void GetNonClientListNames(IArray<WideString>& names) = 0;
    // Stores that keep no looks need not answer for them.
    virtual RCPtr<LLookDescriptorBase> ReadLook(const WideString& name);
    virtual void GetLookNames(IArray<WideString>& names);

    // Null when none is installed.
    static ISkinStore* Get() noexcept;
    static void Set(ISkinStore* store) noexcept;

protected:
    ~ISkinStore() = default;
};

} // namespace HY
