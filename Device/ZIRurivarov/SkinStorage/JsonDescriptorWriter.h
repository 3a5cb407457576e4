// The JSON application-descriptor writer: turns the skin model back into the documents the
// reader reads (JsonDescriptorReader.h): the application descriptor ("AppSkins/<file name>"),
// the application-skin document of "Framework.Skinning" ("SharedComponents/Skins/
// Framework.Skinning.appskin"), that of every skin read from a document of its own
// ("AppSkins/<skin>.appskin", its names scoped to it as the reader scopes them) and one
// control-skin document for every control skin stored by itself ("AppSkins/<class>/<skin>.skn").
// Entries of skins whose documents could not be read are written back as they stood, and
// those documents are left alone. A document lists exactly the looks its control skins
// use and the parts, non-client lists and colorizers those looks need, each section in name
// order; arrays that belong to one object keep the model's order. Output is nlohmann's dump
// with one tab per level, UTF-8, no byte-order mark and no final line feed.
//
// The save's folder also receives the image files its parts show (the program's own images
// included), where the reader looks for them first ("Images" when the folder has none), and a
// document is also written over any copy the reader would find before the document's own place
// (an "Application.dsc" at the folder's top): what a save wrote is what the folder loads.
//
// Every document of a save is built in memory first; nothing is written when any of them
// fails, or when another user could change a folder the save writes into (OwnedPaths.h). Each
// file is then replaced whole (FileReplacement.h: a temporary file beside it, flushed, renamed
// over it), the descriptor last, so a failed write leaves every file either old or new, never cut;
// the first file that cannot be written ends the save, and its report names it, the files
// written before it and those not written.
// A save refuses what would not load again: a control without a skin or a layout, numbers
// that are not finite, ill-formed text, negative languages, class or file names that cannot
// name a file, two control skins stored by themselves that would share one file, and one
// control skin stored by itself that two documents hold differently (the file would hold
// only one of them).
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

namespace HY {

namespace JsonWriterFlags {
// Control skins stored by themselves are also listed in the document's own "controls".
inline constexpr int32_t kCollectExternal = 1;
} // namespace JsonWriterFlags

// The control skins stored by themselves that a save has built so far: each file's text, and
// which document's copy it was built from.
struct SavedControlSkin {
    std::string text;
    std::string document;
};
using SavedControlSkins = std::map<ControlSkinKey, SavedControlSkin>;

// What a save did, file by file: the files it wrote in order; on failure why, and the files it
// then did not write; and the skin documents it left as they are (see UnreadSkinDocument).
struct SaveReport {
    std::vector<std::string> written;
    std::string failure;
    std::vector<std::string> notWritten;
    std::vector<std::string> keptAsTheyAre;

    // The text a user reads: empty after a save that wrote every file it had to.
    std::string Describe() const;
};

// Writes the application descriptor and the documents it needs below folder; 0 or E_FAIL.
// reason, when given, receives SaveReport::Describe: on failure the file that could not be
// written with the system's reason, and what was and was not written; after a success what was
// left as it is, else nothing. unreadSkins are written back into the descriptor's skin list at
// their places, and a skin of the model that would be stored in one of their documents fails
// the save.
HRESULT WriteApplicationDescriptorJson(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                       const WideString& fileName, int32_t flags, std::string* reason = nullptr,
                                       const UnreadSkinDocuments* unreadSkins = nullptr);
HRESULT WriteApplicationDescriptorJson(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                       const WideString& fileName, int32_t flags, SaveReport& report,
                                       const UnreadSkinDocuments* unreadSkins = nullptr);
// Writes one application-skin document, skin name + ".appskin", into the application skins
// folder (folderKind 0) or the shared skins folder (1).
HRESULT SaveAppSkinJson(const RCPtr<LAppSkin>& skin, const WideString& folder, int32_t folderKind, int32_t flags,
                        SavedControlSkins& saved, std::string* reason = nullptr);
// Writes one control-skin document into "AppSkins/<className>/".
HRESULT SaveControlSkinJson(const RCPtr<LSkinDescriptor>& skin, const WideString& className, const WideString& folder,
                            SavedControlSkins& saved, std::string* reason = nullptr);

// Replaces the file whole (see above); raises "PATH could not be written: " and the system's reason.
void WriteBufferToFile(const WideString& path, const char* bytes, size_t length);
// The document of an image path: a resource name ("::" taken off) or the file-name part.
WideString MakeImageReference(const WideString& path);
// The nine characters < > : " / \ | ? * become "#".
WideString MakeSafeFileName(const WideString& text);
// The file name of a control skin stored by itself: MakeSafeFileName of the skin name, with
// "--" and the suffixes joined by "_" when it has any, and ".skn".
WideString MakeControlSkinFileName(const WideString& skinName, const std::vector<WideString>& suffixes);
// One document as the writer serialises it.
std::string SerializeDescriptorDocument(const JsonFormat::Json& document);

// The state of one document being written.
class JsonDescriptorWriter {
public:
    using Json = JsonFormat::Json;

    // A document ready to be written: where, and its text.
    struct PendingFile {
        WideString folder;
        WideString path;
        std::string text;
    };
    using PendingFiles = std::vector<PendingFile>;

    JsonDescriptorWriter(const WideString& folder, int32_t flags, SavedControlSkins& saved, PendingFiles& output);

    // The application descriptor's text, as SerializeDescriptorDocument gives it; the skins
    // the reader read from documents of their own go into documents of their own again, each
    // written by a writer of its own (each document is a scope of names of its own).
    std::string WriteApplication(const LApplicationDescriptor* descriptor,
                                 const UnreadSkinDocuments* unreadSkins = nullptr);
    Json WriteAppSkinDocument(const LAppSkin* skin);
    Json WriteControlSkinDocument(const LSkinDescriptor* skin);

    // The documents this save would write, in writing order, each built by its own writer.
    static void BuildAppSkinFile(const LAppSkin* skin, const WideString& folder, int32_t folderKind, int32_t flags,
                                 SavedControlSkins& saved, PendingFiles& output);
    static void BuildControlSkinFile(const LSkinDescriptor* skin, const WideString& className,
                                     const WideString& folder, SavedControlSkins& saved, PendingFiles& output);

private:
    struct ControlSkinEntry {
        RCPtr<LControlDescriptor> control;
        const LSkinDescriptor* skin = nullptr;
    };
    // A name map of one kind: the written name of each object, and the objects by that name.
    // Anonymous objects ("*" names, or none) are written as "*" and a number in the order they
    // are met, which depends on the model only, not on where it was loaded. Two objects of one
    // name (a model holding objects of two loads that named them alike) fail the save: the
    // document would give both the first one's values.
    template <class T>
    struct NameMap {
        std::map<WideString, const T*> byName;
        std::map<const T*, WideString> names;
        uint32_t anonymous = 0;

        const WideString& NameOf(const T* object, const WideString& pooledName);
        void Add(const T* object, const WideString& pooledName);
    };

    void ClearComponents();
    class TextStream;

    // The colorizers, parts, non-client lists and looks, then the control skins.
    void WriteSections(Json& top);
    void WriteComponentSections(Json& top);
    Json WriteColorizer(const LColorizer& colorizer);
    Json WritePart(const LVisualPartDescriptor& part);
    Json WriteNonClientList(const LNonClientList& list);
    Json WriteDockedPart(const LDockedPart& docked, bool client);
    Json WriteLook(const LLookDescriptor& look);
    Json WriteTextPlacement(const LLookTextDescriptor& text);
    Json WriteControlSkin(const ControlSkinEntry& entry);
    Json WriteLookList(const LLookDescriptorList* looks);
    Json WriteSubControls(const LControlDescriptorList* controls);
    Json WriteSubControls(const RCPtrArray<LControlDescriptor>& controls);
    Json WriteSubControl(const RCPtr<LControlDescriptor>& control);
    Json WriteLayout(const LLayoutDescriptor& layout);
    Json WritePlacement(const LLayoutDescriptor& layout, int axis);
    Json WriteStringTable(const LStringTable& table);
    Json WriteCreateParams(const LCreateParamTable& params);
    Json WriteSkins(const LApplicationDescriptor& descriptor, const UnreadSkinDocuments* unreadSkins);
    // Whether the skin goes into the document of its own (false: inline, when that document is
    // already taken by an earlier skin of the list).
    bool WriteSkinDocument(const LAppSkin& skin, const UnreadSkinDocuments* unreadSkins);
    // The control-skin documents of the control skins stored by themselves that this writer
    // met and the save has not written yet.
    void BuildOwnControlSkinFiles();
    Json WriteSkinEntry(const LAppSkin& skin);
    Json WriteSkinFont(const LFontDescriptor* font);
    Json WriteControlFont(const LFontDescriptor* font, bool inherits);

    void CollectControl(const RCPtr<LControlDescriptor>& control);
    bool AddControlSkin(const ControlSkinKey& key, const RCPtr<LControlDescriptor>& control);
    void AddLooks(const LLookDescriptorList* looks);
    void CollectComponents();

    const WideString& LookName(const LLookDescriptor& look);
    // The text of the control-skin document the skin would be stored in (nothing is added to
    // the save).
    std::string ControlSkinFileText(const LSkinDescriptor* skin);

    // The image file a part shows, written into the save's folder with the documents (see
    // WriteApplicationDescriptorJson); each once per writer.
    void AddImageFile(const WideString& source);

    WideString folder_;
    int32_t flags_;
    // The document being written, as a report names it.
    std::string document_ = "the application descriptor";
    SavedControlSkins& saved_;
    PendingFiles& output_;
    NameMap<LColorizer> colorizers_;
    NameMap<LVisualPartDescriptor> parts_;
    NameMap<LNonClientList> nonClientLists_;
    NameMap<LLookDescriptorBase> looks_;
    // The look-list entry first met for each look, which the look is written from.
    std::map<const LLookDescriptorBase*, const LLookDescriptor*> lookEntries_;
    std::map<ControlSkinKey, ControlSkinEntry> controlSkins_;
    std::set<WideString> imagesMet_;
};

} // namespace HY
