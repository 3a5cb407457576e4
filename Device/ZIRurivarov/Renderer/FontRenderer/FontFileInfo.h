// Which font file holds which family and style. ScanFontsFolder reads the
// names of every installed TrueType file and collection (as the platform's
// font catalog lists them) into a list of families with one path per style;
// GetFileID maps a font to the number the FreeType face cache uses as face
// identifier (family index x 4 + style), and GetFilePath turns that number
// back into the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Fonts/Font.h"

namespace HY {

class LFontFileInfo : public virtual LRefCountedObject {
public:
    explicit LFontFileInfo(int32_t index) : index_(index) {}

    // Empties the map and the list and rebuilds the list from the installed
    // fonts: all ".ttf" files first, then all ".ttc" collections, each in
    // path order. E_FAIL when the fonts cannot be listed.
    static HRESULT ScanFontsFolder();
    // The fonts scanned: those of one folder and its sub-folders when a
    // folder is set (else $ZQ5100_FONTS_FOLDER), every installed font when
    // it is empty.
    static void SetFontsFolder(const std::string& folder);
    static std::string GetFontsFolder();
    // The family used for fonts whose family is not installed, neither under
    // its name nor as one the font configuration binds to it (Liberation Sans
    // for Arial): the system's icon-title font; "DejaVu Sans" unless set.
    static void SetSystemFontFamily(const WideString& family);

    // Throws "Runtime Error" when neither the font's family nor the system
    // font's family was scanned.
    static int32_t GetFileID(const ConstRCPtr<LFont>& font);
    // The path of that family and style, or an empty path for an unknown ID.
    static const WideString& GetFilePath(int32_t fileID);
    // Empties the map and the list (the font renderer does so on destruction).
    static void Clear();

    // The scanned families in the order the scan met them.
    static const std::vector<RCPtr<LFontFileInfo>>& GetFontFiles();
    // Registers one file for a family and a lower-cased subfamily.
    static void Register(const WideString& family, const WideString& subfamily, const WideString& path);

    const WideString& GetFamily() const { return family_; }
    // By style: 0 regular, 1 bold, 2 italic, 3 bold italic.
    const WideString& GetPath(int32_t style) const { return paths_[style & 3]; }
    int32_t GetIndex() const { return index_; }

private:
    WideString family_;
    WideString paths_[4];
    int32_t index_;
};

} // namespace HY
