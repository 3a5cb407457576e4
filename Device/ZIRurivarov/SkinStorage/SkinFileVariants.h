// The variants of a control skin stored in a file of its own: "Name.skn", "Name--A.skn",
// "Name--A_B.skn", ... Each suffix of a file name must be one of the application skin's suffixes,
// the first of which weighs most; the file whose suffixes weigh most wins. The skin storage's
// lookup of a skin file (SkinUtils::FindSkinFileCandidates) chooses with FindBestSkinFile.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY::SkinUtils {

// Suffixes beyond this many in a suffix list have no weight of their own: the score is a
// 32-bit value.
inline constexpr uint32_t kMaxWeightedSuffixes = 31;

// The full path of the best variant of the skin among the ".skn" files of the folders (in list
// order, each listed ignoring case in name order; a tie keeps the file found first), empty when
// none fits. Names and suffixes compare as a file system that ignores case compares them: by
// the simple case folding of every character, not only of A to Z. The empty entries of suffixes are removed from it. A name that is empty or holds
// "--" finds nothing without listing a folder.
WideString FindBestSkinFile(const WideString& skinName, StringArray& suffixes, const StringArray& folders);
// The chooser form that the skin storage installs (it leaves the caller's list as it is).
WideString ChooseBestSkinFile(const WideString& skinName, const StringArray& suffixes, const StringArray& folders);

// Splits "folder/Name--A_B.skn" into "Name" and {"A", "B"}. E_INVALIDARG for a name that does
// not end in ".skn" (any case), has nothing before the extension, or starts with "--"; name and
// suffixes are emptied first.
HRESULT SplitSkinFileName(const WideString& path, WideString& name, StringArray& suffixes);

} // namespace HY::SkinUtils
