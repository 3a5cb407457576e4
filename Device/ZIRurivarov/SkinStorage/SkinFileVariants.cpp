#include "Device/ZIRurivarov/SkinStorage/SkinFileVariants.h"

#include <string>
#include <string_view>

#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY::SkinUtils {
namespace {

namespace Names = SkinFolderNames;

std::u16string_view View(const WideString& text)
{
    return {text.GetBuffer(), text.GetLength()};
}

WideString Wide(std::u16string_view text)
{
    return WideString(std::u16string(text).c_str(), static_cast<int32_t>(text.size()));
}

char16_t Fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

std::u16string_view FileNamePart(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The bits of the file's suffixes, or -1 when one of them is not in the list. Suffixes past
// the weighted ones match with no weight.
int64_t Score(const StringArray& fileSuffixes, const StringArray& suffixes)
{
    const uint32_t n = suffixes.GetCount();
    const uint32_t weighted = n < kMaxWeightedSuffixes ? n : kMaxWeightedSuffixes;
    int64_t score = 0;
    for (uint32_t f = 0; f < fileSuffixes.GetCount(); ++f) {
        const int32_t index = suffixes.IndexOf(fileSuffixes[f], 0, 0);
        if (index < 0)
            return -1;
        if (static_cast<uint32_t>(index) < weighted)
            score |= int64_t{1} << (weighted - 1 - static_cast<uint32_t>(index));
    }
    return score;
}

} // namespace

HRESULT SplitSkinFileName(const WideString& path, WideString& name, StringArray& suffixes)
{
    name = WideString();
    suffixes.Clear();
    const std::u16string_view file = FileNamePart(View(path));
    const std::u16string_view extension = View(Names::ControlSkinFileExtension());
    if (file.size() < extension.size() || !EqualNoCase(file.substr(file.size() - extension.size()), extension))
        return E_INVALIDARG;
    // The extension is the text from the last ".", which is the one of ".skn".
    const std::u16string_view stem = file.substr(0, file.find_last_of(u'.'));
    if (stem.empty())
        return E_INVALIDARG;
    const std::u16string_view nameSeparator = View(Names::SkinNameSeparator());
    const size_t split = stem.find(nameSeparator);
    if (split == std::u16string_view::npos) {
        name = Wide(stem);
        return S_OK;
    }
    if (split == 0)
        return E_INVALIDARG;
    name = Wide(stem.substr(0, split));
    std::u16string_view rest = stem.substr(split + nameSeparator.size());
    // A "_" at the start of the rest belongs to the suffix: "a__b" gives "a" and "_b".
    for (size_t underscore; (underscore = rest.find(u'_')) != std::u16string_view::npos && underscore > 0;) {
        suffixes.Add(Wide(rest.substr(0, underscore)));
        rest = rest.substr(underscore + 1);
    }
    suffixes.Add(Wide(rest));
    return S_OK;
}

WideString FindBestSkinFile(const WideString& skinName, StringArray& suffixes, const StringArray& folders)
{
    const std::u16string_view name = View(skinName);
    if (name.empty() || name.find(View(Names::SkinNameSeparator())) != std::u16string_view::npos)
        return WideString();
    for (uint32_t i = suffixes.GetCount(); i-- > 0;) {
        if (suffixes[i].IsEmpty()) {
            WideString removed;
            suffixes.RemoveItem(i, removed);
        }
    }
    const uint32_t n = suffixes.GetCount();
    const uint32_t weighted = n < kMaxWeightedSuffixes ? n : kMaxWeightedSuffixes;
    const int64_t full = (int64_t{1} << weighted) - 1;

    WideString bestPath;
    int64_t bestScore = -1;
    const WideString pattern = WideString(u"*") + Names::ControlSkinFileExtension();
    const std::u16string_view extension = View(Names::ControlSkinFileExtension());
    const std::u16string_view nameSeparator = View(Names::SkinNameSeparator());
    for (uint32_t f = 0; f < folders.GetCount(); ++f) {
        StringArray entries;
        if (File::ListDirectory(folders[f], pattern, entries) < 0)
            continue;
        for (uint32_t e = 0; e < entries.GetCount(); ++e) {
            const std::u16string_view file = FileNamePart(View(entries[e]));
            if (file.size() < name.size() || !EqualNoCase(file.substr(0, name.size()), name))
                continue;
            const std::u16string_view rest = file.substr(name.size());
            if (!EqualNoCase(rest, extension) && !rest.starts_with(nameSeparator))
                continue;
            WideString fileSkin;
            StringArray fileSuffixes;
            if (SplitSkinFileName(entries[e], fileSkin, fileSuffixes) < 0 || fileSuffixes.GetCount() > n)
                continue;
            const int64_t score = Score(fileSuffixes, suffixes);
            if (score > bestScore) {
                bestScore = score;
                bestPath = entries[e];
                if (score == full)
                    return bestPath;
            }
        }
    }
    return bestPath;
}

WideString ChooseBestSkinFile(const WideString& skinName, const StringArray& suffixes, const StringArray& folders)
{
    StringArray copy;
    for (uint32_t i = 0; i < suffixes.GetCount(); ++i)
        copy.Add(suffixes[i]);
    return FindBestSkinFile(skinName, copy, folders);
}

} // namespace HY::SkinUtils
