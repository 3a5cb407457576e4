// The JSON application-descriptor reader: turns the application descriptor, its application-skin
// documents and the control-skin documents stored by themselves into the skin model (pooled
// colorizers, parts, non-client lists and looks, skin and control descriptors, application
// skins) and the LApplicationDescriptor the control factory keeps. Each of the three entries
// returns 0 or E_FAIL and leaves its outputs untouched on failure; objects already pooled by
// a failed load stay in their pools. Every name a document gives keeps its object, also when
// another load pooled the name with other values (NameInUse::KeepBeside). UI thread only; not
// re-entered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorFormat.h"

namespace HY {

// A control skin's key: class, skin and suffixes, ordered by class, then skin, then the
// suffix lists element by element (a prefix orders first).
struct ControlSkinKey {
    WideString className;
    WideString skinName;
    std::vector<WideString> suffixes;

    friend bool operator<(const ControlSkinKey& a, const ControlSkinKey& b);
};

using ControlSkinMap = std::map<ControlSkinKey, RCPtr<LSkinDescriptor>>;

// An entry of the descriptor's skin list that names an application-skin document which could
// not be read (missing, unreadable or invalid). The load goes on without that skin; a save
// writes the entry back as it stood, at its place, and leaves the document as it is. The
// designer's own skin is not one of them: the program's stands in for it.
struct UnreadSkinDocument {
    WideString name;
    // The skins of the list read before the entry.
    uint32_t position = 0;
    JsonFormat::Json entry;
    // The document's path; where it was looked for first when there is none.
    WideString path;
    std::string reason;
};
using UnreadSkinDocuments = std::vector<UnreadSkinDocument>;

// Reads the descriptor file (folder "::" for the program's resources); on success stores the
// descriptor and replaces controlSkins by the descriptor document's control skins, and
// unreadSkins, when given, by the skin documents it names that could not be read.
// reason, when given, receives the failure's text (it is never shown to a user).
HRESULT ReadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const WideString& folder, const WideString& fileName,
                                      std::string* reason = nullptr, UnreadSkinDocuments* unreadSkins = nullptr);
// Reads one application-skin document, named skin name + ".appskin"; the skin is marked as
// stored in a document of its own.
HRESULT LoadAppSkinJson(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                        std::string* reason = nullptr);
// Reads one control-skin document stored by itself, or clones it from the cache of documents
// already read in this load.
HRESULT LoadControlSkinJson(RCPtr<LSkinDescriptor>& skin, const WideString& folder, const WideString& className,
                            const WideString& skinName, const std::vector<WideString>& suffixes, ControlSkinMap& cache,
                            std::string* reason = nullptr);

namespace JsonReaderLimits {
// Control skins nested inside one another while they are read (a chain of sub-controls naming
// control skins that are read at the reference). Deeper chains fail the load, as a cycle does.
inline constexpr uint32_t kMaxControlSkinDepth = 64;
// Controls that one control skin or application skin stands for, counting every control that
// its children's control skins stand for again. Control skins that name the same control skin
// twice double the tree at each level, and every walk of it (string tables, creating the
// controls) visits each control: a larger tree fails the load.
inline constexpr uint64_t kMaxExpandedControls = 100000;
} // namespace JsonReaderLimits

// The reading context of one document. Readers of one load share its LoadContext: the
// control-skin documents already read, and the control skins being read now, so that a
// control skin that contains itself (directly, through others, internal or external) fails
// the load instead of recursing without end.
class JsonDescriptorReader {
public:
    using Json = JsonFormat::Json;

    struct LoadContext {
        ControlSkinMap externalSkins;
        // (document, key) of the control skins being read; the document is null for a
        // control-skin document stored by itself.
        std::set<std::pair<const void*, ControlSkinKey>> inProgress;
        uint32_t depth = 0;
        // The controls each child list read in this load stands for (see kMaxExpandedControls),
        // with the list kept so that its address is not reused for another.
        std::map<const void*, std::pair<RCPtr<LControlDescriptorList>, uint64_t>> expandedControls;
    };

    // source names the document in failure texts (its path).
    JsonDescriptorReader(const WideString& folder, const Json& root, LoadContext& context,
                         const WideString& source = WideString());

    RCPtr<LApplicationDescriptor> ReadApplication();
    RCPtr<LAppSkin> ReadAppSkinDocument(const WideString& skinName);
    RCPtr<LSkinDescriptor> ReadControlSkinDocument(const WideString& className, const WideString& skinName);

    ControlSkinMap& GetControlSkins() { return controlSkins_; }
    UnreadSkinDocuments& GetUnreadSkins() { return unreadSkins_; }

    // File lookup; the empty text when nothing fits.
    static WideString FindDescriptorFile(const WideString& folder, const WideString& name);
    static WideString FindAppSkinFile(const WideString& folder, const WideString& name);
    static WideString FindImageFile(const WideString& folder, const WideString& name);

    // Element reading, shared with the store that reads the skin folder's component files
    // (.vpt, .ncl, .lkd). Each raises JsonFormatError with the format's reason.

    // A colorizer element's values: named unless the name is empty or anonymous ("*..."),
    // also when the name is pooled with other values (kept beside them), else unnamed. A
    // radial gradient is drawn as a solid fill of its colour.
    static RCPtr<LColorizer> BuildColorizer(const Json& element, const WideString& name);

    // A part element's values. resolveImage gives the path of an image or mask name (empty:
    // not found, which fails); readColorizer the colorizer of the "colorizer" value. A part
    // needs an image or a colorizer.
    struct PartValues {
        int32_t width = 0;
        int32_t height = 0;
        int32_t resize = 0;
        bool hasImage = false;
        LVisualPartDescriptor::ImageSlice image;
        RCPtr<LColorizer> colorizer;
        float alpha = 1.0f;
        LVisualPartDescriptor::ImageSlice mask;
    };
    static PartValues ReadPartValues(const Json& element,
                                     const std::function<WideString(const WideString&)>& resolveImage,
                                     const std::function<RCPtr<LColorizer>(const Json&)>& readColorizer);

    // The docking of a non-client list's part: each offset given docks that side; a width or
    // height above 0 is kept.
    static LDockedPart::DockingRecord ReadDockingRecord(const Json& element);
    // The docking of a look's client part: all four offsets, docked on every side.
    static LDockedPart::DockingRecord ReadClientDockingRecord(const Json& element);
    // Where a look's text goes.
    static LLookTextDescriptor::Placement ReadTextPlacement(const Json& element);

private:
    void ReadSections();
    void ReadColorizer(const Json& element);
    void ReadPart(const Json& element);
    void ReadNonClientList(const Json& element);
    void ReadLook(const Json& element);
    RCPtr<LVisualPartDescriptor> FindNamedPart(const Json& element) const;
    RCPtr<LDockedPart> ReadDockedPart(const Json& element);
    RCPtr<LDockedPart> ReadClientPart(const Json& element);
    RCPtr<LSkinDescriptor> ReadControlSkin(const Json& element);
    RCPtr<LLookDescriptorList> ReadLookList(const Json& value);
    std::vector<RCPtr<LControlDescriptor>> ReadSubControls(const Json& value, const WideString& containingClass,
                                                           const WideString& containingSkin);
    RCPtr<LControlDescriptor> ReadSubControl(const Json& element, const WideString& containingClass,
                                             const WideString& containingSkin);
    RCPtr<LControlDescriptor> FindControlSkin(const ControlSkinKey& key, const Json& element,
                                              const WideString& containingClass, const WideString& containingSkin);
    RCPtr<LControlDescriptor> LoadExternalControlSkin(const ControlSkinKey& key, const Json& element,
                                                      const WideString& containingClass,
                                                      const WideString& containingSkin);
    RCPtr<LLayoutDescriptor> ReadLayout(const Json& value);
    RCPtr<LStringTable> ReadStringTable(const Json& value);
    RCPtr<LCreateParamTable> ReadCreateParams(const Json& value);
    void ReadSkins(const Json& value, RCPtrArray<LAppSkin>& skins);
    RCPtr<LAppSkin> ReadSkinEntry(const Json& element, uint32_t position);

    struct SkinParts {
        std::vector<WideString> suffixes;
        RCPtr<LFontDescriptor> font;
        RCPtr<LStringTable> strings;
        RCPtrArray<LControlDescriptor> controls;
    };
    SkinParts ReadSkin(const WideString& name, const Json& object);

    // A control skin with the object's look list, and the object's sub-controls in the
    // document's order (hasSubControls: the object has "subControls").
    struct ControlSkinParts {
        RCPtr<LSkinDescriptor> skin;
        bool hasSubControls = false;
        std::vector<RCPtr<LControlDescriptor>> subControls;
    };
    ControlSkinParts ReadControlSkinParts(const Json& object, const WideString& className,
                                          const WideString& skinName);

    // Marks a control skin as being read for the scope of its reading.
    class ReadingScope {
    public:
        ReadingScope(LoadContext& context, const void* document, const ControlSkinKey& key);
        ~ReadingScope();
        ReadingScope(const ReadingScope&) = delete;
        ReadingScope& operator=(const ReadingScope&) = delete;

    private:
        LoadContext& context_;
        std::set<std::pair<const void*, ControlSkinKey>>::iterator entry_;
    };

    // The first "controls" entry of each (class, skin), built at the first reference that the
    // control-skin map cannot answer, so that resolving references stays linear.
    const Json* FindControlsEntry(const ControlSkinKey& key);

    // Fails, naming the document and the control, when a control or class name that becomes
    // part of an identity holds ":": the identity would be lost (the name read back empty)
    // instead of kept. A skin name may hold one.
    void RequireIdentityParts(const WideString& name, const WideString& className, const WideString& skinName) const;
    void RequireAppSkinNameParts(const WideString& name, const std::vector<WideString>& suffixes) const;

    WideString folder_;
    WideString source_;
    const Json& root_;
    LoadContext& context_;
    std::map<WideString, RCPtr<LColorizer>> colorizers_;
    std::map<WideString, RCPtr<LVisualPartDescriptor>> parts_;
    std::map<WideString, RCPtr<LNonClientList>> nonClientLists_;
    std::map<WideString, RCPtr<LLookDescriptor>> looks_;
    ControlSkinMap controlSkins_;
    UnreadSkinDocuments unreadSkins_;
    std::map<std::pair<WideString, WideString>, const Json*> controlsIndex_;
    bool controlsIndexed_ = false;
};

} // namespace HY
