/*
 * Checks the font catalog against the real fontconfig setup of the machine, without fakes: the
 * DejaVu and Liberation faces must be installed at the fixed paths used here. The first test reads
 * the whole list, the second lists a temporary folder it builds from copies of installed fonts,
 * and the third runs a table of family and style requests. Both functions report through output
 * parameters, so the tests also look at what those hold after a refusal.
 */
#include "Platform/Fonts/FontCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Platform::Fonts::InstalledFace;

// DejaVu comes with the project's setup.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu";

// The pointer leads into the caller's vector, so it holds until that vector is changed or
// refilled; null when no face has the path. For a collection it gives the first face listed.
const InstalledFace* FaceOf(const std::vector<InstalledFace>& faces, const std::string& file)
{
    const auto found = std::find_if(faces.begin(), faces.end(), [&](const InstalledFace& f) { return f.file == file; });
    return found != faces.end() ? &*found : nullptr;
}

TEST(FontCatalog, InstalledFacesCarryTheirNamesAndStyle)
{
    std::vector<InstalledFace> faces;
    ASSERT_TRUE(Platform::Fonts::ListInstalledFaces(faces));
    // Compares paths alone, so faces of one collection file count as equal and their order by
    // index is not tested.
    EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end(),
                               [](const InstalledFace& a, const InstalledFace& b) { return a.file < b.file; }));
    const InstalledFace* bold = FaceOf(faces, kDejaVu + "/DejaVuSans-Bold.ttf");
    // An ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(bold, nullptr);
    ASSERT_FALSE(bold->families.empty());
    EXPECT_EQ(bold->families.front(), "DejaVu Sans");
    EXPECT_EQ(bold->fullName, "DejaVu Sans Bold");
    // 100 lies between regular (80) and bold (200) on fontconfig's scale.
    EXPECT_GT(bold->weight, 100);
    EXPECT_TRUE(bold->latin);
    // A family's style names group it under its last family ("DejaVu Sans Condensed").
    const InstalledFace* condensed = FaceOf(faces, kDejaVu + "/DejaVuSansCondensed.ttf");
    ASSERT_NE(condensed, nullptr);
    EXPECT_EQ(condensed->families.back(), "DejaVu Sans Condensed");
}

TEST(FontCatalog, AFolderNarrowsTheListToItsFontsAndSubfolders)
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "font-catalog-folder";
    // Leftovers of an interrupted run would make copy_file throw, as it refuses an existing
    // target.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "nested");
    std::filesystem::copy_file(kDejaVu + "/DejaVuSerif.ttf", folder / "DejaVuSerif.ttf");
    std::filesystem::copy_file(kDejaVu + "/DejaVuSansMono.ttf", folder / "nested" / "Mono.ttf");
    {
        // The inner scope closes the stream, so the text is on disk before the folder is listed.
        std::ofstream junk(folder / "not-a-font.ttf");
        junk << "hello";
    }

    std::vector<InstalledFace> faces;
    ASSERT_TRUE(Platform::Fonts::ListInstalledFaces(faces, folder.string()));
    ASSERT_EQ(faces.size(), 2u) << "the file that is no font is not listed";
    EXPECT_EQ(faces[0].file, (folder / "DejaVuSerif.ttf").string());
    EXPECT_EQ(faces[0].families.front(), "DejaVu Serif");
    EXPECT_EQ(faces[1].file, (folder / "nested" / "Mono.ttf").string());

    // The list goes into the failing call with three faces, so finding it empty afterwards proves
    // that the call cleared it.
    faces.push_back(faces.front());
    EXPECT_FALSE(Platform::Fonts::ListInstalledFaces(faces, (folder / "missing").string()));
    EXPECT_TRUE(faces.empty());
    std::filesystem::remove_all(folder);
}

TEST(FontCatalog, MatchingAcceptsOnlyTheFamilyAskedFor)
{
    struct Case {
        const char* family;
        bool bold;
        bool italic;
        const char* file; // null: no match
    };
    const Case cases[] = {
        {"DejaVu Sans", false, false, "DejaVuSans.ttf"},
        {"dejavu sans", true, false, "DejaVuSans-Bold.ttf"},
        {"DejaVu Serif", true, true, "DejaVuSerif-BoldItalic.ttf"},
        {"DejaVu Sans Mono", false, true, "DejaVuSansMono-Oblique.ttf"},
        // The skin's Arial is its metric-compatible face, which setup installs.
        {"Arial", false, false, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
        {"Arial", true, false, "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"},
        {"No Such Family", false, false, nullptr}, // fontconfig offers a substitute: refused
        {"", false, false, nullptr},
    };
    for (const Case& c : cases) {
        // Marker value: a refused match must leave the caller's string as it was.
        std::string file = "untouched";
        int index = -1;
        const bool found = Platform::Fonts::MatchInstalledFace(c.family, c.bold, c.italic, file, index);
        EXPECT_EQ(found, c.file != nullptr) << c.family;
        if (c.file != nullptr) {
            // A leading slash marks a full path; other names are taken relative to the DejaVu
            // folder.
            EXPECT_EQ(file, c.file[0] == '/' ? std::string(c.file) : kDejaVu + "/" + c.file) << c.family;
            EXPECT_EQ(index, 0);
        } else {
            EXPECT_EQ(file, "untouched");
        }
    }
}

} // namespace
