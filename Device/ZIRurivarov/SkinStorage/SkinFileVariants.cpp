/*
 * Picks, from the files of several folders, the one that carries the wanted skin name and the
 * weightiest set of permitted suffixes. The search folds the wanted texts once, lists each folder
 * in turn, filters entries by their folded beginning, splits the remaining names and turns their
 * suffixes into a bit mask. Only a strictly higher mask replaces the current best, so folder and
 * listing order settle ties, and a full mask ends the search early. No state survives a call.
 */
#include "Device/ZIRurivarov/SkinStorage/SkinFileVariants.h"

#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY::SkinUtils {
namespace {

namespace Names = SkinFolderNames;

// Borrows the buffer of text, which must outlive the view and stay unchanged meanwhile; the shared
// folder names qualify because they are statics.
std::u16string_view View(const WideString& text)
{
    return {text.GetBuffer(), text.GetLength()};
}

WideString Wide(std::u16string_view text)
{
    return WideString(std::u16string(text).c_str(), static_cast<int32_t>(text.size()));
}

// The text as a file system that ignores case compares names: every code point replaced by its
// simple case folding (one code point for one: "Ä" meets "ä", "ẞ" meets "ß", "Σ" and "ς" meet
// "σ"). An unpaired surrogate stays as it is.
std::u16string Folded(std::u16string_view text)
{
    std::u16string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        UChar32 c = 0;
        // U16_NEXT moves i forward by one unit, or by two for a surrogate pair, which is why the
        // loop header has no increment.
        U16_NEXT(text.data(), i, text.size(), c);
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (U_IS_BMP(c)) {
            folded += static_cast<char16_t>(c);
        } else {
            folded += static_cast<char16_t>(U16_LEAD(c));
            folded += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    return folded;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return Folded(a) == Folded(b); }

std::u16string_view FileNamePart(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The bits of the file's suffixes, or -1 when one of them is not in the list (folded). Suffixes
// past the weighted ones match with no weight.
int64_t Score(const StringArray& fileSuffixes, const std::vector<std::u16string>& foldedSuffixes)
{
    const uint32_t n = static_cast<uint32_t>(foldedSuffixes.size());
    const uint32_t weighted = n < kMaxWeightedSuffixes ? n : kMaxWeightedSuffixes;
    int64_t score = 0;
    for (uint32_t f = 0; f < fileSuffixes.GetCount(); ++f) {
        const std::u16string suffix = Folded(View(fileSuffixes[f]));
        uint32_t index = 0;
        while (index < n && foldedSuffixes[index] != suffix)
            ++index;
        if (index == n)
            return -1;
        // For the list {"A", "B", "C"} the weights are 4, 2 and 1, so "--C_A" scores 5, and "A"
        // alone (4) beats "B" and "C" together (3). OR rather than addition makes a suffix
        // repeated in the file name count once.
        if (index < weighted)
            score |= int64_t{1} << (weighted - 1 - index);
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
    // The length test must come first, as the unsigned subtraction would wrap for a name shorter
    // than the extension.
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
    // "A_B" yields "A" in the loop and "B" after it. Once the remainder starts with "_", the loop
    // stops and all of it becomes one suffix: "A__B_C" gives "A" and "_B_C". An empty remainder,
    // as in "Name--.skn", adds one empty suffix, which can match nothing in FindBestSkinFile
    // because empty list entries are removed there.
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
    // Runs from the end so that a removal does not shift entries still to be visited. It has to
    // precede the count below, or empty entries would take up weights.
    for (uint32_t i = suffixes.GetCount(); i-- > 0;) {
        if (suffixes[i].IsEmpty()) {
            WideString removed;
            suffixes.RemoveItem(i, removed);
        }
    }
    const uint32_t n = suffixes.GetCount();
    const uint32_t weighted = n < kMaxWeightedSuffixes ? n : kMaxWeightedSuffixes;
    // Three suffixes give 7. No suffixes give 0, so the plain "Name.skn" then ends the search at
    // once.
    const int64_t full = (int64_t{1} << weighted) - 1;
    std::vector<std::u16string> foldedSuffixes;
    for (uint32_t i = 0; i < n; ++i)
        foldedSuffixes.push_back(Folded(View(suffixes[i])));
    const std::u16string foldedName = Folded(name);
    const std::u16string foldedExtension = Folded(View(Names::ControlSkinFileExtension()));

    WideString bestPath;
    int64_t bestScore = -1;
    const WideString pattern = WideString(u"*") + Names::ControlSkinFileExtension();
    const std::u16string_view nameSeparator = View(Names::SkinNameSeparator());
    for (uint32_t f = 0; f < folders.GetCount(); ++f) {
        StringArray entries;
        if (File::ListDirectory(folders[f], pattern, entries) < 0)
            continue;
        for (uint32_t e = 0; e < entries.GetCount(); ++e) {
            const std::u16string file = Folded(FileNamePart(View(entries[e])));
            if (!file.starts_with(foldedName))
                continue;
            const std::u16string_view rest = std::u16string_view(file).substr(foldedName.size());
            // Without this test the name "Button" would also accept "ButtonBar.skn".
            if (rest != foldedExtension && !rest.starts_with(nameSeparator))
                continue;
            WideString fileSkin;
            StringArray fileSuffixes;
            // A file with more suffixes than the list must repeat one or contain an unknown one,
            // so it is dropped unscored.
            if (SplitSkinFileName(entries[e], fileSkin, fileSuffixes) < 0 || fileSuffixes.GetCount() > n)
                continue;
            const int64_t score = Score(fileSuffixes, foldedSuffixes);
            // Starting from -1 lets a file without suffixes (0) win when nothing better turns up,
            // while a file with an unknown suffix (-1) never does.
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
    // The search removes empty entries from the list it is given, hence the copy.
    return FindBestSkinFile(skinName, copy, folders);
}

} // namespace HY::SkinUtils
