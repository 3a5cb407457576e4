// LControlFactory: the registry of control classes and the skin manager of a
// framework program. It maps class names to creators, creates controls from
// control descriptors through them, holds the loaded application descriptor
// with the index of the current application skin, finds top-level descriptors
// by name in the current skin, and answers the pools' and the designer's
// questions about stored images, looks, parts and non-client lists from the
// skin store that was loaded. The application owns the one factory of a
// program; everybody reaches it through the application. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinStore.h"

namespace HY {

class LControl;
class LRootWindow;
class LLayoutDescriptor;

// A skin store that a factory loads its descriptor from (the XML or the JSON
// storage): the pools' questions, plus images and saving.
class ISkinStorageBackend : public ISkinStore {
public:
    virtual ~ISkinStorageBackend() = default;
    virtual void GetImageNames(IArray<WideString>& names) = 0;
    virtual WideString GetImageFilePath(const WideString& imageName) = 0;
    // Writes the descriptor and the documents it needs below folder. problem, when given, says
    // on failure which file could not be written and why, and what was and was not written;
    // after a success what was left as it is (empty when nothing was).
    virtual HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                         std::string* problem) = 0;
    // Loads the application descriptor stored at location ("::": the program's resources) for
    // the requested language; descriptor is replaced only on success. A store that loads
    // nothing answers E_NOTIMPL.
    virtual HRESULT LoadApplication(const WideString& location, int32_t languageId,
                                    RCPtr<LApplicationDescriptor>& descriptor)
    {
        (void)location;
        (void)languageId;
        (void)descriptor;
        return E_NOTIMPL;
    }
    // What the last LoadApplication found wrong with the files of a skin folder, each as the
    // file and the reason: a descriptor that is there but cannot be read, or a part of the
    // application that was taken from the program instead. Empty when the folder held nothing
    // to load, or everything loaded.
    virtual std::vector<std::string> GetLoadProblems() const { return {}; }
};

class LControlFactory : public virtual LRefCountedObject, public ISkinStore {
public:
    using CreateFunction = ControlCreateFunction;
    enum StoreKind : int32_t { kNoStore = 0, kXmlStore = 1, kJsonStore = 2 };

    // A factory for the storage location with its two stores; nothing is loaded yet.
    static RCPtr<LControlFactory> Create(const WideString& location,
                                         std::unique_ptr<ISkinStorageBackend> xmlStore = nullptr,
                                         std::unique_ptr<ISkinStorageBackend> jsonStore = nullptr);
    // The factory of the running application, or null.
    static RCPtr<LControlFactory> GetApplicationFactory();

    // The result of loading (the skin storage calls it): the descriptor, the
    // language it chose and which store it came from; the first skin is current.
    void InstallLoadedDescriptor(const RCPtr<LApplicationDescriptor>& descriptor, int32_t storeKind, int32_t language);

    // The start-up load: the JSON store first, at the configured skin folder when there is one,
    // then (when the folder holds no descriptor, or one that cannot be read) at location; when
    // that fails too, the XML store at location. The result is the JSON store's when it is not
    // negative, else the XML store's. Afterwards the store kind is 2 (JSON), 1 (XML) or 0 (both
    // failed, descriptor unchanged), and the first skin is current. What was wrong with the
    // folder's files is kept for GetLoadProblems.
    HRESULT LoadSkinsAndStringTables(const WideString& location, int32_t languageId);
    // The problems the last load met in the configured skin folder (file and reason each).
    const std::vector<std::string>& GetLoadProblems() const { return loadProblems_; }

    // --- classes and creation -----------------------------------------------------------------
    // S_OK; the first registration of a name wins.
    HRESULT RegisterControlClass(const WideString& name, CreateFunction creator);
    // S_OK; raises the factory's runtime error for a name that is not registered.
    HRESULT GetControlCreateFunction(const WideString& name, CreateFunction& creator) const;
    bool IsRegistered(const WideString& name) const { return registry_.count(name) != 0; }
    // A new child of parent; empty for an empty descriptor.
    RCPtr<LControl>& CreateControl(RCPtr<LControl>& out, const RCPtr<LControlDescriptor>& descriptor,
                                   const RCPtr<LControl>& parent);
    // A new top-level control of the root window.
    RCPtr<LControl>& CreateControlForDescriptor(RCPtr<LControl>& out, const RCPtr<LControlDescriptor>& descriptor,
                                                const RCPtr<LRootWindow>& rootWindow);
    // The top-level control built from the descriptor of that name in the skin
    // (empty: the current skin); empty when no descriptor has the name.
    RCPtr<LControl>& CreateNamedControl(RCPtr<LControl>& out, const WideString& name,
                                        const RCPtr<LRootWindow>& rootWindow, const RCPtr<LAppSkin>& skin = nullptr);
    RCPtr<LControlDescriptor> FindControlDescriptor(const WideString& name,
                                                    const RCPtr<LAppSkin>& skin = nullptr) const;
    // The control's descriptor of its name in the current skin, applied to it; E_FAIL when none.
    HRESULT SelectSkinOfControl(const RCPtr<LControl>& control);
    // A clone named newName with its own layout (a template's item).
    static RCPtr<LControlDescriptor>& CreateSubControl(RCPtr<LControlDescriptor>& out,
                                                       const RCPtr<LControlDescriptor>& source,
                                                       const RCPtr<LLayoutDescriptor>& layout, const WideString& newName);
    static RCPtr<LControlDescriptor>& CreateSubControlIfPresent(RCPtr<LControlDescriptor>& out,
                                                                const RCPtr<LControlDescriptor>& source,
                                                                const RCPtr<LLayoutDescriptor>& layout,
                                                                const WideString& newName, CreateFunction creator);

    // --- skins ---------------------------------------------------------------------------------
    int32_t GetSkinCount() const;
    int32_t GetCurrentSkinIndex() const { return currentSkinIndex_; }
    HRESULT SetCurrentSkinIndex(int32_t index)
    {
        currentSkinIndex_ = index;
        return S_OK;
    }
    // Null without a valid current skin.
    RCPtr<LAppSkin> GetCurrentSkin() const;
    // The current skin's font over the arguments: 0 when the skin gave a family,
    // size or style, 1 when only the size default 9 was written; E_FAIL without a skin.
    HRESULT GetSkinFont(WideString& family, float& size, int32_t& style) const;
    RCPtr<LStringTable>& GetCurrentStringTable(RCPtr<LStringTable>& out) const;
    static RCPtr<LStringTable>& GetChildStringTable(RCPtr<LStringTable>& out, const RCPtr<LControl>& control,
                                                    const WideString& childName);
    static RCPtr<LStringTable>& GetFrameworkStringTable(RCPtr<LStringTable>& out);
    const RCPtr<LApplicationDescriptor>& GetApplicationDescriptor() const { return descriptor_; }
    HRESULT SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor)
    {
        descriptor_ = descriptor;
        return S_OK;
    }
    int32_t GetLanguage() const { return language_; }
    int32_t GetStoreKind() const { return storeKind_; }
    const WideString& GetLocation() const { return location_; }
    const WideString& GetConfiguredPath() const { return configuredPath_; }
    void SetConfiguredPath(const WideString& path) { configuredPath_ = path; }

    // --- the loaded store ----------------------------------------------------------------------
    // Images come from the store that was loaded (none: nothing); looks, parts
    // and non-client lists always from the JSON store.
    void GetImageNames(IArray<WideString>& names);
    WideString GetImageFilePath(const WideString& imageName);
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString& name) override;
    void GetPartNames(IArray<WideString>& names) override;
    RCPtr<LNonClientList> ReadNonClientList(const WideString& name) override;
    void GetNonClientListNames(IArray<WideString>& names) override;
    RCPtr<LLookDescriptorBase> ReadLook(const WideString& name) override;
    void GetLookNames(IArray<WideString>& names) override;
    // Writes below the configured skin folder; E_FAIL without one (problem left empty), or when
    // a file cannot be written (problem, when given, names it and the reason).
    HRESULT SaveApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor, std::string* problem = nullptr);

protected:
    ~LControlFactory() override;

private:
    LControlFactory(const WideString& location, std::unique_ptr<ISkinStorageBackend> xmlStore,
                    std::unique_ptr<ISkinStorageBackend> jsonStore);
    // The descriptor's cached creator, looked up and cached at first use.
    CreateFunction CreatorFor(LControlDescriptor& descriptor) const;

    // Destroyed in reverse: the configured path, the JSON store, the XML store,
    // the registry, the descriptor, the location.
    WideString location_;
    int32_t language_ = -1;
    RCPtr<LApplicationDescriptor> descriptor_;
    int32_t currentSkinIndex_ = -1;
    std::map<WideString, CreateFunction> registry_;
    int32_t storeKind_ = kNoStore;
    std::unique_ptr<ISkinStorageBackend> xmlStore_;
    std::unique_ptr<ISkinStorageBackend> jsonStore_;
    WideString configuredPath_;
    std::vector<std::string> loadProblems_;
};

} // namespace HY
