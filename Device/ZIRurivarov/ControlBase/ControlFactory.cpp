/*
 * Turns stored skin descriptors into live controls. A load asks the JSON store, then the XML
 * store, for an application descriptor and installs it with its first skin current. Creation by
 * name then searches that skin for a descriptor, resolves the descriptor's class name through the
 * registry to a creator, and runs the creator. So a load must have succeeded, or a descriptor and
 * a skin index been set, before lookups by name find anything, and a class must be registered
 * before a descriptor that has no creator yet can be built. The current skin index and the store
 * kind are shared state: the first steers lookups, fonts and string tables, the second decides
 * which store answers for images.
 */
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

namespace {

// The text of the error for a class that is not registered. It is part of the
// framework's interface (callers and logs match it), so it is fixed rather than
// built from this file's own location.
constexpr const char* kUnknownClassError =
    "Runtime Error : HY::LControlFactory::GetControlCreateFunction : Device\\ZIRurivarov\\ControlBase\\ControlFactory"
    " : Line 54";

} // namespace

LControlFactory::LControlFactory(const WideString& location, std::unique_ptr<ISkinStorageBackend> xmlStore,
                                 std::unique_ptr<ISkinStorageBackend> jsonStore)
    : location_(location), xmlStore_(std::move(xmlStore)), jsonStore_(std::move(jsonStore))
{
}

// The comparison matters when another store has been set meanwhile: that one stays in place.
LControlFactory::~LControlFactory()
{
    // The pools must not ask a factory that is gone.
    if (ISkinStore::Get() == this)
        ISkinStore::Set(nullptr);
}

RCPtr<LControlFactory> LControlFactory::Create(const WideString& location, std::unique_ptr<ISkinStorageBackend> xmlStore,
                                               std::unique_ptr<ISkinStorageBackend> jsonStore)
{
    // The constructor is private, so a factory is held by a counted pointer from the start.
    return RCPtr<LControlFactory>(new LControlFactory(location, std::move(xmlStore), std::move(jsonStore)));
}

RCPtr<LControlFactory> LControlFactory::GetApplicationFactory()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr ? app->GetControlFactory() : nullptr;
}

void LControlFactory::InstallLoadedDescriptor(const RCPtr<LApplicationDescriptor>& descriptor, int32_t storeKind,
                                              int32_t language)
{
    descriptor_ = descriptor;
    storeKind_ = storeKind;
    language_ = language;
    // An index kept from the previous descriptor could lie past the end of the new skin list, so
    // each install starts again at 0.
    currentSkinIndex_ = 0;
}

// A load counts as successful only when the result is not negative and a descriptor came back;
// both are tested at every stage. For example, with a configured folder that yields nothing, the
// order is JSON at the folder, JSON at location, XML at location. When the configured path equals
// location, the first step is skipped so that the same place is not read twice.
HRESULT LControlFactory::LoadSkinsAndStringTables(const WideString& location, int32_t languageId)
{
    loadProblems_.clear();
    RCPtr<LApplicationDescriptor> loaded;
    HRESULT result = E_FAIL;
    const auto loadJson = [&](const WideString& from) {
        // Cleared before each attempt, so a descriptor from a failed one cannot be taken for the
        // result of the next.
        loaded = nullptr;
        result = jsonStore_->LoadApplication(from, languageId, loaded);
        // Problems are gathered after successful attempts too, and those of a second attempt are
        // added to those of the first.
        for (std::string& problem : jsonStore_->GetLoadProblems())
            loadProblems_.push_back(std::move(problem));
        return result >= 0 && loaded;
    };
    // A skin folder that holds no descriptor yet (the designer has not exported into it), or one
    // that cannot be read, leaves the program's own descriptor, the designer's skin with it.
    if (jsonStore_ && !configuredPath_.IsEmpty() && configuredPath_ != location)
        loadJson(configuredPath_);
    if (jsonStore_ && !(result >= 0 && loaded))
        loadJson(location);
    if (result >= 0 && loaded) {
        // Controls of one identity share one string table where their tables are equal.
        LStringTableUnificationMap tables;
        (void)loaded->UnifyStringTables(tables, true);
        (void)loaded->SetLanguage(static_cast<uint32_t>(languageId), LStringTable::kEnglish);
        // The language is read back from the descriptor after SetLanguage, since the one it
        // settled on may differ from languageId.
        InstallLoadedDescriptor(loaded, kJsonStore, loaded->GetLanguage());
        return result;
    }
    loaded = nullptr;
    result = xmlStore_ ? xmlStore_->LoadApplication(location, languageId, loaded) : E_FAIL;
    if (result >= 0 && loaded) {
        InstallLoadedDescriptor(loaded, kXmlStore, loaded->GetLanguage());
        return result;
    }
    // The descriptor and language of an earlier load stay, so skins can still be found while image
    // queries answer nothing.
    storeKind_ = kNoStore;
    currentSkinIndex_ = 0;
    // A store that reports success without a descriptor is turned into E_FAIL, so callers can rely
    // on the sign of the result alone.
    return result >= 0 ? E_FAIL : result;
}

// --- classes and creation ---------------------------------------------------------------------

HRESULT LControlFactory::RegisterControlClass(const WideString& name, CreateFunction creator)
{
    // emplace leaves an existing entry alone, so a duplicate name keeps its first creator and S_OK
    // is still returned.
    registry_.emplace(name, creator);
    return S_OK;
}

HRESULT LControlFactory::GetControlCreateFunction(const WideString& name, CreateFunction& creator) const
{
    const auto it = registry_.find(name);
    if (it == registry_.end())
        ThrowRuntimeError(kUnknownClassError);
    creator = it->second;
    return S_OK;
}

// The registry is searched only while the descriptor has no creator. One set beforehand, as
// CreateSubControlIfPresent does, therefore bypasses the registry, and its class name need not be
// registered. The result can be null if null was registered, which is why callers test it.
LControlFactory::CreateFunction LControlFactory::CreatorFor(LControlDescriptor& descriptor) const
{
    if (descriptor.GetCreateFunction() == nullptr) {
        CreateFunction creator = nullptr;
        GetControlCreateFunction(descriptor.GetClassName(), creator);
        descriptor.SetCreateFunction(creator);
    }
    return descriptor.GetCreateFunction();
}

RCPtr<LControl>& LControlFactory::CreateControl(RCPtr<LControl>& out, const RCPtr<LControlDescriptor>& descriptor,
                                                const RCPtr<LControl>& parent)
{
    // Cleared before parent is used, so out must not be the same variable as parent.
    out = nullptr;
    if (!descriptor)
        return out;
    if (CreateFunction creator = CreatorFor(*descriptor))
        creator(out, parent, descriptor, nullptr);
    return out;
}

RCPtr<LControl>& LControlFactory::CreateControlForDescriptor(RCPtr<LControl>& out,
                                                             const RCPtr<LControlDescriptor>& descriptor,
                                                             const RCPtr<LRootWindow>& rootWindow)
{
    out = nullptr;
    if (!descriptor)
        return out;
    if (CreateFunction creator = CreatorFor(*descriptor)) {
        // The null parent is what sets this apart from CreateControl; the root window goes to the
        // creator and is then set on the finished control as well.
        creator(out, nullptr, descriptor, rootWindow);
        if (out)
            out->SetRootWindow(rootWindow.Get());
    }
    return out;
}

RCPtr<LControl>& LControlFactory::CreateNamedControl(RCPtr<LControl>& out, const WideString& name,
                                                     const RCPtr<LRootWindow>& rootWindow, const RCPtr<LAppSkin>& skin)
{
    out = nullptr;
    const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(name, skin);
    if (!descriptor)
        return out;
    // A top-level control is shown; the shared descriptor keeps the flag.
    if (descriptor->GetLayout())
        descriptor->GetLayout()->visible = true;
    CreateFunction creator = CreatorFor(*descriptor);
    if (creator == nullptr)
        return out;
    // Built in a local, so out stays empty until the root window has been set, and also if the
    // creator throws.
    RCPtr<LControl> result;
    creator(result, nullptr, descriptor, rootWindow);
    if (result)
        result->SetRootWindow(rootWindow.Get());
    out = result;
    return out;
}

RCPtr<LControlDescriptor> LControlFactory::FindControlDescriptor(const WideString& name,
                                                                 const RCPtr<LAppSkin>& skin) const
{
    // A valid current skin is required even when the caller passes a skin of its own; without one
    // the answer is null.
    RCPtr<LAppSkin> current = GetCurrentSkin();
    if (!current)
        return nullptr;
    const LAppSkin& s = skin ? *skin : *current;
    const RCPtrArray<LControlDescriptor>& controls = s.GetControls();
    for (uint32_t i = 0; i < controls.GetCount(); ++i) {
        // The first match in skin order wins when two descriptors share a name.
        if (controls.GetAt(i)->GetName() == name)
            return controls.GetAt(i);
    }
    return nullptr;
}

HRESULT LControlFactory::SelectSkinOfControl(const RCPtr<LControl>& control)
{
    if (!control)
        return E_FAIL;
    // Always searches the current skin, so after a change of skin index this gives an existing
    // control its look from the new skin.
    const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(control->GetName());
    if (!descriptor)
        return E_FAIL;
    return control->ApplyDescriptor(descriptor);
}

RCPtr<LControlDescriptor>& LControlFactory::CreateSubControl(RCPtr<LControlDescriptor>& out,
                                                             const RCPtr<LControlDescriptor>& source,
                                                             const RCPtr<LLayoutDescriptor>& layout,
                                                             const WideString& newName)
{
    // The clone is complete before out is assigned, so out may be the same variable as source.
    // source must not be null.
    RCPtr<LControlDescriptor> copy = source->Clone(newName);
    copy->SetLayout(layout);
    out = copy;
    return out;
}

RCPtr<LControlDescriptor>& LControlFactory::CreateSubControlIfPresent(RCPtr<LControlDescriptor>& out,
                                                                      const RCPtr<LControlDescriptor>& source,
                                                                      const RCPtr<LLayoutDescriptor>& layout,
                                                                      const WideString& newName, CreateFunction creator)
{
    RCPtr<LControlDescriptor> copy = source->Clone(newName);
    // Unlike CreateSubControl, a null layout is not stored; the copy keeps what Clone gave it.
    if (layout)
        copy->SetLayout(layout);
    // A null creator leaves the class to be looked up in the registry at first creation.
    copy->SetCreateFunction(creator);
    out = copy;
    return out;
}

// --- skins ------------------------------------------------------------------------------------

int32_t LControlFactory::GetSkinCount() const
{
    return descriptor_ ? static_cast<int32_t>(descriptor_->GetSkins().GetCount()) : 0;
}

RCPtr<LAppSkin> LControlFactory::GetCurrentSkin() const
{
    // SetCurrentSkinIndex stores its argument unchecked, so the range is enforced here. With two
    // skins, 0 and 1 are valid; 2, or the initial -1, gives null.
    if (!descriptor_ || currentSkinIndex_ < 0 || currentSkinIndex_ >= GetSkinCount())
        return nullptr;
    return descriptor_->GetSkins().GetAt(static_cast<uint32_t>(currentSkinIndex_));
}

HRESULT LControlFactory::GetSkinFont(WideString& family, float& size, int32_t& style) const
{
    const RCPtr<LAppSkin> skin = GetCurrentSkin();
    if (!skin)
        return E_FAIL;
    const RCPtr<LFontDescriptor>& font = skin->GetFont();
    // No font at all leaves all three arguments untouched, the size included.
    if (!font)
        return 1;
    HRESULT result = 1;
    if (!font->family.IsEmpty()) {
        family = font->family;
        result = 0;
    }
    if (font->size >= 1.0f) {
        size = font->size;
        result = 0;
    } else {
        // The default size does not count as given by the skin. A font with a family and size 0.5
        // writes the family and 9 and returns 0; one with no family, size 0 and style -1 writes
        // only 9 and returns 1.
        size = 9.0f;
    }
    // -1 marks a style the skin does not set, so the caller's value stays.
    if (font->style != -1) {
        style = font->style;
        result = 0;
    }
    return result;
}

RCPtr<LStringTable>& LControlFactory::GetCurrentStringTable(RCPtr<LStringTable>& out) const
{
    const RCPtr<LAppSkin> skin = GetCurrentSkin();
    out = skin ? skin->GetStringTable() : nullptr;
    return out;
}

RCPtr<LStringTable>& LControlFactory::GetChildStringTable(RCPtr<LStringTable>& out, const RCPtr<LControl>& control,
                                                          const WideString& childName)
{
    out = nullptr;
    if (!control)
        return out;
    if (const LControl* child = control->FindChild(childName))
        out = child->GetStringTable();
    return out;
}

RCPtr<LStringTable>& LControlFactory::GetFrameworkStringTable(RCPtr<LStringTable>& out)
{
    out = FillFrameworkStringTable();
    return out;
}

// --- the loaded store -------------------------------------------------------------------------

void LControlFactory::GetImageNames(IArray<WideString>& names)
{
    names.Clear();
    // Chosen by what the last load installed, not by which stores exist: a JSON store that is
    // present is not asked after an XML load.
    ISkinStorageBackend* store = storeKind_ == kXmlStore ? xmlStore_.get() : storeKind_ == kJsonStore ? jsonStore_.get() : nullptr;
    if (store != nullptr)
        store->GetImageNames(names);
}

WideString LControlFactory::GetImageFilePath(const WideString& imageName)
{
    ISkinStorageBackend* store = storeKind_ == kXmlStore ? xmlStore_.get() : storeKind_ == kJsonStore ? jsonStore_.get() : nullptr;
    return store != nullptr ? store->GetImageFilePath(imageName) : WideString();
}

RCPtr<LVisualPartDescriptor> LControlFactory::ReadPart(const WideString& name)
{
    // Asked whatever the store kind is, so parts remain available after an XML load.
    return jsonStore_ ? jsonStore_->ReadPart(name) : nullptr;
}

void LControlFactory::GetPartNames(IArray<WideString>& names)
{
    // Without a JSON store names is left as it was, whereas GetImageNames clears it first.
    if (jsonStore_)
        jsonStore_->GetPartNames(names);
}

RCPtr<LNonClientList> LControlFactory::ReadNonClientList(const WideString& name)
{
    return jsonStore_ ? jsonStore_->ReadNonClientList(name) : nullptr;
}

void LControlFactory::GetNonClientListNames(IArray<WideString>& names)
{
    if (jsonStore_)
        jsonStore_->GetNonClientListNames(names);
}

RCPtr<LLookDescriptorBase> LControlFactory::ReadLook(const WideString& name)
{
    return jsonStore_ ? jsonStore_->ReadLook(name) : nullptr;
}

void LControlFactory::GetLookNames(IArray<WideString>& names)
{
    if (jsonStore_)
        jsonStore_->GetLookNames(names);
}

HRESULT LControlFactory::SaveApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor,
                                                   std::string* problem)
{
    // Saving goes to the configured folder, never to location_, and does not depend on which store
    // was loaded. The descriptor written is the caller's, which need not be the installed one.
    if (configuredPath_.IsEmpty() || !jsonStore_)
        return E_FAIL;
    return jsonStore_->Save(descriptor, configuredPath_, problem);
}

} // namespace HY
