// The parameter-module tree of the device-control engine. Every module owns a
// contiguous block of parameter IDs, checks the IDs that reach it, supplies
// default values and forwards reads and writes up the tree to the root module,
// which alone stores values and talks to the device.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace HY {

using ParamDescriptor = ParamDescriptorT<VariantFast>;

// The 128 reserved IDs 0xFFFFFF00..0xFFFFFF7F belong to no module and are
// accepted by every module.
constexpr bool IsReservedParamID(int32_t id) { return id >= -256 && id <= -129; }

class LParameterizedModule : public virtual LRefCountedObject {
public:
    virtual void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags);
    // The module that owns the ID; a leaf answers with itself.
    virtual RCPtr<LParameterizedModule> FindParamModule(int32_t id);
    virtual int32_t SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool local);
    virtual int32_t GetParamValueLocal(VariantFast& out, const ParamDescriptor& descriptor);
    // Forward to the parent: -1 (write) or an empty value (read) at the top.
    virtual int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local);
    virtual int32_t GetParamValue(VariantFast& out, const ParamDescriptor& descriptor);
    virtual void GetParamValueDefault(VariantFast& out, int32_t id);
    virtual void BroadcastHookA() {}
    virtual void BroadcastHookB() {}
    virtual int32_t QueryModuleFlag() { return 1; }
    virtual void RelayToParentA(void* a, void* b, void* c, void* d);
    virtual void RelayToParentB(void* a, void* b, void* c, void* d);
    virtual int32_t UpdateCachedValue(const ParamDescriptor& descriptor, const VariantFast& value);
    virtual int32_t GetCachedValue(VariantFast& out, const ParamDescriptor& descriptor);
    // Sends a value to the device without caching it (reserved IDs); only
    // the root module has a device link, every other module answers -1.
    virtual int32_t SendToDevice(const ParamDescriptor&, const VariantFast&) { return -1; }

    LParameterizedModule* GetParent() const noexcept { return parent_; }
    int32_t GetFirstParamID() const noexcept { return firstParamID_; }
    int32_t GetOwnParamCount() const noexcept { return ownParamCount_; }
    int32_t GetIDFlags() const noexcept { return idFlags_; }
    // The module at the top of the tree (itself without a parent).
    LParameterizedModule* GetTop() noexcept;
    // Whether the ID lies in this module's own block.
    bool OwnsParamID(int32_t id) const noexcept
    {
        return static_cast<uint32_t>(id - firstParamID_) < static_cast<uint32_t>(ownParamCount_);
    }

protected:
    explicit LParameterizedModule(int32_t ownParamCount) : ownParamCount_(ownParamCount) {}
    // Forward to the parent while holding a reference to it, so that a tree
    // torn down on another thread does not free it under the call.
    int32_t ForwardSetHoldingParent(const ParamDescriptor& descriptor, const VariantFast& value, bool local);
    int32_t ForwardGetHoldingParent(VariantFast& out, const ParamDescriptor& descriptor);

private:
    LParameterizedModule* parent_ = nullptr; // a plain back pointer: parents own children
    int32_t ownParamCount_ = 0;
    int32_t firstParamID_ = 0;
    int32_t idFlags_ = 0;
};

// What tells the leaves apart: the class a logic error names besides the
// place of the shared check, and where the leaf's block sits in the tree.
struct LeafModuleTraits {
    const char* className; // "HY::LVersions"
    int32_t offset;        // position of the block inside the tree
};

// What the four leaf modules share: their ID checks, the forwarding of
// reads and writes to the root, and their logic errors.
class LParameterLeafModule : public LParameterizedModule {
public:
    void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags) override;
    RCPtr<LParameterizedModule> FindParamModule(int32_t) override { return RCPtr<LParameterizedModule>(this); }
    int32_t SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override;
    int32_t GetParamValueLocal(VariantFast& out, const ParamDescriptor& descriptor) override;
    int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override
    {
        return ForwardSetHoldingParent(descriptor, value, local);
    }
    int32_t GetParamValue(VariantFast& out, const ParamDescriptor& descriptor) override
    {
        return ForwardGetHoldingParent(out, descriptor);
    }
    void GetParamValueDefault(VariantFast& out, int32_t id) override;
    virtual void OnCreated() {}

protected:
    LParameterLeafModule(int32_t ownParamCount, const LeafModuleTraits& traits)
        : LParameterizedModule(ownParamCount), traits_(traits)
    {
    }
    // The default of the parameter at `index` inside the block (index checked).
    virtual void BuildDefault(VariantFast& out, int32_t index) = 0;

private:
    const LeafModuleTraits& traits_;
};

class IVersions : public LParameterLeafModule {
    using LParameterLeafModule::LParameterLeafModule;
};
class IDriverStandardProperties : public LParameterLeafModule {
    using LParameterLeafModule::LParameterLeafModule;
};
class IAudioStatus : public LParameterLeafModule {
    using LParameterLeafModule::LParameterLeafModule;
};
class IHardwareConfig : public LParameterLeafModule {
    using LParameterLeafModule::LParameterLeafModule;
};

} // namespace HY
