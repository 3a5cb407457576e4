// The installed fonts, as fontconfig knows them: the list of every installed face and the face
// fontconfig chooses for a family and style. Every part of the program that looks for a font
// file asks here, so that all of them see the same fonts. The process configuration is loaded
// once; fonts installed later are seen after a restart.
#pragma once

#include <string>
#include <vector>

namespace Platform::Fonts {

struct InstalledFace {
    std::string file;
    // The face's place in a collection; 0 for a single-face file.
    int index = 0;
    // Every family name the face gives, the typographic family first.
    std::vector<std::string> families;
    // Empty when the face gives none.
    std::string fullName;
    // fontconfig's scales: weight 80 is regular and 200 bold, slant 0 upright and 100 italic.
    int weight = 0;
    int slant = 0;
    // Whether the face can show Latin text (it has the letter A).
    bool latin = false;
};

// Every installed face, ordered by file and face index. With a folder, only the fonts in that
// folder and its sub-folders, found by fontconfig as it finds installed fonts; false (and no
// faces) when the folder cannot be read.
bool ListInstalledFaces(std::vector<InstalledFace>& faces, const std::string& folder = {});

// The face fontconfig chooses for the family (any of the names a face gives, ASCII case
// ignored) closest to the style; false when the face it chooses has neither that family nor
// one the configuration binds to it as the same font (Liberation Sans for Arial), since
// fontconfig always answers with some font.
bool MatchInstalledFace(const std::string& family, bool bold, bool italic, std::string& file, int& index);

// The desktop's interface font, as fontconfig resolves the generic family "sans-serif" with the
// configured defaults (Windows' icon-title font stands here): the chosen face's family, its size
// in pixels at dpi, its weight and slant on fontconfig's scales. false when fontconfig has no
// font at all.
struct InterfaceFont {
    std::string family;
    double pixelSize = 0;
    int weight = 0;
    int slant = 0;
};
bool GetInterfaceFont(double dpi, InterfaceFont& font);

} // namespace Platform::Fonts
