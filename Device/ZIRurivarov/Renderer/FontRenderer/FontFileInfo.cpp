/*
 * Maps fonts to font files. A scan lists the installed files, reads their names and registers each
 * path under its family and style; a font is then resolved to a family once, remembered, and given
 * a number that leads back to the path. All of it lives in one process-wide state. The scan must
 * run before fonts are resolved, because an empty list makes the lookup throw.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileNames.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Fonts/FontCatalog.h"

namespace HY {
namespace {

struct MapEntry {
    ConstRCPtr<LFont> font; // keeps the font alive, so its address stays its own
    RCPtr<LFontFileInfo> family;
};

// A family's position in the file list equals its index, which file IDs are built from, so
// families are only appended and are removed all together.
struct FontFileState {
    std::vector<RCPtr<LFontFileInfo>> files;
    std::unordered_map<const LFont*, MapEntry> map;
    std::string folder;
    // Tells a folder set to empty, meaning every installed font, from no folder set, where the
    // environment decides.
    bool folderSet = false;
    WideString systemFamily{u"DejaVu Sans"};
};

FontFileState& State()
{
    static FontFileState state;
    return state;
}

// Register adds a family only when this finds none, so at most one entry matches and the backward
// walk does not affect the result.
LFontFileInfo* FindFamily(const WideString& family)
{
    const auto& files = State().files;
    for (size_t i = files.size(); i-- > 0;) {
        if (files[i]->GetFamily() == family)
            return files[i].Get();
    }
    return nullptr;
}

// The scanned family holding the face the font configuration binds to the font's family when
// that is not installed under its own name (Liberation Sans for Arial), as the other renderers
// find it; null when it binds none, or when the scan did not meet that face's file.
LFontFileInfo* FindBoundFamily(const LFont& font)
{
    std::string file;
    int index = 0;
    if (!Platform::Fonts::MatchInstalledFace(font.GetFamily().ToNarrow().GetBuffer(),
                                             (font.GetStyle() & LFont::kBold) != 0,
                                             (font.GetStyle() & LFont::kItalic) != 0, file, index))
        return nullptr;
    // Families are found by comparing path text, so the catalog must spell a path here as it did
    // during the scan.
    const WideString path(file.c_str());
    for (const RCPtr<LFontFileInfo>& family : State().files) {
        for (int32_t style = 0; style < 4; ++style) {
            if (family->GetPath(style) == path)
                return family.Get();
        }
    }
    return nullptr;
}

bool HasExtension(const std::filesystem::path& path, const char* extension)
{
    // Lower-casing lets ".TTF" match ".ttf"; the unsigned parameter keeps bytes above 127 from
    // reaching tolower as negative values.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == extension;
}

// The order in which the styles' paths stand in for a missing one.
constexpr int32_t kFallback[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}, {3, 1, 2, 0}};

} // namespace


void LFontFileInfo::SetFontsFolder(const std::string& folder)
{
    State().folder = folder;
    State().folderSet = true;
}

std::string LFontFileInfo::GetFontsFolder()
{
    if (State().folderSet)
        return State().folder;
    const char* fromEnvironment = std::getenv("ZQ5100_FONTS_FOLDER");
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

void LFontFileInfo::SetSystemFontFamily(const WideString& family) { State().systemFamily = family; }

void LFontFileInfo::Clear()
{
    // IDs handed out earlier lose their meaning here, since indexes start again at 0 with the next
    // registration.
    State().map.clear();
    State().files.clear();
}

const std::vector<RCPtr<LFontFileInfo>>& LFontFileInfo::GetFontFiles() { return State().files; }

HRESULT LFontFileInfo::ScanFontsFolder()
{
    // Clearing comes first, so a failed listing leaves no families behind.
    Clear();
    // The files come from the font catalog, as every other font lookup's do; the names are read
    // from the files themselves.
    std::vector<Platform::Fonts::InstalledFace> faces;
    if (!Platform::Fonts::ListInstalledFaces(faces, GetFontsFolder()))
        return E_FAIL;
    // The sets sort the paths and drop repeats, so a file listed once for each of its faces is
    // read once.
    std::set<std::string> single, collections;
    for (const Platform::Fonts::InstalledFace& face : faces) {
        const std::filesystem::path path(face.file);
        if (HasExtension(path, ".ttf"))
            single.insert(face.file);
        else if (HasExtension(path, ".ttc"))
            collections.insert(face.file);
    }
    std::vector<std::string> files(single.begin(), single.end());
    files.insert(files.end(), collections.begin(), collections.end());

    for (const std::string& path : files) {
        FileFontBytes file(path);
        // A file that cannot be opened is passed over and does not fail the scan.
        if (!file.IsOpen())
            continue;
        const WideString widePath(path.c_str());
        for (const FontFileName& name : ReadFontFileNames(file)) {
            Register(WideString(name.family.c_str(), static_cast<int32_t>(name.family.size())),
                     WideString(name.subfamily.c_str(), static_cast<int32_t>(name.subfamily.size())), widePath);
        }
    }
    return 0;
}

void LFontFileInfo::Register(const WideString& family, const WideString& subfamily, const WideString& path)
{
    LFontFileInfo* info = FindFamily(family);
    if (info == nullptr) {
        RCPtr<LFontFileInfo> added(new LFontFileInfo(static_cast<int32_t>(State().files.size())));
        added->family_ = family;
        State().files.push_back(added);
        info = added.Get();
    }
    // The comparison expects lower case: "Bold" would be filed as regular.
    int32_t style = LFont::kRegular;
    if (subfamily == u"bold")
        style = LFont::kBold;
    else if (subfamily == u"italic")
        style = LFont::kItalic;
    else if (subfamily == u"bold italic")
        style = LFont::kBoldItalic;
    // A later file replaces an earlier one for the same family and style, so the scan order
    // decides which wins.
    info->paths_[style] = path;
}

int32_t LFontFileInfo::GetFileID(const ConstRCPtr<LFont>& font)
{
    FontFileState& state = State();
    LFontFileInfo* family = nullptr;
    if (auto found = state.map.find(font.Get()); found != state.map.end()) {
        family = found->second.family.Get();
    } else {
        family = FindFamily(font->GetFamily());
        if (family == nullptr)
            family = FindBoundFamily(*font);
        if (family == nullptr)
            family = FindFamily(state.systemFamily);
        if (family == nullptr)
            ThrowError<std::runtime_error>({"No font file for the font or the system font"});
        // The choice is kept until Clear, so changing the system family later does not affect
        // fonts already resolved.
        state.map[font.Get()] = MapEntry{font, RCPtr<LFontFileInfo>(family)};
    }
    const int32_t style = font->GetStyle() & 3;
    if (family->paths_[style].IsEmpty()) {
        // For bold italic the row is 3, 1, 2, 0, so a family with only regular and bold files
        // lends its bold one.
        for (int32_t candidate : kFallback[style]) {
            if (!family->paths_[candidate].IsEmpty()) {
                // Stored, so that the ID resolves to a file directly later.
                family->paths_[style] = family->paths_[candidate];
                break;
            }
        }
    }
    // Family index 5 with style 3 gives 23, which GetFilePath splits again into 23 / 4 = 5 and 23
    // & 3 = 3.
    return family->index_ * 4 + style;
}

const WideString& LFontFileInfo::GetFilePath(int32_t fileID)
{
    static const WideString empty;
    const auto& files = State().files;
    // The sign needs its own test: -1 / 4 is 0 in integer division and would otherwise pass as the
    // first family.
    if (fileID < 0 || static_cast<size_t>(fileID / 4) >= files.size())
        return empty;
    return files[static_cast<size_t>(fileID / 4)]->paths_[fileID & 3];
}

} // namespace HY
