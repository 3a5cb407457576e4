/*
 * Turns the skin model back into JSON documents and puts them on disk together with the images
 * they name. The save entries go through RunSave, which has a build step fill a list of pending
 * files in memory and starts writing, in list order, once the build has succeeded, so a failure
 * while building leaves the disk as it was. Inside a build a JsonDescriptorWriter converts the
 * sub-controls first, because that collects the control skins and looks in use; CollectComponents
 * then derives non-client lists, parts and colorizers from those looks, and the sections are
 * written from the resulting name maps. The same maps supply the names used for references, so
 * collecting must be complete before the first section is written. Nested documents get a writer
 * with maps of its own, but add to the same list of pending files.
 */
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinKeys.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Platform/Base/TextWrap.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/FileSetReplacement.h"
#include "Platform/Files/OwnedPaths.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

using JsonFormat::Fail;
using JsonFormat::Json;
using JsonFormat::PathText;
using JsonFormat::ToUtf8Text;
namespace Keys = SkinKeys;

namespace {

namespace Names = SkinFolderNames;

// Stamped into application, application-skin and control-skin documents alike, so a change here
// changes all three kinds at once.
constexpr int32_t kDocumentVersion = 1;

Json Text(const WideString& text) { return Json(ToUtf8Text(text)); }

// A number of the model as the document holds it; a value that is not finite would be written
// null, which no reader takes for a number.
Json Number(double value)
{
    if (!std::isfinite(value)) Fail("number is not finite");
    return Json(value);
}
// Widening a float to double is exact, so nothing is lost on the way out: 0.1f is written as
// 0.10000000149011612, which narrows back to the same float.
Json Number(float value) { return Number(static_cast<double>(value)); }
Json Integer(int32_t value) { return Json(static_cast<int64_t>(value)); }

// A null pointer, the sign of a value without a word, becomes JSON null instead of reaching the
// string constructor, which must not be given one.
Json Word(const char* word) { return word != nullptr ? Json(word) : Json(); }

Json EmptyArray() { return Json::array(); }

// An object with room for its keys. The object keeps its entries in a vector of pairs whose
// keys are const, which cannot be moved: every growth of the vector copies the values already
// in it, nested documents included, so an object filled without room copied the whole
// document several times over.
Json Object(size_t keys)
{
    Json object = Json::object();
    // get_ref reaches the container below, as the Json interface has no reserve of its own. The
    // count is capacity and not a limit: one that is too low costs copies, not correctness.
    object.get_ref<Json::object_t&>().reserve(keys);
    return object;
}

// Null, [] and {} count as empty. An empty string, 0 and false do not, so such values are still
// written.
bool IsEmptyValue(const Json& value)
{
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// Leaves the key out altogether for an empty value. A key that must be present even when empty,
// such as a look list, is therefore assigned directly and not through here.
void AddUnlessEmpty(Json& object, const char* key, Json value)
{
    if (!IsEmptyValue(value)) object[key] = std::move(value);
}

// The names that NameMap::NameOf replaces by a counter name of the document.
bool IsAnonymousOrUnnamed(const WideString& name) { return name.IsEmpty() || IsAnonymousName(name); }

// ":" cannot be part of an identity: such a skin or control would load without one.
void RequireSkinNameParts(const AppSkinName& name)
{
    bool valid = IsValidIdentifierPart(name.name);
    for (const WideString& suffix : name.qualifiers) valid = valid && IsValidIdentifierPart(suffix);
    if (!valid) Fail("application skin \"" + ToUtf8Text(name.GetDisplayText()) + "\": a name or suffix holds \":\"");
}

// Plain concatenation without a check, for fixed folder names and for message texts. A path that
// takes a name from the model goes through ComposeChecked instead.
WideString Join(const WideString& folder, const WideString& name) { return folder + Names::PathSeparator() + name; }

// A path below the save's folder made of names the save chose or took from the model: each
// must be able to name one file (no separators, drives, dot names or control characters).
WideString ComposeChecked(const WideString& folder, const WideString& name, const WideString& extension)
{
    WideString path;
    if (SkinUtils::ComposePath(folder, name, extension, path) != S_OK)
        Fail("cannot name a file: " + ToUtf8Text(name + extension));
    return path;
}

// The class in the key is the skin's own; the class folder and the written "class" value come from
// the control that uses the skin. Suffix order counts: the lists [a, b] and [b, a] give two
// different keys.
ControlSkinKey KeyOf(const LSkinDescriptor& skin)
{
    ControlSkinKey key{skin.GetClassName(), skin.GetSkinName(), {}};
    for (uint32_t i = 0; i < skin.texts.GetCount(); ++i) key.suffixes.push_back(skin.texts.GetAt(i));
    return key;
}

// The model marks "no list" by one shared object, recognised by its address. Mapping it to null
// lets callers make a single test; without this the marker would be collected and written as a
// list of its own.
const LNonClientList* RealList(const LNonClientList* list)
{
    return list == LNonClientList::GetNoList() ? nullptr : list;
}

// The same mapping for the shared "no text" object, which would otherwise be treated as a real
// placement and asked for its foreground part.
const LLookTextDescriptor* RealText(const LLookTextDescriptor* text)
{
    return text == LLookTextDescriptor::GetNoText() ? nullptr : text;
}

// The default font size is +0.0; a size of -0.0 read from a document is written back as it is.
bool IsDefaultSize(float size) { return size == 0.0f && !std::signbit(size); }

// True when there is nothing about the font to write: -1 is the unset value of style and overflow.
// A null font counts as default, so a caller that returns on true may dereference the pointer
// afterwards.
bool IsDefaultFont(const LFontDescriptor* font)
{
    return font == nullptr || (font->family.IsEmpty() && IsDefaultSize(font->size) && font->style == -1 &&
                                !font->sizeIsRelative && font->xOverflow == -1 && font->yOverflow == -1);
}

// The file's folder as the system names it.
std::string LinuxFolder(const JsonDescriptorWriter::PendingFile& file)
{
    // A folder that has no counterpart in the system's naming gives an empty optional, and that
    // ends the save.
    const std::optional<std::string> folder = Platform::Win32::ToLinuxPath(std::u16string_view(
        file.folder.GetBuffer(), file.folder.GetLength()));
    if (!folder) Fail("cannot name the folder " + PathText(file.folder));
    return *folder;
}

// Writing makes the missing folders on the way.
void WriteFile(const JsonDescriptorWriter::PendingFile& file)
{
    // The result is dropped on purpose: the call is made for its failure, whose text names the
    // folder, before the full path is converted.
    LinuxFolder(file);
    WriteBufferToFile(file.path, file.text.data(), file.text.size());
}

// A save writes nothing when another user could change a folder it would write into (the
// folder or one above it is theirs or open to them, a link on the way is theirs): what that
// user put there could take the files elsewhere.
void RefuseFoldersOpenToOthers(const JsonDescriptorWriter::PendingFiles& files)
{
    // Several files usually share a folder, so a folder already in the set is not examined a
    // second time.
    std::set<std::string> checked;
    for (const JsonDescriptorWriter::PendingFile& file : files) {
        const std::string folder = LinuxFolder(file);
        if (!checked.insert(folder).second) continue;
        if (const std::optional<std::string> why = Platform::FindFolderOpenToOthers(folder))
            Fail(folder + " is not written into: " + *why + ", and so another user could change what is saved there");
    }
}

// The folder part of a path the save composed.
WideString FolderOf(const WideString& path)
{
    // Cuts at the last separator of either kind: "a/b\c" gives "a/b". A path without a separator
    // gives the empty text.
    const std::u16string_view text(path.GetBuffer(), path.GetLength());
    const size_t slash = text.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? WideString() : WideString(std::u16string(text.substr(0, slash)).c_str());
}

// A document is also written over the copy the reader would find before its own place (a
// folder laid out by hand may hold one), so that what was saved is what loads. That copy is
// written first: when it cannot be written, the save stops before the document's own place,
// which the reader would not read anyway.
void AddShadowedCopy(JsonDescriptorWriter::PendingFiles& files, const WideString& found)
{
    // Expects the document itself to be the last entry. The copy is inserted in front of it, so
    // the document is still last afterwards. Since own refers into the vector, its text must be
    // copied before the insert, which invalidates the reference.
    const JsonDescriptorWriter::PendingFile& own = files.back();
    // Nothing to shadow: the reader finds no file yet, or it finds the very path being written.
    if (found.IsEmpty() || found == own.path) return;
    JsonDescriptorWriter::PendingFile copy{FolderOf(found), found, own.text};
    files.insert(files.end() - 1, std::move(copy));
}

// Rethrows the captured exception to get at its type, so one function turns whatever a catch-all
// handler caught into text. Exceptions not derived from std::exception have no text to give.
std::string FailureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Builds every file, then writes them in order; the first that cannot be written ends the save,
// and the report names what was written before it and what was not.
template <class Build>
HRESULT RunSave(const WideString& folder, SaveReport& report, Build build)
{
    JsonDescriptorWriter::PendingFiles files;
    try {
        // The program's resources cannot be written, and an empty folder names none.
        if (folder.IsEmpty() || folder == Names::ResourceLocation()) Fail("no folder to save into");
        // Builds in memory. When this throws, written and notWritten are both still empty, and
        // Describe then says that nothing was written.
        build(files);
        // Runs after the build, since the target folders are not known earlier, and before the
        // first write, so a refusal leaves no partial save.
        RefuseFoldersOpenToOthers(files);
    } catch (...) {
        report.failure = FailureText(std::current_exception());
        return E_FAIL;
    }
    // From here on files reach the disk one by one. With three files of which the second fails,
    // written holds the first and notWritten the second and third.
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            WriteFile(files[i]);
        } catch (...) {
            report.failure = FailureText(std::current_exception());
            for (size_t k = i; k < files.size(); ++k) report.notWritten.push_back(PathText(files[k].path));
            // Written into a set of files that goes in place whole (the designer's export): a
            // save that failed puts none of them in place, so none was written.
            if (Platform::FileSetReplacement::Current() != nullptr) {
                // The earlier files go in at the front, which keeps the report in save order: in
                // the example of three files, notWritten becomes first, second, third.
                report.notWritten.insert(report.notWritten.begin(), report.written.begin(), report.written.end());
                report.written.clear();
            }
            return E_FAIL;
        }
        report.written.push_back(PathText(files[i].path));
    }
    return S_OK;
}

// The variant for callers that want one text. This report gets no kept-as-they-are notes, so after
// a successful save the reason is set to the empty text.
template <class Build>
HRESULT RunSave(const WideString& folder, std::string* reason, Build build)
{
    SaveReport report;
    const HRESULT result = RunSave(folder, report, std::move(build));
    if (reason != nullptr) *reason = report.Describe();
    return result;
}

// Compares bare skin names as well as whole paths. Letter case is ignored because one file may
// serve both spellings.
bool IsSameSkinFile(const WideString& a, const WideString& b) { return a.EqualsNoCase(b); }

} // namespace

// --- free functions ---------------------------------------------------------------------------

void WriteBufferToFile(const WideString& path, const char* bytes, size_t length)
{
    // Reports failure by raising and has no result to test, so a caller outside RunSave needs a
    // handler of its own.
    const std::optional<std::string> target =
        Platform::Win32::ToLinuxPath(std::u16string_view(path.GetBuffer(), path.GetLength()));
    if (!target) Fail("failed to write file");
    std::string error;
    if (!Platform::WriteFileAtomically(*target, std::string_view(bytes, length), error))
        Fail(*target + " could not be written: " + error);
}

// Reduces an image path to the name a document stores: "C:\skins\a.png" and "C:a.png" both give
// "a.png". A path that ends in a separator gives the empty name, which AddImageFile skips.
WideString MakeImageReference(const WideString& path)
{
    const std::u16string_view text(path.GetBuffer(), path.GetLength());
    // For a program image everything after the "::" is the name, so separators in it are kept.
    // substr with start 0 is valid on a text shorter than two characters too and then simply does
    // not match.
    if (text.substr(0, 2) == u"::") return WideString(std::u16string(text.substr(2)).c_str());
    size_t start = text.find_last_of(u"/\\");
    start = start == std::u16string_view::npos ? 0 : start + 1;
    // A drive prefix without a separator ("C:name") is not part of the name either.
    if (start == 0 && text.size() >= 2 && text[1] == u':') start = 2;
    return WideString(std::u16string(text.substr(start)).c_str());
}

// Replaces characters one for one, so the length stays the same: "a:b/c" becomes "a#b#c". The
// mapping cannot be undone, and "a:b" and "a/b" both end up as "a#b"; BuildControlSkinFile checks
// for such meetings.
WideString MakeSafeFileName(const WideString& text)
{
    // Allocated once and not deleted, so it stays usable while other static objects are being
    // destroyed.
    static const std::u16string* const kUnsafe = new std::u16string(u"<>:\"/\\|?*");
    std::u16string result(text.GetBuffer(), text.GetLength());
    for (char16_t& c : result)
        if (kUnsafe->find(c) != std::u16string::npos) c = u'#';
    return WideString(result.c_str());
}

// The first suffix follows the skin-name separator and later ones the suffix separator: skin S
// with suffixes a and b gives S, skin separator, a, suffix separator, b. The replacement runs over
// the joined name, before the extension is added, so the extension is left untouched.
WideString MakeControlSkinFileName(const WideString& skinName, const std::vector<WideString>& suffixes)
{
    WideString name = skinName;
    for (size_t i = 0; i < suffixes.size(); ++i)
        name = name + (i == 0 ? Names::SkinNameSeparator() : Names::SuffixSeparator()) + suffixes[i];
    return MakeSafeFileName(name) + Names::ControlSkinFileExtension();
}

// One tab per level, non-ASCII characters kept as UTF-8, and an exception on invalid UTF-8 rather
// than a replaced character. TextStream repeats these settings by hand, so a change here must be
// made there as well.
std::string SerializeDescriptorDocument(const Json& document)
{
    return document.dump(1, '\t', false, nlohmann::detail::error_handler_t::strict);
}

// --- entries ----------------------------------------------------------------------------------

std::string SaveReport::Describe() const
{
    std::string text;
    const auto list = [&](const char* head, const std::vector<std::string>& paths) {
        text += head;
        for (const std::string& path : paths) text += "\n  " + path;
    };
    if (!failure.empty()) {
        text = failure;
        if (written.empty()) text += "\nNothing was written.";
        else list("\nWritten before it:", written);
        if (!notWritten.empty()) list("\nNot written:", notWritten);
    }
    // These notes are added after a success too. The blank line separates them from text before
    // them and is left out when the note comes first.
    for (const std::string& kept : keptAsTheyAre) text += (text.empty() ? "" : "\n\n") + kept;
    return text;
}

HRESULT WriteApplicationDescriptorJson(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                       const WideString& fileName, int32_t flags, std::string* reason,
                                       const UnreadSkinDocuments* unreadSkins)
{
    SaveReport report;
    const HRESULT result = WriteApplicationDescriptorJson(descriptor, folder, fileName, flags, report, unreadSkins);
    // Describe also returns the notes on unread skin documents after a success, so a text in
    // reason does not mean that the save failed; the result decides that.
    if (reason != nullptr) *reason = report.Describe();
    return result;
}

HRESULT WriteApplicationDescriptorJson(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                       const WideString& fileName, int32_t flags, SaveReport& report,
                                       const UnreadSkinDocuments* unreadSkins)
{
    // The notes are entered before the save starts, so they appear in the report whether the save
    // succeeds or not.
    if (unreadSkins != nullptr) {
        for (const UnreadSkinDocument& unread : *unreadSkins)
            report.keptAsTheyAre.push_back(PathText(unread.path) + "\n" +
                                           Platform::WrapText("was left as it is, and the descriptor still names it: "
                                                              "it could not be read when the folder was loaded (" +
                                                                  unread.reason + ").",
                                                              72));
    }
    return RunSave(folder, report, [&](JsonDescriptorWriter::PendingFiles& files) {
        // Lives for this one save and is shared by the descriptor's writer and the writers of the
        // skins' own documents, so that a control-skin file used by several of them is built once
        // and compared afterwards.
        SavedControlSkins saved;
        JsonDescriptorWriter writer(folder, flags, saved, files);
        // While making the text, WriteApplication adds images, control-skin files and
        // application-skin documents to files. The descriptor follows them, so when one of those
        // cannot be written, the descriptor on disk is still the earlier one.
        std::string text = writer.WriteApplication(descriptor.Get(), unreadSkins);
        const WideString appSkins = Join(folder, Names::AppSkinsFolder());
        files.push_back({appSkins, ComposeChecked(appSkins, fileName, WideString()), std::move(text)});
        AddShadowedCopy(files, JsonDescriptorReader::FindDescriptorFile(folder, fileName));
    });
}

// A folderKind of 0 selects the application-skins folder, any other value the shared-skins folder.
HRESULT SaveAppSkinJson(const RCPtr<LAppSkin>& skin, const WideString& folder, int32_t folderKind, int32_t flags,
                        SavedControlSkins& saved, std::string* reason)
{
    return RunSave(folder, reason, [&](JsonDescriptorWriter::PendingFiles& files) {
        JsonDescriptorWriter::BuildAppSkinFile(skin.Get(), folder, folderKind, flags, saved, files);
    });
}

HRESULT SaveControlSkinJson(const RCPtr<LSkinDescriptor>& skin, const WideString& className, const WideString& folder,
                            SavedControlSkins& saved, std::string* reason)
{
    return RunSave(folder, reason, [&](JsonDescriptorWriter::PendingFiles& files) {
        JsonDescriptorWriter::BuildControlSkinFile(skin.Get(), className, folder, saved, files);
    });
}

// Builds the document and the images it needs. It does not call BuildOwnControlSkinFiles: control
// skins marked external enter the document's "controls" section when flags hold kCollectExternal,
// and they get no file of their own here.
void JsonDescriptorWriter::BuildAppSkinFile(const LAppSkin* skin, const WideString& folder, int32_t folderKind,
                                            int32_t flags, SavedControlSkins& saved, PendingFiles& output)
{
    JsonDescriptorWriter writer(folder, flags, saved, output);
    // Must stay ahead of the lines below: it fails on a null skin, and they read the skin's name
    // without a test.
    const Json document = writer.WriteAppSkinDocument(skin);
    const WideString target =
        Join(folder, folderKind == 0 ? Names::AppSkinsFolder() : Names::SharedSkinsFolder());
    // The file is named by the skin's name alone; the suffixes are stored inside the document.
    // Skins that differ in their suffixes only therefore lead to the same path.
    output.push_back({target, ComposeChecked(target, skin->GetName().name, Names::AppSkinExtension()),
                      SerializeDescriptorDocument(document)});
    AddShadowedCopy(output, JsonDescriptorReader::FindAppSkinFile(folder, skin->GetName().name + Names::AppSkinExtension()));
}

// className chooses the folder and is passed separately from the skin, whose own class goes into
// the key.
void JsonDescriptorWriter::BuildControlSkinFile(const LSkinDescriptor* skin, const WideString& className,
                                                const WideString& folder, SavedControlSkins& saved,
                                                PendingFiles& output)
{
    if (skin == nullptr) Fail("skin descriptor is nullptr");
    const WideString classFolder = ComposeChecked(Join(folder, Names::AppSkinsFolder()), className, WideString());
    const ControlSkinKey key = KeyOf(*skin);
    const WideString path = ComposeChecked(classFolder, MakeControlSkinFileName(key.skinName, key.suffixes), WideString());
    // Two control skins whose names map to one file (the "#" replacement, or names that differ
    // in letter case only, which one file serves on a file system that ignores case) would
    // leave only the later one on disk.
    for (const PendingFile& file : output) {
        if (file.path.EqualsNoCase(path))
            Fail("two control skins would be stored in one file: " + PathText(path));
    }
    // With flags 0, an external control skin used by this one stays a mere reference. When the
    // outer document collects external skins, CollectControl has descended into this skin as well,
    // so the outer map holds the nested one and BuildOwnControlSkinFiles handles it there.
    JsonDescriptorWriter writer(folder, 0, saved, output);
    const Json document = writer.WriteControlSkinDocument(skin);
    // The document goes in after the images its writer queued. BuildOwnControlSkinFiles relies on
    // it being the last entry when this returns.
    output.push_back({classFolder, path, SerializeDescriptorDocument(document)});
}

// --- the writer -------------------------------------------------------------------------------

template <class T>
const WideString& JsonDescriptorWriter::NameMap<T>::NameOf(const T* object, const WideString& pooledName)
{
    // The first call for an object fixes its name in the document; later calls return that name
    // and ignore pooledName. This is what makes a definition and the references to it agree.
    const auto found = names.find(object);
    if (found != names.end()) return found->second;
    WideString name = pooledName;
    // An empty or anonymous name becomes a star followed by this map's counter. Such a name cannot
    // meet a pooled one, because pooled names that begin with the star are themselves replaced
    // here.
    if (IsAnonymousOrUnnamed(name)) name = WideString(u"*") + WideString(static_cast<uint32_t>(++anonymous), -1);
    // The reference points into the map and ends with ClearComponents, so a caller that needs the
    // name longer must copy it.
    return names.emplace(object, name).first->second;
}

namespace {

// One overload for each kind of object a NameMap holds, chosen by pointer type; Add puts the word
// into its failure text. A new kind of map needs a further overload.
const char* KindText(const LColorizer*) { return "colorizers"; }
const char* KindText(const LVisualPartDescriptor*) { return "parts"; }
const char* KindText(const LNonClientList*) { return "non-client lists"; }
const char* KindText(const LLookDescriptorBase*) { return "looks"; }

} // namespace

// Registers an object under its document name. Adding the same object again changes nothing, but a
// different object under a name already taken ends the save, because a reference by name could
// then mean either. With A and B both called "Blue", A is entered, and adding B finds A and fails.
template <class T>
void JsonDescriptorWriter::NameMap<T>::Add(const T* object, const WideString& pooledName)
{
    const auto [entry, added] = byName.emplace(NameOf(object, pooledName), object);
    if (!added && entry->second != object)
        Fail(std::string("two different ") + KindText(object) + " are named \"" + ToUtf8Text(entry->first) + "\"");
}

// output and saved belong to the caller and must outlive the writer, which adds its files to the
// caller's list. The component maps start empty, one set for each writer.
JsonDescriptorWriter::JsonDescriptorWriter(const WideString& folder, int32_t flags, SavedControlSkins& saved,
                                           PendingFiles& output)
    : folder_(folder), flags_(flags), saved_(saved), output_(output)
{
}

// Starts a new scope of names: assigning fresh maps also resets the counters for anonymous names.
// The collected control skins and the set of images already met are not touched.
void JsonDescriptorWriter::ClearComponents()
{
    colorizers_ = {};
    parts_ = {};
    nonClientLists_ = {};
    looks_ = {};
    lookEntries_.clear();
}

// Writes a document's text piece by piece as SerializeDescriptorDocument writes the whole: the
// top-level object's values one at a time, and an array's elements one at a time, each dumped
// by nlohmann at its depth and released before the next is built.
class JsonDescriptorWriter::TextStream {
public:
    TextStream() : serializer_(nlohmann::detail::output_adapter<char, std::string>(text_), '\t',
                               nlohmann::detail::error_handler_t::strict)
    {
        // These two characters are what Key measures against to recognise the first key.
        text_ = "{\n";
    }

    // A key of the top-level object and its value.
    void Value(const char* key, const Json& value)
    {
        Key(key);
        // Pretty printing, no ASCII escaping, one tab per step, starting at depth 1, because the
        // value sits inside the top-level object.
        serializer_.dump(value, true, false, 1, 1);
    }
    // A key of the top-level object whose value is an array of count elements, each made by
    // element(index) when its turn comes.
    template <class Element>
    void Array(const char* key, size_t count, Element element)
    {
        Key(key);
        // The library writes an empty array without a line break, so this case cannot go through
        // the loop's layout.
        if (count == 0) {
            text_ += "[]";
            return;
        }
        text_ += "[\n";
        for (size_t i = 0; i < count; ++i) {
            text_ += i == 0 ? "\t\t" : ",\n\t\t";
            // Depth 2: an element lies inside an array inside the top-level object. The element is
            // a temporary, so its memory is freed at the end of this statement, before the next
            // one is built.
            serializer_.dump(element(i), true, false, 1, 2);
        }
        text_ += "\n\t]";
    }
    std::string Finish()
    {
        // Call it once and last, since the text is moved out. At least one key must have been
        // written: with none, the result would hold an empty line where the library writes {}.
        text_ += "\n}";
        return std::move(text_);
    }

private:
    void Key(const char* key)
    {
        // A text longer than the opening "{\n" already holds a value, so a comma is due; the first
        // key gets none. The key itself is not escaped and must hold no quote, backslash or
        // control character.
        if (text_.size() > 2) text_ += ",\n";
        text_.append("\t\"").append(key).append("\": ");
    }

    // Must be declared before serializer_: members are built in declaration order, and the
    // serializer's adapter is given a reference to this string. For the same reason a TextStream
    // must not be copied or moved while in use.
    std::string text_;
    nlohmann::detail::serializer<Json> serializer_;
};

// Makes a file for each external control skin this document collected, or checks it against the
// one built earlier in the save. It works from controlSkins_, so the sub-controls must have been
// converted before. Without kCollectExternal the map holds no external skin, and nothing happens
// here.
void JsonDescriptorWriter::BuildOwnControlSkinFiles()
{
    for (const auto& [key, entry] : controlSkins_) {
        if (!entry.skin->external) continue;
        const auto built = saved_.find(key);
        if (built == saved_.end()) {
            BuildControlSkinFile(entry.skin, entry.control->GetClassName(), folder_, saved_, output_);
            // BuildControlSkinFile left its document as the last entry. Its text is kept for
            // comparison with later users of the same key, and document_ so that a conflict can
            // name both users.
            saved_[key] = {output_.back().text, document_};
            continue;
        }
        // Another document that uses the same file: its copy must be the one written, or the
        // file would silently drop what this one holds.
        if (ControlSkinFileText(entry.skin) != built->second.text) {
            const WideString classFolder = Join(Join(folder_, Names::AppSkinsFolder()), entry.control->GetClassName());
            Fail("the control skin \"" + ToUtf8Text(key.skinName) + "\" of the class " +
                 ToUtf8Text(key.className) + ", stored by itself in " +
                 ToUtf8Text(Join(classFolder, MakeControlSkinFileName(key.skinName, key.suffixes))) + ", is used by " +
                 built->second.document + " and by " + document_ +
                 ", which hold it differently: that one file can hold only one of them. Make the same edit "
                 "through both, or give one of them a skin of its own");
        }
    }
}

// Produces the text BuildControlSkinFile would store, for comparison only. The same folder and
// flags 0 keep the two comparable. The scratch list takes the images this writer queues and is
// thrown away with them, so nothing is added to the real save.
std::string JsonDescriptorWriter::ControlSkinFileText(const LSkinDescriptor* skin)
{
    SavedControlSkins scratchSaved;
    PendingFiles scratch;
    JsonDescriptorWriter writer(folder_, 0, scratchSaved, scratch);
    return SerializeDescriptorDocument(writer.WriteControlSkinDocument(skin));
}

std::string JsonDescriptorWriter::WriteApplication(const LApplicationDescriptor* descriptor,
                                                   const UnreadSkinDocuments* unreadSkins)
{
    if (descriptor == nullptr) Fail("application descriptor is nullptr");
    ClearComponents();
    // Writing the skins' sub-controls is what fills the control-skin and look maps.
    Json skins = WriteSkins(*descriptor, unreadSkins);
    // Uses the external skins that WriteSkins has just collected, and queues their files ahead of
    // the descriptor's own.
    BuildOwnControlSkinFiles();
    // By now the set of looks is complete. Whatever is missing after this step would be named in
    // the document without being defined in it.
    CollectComponents();

    // The control skins are most of a large document: each is written and released in turn
    // rather than the whole document built first (building, then releasing, the whole tree of
    // values took most of a save's time).
    TextStream text;
    text.Value(Keys::kVersion, Integer(kDocumentVersion));
    text.Value(Keys::kName, Text(descriptor->GetName()));
    Json locales = EmptyArray();
    for (const uint32_t locale : descriptor->GetLocales()) locales.push_back(Json(static_cast<uint64_t>(locale)));
    text.Value(Keys::kLocales, locales);
    // Room for the four component sections. They are built as a small object first, so that
    // WriteComponentSections serves this path and the whole-document path alike, and are then
    // streamed key by key.
    Json sections = Object(4);
    WriteComponentSections(sections);
    for (const auto& [key, value] : sections.items()) text.Value(key.c_str(), value);
    // TextStream::Array asks for elements by index, which the map does not offer.
    std::vector<const ControlSkinEntry*> entries;
    entries.reserve(controlSkins_.size());
    for (const auto& [key, entry] : controlSkins_) entries.push_back(&entry);
    // With no control skins the key is left out, matching what AddUnlessEmpty does in
    // WriteSections.
    if (!entries.empty())
        text.Array(Keys::kControls, entries.size(), [&](size_t i) { return WriteControlSkin(*entries[i]); });
    // Built first, for its collecting, but written last. The key is present even when the list is
    // empty.
    text.Value(Keys::kSkins, skins);
    return text.Finish();
}

// The document does not state the skin's name: that is carried by the file name, and only the
// suffixes are stored inside.
Json JsonDescriptorWriter::WriteAppSkinDocument(const LAppSkin* skin)
{
    if (skin == nullptr) Fail("application skin is nullptr");
    RequireSkinNameParts(skin->GetName());
    ClearComponents();
    // Converted before anything else because this fills the control-skin and look maps that the
    // sections are made from; the value is stored at the end.
    Json subControls = WriteSubControls(skin->GetControls());
    CollectComponents();
    // Ten keys at most: the version, four component sections, the controls, suffixes, font, string
    // table and sub-controls.
    Json top = Object(10);
    top[Keys::kVersion] = Integer(kDocumentVersion);
    WriteSections(top);
    Json suffixes = EmptyArray();
    for (const WideString& suffix : skin->GetName().qualifiers) suffixes.push_back(Text(suffix));
    AddUnlessEmpty(top, Keys::kSuffixes, std::move(suffixes));
    AddUnlessEmpty(top, Keys::kFont, WriteSkinFont(skin->GetFont().Get()));
    if (skin->GetStringTable()) AddUnlessEmpty(top, Keys::kStringTable, WriteStringTable(*skin->GetStringTable()));
    AddUnlessEmpty(top, Keys::kSubControls, std::move(subControls));
    return top;
}

Json JsonDescriptorWriter::WriteControlSkinDocument(const LSkinDescriptor* skin)
{
    if (skin == nullptr) Fail("skin descriptor is nullptr");
    ClearComponents();
    Json subControls = WriteSubControls(skin->GetSubControls().Get());
    // Collecting through sub-controls brings in the looks of the children's skins. This skin is
    // nobody's sub-control here, so its own looks have to be added by hand.
    AddLooks(skin->GetLookList().Get());
    CollectComponents();
    Json top = Object(10);
    top[Keys::kVersion] = Integer(kDocumentVersion);
    WriteSections(top);
    // The look list and the sub-controls are written even when empty, unlike the optional sections
    // above them.
    top[Keys::kLookList] = WriteLookList(skin->GetLookList().Get());
    top[Keys::kSubControls] = std::move(subControls);
    return top;
}

void JsonDescriptorWriter::WriteSections(Json& top)
{
    WriteComponentSections(top);
    Json controls = EmptyArray();
    // WriteControlSkin collects again while this loop walks the map. That adds no entry, because
    // CollectControl has already followed each collected skin down through its children.
    // Collecting that stopped short of that would change the map during the walk and leave looks
    // out of the sections already written.
    for (const auto& [key, entry] : controlSkins_) controls.push_back(WriteControlSkin(entry));
    AddUnlessEmpty(top, Keys::kControls, std::move(controls));
}

void JsonDescriptorWriter::WriteComponentSections(Json& top)
{
    Json colorizers = EmptyArray();
    for (const auto& [name, colorizer] : colorizers_.byName) colorizers.push_back(WriteColorizer(*colorizer));
    Json parts = EmptyArray();
    for (const auto& [name, part] : parts_.byName) parts.push_back(WritePart(*part));
    Json lists = EmptyArray();
    for (const auto& [name, list] : nonClientLists_.byName) lists.push_back(WriteNonClientList(*list));
    Json looks = EmptyArray();
    // A look is written from the look-list entry recorded for it in lookEntries_, the same entry
    // CollectComponents took its parts and list from.
    for (const auto& [name, look] : looks_.byName) looks.push_back(WriteLook(*lookEntries_.at(look)));
    // In this order a section refers to earlier ones only: parts name colorizers, lists name
    // parts, looks name parts and lists.
    AddUnlessEmpty(top, Keys::kColorizers, std::move(colorizers));
    AddUnlessEmpty(top, Keys::kParts, std::move(parts));
    AddUnlessEmpty(top, Keys::kNonClientLists, std::move(lists));
    AddUnlessEmpty(top, Keys::kLooks, std::move(looks));
}

Json JsonDescriptorWriter::WriteColorizer(const LColorizer& colorizer)
{
    Json object = Object(8);
    object[Keys::kName] = Text(colorizers_.NameOf(&colorizer, colorizer.GetName()));
    object[Keys::kColor] = JsonFormat::FormatColor(colorizer.GetColor());
    object[Keys::kType] = Word(JsonFormat::ColorizerTypeWord(colorizer.GetColorizerType()));
    // The end colour and the gradient points are written for linear and radial colorizers; for
    // other types the three keys above are the whole element.
    if (colorizer.GetColorizerType() == kColorizerLinear || colorizer.GetColorizerType() == kColorizerRadial) {
        object[Keys::kGradientEndColor] = JsonFormat::FormatColor(colorizer.GetEndColor());
        object[Keys::kGradientStartX] = Number(colorizer.GetStartX());
        object[Keys::kGradientStartY] = Number(colorizer.GetStartY());
        object[Keys::kGradientEndX] = Number(colorizer.GetEndX());
        object[Keys::kGradientEndY] = Number(colorizer.GetEndY());
    }
    return object;
}

Json JsonDescriptorWriter::WritePart(const LVisualPartDescriptor& part)
{
    Json object = Object(12);
    object[Keys::kName] = Text(parts_.NameOf(&part, part.GetName()));
    object[Keys::kWidth] = Integer(part.GetWidth());
    object[Keys::kHeight] = Integer(part.GetHeight());
    object[Keys::kResize] = Word(JsonFormat::ResizeTypeWord(part.GetResizeType()));
    // The alpha modifier belongs to the colorizer and is dropped with it when the part has none.
    if (const LColorizer* colorizer = part.GetColorizer().Get()) {
        object[Keys::kColorizer] = Text(colorizers_.NameOf(colorizer, colorizer->GetName()));
        object[Keys::kColorizerAlphaMod] = Number(part.GetAlphaModifier());
    }
    const auto slice = [&](const LVisualPartDescriptor::ImageSlice& image, const char* fileKey, const char* xKey,
                           const char* yKey) {
        // Without a file the position is left out too, so the three keys appear together or not at
        // all.
        if (image.file.IsEmpty()) return;
        // Collecting the image is a side effect of writing the part, so the image enters the
        // pending files before the document that names it.
        AddImageFile(image.file);
        object[fileKey] = Text(MakeImageReference(image.file));
        object[xKey] = Integer(image.x);
        object[yKey] = Integer(image.y);
    };
    slice(part.GetImage(), Keys::kImageFile, Keys::kImageLocX, Keys::kImageLocY);
    slice(part.GetMask(), Keys::kMaskFile, Keys::kMaskLocX, Keys::kMaskLocY);
    // A mask alone does not count. Such a part fails the save here, where its name can still be
    // reported.
    if (part.GetColorizer().Get() == nullptr && part.GetImage().file.IsEmpty())
        Fail("part without colorizer or image: " + ToUtf8Text(part.GetName()));
    return object;
}

// Queues the bytes of an image so that the saved folder holds what the document refers to. The
// file is looked up by its bare name, the same text WritePart stores.
void JsonDescriptorWriter::AddImageFile(const WideString& source)
{
    // Many parts share one image. A path met before is dropped here, which spares reading the file
    // again for each part.
    if (!imagesMet_.insert(source).second) return;
    const WideString name = MakeImageReference(source);
    if (name.IsEmpty()) return;
    // What the part shows now (a file, or an image of the program); one that cannot be read
    // shows nothing now and is left out.
    std::vector<char> bytes;
    if (ReadFileToBuffer(source, WideString(u"GDIPLUS"), bytes) != S_OK) return;
    // Written where the reader will look for it first, unless that file already holds it.
    WideString target = JsonDescriptorReader::FindImageFile(folder_, name);
    // A file of that name already exists where the reader looks. It is left alone when its bytes
    // are the same, and otherwise the image is queued for that very path.
    if (!target.IsEmpty()) {
        std::vector<char> present;
        if (ReadFileToBuffer(target, WideString(u"GDIPLUS"), present) == S_OK && present == bytes) return;
    } else {
        target = ComposeChecked(Join(folder_, Names::ImagesFolder()), name, WideString());
    }
    // imagesMet_ belongs to one writer, while output_ is shared with the writers of other
    // documents of the save, so one of them may have queued this path already.
    for (const PendingFile& file : output_)
        if (file.path == target) return;
    output_.push_back({FolderOf(target), target, std::string(bytes.begin(), bytes.end())});
}

Json JsonDescriptorWriter::WriteNonClientList(const LNonClientList& list)
{
    Json object = Object(2);
    object[Keys::kName] = Text(nonClientLists_.NameOf(&list, list.GetName()));
    Json parts = EmptyArray();
    const auto& docked = list.GetDockedParts();
    // Empty slots are skipped, so the array can be shorter than the list; the order of the
    // remaining parts is kept.
    for (uint32_t i = 0; i < docked.GetCount(); ++i)
        if (docked.GetAt(i)) parts.push_back(WriteDockedPart(*docked.GetAt(i), false));
    object[Keys::kParts] = std::move(parts);
    return object;
}

// Writes a reference to a part plus its docking. For a non-client part the presence of an offset
// key is what says that the side is docked: with left and top docked at 3 and 0, the keys left = 3
// and top = 0 are written, and right and bottom are absent. A zero offset must therefore not be
// left out.
Json JsonDescriptorWriter::WriteDockedPart(const LDockedPart& docked, bool client)
{
    const LVisualPartDescriptor* part = docked.GetPart().Get();
    if (part == nullptr) Fail("docked part without a part");
    const LDockedPart::DockingRecord& record = docked.GetRecord();
    Json object = Object(7);
    object[Keys::kName] = Text(parts_.NameOf(part, part->GetName()));
    // Pairs each key with its docking flag and its offset, so that the loop below treats the four
    // sides alike.
    const std::pair<const char*, std::pair<int32_t, int32_t>> offsets[] = {
        {Keys::kOffsetLeft, {LDockedPart::kDockLeft, record.offsetLeft}},
        {Keys::kOffsetTop, {LDockedPart::kDockTop, record.offsetTop}},
        {Keys::kOffsetRight, {LDockedPart::kDockRight, record.offsetRight}},
        {Keys::kOffsetBottom, {LDockedPart::kDockBottom, record.offsetBottom}},
    };
    // A client part states all four offsets: the reader requires them.
    for (const auto& [key, flagAndValue] : offsets)
        if (client || (record.flags & flagAndValue.first) != 0) object[key] = Integer(flagAndValue.second);
    if (!client) {
        // A size that is not set, or is 0 or less, is left out.
        if (record.widthSet && record.width > 0) object[Keys::kWidth] = Integer(record.width);
        if (record.heightSet && record.height > 0) object[Keys::kHeight] = Integer(record.height);
    }
    return object;
}

// Reads the same effective values as CollectComponents does, which is why each part or list named
// here is also defined in its section. The two functions must change together.
Json JsonDescriptorWriter::WriteLook(const LLookDescriptor& look)
{
    // Not null: AddLooks passes over entries without a base look, and looks written here come from
    // the entries it recorded.
    const LLookDescriptorBase& base = *look.GetLook();
    Json object = Object(4);
    object[Keys::kName] = Text(looks_.NameOf(&base, base.GetName()));
    const LDockedPart* client = look.GetEffectiveClientPart();
    if (client == nullptr) Fail("look without a client part: " + ToUtf8Text(base.GetName()));
    object[Keys::kClientPart] = WriteDockedPart(*client, true);
    if (const LNonClientList* list = RealList(look.GetEffectiveNonClientList()))
        object[Keys::kNonClientList] = Text(nonClientLists_.NameOf(list, list->GetName()));
    if (const LLookTextDescriptor* text = RealText(look.GetEffectiveText()))
        object[Keys::kText] = WriteTextPlacement(*text);
    return object;
}

Json JsonDescriptorWriter::WriteTextPlacement(const LLookTextDescriptor& text)
{
    const LLookTextDescriptor::Placement& placement = text.GetPlacement();
    const LVisualPartDescriptor* part = text.GetForeground().Get();
    // The reader requires a foreground part for every text placement.
    if (part == nullptr) Fail("text placement without a foreground part");
    Json object = Object(7);
    // Each axis gives three keys, the two offsets of a kind going into one array in the order 0,
    // 1. Alignment and relative offsets are real numbers, absolute offsets whole ones.
    const auto axis = [&](const LLookTextDescriptor::Axis& a, const char* alignment, const char* rel,
                          const char* abs) {
        object[alignment] = Number(a.alignment);
        object[rel] = Json::array({Number(a.relOffset0), Number(a.relOffset1)});
        object[abs] = Json::array({Integer(a.absOffset0), Integer(a.absOffset1)});
    };
    axis(placement.x, Keys::kXAlignment, Keys::kXRelOffset, Keys::kXAbsOffset);
    axis(placement.y, Keys::kYAlignment, Keys::kYRelOffset, Keys::kYAbsOffset);
    object[Keys::kPart] = Text(parts_.NameOf(part, part->GetName()));
    return object;
}

Json JsonDescriptorWriter::WriteControlSkin(const ControlSkinEntry& entry)
{
    Json object = Object(4);
    object[Keys::kClass] = Text(entry.control->GetClassName());
    object[Keys::kSkin] = Text(entry.skin->GetSkinName());
    // Written even when empty: the reader requires the key.
    object[Keys::kLookList] = WriteLookList(entry.skin->GetLookList().Get());
    // The children are written as references by class and skin with their own layout and texts;
    // their looks and further children are not repeated here. That keeps the document flat however
    // deep the controls nest.
    if (entry.skin->GetSubControlCount() != 0)
        object[Keys::kSubControls] = WriteSubControls(entry.skin->GetSubControls().Get());
    return object;
}

Json JsonDescriptorWriter::WriteLookList(const LLookDescriptorList* looks)
{
    Json array = EmptyArray();
    if (looks == nullptr) return array;
    for (uint32_t i = 0; i < looks->GetCount(); ++i) {
        const LLookDescriptor* look = looks->GetAt(i).Get();
        if (look == nullptr || !look->GetLook()) {
            // An empty slot is written as null so that later looks keep their index: [A, none, B]
            // gives three elements with null in the middle.
            array.push_back(Json());
            continue;
        }
        array.push_back(Text(LookName(*look)));
    }
    return array;
}

const WideString& JsonDescriptorWriter::LookName(const LLookDescriptor& look)
{
    // The name hangs on the base look and not on the list entry, so entries that share a base
    // refer to one definition. AddLooks uses the same base as its key.
    const LLookDescriptorBase* base = look.GetLook().Get();
    return looks_.NameOf(base, base->GetName());
}

Json JsonDescriptorWriter::WriteSubControls(const LControlDescriptorList* controls)
{
    Json array = EmptyArray();
    if (controls == nullptr) return array;
    // A null control in the list is not skipped: WriteSubControl fails on it and the save ends.
    for (uint32_t i = 0; i < controls->GetCount(); ++i) array.push_back(WriteSubControl(controls->GetAt(i)));
    return array;
}

Json JsonDescriptorWriter::WriteSubControls(const RCPtrArray<LControlDescriptor>& controls)
{
    Json array = EmptyArray();
    for (uint32_t i = 0; i < controls.GetCount(); ++i) array.push_back(WriteSubControl(controls.GetAt(i)));
    return array;
}

// Writes one use of a control skin: its class and skin name, and the values that belong to this
// use, such as layout, font, strings and create parameters. The content of the skin is not written
// here but collected for the "controls" section.
Json JsonDescriptorWriter::WriteSubControl(const RCPtr<LControlDescriptor>& control)
{
    if (!control) Fail("control descriptor is nullptr");
    const LSkinDescriptor* skin = control->GetSkinDescriptor().Get();
    if (skin == nullptr) Fail("control without a skin: " + ToUtf8Text(control->GetName()));
    // Checked up front because the layout is dereferenced below without a further test.
    if (!control->GetLayout()) Fail("control without a layout: " + ToUtf8Text(control->GetName()));
    if (!IsValidIdentifierPart(control->GetClassName()))
        Fail("control of a class holding \":\": " + ToUtf8Text(control->GetClassName()));
    Json object = Object(8);
    object[Keys::kName] = Text(control->GetName());
    object[Keys::kClass] = Text(control->GetClassName());
    object[Keys::kSkin] = Text(skin->GetSkinName());
    if (skin->external) object[Keys::kStorage] = Keys::kExternal;
    if (control->GetCreateParams()) AddUnlessEmpty(object, Keys::kCreateParams, WriteCreateParams(*control->GetCreateParams()));
    if (control->GetStringTable()) AddUnlessEmpty(object, Keys::kStringTable, WriteStringTable(*control->GetStringTable()));
    object[Keys::kLayout] = WriteLayout(*control->GetLayout());
    AddUnlessEmpty(object, Keys::kFont, WriteControlFont(control->GetFont().Get(), control->GetFontInheritsFromParent()));
    // The collecting that WriteApplication and the document writers depend on. Converting a
    // sub-control therefore changes the writer's state and has to happen before the sections are
    // written.
    CollectControl(control);
    return object;
}

Json JsonDescriptorWriter::WriteLayout(const LLayoutDescriptor& layout)
{
    Json object = Object(7);
    object[Keys::kClip] = layout.clip;
    object[Keys::kZOrder] = Integer(layout.zOrder);
    object[Keys::kLOrder] = Integer(layout.lOrder);
    object[Keys::kTabStop] = Integer(layout.tabStop);
    object[Keys::kVisible] = layout.visible;
    // Index 0 is the horizontal axis and 1 the vertical one in the four arrays that WritePlacement
    // reads.
    object[Keys::kXPlacement] = WritePlacement(layout, 0);
    object[Keys::kYPlacement] = WritePlacement(layout, 1);
    return object;
}

Json JsonDescriptorWriter::WritePlacement(const LLayoutDescriptor& layout, int axis)
{
    const auto& p = layout.position[axis];
    Json position = Object(5);
    position[Keys::kAnchor] = Number(p.anchor);
    position[Keys::kDocked] = p.docked;
    // No text comes back for a reference that has no written form. The save then ends rather than
    // leaving the key out; the size and limit references below are treated the same way.
    if (auto reference = JsonFormat::PositionReferenceText(p)) position[Keys::kReference] = *reference;
    else Fail("position reference that cannot be written");
    position[Keys::kRelOffset] = Number(p.relOffset);
    position[Keys::kAbsOffset] = Number(p.absOffset);

    const auto& s = layout.size[axis];
    Json size = Object(3);
    if (auto reference = JsonFormat::SizeReferenceText(s)) size[Keys::kReference] = *reference;
    else Fail("size reference of unknown kind");
    size[Keys::kRelOffset] = Number(s.relOffset);
    size[Keys::kAbsOffset] = Number(s.absOffset);

    // Minimum and maximum size have the same shape, so one function serves both.
    const auto limit = [](const LLayoutDescriptor::SizeLimitRule& rule) {
        Json object = Object(3);
        if (auto reference = JsonFormat::LimitReferenceText(rule)) object[Keys::kReference] = *reference;
        else Fail("limit reference that cannot be written");
        object[Keys::kRelOffset] = Number(rule.relOffset);
        object[Keys::kAbsOffset] = Number(rule.absOffset);
        return object;
    };
    Json placement = Object(4);
    placement[Keys::kPosition] = std::move(position);
    placement[Keys::kSize] = std::move(size);
    placement[Keys::kMinSize] = limit(layout.minSize[axis]);
    placement[Keys::kMaxSize] = limit(layout.maxSize[axis]);
    return placement;
}

Json JsonDescriptorWriter::WriteStringTable(const LStringTable& table)
{
    Json array = EmptyArray();
    for (const auto& [id, entry] : table.GetEntries()) {
        Json object = Object(3);
        object[Keys::kId] = Text(id);
        object[Keys::kHelp] = Text(entry.help);
        Json strings = EmptyArray();
        for (const auto& [language, text] : entry.texts) {
            // Checked before the cast to an unsigned number, which would turn -1 into
            // 18446744073709551615.
            if (language < 0) Fail("negative language identifier");
            Json translation = Object(2);
            translation[Keys::kLcid] = Json(static_cast<uint64_t>(language));
            translation[Keys::kText] = Text(text);
            strings.push_back(std::move(translation));
        }
        object[Keys::kStrings] = std::move(strings);
        array.push_back(std::move(object));
    }
    return array;
}

Json JsonDescriptorWriter::WriteCreateParams(const LCreateParamTable& params)
{
    Json array = EmptyArray();
    for (const auto& [name, entry] : params.GetParams()) {
        Json object = Object(3);
        object[Keys::kId] = Text(name);
        // The table holds the type by its own name; an entry outside the four types has none.
        int32_t type = -1;
        // Goes from the stored type name to its number, and below from the number to the
        // document's word, so the two spellings are free to differ. The value itself is written as
        // text whatever its type.
        if (LCreateParamTable::ParseTypeName(entry.type, type) != S_OK)
            Fail("create parameter of unknown type: " + ToUtf8Text(name));
        object[Keys::kType] = Word(JsonFormat::CreateParamTypeWord(type));
        object[Keys::kValue] = Text(entry.value);
        array.push_back(std::move(object));
    }
    return array;
}

// Builds the descriptor's skin list and, on the way, queues the documents of the skins that have
// one. Skins written inline collect into this writer's maps, while those with a document of their
// own do not.
Json JsonDescriptorWriter::WriteSkins(const LApplicationDescriptor& descriptor, const UnreadSkinDocuments* unreadSkins)
{
    Json array = EmptyArray();
    const RCPtrArray<LAppSkin>& skins = descriptor.GetSkins();
    // The entries whose documents could not be read go back where they stood, as they stood.
    std::vector<const UnreadSkinDocument*> unread;
    if (unreadSkins != nullptr)
        for (const UnreadSkinDocument& entry : *unreadSkins) unread.push_back(&entry);
    // Entries with equal positions stood next to each other in the list; the stable sort keeps
    // them in the order given.
    std::stable_sort(unread.begin(), unread.end(),
                     [](const UnreadSkinDocument* a, const UnreadSkinDocument* b) { return a->position < b->position; });
    size_t nextUnread = 0;
    // Adds the pending entries whose position has been reached. With skins A, B, C and unread
    // entries at 0 and 2, the result is the first entry, A, B, the second entry, C. nextUnread
    // moves forward only, so no entry is added twice.
    const auto addUnreadUpTo = [&](uint32_t position) {
        for (; nextUnread < unread.size() && unread[nextUnread]->position <= position; ++nextUnread)
            array.push_back(unread[nextUnread]->entry);
    };
    for (uint32_t i = 0; i < skins.GetCount(); ++i) {
        addUnreadUpTo(i);
        const LAppSkin* skin = skins.GetAt(i).Get();
        if (skin == nullptr) Fail("application skin is nullptr");
        // The framework's skin goes to the shared-skins folder whatever its ownDocument says. With
        // kCollectExternal its external control skins are taken into the "controls" section of
        // that document.
        if (skin->GetName().name == Names::FrameworkSkinName()) {
            SavedControlSkins own;
            BuildAppSkinFile(skin, folder_, 1, JsonWriterFlags::kCollectExternal, own, output_);
            // A name-only entry refers to the document just written and keeps the skin at its
            // place in the list (the reader appends it at the end only when no entry names it).
            Json reference = Object(1);
            reference[Keys::kName] = Text(skin->GetName().name);
            array.push_back(std::move(reference));
            continue;
        }
        // When WriteSkinDocument answers false, control falls through to the inline entry, so the
        // skin is still saved.
        if (skin->ownDocument && WriteSkinDocument(*skin, unreadSkins)) {
            Json reference = Object(1);
            reference[Keys::kName] = Text(skin->GetName().name);
            array.push_back(std::move(reference));
            continue;
        }
        array.push_back(WriteSkinEntry(*skin));
    }
    // Adds entries that stood behind the last skin, and those whose position lies beyond the end
    // because the list has become shorter since it was read.
    addUnreadUpTo(UINT32_MAX);
    return array;
}

// Queues the skin as a file of its own and returns true, or returns false, with nothing queued,
// when the file is already taken in this save. A clash with a document that could not be read is a
// failure and not a false.
bool JsonDescriptorWriter::WriteSkinDocument(const LAppSkin& skin, const UnreadSkinDocuments* unreadSkins)
{
    RequireSkinNameParts(skin.GetName());
    if (unreadSkins != nullptr) {
        for (const UnreadSkinDocument& unread : *unreadSkins) {
            if (IsSameSkinFile(unread.name, skin.GetName().name))
                Fail("the skin \"" + ToUtf8Text(skin.GetName().GetDisplayText()) + "\" would be written over " +
                     PathText(unread.path) + ", which could not be read when the folder was loaded and is kept " +
                     "as it is: give the skin another name");
        }
    }
    const WideString target = Join(folder_, Names::AppSkinsFolder());
    const WideString path = ComposeChecked(target, skin.GetName().name, Names::AppSkinExtension());
    // An earlier skin of the same name took the document: this one stays inline.
    for (const PendingFile& file : output_)
        if (IsSameSkinFile(file.path, path)) return false;
    // A document of its own is a scope of names of its own, as the reader reads it.
    JsonDescriptorWriter writer(folder_, flags_, saved_, output_);
    // The label by which BuildOwnControlSkinFiles names this document when two documents hold one
    // control skin differently.
    writer.document_ = "the skin \"" + ToUtf8Text(skin.GetName().GetDisplayText()) + "\" (" + PathText(path) + ")";
    const Json document = writer.WriteAppSkinDocument(&skin);
    // Needs the control skins that WriteAppSkinDocument has just collected, and queues their files
    // before the skin's document.
    writer.BuildOwnControlSkinFiles();
    output_.push_back({target, path, SerializeDescriptorDocument(document)});
    // Only a copy at the folder's top is found before "AppSkins"; one in the shared skins folder
    // is found after it and is left alone.
    const WideString found = JsonDescriptorReader::FindAppSkinFile(folder_, skin.GetName().name + Names::AppSkinExtension());
    if (found == ComposeChecked(folder_, skin.GetName().name, Names::AppSkinExtension())) AddShadowedCopy(output_, found);
    return true;
}

Json JsonDescriptorWriter::WriteSkinEntry(const LAppSkin& skin)
{
    RequireSkinNameParts(skin.GetName());
    // Done before the entry is assembled, and also the step that brings this skin's control skins
    // into the descriptor's own "controls" section.
    Json subControls = WriteSubControls(skin.GetControls());
    Json object = Object(5);
    object[Keys::kName] = Text(skin.GetName().name);
    Json suffixes = EmptyArray();
    for (const WideString& suffix : skin.GetName().qualifiers) suffixes.push_back(Text(suffix));
    Json font = WriteSkinFont(skin.GetFont().Get());
    Json strings = skin.GetStringTable() ? WriteStringTable(*skin.GetStringTable()) : EmptyArray();
    // An entry holding only its name refers to an application-skin document; an inline skin
    // with nothing else to say states its (empty) suffixes so that it stays inline.
    if (IsEmptyValue(font) && IsEmptyValue(strings) && IsEmptyValue(subControls)) {
        // For a skin without suffixes this gives the name and an empty suffix array, which differs
        // from a reference by that one key. AddUnlessEmpty would drop it.
        object[Keys::kSuffixes] = std::move(suffixes);
        return object;
    }
    AddUnlessEmpty(object, Keys::kSuffixes, std::move(suffixes));
    AddUnlessEmpty(object, Keys::kFont, std::move(font));
    AddUnlessEmpty(object, Keys::kStringTable, std::move(strings));
    AddUnlessEmpty(object, Keys::kSubControls, std::move(subControls));
    return object;
}

// Writes family, size and style, each only when it differs from its unset value. A null font gives
// {}, which the callers treat as nothing to write.
Json JsonDescriptorWriter::WriteSkinFont(const LFontDescriptor* font)
{
    Json object = Object(3);
    if (font == nullptr) return object;
    if (!font->family.IsEmpty()) object[Keys::kFamily] = Text(font->family);
    if (!IsDefaultSize(font->size)) object[Keys::kSize] = Number(font->size);
    if (font->style != -1) object[Keys::kStyle] = Integer(font->style);
    return object;
}

// Inheriting is the unwritten case: a default font that inherits gives {} and the caller drops the
// key, while a default font that does not inherit gives an object holding just that flag.
Json JsonDescriptorWriter::WriteControlFont(const LFontDescriptor* font, bool inherits)
{
    Json object = Object(7);
    if (!inherits) object[Keys::kInheritsFromParent] = false;
    // Also covers a null font, so the lines below may dereference it.
    if (IsDefaultFont(font)) return object;
    if (font->sizeIsRelative) object[Keys::kSizeIsRelative] = true;
    if (!font->family.IsEmpty()) object[Keys::kFamily] = Text(font->family);
    if (!IsDefaultSize(font->size)) object[Keys::kSize] = Number(font->size);
    if (font->style != -1) object[Keys::kStyle] = Integer(font->style);
    if (font->xOverflow != -1) object[Keys::kXOverflow] = Word(JsonFormat::TextOverflowWord(font->xOverflow));
    if (font->yOverflow != -1) object[Keys::kYOverflow] = Word(JsonFormat::TextOverflowWord(font->yOverflow));
    return object;
}

// --- collecting what a document needs ---------------------------------------------------------

void JsonDescriptorWriter::CollectControl(const RCPtr<LControlDescriptor>& control)
{
    const LSkinDescriptor* skin = control->GetSkinDescriptor().Get();
    if (skin == nullptr) return;
    // Without the flag an external skin is neither recorded nor descended into: the document
    // refers to it and says nothing about its content.
    if (skin->external && (flags_ & JsonWriterFlags::kCollectExternal) == 0) return;
    // Stops at a key already recorded. The skin is entered before its children are visited, so a
    // skin that contains itself, directly or through others, does not recurse without end, and a
    // shared one is walked once.
    if (!AddControlSkin(KeyOf(*skin), control)) return;
    for (uint32_t i = 0; i < skin->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = skin->GetSubControls()->GetAt(i);
        // A null child is passed over here; the failure comes when the skin that holds it is
        // written.
        if (sub) CollectControl(sub);
    }
}

bool JsonDescriptorWriter::AddControlSkin(const ControlSkinKey& key, const RCPtr<LControlDescriptor>& control)
{
    const LSkinDescriptor* skin = control->GetSkinDescriptor().Get();
    // The first control met with a key supplies the entry, and later uses of the same key leave it
    // as it is. The result tells CollectControl whether there is anything new to follow.
    if (!controlSkins_.emplace(key, ControlSkinEntry{control, skin}).second) return false;
    AddLooks(skin->GetLookList().Get());
    return true;
}

void JsonDescriptorWriter::AddLooks(const LLookDescriptorList* looks)
{
    if (looks == nullptr) return;
    for (uint32_t i = 0; i < looks->GetCount(); ++i) {
        const LLookDescriptor* look = looks->GetAt(i).Get();
        // The same test as in WriteLookList, so an entry written there as null is one that was not
        // collected here.
        if (look == nullptr || !look->GetLook()) continue;
        const LLookDescriptorBase* base = look->GetLook().Get();
        // The first entry met for a base look is the one its definition is written from. Recording
        // it before looks_.Add ensures that looking up a collected look in lookEntries_ finds it.
        if (!lookEntries_.emplace(base, look).second) continue;
        looks_.Add(base, base->GetName());
    }
}

// Works down the chain of references, each loop reading a map that the ones before it have
// completed: looks bring client parts, text parts and lists, lists bring further parts, and parts
// bring colorizers. Swapping the loops would lose, for example, the colorizer of a part that
// appears in a list alone.
void JsonDescriptorWriter::CollectComponents()
{
    // What the written looks name, taken from the entry each look is written from, so that a
    // look-list entry with a text placement of its own brings the part that paints it.
    for (const auto& [name, base] : looks_.byName) {
        const LLookDescriptor& look = *lookEntries_.at(base);
        if (const LDockedPart* client = look.GetEffectiveClientPart())
            if (const LVisualPartDescriptor* part = client->GetPart().Get()) parts_.Add(part, part->GetName());
        if (const LLookTextDescriptor* text = RealText(look.GetEffectiveText()))
            if (const LVisualPartDescriptor* part = text->GetForeground().Get()) parts_.Add(part, part->GetName());
        if (const LNonClientList* list = RealList(look.GetEffectiveNonClientList()))
            nonClientLists_.Add(list, list->GetName());
    }
    for (const auto& [name, list] : nonClientLists_.byName) {
        const auto& docked = list->GetDockedParts();
        for (uint32_t i = 0; i < docked.GetCount(); ++i)
            if (docked.GetAt(i) && docked.GetAt(i)->GetPart())
                parts_.Add(docked.GetAt(i)->GetPart().Get(), docked.GetAt(i)->GetPart()->GetName());
    }
    for (const auto& [name, part] : parts_.byName)
        if (const LColorizer* colorizer = part->GetColorizer().Get()) colorizers_.Add(colorizer, colorizer->GetName());
}

} // namespace HY
