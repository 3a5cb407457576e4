/*
 * Loads an application's skins from JSON, patches in the program's designer skin where a skin
 * folder gives none, and saves the documents followed by a generated string-ID header. folder_
 * roots the loads, the saves that name no folder and the images named in part files, so it must be
 * set before those. Skin documents a load could not read stay in unreadSkins_ and are handed to
 * the writer on the next save. Component reads build on one another, look to list to part, with a
 * cache at each level. The helpers raise on failure; the component readers and the header writer
 * turn that into null or E_FAIL.
 */
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Device/ZIRurivarov/Skin/SkinKeys.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

using JsonFormat::Fail;
using JsonFormat::Find;
using JsonFormat::Json;
using JsonFormat::Require;
namespace Keys = SkinKeys;

namespace {

namespace Names = SkinFolderNames;
namespace fs = std::filesystem;

// An empty path becomes nullopt before any conversion, so callers treat it as no file instead of
// passing an empty name to the file system.
std::optional<std::string> LinuxPath(const WideString& path)
{
    if (path.IsEmpty()) return std::nullopt;
    return Platform::Win32::ToLinuxPath(std::u16string_view(path.GetBuffer(), path.GetLength()));
}

// Raises when the file cannot be read. The parser gets a begin and end pointer, so the bytes need
// no terminating zero.
Json ParseFile(const WideString& path)
{
    const std::vector<char> bytes = ReadFileBytes(path);
    return JsonFormat::ParseDocument(bytes.data(), bytes.data() + bytes.size());
}

// Plain ASCII ranges keep the answer independent of the locale. Bytes from 0x80 up, which make up
// non-ASCII UTF-8 characters, do not match.
bool IsIdentifierCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The ID as the text of a narrow C string literal: quotation marks, backslashes and control
// characters escaped (octal, which cannot run into the digits after it); UTF-8 kept.
std::string StringLiteralText(const std::string& id)
{
    std::string text;
    for (const char c : id) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for values below
        // 0x20; the cast keeps them out of the escape branch.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            // The longest result is a backslash, three digits and the terminator, five bytes. A
            // tab (9) becomes \011; followed by the digit 1 it reads \0111, which is still a tab
            // and then 1, since an octal escape ends after three digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// Takes a finished list, so a listing that raises does so before names is cleared and the caller's
// old content stays.
void CopyNames(const StringArray& from, IArray<WideString>& names)
{
    names.Clear();
    for (uint32_t i = 0; i < from.GetCount(); ++i) names.Add(from.GetAt(i));
}

} // namespace

// --- free functions ---------------------------------------------------------------------------

StringArray ListFilesWithExtension(const WideString& folder, const WideString& extension, bool keepExtension)
{
    StringArray names;
    const std::optional<std::string> path = LinuxPath(folder);
    std::error_code missing;
    // The error_code overload reports a missing folder as false instead of raising. The iterator
    // below has no such argument, so failures while walking do raise.
    if (!path || !fs::is_directory(*path, missing)) return names;
    // The comparison includes the dot and is case-sensitive: ".lkd" matches "a.b.lkd", whose stem
    // is "a.b", but not "a.LKD". A file named just ".lkd" has an empty extension by the filesystem
    // library's rules and is left out.
    const std::string wanted = NarrowString(extension).GetBuffer();
    std::vector<WideString> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(*path)) {
        // A link or a mount point is not followed; a folder is no file.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const fs::path name = entry.path().filename();
        if (name.extension().string() != wanted) continue;
        found.push_back(WideString((keepExtension ? name : name.stem()).string().c_str()));
    }
    // Directory iteration has no defined order; sorting makes the result the same on repeated
    // calls.
    std::sort(found.begin(), found.end());
    for (const WideString& name : found) names.Add(name);
    return names;
}

std::vector<char> ReadFileBytes(const WideString& path)
{
    const std::optional<std::string> target = LinuxPath(path);
    if (!target) Fail("failed to read file");
    // Opening at the end lets tellg give the size straight away; the seek back to 0 must come
    // before the read.
    std::ifstream file(*target, std::ios::binary | std::ios::ate);
    if (!file) Fail("failed to read file");
    const std::streamoff size = file.tellg();
    // tellg answers -1 on failure, which would turn into a huge size in the vector's constructor.
    if (size < 0) Fail("failed to read file");
    std::vector<char> bytes(static_cast<size_t>(size));
    file.seekg(0);
    // A short read sets the fail state, so a file that shrank after it was measured raises instead
    // of returning a padded buffer. An empty file gives an empty vector.
    if (!file.read(bytes.data(), size)) Fail("failed to read file");
    return bytes;
}

// The result may be empty or start with a digit, so it is not a whole identifier by itself;
// MakeStringTablesHeader puts "SID_" in front. Different IDs can give the same result, which is
// checked there too.
std::string MakeStringIdIdentifier(const std::string& id)
{
    std::string identifier;
    for (size_t i = 0; i < id.size(); ++i) {
        // For "a-é" the bytes are 61 2D C3 A9: "a" is kept, "-" gives "_", the lead byte C3 gives
        // "_" and the continuation byte A9 gives nothing, so the result is "a__".
        const auto byte = static_cast<unsigned char>(id[i]);
        if (IsIdentifierCharacter(byte)) {
            identifier += id[i];
        } else if ((byte & 0xC0) != 0x80) {
            // One "_" per character: the continuation bytes of a UTF-8 sequence add none.
            identifier += '_';
        }
    }
    return identifier;
}

// --- loading and saving -----------------------------------------------------------------------

HRESULT JsonSkinStorageBackend::LoadApplicationDescriptor(RCPtr<LApplicationDescriptor>& descriptor,
                                                          const WideString& fileName, std::string* reason)
{
    // The reader fills locals that are swapped in whatever the result, so skins of an earlier
    // descriptor do not linger after a failed load.
    ControlSkinMap loaded;
    UnreadSkinDocuments unread;
    const HRESULT result = ReadApplicationDescriptorJson(descriptor, loaded, folder_, fileName, reason, &unread);
    controlSkins_.swap(loaded);
    unreadSkins_.swap(unread);
    return result;
}

HRESULT JsonSkinStorageBackend::LoadApplication(const WideString& location, int32_t,
                                                RCPtr<LApplicationDescriptor>& descriptor)
{
    // Has to precede the load, which reads from folder_. It keeps the new location even when the
    // load fails, so a later save without a folder goes there.
    folder_ = location;
    loadProblems_.clear();
    // The descriptor is read into a local and handed over at the end, so the caller's pointer
    // stays as it was on failure.
    RCPtr<LApplicationDescriptor> loaded;
    std::string reason;
    const HRESULT result = LoadApplicationDescriptor(loaded, Names::ApplicationDescriptorFile(), &reason);
    // The program's own resources are no skin folder: what they lack is not the user's to mend.
    const bool isFolder = location != Names::ResourceLocation();
    // A success code without a descriptor counts as a failure too, and is returned as E_FAIL.
    if (FAILED(result) || !loaded) {
        // A folder without a descriptor is one the designer has not exported into yet.
        const WideString path = JsonDescriptorReader::FindDescriptorFile(folder_, Names::ApplicationDescriptorFile());
        if (isFolder && !path.IsEmpty())
            loadProblems_.push_back(JsonFormat::PathText(path) + ": " + reason +
                                    " (the program's own skin stands in; an export from the designer writes a whole "
                                    "skin folder)");
        return FAILED(result) ? result : E_FAIL;
    }
    if (isFolder) {
        // These entries were put in place by the load above. They do not fail the load: the
        // descriptor is still returned, without those skins.
        for (const UnreadSkinDocument& unread : unreadSkins_)
            loadProblems_.push_back(JsonFormat::PathText(unread.path) + ": " + unread.reason + " (the skin \"" +
                                    JsonFormat::ToUtf8Text(unread.name) +
                                    "\" is left out; an export keeps this file and the descriptor's entry for it)");
        AddProgramDesignerSkin(*loaded);
    }
    descriptor = loaded;
    return result;
}

void JsonSkinStorageBackend::AddProgramDesignerSkin(LApplicationDescriptor& descriptor)
{
    const RCPtrArray<LAppSkin>& skins = descriptor.GetSkins();
    // Null entries are skipped. A skin already present under the designer's name ends the method,
    // so it is not added twice.
    for (uint32_t i = 0; i < skins.GetCount(); ++i)
        if (skins[i] && skins[i]->GetName().name == Names::FrameworkSkinName()) return;
    // The reader found no document of the designer's skin in the folder, or could not read it.
    const WideString fileName = Names::FrameworkSkinName() + Names::AppSkinExtension();
    WideString path = JsonDescriptorReader::FindAppSkinFile(folder_, fileName);
    // An empty reason is the sign of success below. It starts out with the text for a missing
    // file, and the first branch leaves it so; that branch sets path just to name the expected
    // place in the message.
    std::string reason = "there is no such file";
    RCPtr<LAppSkin> skin;
    if (path.IsEmpty())
        path = folder_ + Names::PathSeparator() + Names::SharedSkinsFolder() + Names::PathSeparator() + fileName;
    else if (SUCCEEDED(LoadAppSkinJson(skin, folder_, fileName, &reason)) && skin)
        reason.clear();
    if (!reason.empty()) {
        loadProblems_.push_back(JsonFormat::PathText(path) + ": " + reason +
                                " (the program's own designer skin stands in; an export writes it)");
        // Drops whatever the failed attempt may have left before the program's own resources are
        // tried.
        skin = nullptr;
        if (FAILED(LoadAppSkinJson(skin, Names::ResourceLocation(), fileName))) skin = nullptr;
    }
    // If the resources give no skin either, the descriptor is left without one and the load still
    // succeeds.
    if (skin) descriptor.GetSkins().Add(skin);
}

HRESULT JsonSkinStorageBackend::Save(const RCPtr<LApplicationDescriptor>& descriptor)
{
    // Passing no problem pointer drops the report; the caller learns the outcome from the result
    // alone.
    return SaveInto(descriptor, folder_, Names::ApplicationDescriptorFile(), nullptr);
}

HRESULT JsonSkinStorageBackend::Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName)
{
    return SaveInto(descriptor, folder_, fileName, nullptr);
}

HRESULT JsonSkinStorageBackend::Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                     std::string* problem)
{
    // Saves to the given folder without changing folder_, so later loads and saves through the
    // store keep their own place.
    return SaveInto(descriptor, folder, Names::ApplicationDescriptorFile(), problem);
}

HRESULT JsonSkinStorageBackend::SaveInto(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                                         const WideString& fileName, std::string* problem)
{
    SaveReport report;
    HRESULT result =
        WriteApplicationDescriptorJson(descriptor, folder, fileName, JsonWriterFlags::kCollectExternal, report, &unreadSkins_);
    // The header follows only documents that were written, so a failed document save leaves the
    // old header in place. An unchanged header returns S_FALSE, which is a success code; callers
    // should test with SUCCEEDED rather than compare with S_OK.
    if (SUCCEEDED(result)) {
        std::string headerProblem;
        // Some failures of the header write set no text, such as a path that cannot be converted;
        // the general sentence below stands in for them.
        result = WriteStringTablesHeader(descriptor, &headerProblem);
        // The documents were written: the report says so beside the header's failure.
        if (FAILED(result))
            report.failure = headerProblem.empty() ? std::string("the string-ID header could not be written") : headerProblem;
    }
    if (problem != nullptr) *problem = report.Describe();
    return result;
}

std::string JsonSkinStorageBackend::MakeStringTablesHeader(const LApplicationDescriptor& descriptor)
{
    // The set sorts the IDs and removes duplicates, so the same IDs give the same text. The
    // comparison with the old file in WriteStringTablesHeader depends on that.
    std::set<WideString> ids;
    descriptor.CollectStringIDs(ids);
    struct Line {
        std::string identifier;
        std::string literal;
    };
    std::vector<Line> lines;
    // Maps an identifier to the ID that first produced it, so the message can name both sides of a
    // clash.
    std::map<std::string, std::string> owners;
    size_t width = 0;
    for (const WideString& id : ids) {
        const std::string utf8 = JsonFormat::ToUtf8Text(id);
        std::string identifier = MakeStringIdIdentifier(utf8);
        // "a-b" and "a b" both become "a_b"; the second emplace adds nothing and the header is
        // refused, as it would declare SID_a_b twice. The map takes a copy, which leaves
        // identifier usable for the width and the move below.
        const auto [owner, added] = owners.emplace(identifier, utf8);
        if (!added) Fail("string IDs \"" + owner->second + "\" and \"" + utf8 + "\" give one identifier");
        width = std::max(width, identifier.size());
        lines.push_back({std::move(identifier), StringLiteralText(utf8)});
    }
    const std::string rule(90, '/');
    std::string text = rule + "\n";
    text += "// This file is created by Lustrex as part of the build of an ZIRurivarov Application.\n";
    text += "// Don't modify this file. All modifications will be lost during the build process.\n";
    text += rule + "\n\n";
    text += "#ifndef APPLICATION_STRINGTABLES_H\n#define APPLICATION_STRINGTABLES_H\n\n";
    text += "using StringID = const _TCHAR * const;\n\n";
    // An upper estimate to avoid regrowth, not an exact size: the closing lines take 38 characters
    // of the 64, and the fixed text of a line takes 24 of the 28. If the text pieces grow, the
    // result stays right and merely may reallocate.
    size_t size = text.size() + 64;
    for (const Line& line : lines) size += width + line.literal.size() + 28;
    text.reserve(size);
    for (const Line& line : lines) {
        // Pads to the longest identifier so the equals signs line up: with a width of 5, "ok" is
        // followed by three spaces. The width is the maximum over these lines, so the subtraction
        // cannot wrap below zero.
        text.append("StringID SID_").append(line.identifier).append(width - line.identifier.size(), ' ');
        text.append(" = _T(\"").append(line.literal).append("\");\n");
    }
    text += "\n#endif //!APPLICATION_STRINGTABLES_H\n";
    return text;
}

HRESULT JsonSkinStorageBackend::WriteStringTablesHeader(const RCPtr<LApplicationDescriptor>& descriptor,
                                                        std::string* problem)
{
    // Failures end here as E_FAIL, so a save can report a header problem instead of being cut off
    // by an exception after the documents are written.
    try {
        if (!descriptor) return E_FAIL;
        const WideString folder = SkinUtils::GetGeneratedCodeFolder();
        if (folder.IsEmpty()) {
            if (problem != nullptr) *problem = "no skin folder is configured for the string-ID header";
            return E_FAIL;
        }
        const WideString path = folder + Names::PathSeparator() + WideString(u"StringTables.h");
        const std::optional<std::string> target = LinuxPath(path);
        if (!target) return E_FAIL;
        std::string text;
        // The inner catch puts the target path in front of the message, since an identifier clash
        // by itself does not say which file was concerned. The outer catch then passes it on.
        try {
            text = MakeStringTablesHeader(*descriptor);
        } catch (const std::exception& failure) {
            Fail(*target + " could not be written: " + failure.what());
        }
        // Unchanged text keeps the file and its modification time; every byte counts, a longer
        // old file with the new text at its start included (a file of another size is not read).
        std::error_code error;
        // The size is compared before anything is read. The error check comes last because a
        // failed file_size returns a value that means nothing.
        if (fs::is_regular_file(*target, error) && fs::file_size(*target, error) == text.size() && !error) {
            std::ifstream old(*target, std::ios::binary);
            std::string current(text.size(), '\0');
            // The peek must find the end of the file; it catches a file that grew between the size
            // check and the read.
            if (old.read(current.data(), static_cast<std::streamsize>(current.size())) &&
                old.peek() == std::ifstream::traits_type::eof() && current == text)
                return kHeaderUnchanged;
        }
        // Writing makes the folder, where nobody but the user could change it.
        WriteBufferToFile(path, text.data(), text.size());
        return kHeaderWritten;
    } catch (const std::exception& failure) {
        if (problem != nullptr) *problem = failure.what();
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// --- images and names -------------------------------------------------------------------------

void JsonSkinStorageBackend::GetImageNames(IArray<WideString>& names)
{
    // An image name found in both folders is listed once, and the set merges the two listings into
    // one sorted order.
    std::set<WideString> all;
    for (const WideString& folder : {SkinUtils::GetImagesFolder(), SkinUtils::GetSharedImagesFolder()}) {
        if (folder.IsEmpty()) continue;
        const StringArray found = ListFilesWithExtension(folder, Names::ImageFileExtension(), true);
        for (uint32_t i = 0; i < found.GetCount(); ++i) all.insert(found.GetAt(i));
    }
    names.Clear();
    for (const WideString& name : all) names.Add(name);
}

// Resolves below the configured skin root, unlike ResolveImageFile, which works from the store's
// folder.
WideString JsonSkinStorageBackend::GetImageFilePath(const WideString& imageName)
{
    return SkinUtils::GetImageFilePath(imageName);
}

void JsonSkinStorageBackend::GetLookNames(IArray<WideString>& names)
{
    CopyNames(ListFilesWithExtension(SkinUtils::GetSharedLooksFolder(), Names::LookFileExtension(), false), names);
}

void JsonSkinStorageBackend::GetNonClientListNames(IArray<WideString>& names)
{
    CopyNames(ListFilesWithExtension(SkinUtils::GetSharedNonClientListsFolder(),
                                     Names::NonClientListFileExtension(), false),
              names);
}

void JsonSkinStorageBackend::GetPartNames(IArray<WideString>& names)
{
    CopyNames(ListFilesWithExtension(SkinUtils::GetSharedPartsFolder(), Names::PartFileExtension(), false), names);
}

// --- component files --------------------------------------------------------------------------

WideString JsonSkinStorageBackend::ResolveImageFile(const WideString& file) const
{
    // No name means no image: the empty path is returned and does not raise.
    if (file.IsEmpty()) return WideString();
    WideString path;
    // The program's resources have no images subfolder in their path; the location itself is the
    // base there.
    const WideString folder = folder_ == Names::ResourceLocation()
                                  ? folder_
                                  : folder_ + Names::PathSeparator() + Names::ImagesFolder();
    // A name from a file never reaches outside the folder.
    if (SkinUtils::ComposePath(folder, file, WideString(), path) != S_OK) Fail("image file name refused");
    return path;
}

RCPtr<LVisualPartDescriptor> JsonSkinStorageBackend::ReadPartFile(const WideString& name)
{
    const WideString path = SkinUtils::GetPartFilePath(name);
    // This check comes before the cache lookup, so a name without a path answers null even if a
    // part was cached under it.
    if (path.IsEmpty()) return nullptr;
    // The lookup tests for the entry, not its value, so a cached null is returned without reading
    // the file again.
    if (const auto cached = parts_.find(name); cached != parts_.end()) return cached->second;
    try {
        const Json root = ParseFile(path);
        // The image callback may raise for a refused name; the catch below then makes the part
        // null.
        const JsonDescriptorReader::PartValues v = JsonDescriptorReader::ReadPartValues(
            root, [&](const WideString& fileName) { return ResolveImageFile(fileName); },
            [](const Json& object) {
                // A part file holds the colorizer object itself (not a name): always anonymous.
                if (!object.is_object()) Fail(std::string("cannot use at() with ") + object.type_name());
                return JsonDescriptorReader::BuildColorizer(object, WideString());
            });
        // The width and height go only into the colorizer form; a part with an image is created
        // without them.
        RCPtr<LVisualPartDescriptor> part =
            v.hasImage ? LVisualPartDescriptor::CreateNamedWithImage(name, v.image, v.resize, v.colorizer, v.alpha, v.mask)
                       : LVisualPartDescriptor::CreateNamedWithColorizer(name, v.colorizer, SizeL{v.width, v.height},
                                                                         v.resize, v.alpha, v.mask);
        // Reached only if nothing raised. A file that failed to parse therefore leaves no entry
        // and is read again on the next call.
        parts_.emplace(name, part);
        return part;
    } catch (...) {
        return nullptr;
    }
}

RCPtr<LNonClientList> JsonSkinStorageBackend::ReadNonClientListFile(const WideString& name)
{
    const WideString path = SkinUtils::GetNonClientListFilePath(name);
    if (path.IsEmpty()) return nullptr;
    if (const auto cached = nonClientLists_.find(name); cached != nonClientLists_.end()) return cached->second;
    try {
        const Json root = ParseFile(path);
        const Json& entries = Require(root, Keys::kParts);
        if (!entries.is_array()) Fail(std::string("type must be array, but is ") + entries.type_name());
        LNonClientList::DockedParts docked;
        bool complete = true;
        for (const Json& entry : entries) {
            const RCPtr<LVisualPartDescriptor> part = ReadPartFile(JsonFormat::GetString(entry, Keys::kName));
            // Read even when the part is null, so a malformed entry raises and leaves the list
            // uncached, instead of being recorded as a list with a missing part.
            const LDockedPart::DockingRecord record = JsonDescriptorReader::ReadDockingRecord(entry);
            // A list whose part cannot be read would draw without it: the list is none.
            if (!part) complete = false;
            else docked.Add(LDockedPart::Create(part, record));
        }
        // With three entries and an unreadable second part, the first and third are docked,
        // complete is false and null is stored under the name. Later calls get that null, even if
        // the part could be read by then.
        RCPtr<LNonClientList> list = complete ? LNonClientList::CreateNamed(name, docked) : nullptr;
        nonClientLists_.emplace(name, list);
        return list;
    } catch (...) {
        return nullptr;
    }
}

RCPtr<LLookDescriptorBase> JsonSkinStorageBackend::ReadLookFile(const WideString& name)
{
    const WideString path = SkinUtils::GetLookFilePath(name);
    if (path.IsEmpty()) return nullptr;
    if (const auto cached = looks_.find(name); cached != looks_.end()) return cached->second;
    try {
        const Json root = ParseFile(path);
        // The client part is mandatory, while the list and the text below are looked up with Find
        // and may be absent.
        const Json& client = Require(root, Keys::kClientPart);
        const RCPtr<LVisualPartDescriptor> clientPart = ReadPartFile(JsonFormat::GetString(client, Keys::kName));
        const LDockedPart::DockingRecord record = JsonDescriptorReader::ReadClientDockingRecord(client);
        bool complete = static_cast<bool>(clientPart);

        RCPtr<LNonClientList> list;
        // A look that names no list is complete with a null list; one that names a list which
        // cannot be read is not complete. The text below follows the same rule for its foreground
        // part.
        if (const Json* listName = Find(root, Keys::kNonClientList)) {
            list = ReadNonClientListFile(JsonFormat::ToString(*listName));
            if (!list) complete = false;
        }
        RCPtr<LLookTextDescriptor> text;
        if (const Json* t = Find(root, Keys::kText)) {
            const LLookTextDescriptor::Placement placement = JsonDescriptorReader::ReadTextPlacement(*t);
            const RCPtr<LVisualPartDescriptor> foreground = ReadPartFile(JsonFormat::GetString(*t, Keys::kPart));
            if (!foreground) complete = false;
            else text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, foreground, nullptr));
        }
        RCPtr<LLookDescriptorBase> look;
        // An incomplete look stays null and is cached as such, in the same way as an incomplete
        // list.
        if (complete)
            look = LLookDescriptorBase::CreateNamed(name, LDockedPart::Create(clientPart, record), list, text);
        looks_.emplace(name, look);
        return look;
    } catch (...) {
        return nullptr;
    }
}

} // namespace HY
