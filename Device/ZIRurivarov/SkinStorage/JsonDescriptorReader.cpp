#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

#include <algorithm>
#include <utility>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinKeys.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY {

using JsonFormat::Fail;
using JsonFormat::Find;
using JsonFormat::Json;
using JsonFormat::Require;
namespace Keys = SkinKeys;

namespace {

namespace Names = SkinFolderNames;

const char16_t* const kDefaultApplicationName = u"Application";

// A chain of control skins that cannot end: raised past the catch of an external control
// skin's own load, so that it fails the whole load instead of falling back.
class ControlSkinChainError : public JsonFormat::JsonFormatError {
public:
    using JsonFormat::JsonFormatError::JsonFormatError;
};

bool IsAnonymous(const WideString& name) { return name.GetBuffer()[0] == u'*'; }

// A name read from a document is kept: a folder read while another folder's model lives names
// the same parts with other values (their images lie in this folder), and the lists and looks
// that use them differ with them. Pooled as anonymous objects they would be saved under "*"
// names.
constexpr NameInUse kKeepNames = NameInUse::KeepBeside;

// The first existing file among folder/name and the same name in each sub-folder. Every path
// is composed through SkinUtils::ComposePath, which refuses names with separators, drives or
// dot names: a name read from a document never reaches outside the skin folder.
WideString FirstExisting(const WideString& folder, const WideString& name,
                         std::initializer_list<const WideString*> subFolders)
{
    WideString path;
    if (SkinUtils::ComposePath(folder, name, WideString(), path) != S_OK) return WideString();
    if (File::IsFile(path)) return path;
    for (const WideString* sub : subFolders) {
        if (SkinUtils::ComposePath(folder + Names::PathSeparator() + *sub, name, WideString(), path) == S_OK &&
            File::IsFile(path))
            return path;
    }
    return WideString();
}

WideString ResourcePath(const WideString& name)
{
    WideString path;
    return SkinUtils::ComposePath(Names::ResourceLocation(), name, WideString(), path) == S_OK ? path : WideString();
}

// The parsed document of a path that the lookup gave ("::" paths are resources); an empty
// path or a file that cannot be read fails with "failed to read file".
Json ReadDocumentAt(const WideString& path)
{
    std::vector<char> bytes;
    if (path.IsEmpty() || ReadFileToBuffer(path, Names::DescriptorResourceType(), bytes) != S_OK)
        Fail("failed to read file");
    return JsonFormat::ParseDocument(bytes.data(), bytes.data() + bytes.size());
}

// One entry's reading: its result, or E_FAIL with the failure's text in reason (when given).
template <typename Read>
HRESULT RunEntry(std::string* reason, Read&& read)
{
    try {
        return read();
    } catch (const std::exception& error) {
        if (reason != nullptr) *reason = error.what();
    } catch (...) {
        if (reason != nullptr) *reason = "unknown failure";
    }
    return E_FAIL;
}

StringArray ToStringArray(const std::vector<WideString>& items)
{
    StringArray array;
    for (const auto& item : items) array.Add(item);
    return array;
}

// Reads one control-skin document stored by itself, or clones it from the load's cache; null
// when the control skin has no file. Failures of the document raise.
RCPtr<LSkinDescriptor> ReadControlSkinFile(const WideString& folder, const ControlSkinKey& key,
                                           JsonDescriptorReader::LoadContext& context)
{
    // The candidate folders lie below the configured skin root, not below the load's folder.
    const WideString path = SkinUtils::FindSkinFileCandidates(key.className, key.skinName, ToStringArray(key.suffixes));
    if (path.IsEmpty() || !File::IsFile(path)) return nullptr;
    const auto cached = context.externalSkins.find(key);
    if (cached != context.externalSkins.end()) {
        RCPtr<LSkinDescriptor> clone = cached->second->Clone(WideString(), false);
        clone->external = cached->second->external;
        return clone;
    }
    const Json root = ReadDocumentAt(path);
    JsonDescriptorReader reader(folder, root, context, path);
    RCPtr<LSkinDescriptor> skin = reader.ReadControlSkinDocument(key.className, key.skinName);
    skin->external = true;
    context.externalSkins.emplace(key, skin);
    return skin;
}

// The skin name an application-skin document takes from its file name: no folder part, no
// last extension.
WideString SkinNameFromFileName(const WideString& fileName)
{
    std::u16string text(fileName.GetBuffer());
    const size_t slash = text.find_last_of(u"/\\");
    if (slash != std::u16string::npos) text.erase(0, slash + 1);
    const size_t dot = text.rfind(u'.');
    if (dot != std::u16string::npos) text.erase(dot);
    return WideString(text.c_str());
}

// The controls that `list` stands for: each child and what its skin's own children stand for,
// counted once per list (the lists of one load form a graph without cycles, at most
// kMaxControlSkinDepth deep) and held at the limit + 1.
uint64_t CountExpandedControls(const RCPtr<LControlDescriptorList>& list,
                               JsonDescriptorReader::LoadContext& context)
{
    if (!list) return 0;
    const auto known = context.expandedControls.find(list.Get());
    if (known != context.expandedControls.end()) return known->second.second;
    uint64_t total = 0;
    for (uint32_t i = 0; i < list->GetCount() && total <= JsonReaderLimits::kMaxExpandedControls; ++i) {
        const RCPtr<LControlDescriptor>& child = list->GetAt(i);
        const RCPtr<LSkinDescriptor>& skin = child ? child->GetSkinDescriptor() : RCPtr<LSkinDescriptor>();
        total += 1 + (skin ? CountExpandedControls(skin->GetSubControls(), context) : 0);
    }
    total = std::min(total, JsonReaderLimits::kMaxExpandedControls + 1);
    context.expandedControls.emplace(list.Get(), std::make_pair(list, total));
    return total;
}

[[noreturn]] void FailExpansion()
{
    Fail("control skins expand to more than " + std::to_string(JsonReaderLimits::kMaxExpandedControls) +
         " controls");
}

void RequireExpansionWithinLimit(const RCPtr<LControlDescriptorList>& list, JsonDescriptorReader::LoadContext& context)
{
    if (CountExpandedControls(list, context) > JsonReaderLimits::kMaxExpandedControls) FailExpansion();
}

} // namespace

bool operator<(const ControlSkinKey& a, const ControlSkinKey& b)
{
    if (a.className < b.className) return true;
    if (b.className < a.className) return false;
    if (a.skinName < b.skinName) return true;
    if (b.skinName < a.skinName) return false;
    return std::lexicographical_compare(a.suffixes.begin(), a.suffixes.end(), b.suffixes.begin(), b.suffixes.end());
}

// --- reading scope --------------------------------------------------------------------------

JsonDescriptorReader::ReadingScope::ReadingScope(LoadContext& context, const void* document,
                                                 const ControlSkinKey& key)
    : context_(context)
{
    if (context_.depth >= JsonReaderLimits::kMaxControlSkinDepth)
        throw ControlSkinChainError("control skins nested too deeply");
    const auto [entry, added] = context_.inProgress.emplace(document, key);
    if (!added) throw ControlSkinChainError("control skin contains itself");
    entry_ = entry;
    ++context_.depth;
}

JsonDescriptorReader::ReadingScope::~ReadingScope()
{
    --context_.depth;
    context_.inProgress.erase(entry_);
}

// --- entries --------------------------------------------------------------------------------

HRESULT ReadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const WideString& folder, const WideString& fileName, std::string* reason,
                                      UnreadSkinDocuments* unreadSkins)
{
    return RunEntry(reason, [&] {
        const WideString path = JsonDescriptorReader::FindDescriptorFile(folder, fileName);
        const Json root = ReadDocumentAt(path);
        JsonDescriptorReader::LoadContext context;
        JsonDescriptorReader reader(folder, root, context, path);
        RCPtr<LApplicationDescriptor> result = reader.ReadApplication();
        descriptor = result;
        controlSkins.swap(reader.GetControlSkins());
        if (unreadSkins != nullptr) unreadSkins->swap(reader.GetUnreadSkins());
        return S_OK;
    });
}

HRESULT LoadAppSkinJson(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                        std::string* reason)
{
    return RunEntry(reason, [&] {
        const WideString path = JsonDescriptorReader::FindAppSkinFile(folder, fileName);
        const Json root = ReadDocumentAt(path);
        JsonDescriptorReader::LoadContext context;
        JsonDescriptorReader reader(folder, root, context, path);
        RCPtr<LAppSkin> result = reader.ReadAppSkinDocument(SkinNameFromFileName(fileName));
        result->ownDocument = true;
        skin = result;
        return S_OK;
    });
}

HRESULT LoadControlSkinJson(RCPtr<LSkinDescriptor>& skin, const WideString& folder, const WideString& className,
                            const WideString& skinName, const std::vector<WideString>& suffixes, ControlSkinMap& cache,
                            std::string* reason)
{
    return RunEntry(reason, [&]() -> HRESULT {
        JsonDescriptorReader::LoadContext context;
        context.externalSkins.swap(cache);
        RCPtr<LSkinDescriptor> result;
        try {
            result = ReadControlSkinFile(folder, ControlSkinKey{className, skinName, suffixes}, context);
        } catch (...) {
            cache.swap(context.externalSkins);
            throw;
        }
        cache.swap(context.externalSkins);
        if (!result) {
            if (reason != nullptr) *reason = "no control skin file";
            return E_FAIL;
        }
        skin = result;
        return S_OK;
    });
}

// --- file lookup ----------------------------------------------------------------------------

WideString JsonDescriptorReader::FindDescriptorFile(const WideString& folder, const WideString& name)
{
    if (folder == Names::ResourceLocation()) return ResourcePath(name);
    return FirstExisting(folder, name, {&Names::AppSkinsFolder()});
}

WideString JsonDescriptorReader::FindAppSkinFile(const WideString& folder, const WideString& name)
{
    if (folder == Names::ResourceLocation()) return ResourcePath(name);
    return FirstExisting(folder, name, {&Names::AppSkinsFolder(), &Names::SharedSkinsFolder()});
}

WideString JsonDescriptorReader::FindImageFile(const WideString& folder, const WideString& name)
{
    if (folder == Names::ResourceLocation()) return ResourcePath(name);
    return FirstExisting(folder, name, {&Names::ImagesFolder(), &Names::SharedImagesFolder()});
}

// --- the reader -----------------------------------------------------------------------------

JsonDescriptorReader::JsonDescriptorReader(const WideString& folder, const Json& root, LoadContext& context,
                                           const WideString& source)
    : folder_(folder), source_(source), root_(root), context_(context)
{
}

void JsonDescriptorReader::RequireIdentityParts(const WideString& name, const WideString& className,
                                                const WideString& skinName) const
{
    // A skin name may hold ":" (a child's own skin is named "class:name"); see LSkinIdentifier.
    if (IsValidIdentifierPart(name) && IsValidIdentifierPart(className)) return;
    const std::string control = name.IsEmpty() ? "control skin" : "control \"" + JsonFormat::ToUtf8Text(name) + "\"";
    Fail(JsonFormat::ToUtf8Text(source_) + ": " + control + " of class \"" + JsonFormat::ToUtf8Text(className) +
         "\" and skin \"" + JsonFormat::ToUtf8Text(skinName) + "\": a name or class cannot hold \":\"");
}

void JsonDescriptorReader::RequireAppSkinNameParts(const WideString& name, const std::vector<WideString>& suffixes) const
{
    bool valid = IsValidIdentifierPart(name);
    for (const WideString& suffix : suffixes) valid = valid && IsValidIdentifierPart(suffix);
    if (valid) return;
    Fail(JsonFormat::ToUtf8Text(source_) + ": application skin \"" +
         JsonFormat::ToUtf8Text(AppSkinName(name, suffixes).GetDisplayText()) +
         "\": a skin's name or suffix cannot hold \":\"");
}

RCPtr<LApplicationDescriptor> JsonDescriptorReader::ReadApplication()
{
    ReadSections();
    if (!root_.is_object()) Fail(std::string("cannot use value() with ") + root_.type_name());
    const Json* name = Find(root_, Keys::kName);
    const WideString applicationName = name != nullptr ? JsonFormat::ToString(*name) : WideString(kDefaultApplicationName);

    std::vector<uint32_t> languages;
    if (const Json* locales = Find(root_, Keys::kLocales))
        for (const Json& locale : *locales) languages.push_back(static_cast<uint32_t>(JsonFormat::ToUnsigned(locale)));

    RCPtrArray<LAppSkin> skins;
    if (const Json* list = Find(root_, Keys::kSkins)) ReadSkins(*list, skins);

    const WideString& frameworkSkin = Names::FrameworkSkinName();
    bool hasFrameworkSkin = false;
    for (uint32_t i = 0; i < skins.GetCount(); ++i)
        if (skins[i]->GetName().name == frameworkSkin) hasFrameworkSkin = true;
    if (!hasFrameworkSkin) {
        RCPtr<LAppSkin> skin;
        if (LoadAppSkinJson(skin, folder_, frameworkSkin + Names::AppSkinExtension()) == S_OK) skins.Add(skin);
    }

    RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(applicationName, skins);
    if (languages.empty()) languages.push_back(LStringTable::kEnglish);
    descriptor->SetLocales(std::move(languages));
    return descriptor;
}

RCPtr<LAppSkin> JsonDescriptorReader::ReadAppSkinDocument(const WideString& skinName)
{
    ReadSections();
    SkinParts parts = ReadSkin(skinName, root_);
    RequireAppSkinNameParts(skinName, parts.suffixes);
    return LAppSkin::Create(AppSkinName(skinName, parts.suffixes), parts.font, parts.strings, parts.controls);
}

RCPtr<LSkinDescriptor> JsonDescriptorReader::ReadControlSkinDocument(const WideString& className,
                                                                     const WideString& skinName)
{
    ControlSkinKey key{className, skinName, {}};
    ReadingScope reading(context_, nullptr, key);
    ReadSections();
    ControlSkinParts parts = ReadControlSkinParts(root_, className, skinName);
    if (parts.hasSubControls) {
        // A control skin stored by itself keeps the document's order; each child's skin learns
        // the control it belongs to.
        LControlDescriptorList list;
        for (const auto& sub : parts.subControls) {
            if (const RCPtr<LSkinDescriptor>& subSkin = sub->GetSkinDescriptor())
                subSkin->SetControlIdentifier(LControlIdentifier::Create(className, skinName, sub->GetName()));
            list.Add(sub);
        }
        parts.skin->SetSubControls(list);
        RequireExpansionWithinLimit(parts.skin->GetSubControls(), context_);
    }
    return parts.skin;
}

JsonDescriptorReader::ControlSkinParts JsonDescriptorReader::ReadControlSkinParts(const Json& object,
                                                                                  const WideString& className,
                                                                                  const WideString& skinName)
{
    ControlSkinParts parts;
    RCPtr<LLookDescriptorList> looks = ReadLookList(Require(object, Keys::kLookList));
    parts.skin = LSkinDescriptor::Create(skinName, className);
    parts.skin->SetLookList(looks);
    if (const Json* subControls = Find(object, Keys::kSubControls)) {
        parts.hasSubControls = true;
        parts.subControls = ReadSubControls(*subControls, className, skinName);
    }
    return parts;
}

void JsonDescriptorReader::ReadSections()
{
    colorizers_.clear();
    parts_.clear();
    nonClientLists_.clear();
    looks_.clear();
    if (!root_.is_object()) return;
    if (const Json* list = Find(root_, Keys::kColorizers))
        for (const Json& element : JsonFormat::ToArray(*list)) ReadColorizer(element);
    if (const Json* list = Find(root_, Keys::kParts))
        for (const Json& element : JsonFormat::ToArray(*list)) ReadPart(element);
    if (const Json* list = Find(root_, Keys::kNonClientLists))
        for (const Json& element : JsonFormat::ToArray(*list)) ReadNonClientList(element);
    if (const Json* list = Find(root_, Keys::kLooks))
        for (const Json& element : JsonFormat::ToArray(*list)) ReadLook(element);
    if (const Json* list = Find(root_, Keys::kControls)) {
        for (const Json& element : JsonFormat::ToArray(*list)) {
            RCPtr<LSkinDescriptor> skin = ReadControlSkin(element);
            controlSkins_.emplace(ControlSkinKey{skin->GetClassName(), skin->GetSkinName(), {}}, skin);
        }
    }
}

void JsonDescriptorReader::ReadColorizer(const Json& element)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    colorizers_.emplace(name, BuildColorizer(element, name));
}

RCPtr<LColorizer> JsonDescriptorReader::BuildColorizer(const Json& element, const WideString& name)
{
    const int32_t type = JsonFormat::ParseColorizerType(JsonFormat::ToUtf8(Require(element, Keys::kType)));
    const RGBAColor color = JsonFormat::ParseColor(JsonFormat::ToUtf8(Require(element, Keys::kColor)));
    RGBAColor endColor;
    float startX = 0.0f, startY = 0.0f, endX = 0.0f, endY = 0.0f;
    if (type != kColorizerSolid) {
        if (const Json* end = Find(element, Keys::kGradientEndColor)) endColor = JsonFormat::ParseColor(JsonFormat::ToUtf8(*end));
        if (const Json* v = Find(element, Keys::kGradientStartX)) startX = JsonFormat::ToNumber(*v);
        if (const Json* v = Find(element, Keys::kGradientStartY)) startY = JsonFormat::ToNumber(*v);
        if (const Json* v = Find(element, Keys::kGradientEndX)) endX = JsonFormat::ToNumber(*v);
        if (const Json* v = Find(element, Keys::kGradientEndY)) endY = JsonFormat::ToNumber(*v);
    }
    // A radial gradient is drawn as a solid fill of its colour.
    const int32_t kind = type == kColorizerRadial ? kColorizerSolid : type;
    RCPtr<LColorizer> colorizer;
    if (!IsAnonymous(name))
        colorizer = LColorizer::CreateNamed(name, color, kind, endColor, startX, startY, endX, endY, kKeepNames);
    if (!colorizer) colorizer = LColorizer::CreateUnnamed(color, kind, endColor, startX, startY, endX, endY);
    return colorizer;
}

void JsonDescriptorReader::ReadPart(const Json& element)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    const PartValues v = ReadPartValues(
        element, [&](const WideString& fileName) { return FindImageFile(folder_, fileName); },
        [&](const Json& colorizerName) {
            const auto found = colorizers_.find(JsonFormat::ToString(colorizerName));
            if (found == colorizers_.end()) Fail("colorizer not found");
            return found->second;
        });

    RCPtr<LVisualPartDescriptor> part;
    if (v.hasImage) {
        if (!IsAnonymous(name))
            part = LVisualPartDescriptor::CreateNamedWithImage(name, v.image, v.resize, v.colorizer, v.alpha, v.mask,
                                                               kKeepNames);
        if (!part) part = LVisualPartDescriptor::CreateUnnamedWithImage(v.image, v.resize, v.colorizer, v.alpha, v.mask);
    } else {
        const SizeL size{v.width, v.height};
        if (!IsAnonymous(name))
            part = LVisualPartDescriptor::CreateNamedWithColorizer(name, v.colorizer, size, v.resize, v.alpha, v.mask,
                                                                   kKeepNames);
        if (!part) part = LVisualPartDescriptor::CreateUnnamedWithColorizer(v.colorizer, size, v.resize, v.alpha, v.mask);
    }
    parts_.emplace(name, part);
}

JsonDescriptorReader::PartValues
JsonDescriptorReader::ReadPartValues(const Json& element,
                                     const std::function<WideString(const WideString&)>& resolveImage,
                                     const std::function<RCPtr<LColorizer>(const Json&)>& readColorizer)
{
    PartValues values;
    values.width = JsonFormat::GetInteger(element, Keys::kWidth);
    values.height = JsonFormat::GetInteger(element, Keys::kHeight);
    values.resize = JsonFormat::ParseResizeType(JsonFormat::ToUtf8(Require(element, Keys::kResize)));

    const auto readSlice = [&](const char* fileKey, const char* xKey, const char* yKey, const char* emptyText,
                               const char* missingText, LVisualPartDescriptor::ImageSlice& slice) {
        const Json* file = Find(element, fileKey);
        if (file == nullptr) return false;
        const WideString fileName = JsonFormat::ToString(*file);
        if (fileName.IsEmpty()) Fail(emptyText);
        slice.file = resolveImage(fileName);
        // The file the document names, as it names it (letter case and all): the document alone
        // would not tell the person which of its files is missing.
        if (slice.file.IsEmpty()) Fail(std::string(missingText) + ": \"" + JsonFormat::ToUtf8Text(fileName) + "\"");
        slice.x = JsonFormat::GetInteger(element, xKey);
        slice.y = JsonFormat::GetInteger(element, yKey);
        slice.width = values.width;
        slice.height = values.height;
        return true;
    };

    values.hasImage = readSlice(Keys::kImageFile, Keys::kImageLocX, Keys::kImageLocY,
                                "'imageFile' is defined but empty", "image file could not be found", values.image);
    if (const Json* colorizer = Find(element, Keys::kColorizer)) values.colorizer = readColorizer(*colorizer);
    if (!values.hasImage && !values.colorizer) Fail("neither 'colorizer' nor 'imageFile' is defined");
    if (const Json* alphaMod = Find(element, Keys::kColorizerAlphaMod)) values.alpha = JsonFormat::ToNumber(*alphaMod);
    readSlice(Keys::kMaskFile, Keys::kMaskLocX, Keys::kMaskLocY, "'maskFile' is defined but empty",
              "mask file could not be found", values.mask);
    return values;
}

void JsonDescriptorReader::ReadNonClientList(const Json& element)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    LNonClientList::DockedParts docked;
    for (const Json& part : JsonFormat::GetArray(element, Keys::kParts)) docked.Add(ReadDockedPart(part));
    RCPtr<LNonClientList> list;
    if (!IsAnonymous(name)) list = LNonClientList::CreateNamed(name, docked, kKeepNames);
    if (!list) list = LNonClientList::CreateUnnamed(docked);
    nonClientLists_.emplace(name, list);
}

// The pooled part the element's name names.
RCPtr<LVisualPartDescriptor> JsonDescriptorReader::FindNamedPart(const Json& element) const
{
    const auto found = parts_.find(JsonFormat::GetString(element, Keys::kName));
    if (found == parts_.end()) Fail("part not found");
    return found->second;
}

RCPtr<LDockedPart> JsonDescriptorReader::ReadDockedPart(const Json& element)
{
    const RCPtr<LVisualPartDescriptor> part = FindNamedPart(element);
    return LDockedPart::Create(part, ReadDockingRecord(element));
}

LDockedPart::DockingRecord JsonDescriptorReader::ReadDockingRecord(const Json& element)
{
    LDockedPart::DockingRecord record;
    const std::pair<const char*, std::pair<int32_t, int32_t LDockedPart::DockingRecord::*>> offsets[] = {
        {Keys::kOffsetLeft, {LDockedPart::kDockLeft, &LDockedPart::DockingRecord::offsetLeft}},
        {Keys::kOffsetTop, {LDockedPart::kDockTop, &LDockedPart::DockingRecord::offsetTop}},
        {Keys::kOffsetRight, {LDockedPart::kDockRight, &LDockedPart::DockingRecord::offsetRight}},
        {Keys::kOffsetBottom, {LDockedPart::kDockBottom, &LDockedPart::DockingRecord::offsetBottom}},
    };
    for (const auto& [key, flagAndField] : offsets) {
        if (const Json* v = Find(element, key)) {
            record.*(flagAndField.second) = JsonFormat::ToInteger(*v);
            record.flags |= flagAndField.first;
        }
    }
    if (const Json* v = Find(element, Keys::kWidth)) {
        const int32_t width = JsonFormat::ToInteger(*v);
        if (width > 0) {
            record.width = width;
            record.widthSet = true;
        }
    }
    if (const Json* v = Find(element, Keys::kHeight)) {
        const int32_t height = JsonFormat::ToInteger(*v);
        if (height > 0) {
            record.height = height;
            record.heightSet = true;
        }
    }
    return record;
}

RCPtr<LDockedPart> JsonDescriptorReader::ReadClientPart(const Json& element)
{
    const RCPtr<LVisualPartDescriptor> part = FindNamedPart(element);
    return LDockedPart::Create(part, ReadClientDockingRecord(element));
}

LDockedPart::DockingRecord JsonDescriptorReader::ReadClientDockingRecord(const Json& element)
{
    LDockedPart::DockingRecord record;
    record.offsetLeft = JsonFormat::GetInteger(element, Keys::kOffsetLeft);
    record.offsetTop = JsonFormat::GetInteger(element, Keys::kOffsetTop);
    record.offsetRight = JsonFormat::GetInteger(element, Keys::kOffsetRight);
    record.offsetBottom = JsonFormat::GetInteger(element, Keys::kOffsetBottom);
    record.flags = LDockedPart::kDockLeft | LDockedPart::kDockTop | LDockedPart::kDockRight | LDockedPart::kDockBottom;
    return record;
}

void JsonDescriptorReader::ReadLook(const Json& element)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    RCPtr<LDockedPart> client = ReadClientPart(Require(element, Keys::kClientPart));
    RCPtr<LNonClientList> nonClientList;
    if (const Json* listName = Find(element, Keys::kNonClientList)) {
        const auto found = nonClientLists_.find(JsonFormat::ToString(*listName));
        if (found == nonClientLists_.end()) Fail("non-client list not found");
        nonClientList = found->second;
    }
    RCPtr<LLookTextDescriptor> text;
    if (const Json* t = Find(element, Keys::kText)) {
        const LLookTextDescriptor::Placement placement = ReadTextPlacement(*t);
        const auto found = parts_.find(JsonFormat::GetString(*t, Keys::kPart));
        if (found == parts_.end()) Fail("text foreground client part not found");
        text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, found->second, nullptr));
    }
    RCPtr<LLookDescriptorBase> base;
    if (!IsAnonymous(name)) base = LLookDescriptorBase::CreateNamed(name, client, nonClientList, text, kKeepNames);
    if (!base) base = LLookDescriptorBase::CreateUnnamed(client, nonClientList, text);
    looks_.emplace(name, LLookDescriptor::Create(base));
}

LLookTextDescriptor::Placement JsonDescriptorReader::ReadTextPlacement(const Json& element)
{
    LLookTextDescriptor::Placement placement;
    placement.x.alignment = JsonFormat::GetNumber(element, Keys::kXAlignment);
    JsonFormat::ToTwoNumbers(Require(element, Keys::kXRelOffset), placement.x.relOffset0, placement.x.relOffset1);
    JsonFormat::ToTwoIntegers(Require(element, Keys::kXAbsOffset), placement.x.absOffset0, placement.x.absOffset1);
    placement.y.alignment = JsonFormat::GetNumber(element, Keys::kYAlignment);
    JsonFormat::ToTwoNumbers(Require(element, Keys::kYRelOffset), placement.y.relOffset0, placement.y.relOffset1);
    JsonFormat::ToTwoIntegers(Require(element, Keys::kYAbsOffset), placement.y.absOffset0, placement.y.absOffset1);
    return placement;
}

RCPtr<LSkinDescriptor> JsonDescriptorReader::ReadControlSkin(const Json& element)
{
    const WideString className = JsonFormat::GetString(element, Keys::kClass);
    const WideString skinName = JsonFormat::GetString(element, Keys::kSkin);
    RequireIdentityParts(WideString(), className, skinName);
    ReadingScope reading(context_, &root_, ControlSkinKey{className, skinName, {}});
    ControlSkinParts parts = ReadControlSkinParts(element, className, skinName);
    if (parts.hasSubControls) {
        std::vector<RCPtr<LControlDescriptor>>& list = parts.subControls;
        // Children are kept in layout order; equal orders keep the document's order.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a->GetLayout()->lOrder < b->GetLayout()->lOrder;
        });
        LControlDescriptorList sorted(0, static_cast<uint32_t>(list.size()));
        for (const auto& sub : list) sorted.Add(sub);
        parts.skin->SetSubControls(sorted);
        RequireExpansionWithinLimit(parts.skin->GetSubControls(), context_);
    }
    return parts.skin;
}

RCPtr<LLookDescriptorList> JsonDescriptorReader::ReadLookList(const Json& value)
{
    const Json& array = JsonFormat::ToArray(value);
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, static_cast<uint32_t>(array.size()));
    for (const Json& entry : array) {
        if (entry.is_null()) {
            list->Add(RCPtr<LLookDescriptor>());
            continue;
        }
        const auto found = looks_.find(JsonFormat::ToString(entry));
        if (found == looks_.end()) Fail("look not found");
        list->Add(found->second);
    }
    return list;
}

std::vector<RCPtr<LControlDescriptor>> JsonDescriptorReader::ReadSubControls(const Json& value,
                                                                             const WideString& containingClass,
                                                                             const WideString& containingSkin)
{
    const Json& array = JsonFormat::ToArray(value);
    std::vector<RCPtr<LControlDescriptor>> list;
    list.reserve(array.size());
    for (const Json& element : array) list.push_back(ReadSubControl(element, containingClass, containingSkin));
    return list;
}

RCPtr<LControlDescriptor> JsonDescriptorReader::ReadSubControl(const Json& element, const WideString& containingClass,
                                                               const WideString& containingSkin)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    const ControlSkinKey key{JsonFormat::GetString(element, Keys::kClass), JsonFormat::GetString(element, Keys::kSkin), {}};
    RequireIdentityParts(name, key.className, key.skinName);
    const Json* storage = Find(element, Keys::kStorage);
    const bool external = storage != nullptr && JsonFormat::ParseExternalStorage(JsonFormat::ToUtf8(*storage));

    RCPtr<LControlDescriptor> descriptor;
    if (external) descriptor = LoadExternalControlSkin(key, element, containingClass, containingSkin);
    if (!descriptor) descriptor = FindControlSkin(key, element, containingClass, containingSkin);
    if (!descriptor) Fail("failed to load control skin");

    const Json* strings = Find(element, Keys::kStringTable);
    descriptor->SetStringTable(strings != nullptr ? ReadStringTable(*strings) : nullptr);
    const Json* params = Find(element, Keys::kCreateParams);
    descriptor->SetCreateParams(params != nullptr ? ReadCreateParams(*params) : nullptr);

    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    bool inherits = true;
    if (const Json* f = Find(element, Keys::kFont)) {
        if (const Json* v = Find(*f, Keys::kInheritsFromParent)) inherits = JsonFormat::ToBool(*v);
        if (const Json* v = Find(*f, Keys::kSizeIsRelative)) font->sizeIsRelative = JsonFormat::ToBool(*v);
        if (const Json* v = Find(*f, Keys::kFamily)) font->family = JsonFormat::ToString(*v);
        if (const Json* v = Find(*f, Keys::kSize)) font->size = JsonFormat::ToNumber(*v);
        if (const Json* v = Find(*f, Keys::kStyle)) font->style = JsonFormat::ToInteger(*v);
        if (const Json* v = Find(*f, Keys::kXOverflow)) font->xOverflow = JsonFormat::ParseTextOverflow(JsonFormat::ToUtf8(*v));
        if (const Json* v = Find(*f, Keys::kYOverflow)) font->yOverflow = JsonFormat::ParseTextOverflow(JsonFormat::ToUtf8(*v));
    }
    descriptor->SetFont(font);
    descriptor->SetFontInheritsFromParent(inherits);
    // SetLayout keeps a layout that is equal to the one the descriptor holds.
    descriptor->SetLayout(ReadLayout(Require(element, Keys::kLayout)));
    return descriptor;
}

namespace {

RCPtr<LControlDescriptor> BuildSubControl(const Json& element, const RCPtr<LSkinDescriptor>& skin,
                                          const ControlSkinKey& key, const WideString& containingClass,
                                          const WideString& containingSkin)
{
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(
        key.className, JsonFormat::GetString(element, Keys::kName), containingClass, containingSkin);
    // A control that has an identity wears its own copy of the skin; the copy keeps where the
    // skin is stored.
    descriptor->SetSkinDescriptor(skin);
    if (const RCPtr<LSkinDescriptor>& worn = descriptor->GetSkinDescriptor()) worn->external = skin->external;
    return descriptor;
}

} // namespace

RCPtr<LControlDescriptor> JsonDescriptorReader::FindControlSkin(const ControlSkinKey& key, const Json& element,
                                                                const WideString& containingClass,
                                                                const WideString& containingSkin)
{
    auto found = controlSkins_.find(key);
    if (found == controlSkins_.end()) {
        // A control skin whose entry comes later in "controls" is read at its first reference.
        const Json* entry = FindControlsEntry(key);
        if (entry == nullptr) return nullptr;
        RCPtr<LSkinDescriptor> skin = ReadControlSkin(*entry);
        found = controlSkins_.emplace(key, skin).first;
    }
    return BuildSubControl(element, found->second, key, containingClass, containingSkin);
}

const JsonFormat::Json* JsonDescriptorReader::FindControlsEntry(const ControlSkinKey& key)
{
    if (!controlsIndexed_) {
        controlsIndexed_ = true;
        const Json* controls = Find(root_, Keys::kControls);
        if (controls != nullptr && controls->is_array()) {
            for (const Json& candidate : *controls) {
                // Entries without a class or skin text fail when "controls" is read in order.
                const Json* className = Find(candidate, Keys::kClass);
                const Json* skinName = Find(candidate, Keys::kSkin);
                if (className == nullptr || skinName == nullptr || !className->is_string() || !skinName->is_string())
                    continue;
                controlsIndex_.emplace(std::make_pair(JsonFormat::ToString(*className), JsonFormat::ToString(*skinName)),
                                       &candidate);
            }
        }
    }
    const auto found = controlsIndex_.find(std::make_pair(key.className, key.skinName));
    return found != controlsIndex_.end() ? found->second : nullptr;
}

RCPtr<LControlDescriptor> JsonDescriptorReader::LoadExternalControlSkin(const ControlSkinKey& key, const Json& element,
                                                                        const WideString& containingClass,
                                                                        const WideString& containingSkin)
{
    RCPtr<LSkinDescriptor> skin;
    try {
        skin = ReadControlSkinFile(folder_, key, context_);
    } catch (const ControlSkinChainError&) {
        throw;
    } catch (...) {
        // A control skin whose own document fails falls back to the "controls" entry.
        return nullptr;
    }
    if (!skin) return nullptr;
    return BuildSubControl(element, skin, key, containingClass, containingSkin);
}

RCPtr<LLayoutDescriptor> JsonDescriptorReader::ReadLayout(const Json& value)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->clip = JsonFormat::GetBool(value, Keys::kClip);
    layout->zOrder = JsonFormat::GetInteger(value, Keys::kZOrder);
    layout->tabStop = JsonFormat::GetInteger(value, Keys::kTabStop);
    layout->visible = JsonFormat::GetBool(value, Keys::kVisible);
    layout->lOrder = JsonFormat::GetInteger(value, Keys::kLOrder);
    const char* placements[2] = {Keys::kXPlacement, Keys::kYPlacement};
    for (int axis = 0; axis < 2; ++axis) {
        const Json& placement = Require(value, placements[axis]);
        const Json& position = Require(placement, Keys::kPosition);
        auto& p = layout->position[axis];
        p.anchor = JsonFormat::GetNumber(position, Keys::kAnchor);
        p.docked = JsonFormat::GetBool(position, Keys::kDocked);
        layout->docked[axis] = p.docked;
        JsonFormat::ParsePositionReference(JsonFormat::ToUtf8(Require(position, Keys::kReference)), p);
        p.relOffset = JsonFormat::GetNumber(position, Keys::kRelOffset);
        p.absOffset = JsonFormat::GetDouble(position, Keys::kAbsOffset);

        const Json& size = Require(placement, Keys::kSize);
        auto& s = layout->size[axis];
        JsonFormat::ParseSizeReference(JsonFormat::ToUtf8(Require(size, Keys::kReference)), s);
        s.relOffset = JsonFormat::GetNumber(size, Keys::kRelOffset);
        s.absOffset = JsonFormat::GetDouble(size, Keys::kAbsOffset);

        const std::pair<const char*, LLayoutDescriptor::SizeLimitRule*> limits[] = {
            {Keys::kMinSize, &layout->minSize[axis]}, {Keys::kMaxSize, &layout->maxSize[axis]}};
        for (const auto& [key, rule] : limits) {
            const Json& limit = Require(placement, key);
            JsonFormat::ParseLimitReference(JsonFormat::ToUtf8(Require(limit, Keys::kReference)), *rule);
            rule->relOffset = JsonFormat::GetNumber(limit, Keys::kRelOffset);
            rule->absOffset = JsonFormat::GetDouble(limit, Keys::kAbsOffset);
        }
    }
    return layout;
}

RCPtr<LStringTable> JsonDescriptorReader::ReadStringTable(const Json& value)
{
    LStringTable::EntryMap entries;
    for (const Json& element : JsonFormat::ToArray(value)) {
        const WideString id = JsonFormat::GetString(element, Keys::kId);
        LStringTable::Entry entry;
        if (const Json* help = Find(element, Keys::kHelp)) entry.help = JsonFormat::ToString(*help);
        // The first text of a language counts.
        for (const Json& translation : Require(element, Keys::kStrings)) {
            const int32_t language = JsonFormat::ToUnsigned(Require(translation, Keys::kLcid));
            WideString text = JsonFormat::GetString(translation, Keys::kText);
            entry.texts.emplace(language, std::move(text));
        }
        entries.emplace(id, std::move(entry));
    }
    return LStringTable::Create(entries);
}

RCPtr<LCreateParamTable> JsonDescriptorReader::ReadCreateParams(const Json& value)
{
    const Json& array = JsonFormat::ToArray(value);
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap({});
    for (const Json& element : array) {
        const WideString id = JsonFormat::GetString(element, Keys::kId);
        const int32_t type = JsonFormat::ParseCreateParamType(JsonFormat::ToUtf8(Require(element, Keys::kType)));
        const WideString text = JsonFormat::GetString(element, Keys::kValue);
        // The table refuses an empty name; such an entry is skipped.
        (void)table->SetParam(id, text, type);
    }
    return table;
}

void JsonDescriptorReader::ReadSkins(const Json& value, RCPtrArray<LAppSkin>& skins)
{
    for (const Json& element : JsonFormat::ToArray(value))
        if (RCPtr<LAppSkin> skin = ReadSkinEntry(element, skins.GetCount())) skins.Add(skin);
}

RCPtr<LAppSkin> JsonDescriptorReader::ReadSkinEntry(const Json& element, uint32_t position)
{
    const WideString name = JsonFormat::GetString(element, Keys::kName);
    // Checked before a referenced document is looked for: its failure would drop the skin.
    RequireAppSkinNameParts(name, {});
    const bool isReference = Find(element, Keys::kSuffixes) == nullptr && Find(element, Keys::kFont) == nullptr &&
                             Find(element, Keys::kStringTable) == nullptr && Find(element, Keys::kSubControls) == nullptr;
    if (isReference) {
        // The name comes from the document: it names a file only when the checked composition
        // takes it, so no entry reads outside the skin folder.
        RCPtr<LAppSkin> skin;
        const WideString fileName = name + Names::AppSkinExtension();
        std::string reason;
        if (LoadAppSkinJson(skin, folder_, fileName, &reason) == S_OK) return skin;
        // The designer's skin falls back to the program's own (the store says so); any other
        // skin is left out of this load, and its entry and document are kept for the save.
        if (name != Names::FrameworkSkinName()) {
            WideString path = FindAppSkinFile(folder_, fileName);
            if (path.IsEmpty()) {
                reason = "there is no such file";
                path = folder_ + Names::PathSeparator() + Names::AppSkinsFolder() + Names::PathSeparator() + fileName;
            }
            unreadSkins_.push_back({name, position, element, path, reason});
        }
        return nullptr;
    }
    SkinParts parts = ReadSkin(name, element);
    RequireAppSkinNameParts(name, parts.suffixes);
    return LAppSkin::Create(AppSkinName(name, parts.suffixes), parts.font, parts.strings, parts.controls);
}

JsonDescriptorReader::SkinParts JsonDescriptorReader::ReadSkin(const WideString& name, const Json& object)
{
    SkinParts parts;
    if (const Json* suffixes = Find(object, Keys::kSuffixes))
        for (const Json& suffix : *suffixes) parts.suffixes.push_back(JsonFormat::ToString(suffix));
    parts.font = LFontDescriptor::Create();
    if (const Json* font = Find(object, Keys::kFont)) {
        if (const Json* v = Find(*font, Keys::kFamily)) parts.font->family = JsonFormat::ToString(*v);
        if (const Json* v = Find(*font, Keys::kSize)) parts.font->size = JsonFormat::ToNumber(*v);
        if (const Json* v = Find(*font, Keys::kStyle)) parts.font->style = JsonFormat::ToInteger(*v);
    }
    // The writer leaves an empty table out, as it does an empty font: like the font, a skin always
    // has its table, so that a saved skin reads back as the skin that was saved.
    const Json* strings = Find(object, Keys::kStringTable);
    parts.strings = strings != nullptr ? ReadStringTable(*strings) : LStringTable::Create({});
    if (const Json* subControls = Find(object, Keys::kSubControls)) {
        uint64_t expanded = 0;
        for (auto& sub : ReadSubControls(*subControls, WideString(), name)) {
            const RCPtr<LSkinDescriptor>& skin = sub ? sub->GetSkinDescriptor() : RCPtr<LSkinDescriptor>();
            expanded += 1 + (skin ? CountExpandedControls(skin->GetSubControls(), context_) : 0);
            if (expanded > JsonReaderLimits::kMaxExpandedControls) FailExpansion();
            parts.controls.Add(sub);
        }
    }
    return parts;
}

} // namespace HY
