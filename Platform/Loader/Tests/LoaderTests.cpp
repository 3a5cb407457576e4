#include "Platform/Loader/Loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Platform/Base/Utf.h"

namespace {

// The test library's folder in the Windows form the callers use.
std::string ProbeFolder()
{
    std::string folder = LOADER_PROBE_DIR;
    for (char& c : folder)
        c = c == '/' ? '\\' : c;
    return folder + "\\";
}

} // namespace

TEST(Loader, WindowsNamesMapToSharedObjectsBesideThem)
{
    struct Case {
        const char* windows;
        const char* path;
    };
    const Case cases[] = {
        {"C:\\x\\Tessarc.dll", "C:/x/libTessarc.so"},
        {"\\opt\\zq\\Tessarc.DLL", "/opt/zq/libTessarc.so"},
        {"/opt/zq/libTessarc.so", "/opt/zq/libTessarc.so"},
        {"\\opt\\.dll", "/opt/lib.so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::SharedObjectPath(c.windows), c.path) << c.windows;
    // A bare name is looked for in the program's folder.
    const std::string bare = Platform::SharedObjectPath("Tessarc.dll");
    EXPECT_EQ(bare.substr(bare.size() - 14), "/libTessarc.so");
    EXPECT_EQ(bare.front(), '/');
}

TEST(Loader, LoadsBindsAndFreesALibrary)
{
    const std::string path = ProbeFolder() + "LoaderProbe.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    FARPROC answer = GetProcAddress(module, "ProbeAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);

    char16_t name[300];
    const DWORD length = GetModuleFileNameW(module, name, 300);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::u16string(name).substr(length - 18), u"\\libLoaderProbe.so");
    EXPECT_EQ(FreeLibrary(module), TRUE);

    const std::u16string wide(path.begin(), path.end());
    module = LoadLibraryW(wide.c_str());
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

// A library in a folder whose name is not UTF-8 or holds a backslash loads by the wide name the
// program makes of that folder (as GetModuleFileNameW gives it, then "\Name.dll"): the
// folder's bytes are kept, and its backslash stays in its name. Before, the bytes became U+FFFD
// and the panel could not load the device-control library installed there.
TEST(Loader, ALibraryLoadsFromAFolderOfAnyNameByItsWideName)
{
    char pattern[] = "/tmp/zq5100-loader-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Twins come one after the other: each loads from its own folder while the other is there.
    for (const char* name : {"caf\xe9", "\xff\xfe", "a\\b", "a\xef\x81\x9c" "b", "a\xef\x80\x80" "b", "Gr\xc3\xbc\xc3\x9f" "e"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = std::filesystem::path(pattern) / name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::string(LOADER_PROBE_DIR) + "/libLoaderProbe.so", folder / "libLoaderProbe.so");
        std::u16string wide = Platform::NameToUtf16(folder.string());
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        HMODULE module = LoadLibraryW((wide + u"\\LoaderProbe.dll").c_str());
        ASSERT_NE(module, nullptr) << Platform::LastLoadError();
        char16_t path[600];
        const DWORD length = GetModuleFileNameW(module, path, 600);
        EXPECT_EQ(std::u16string(path, length), wide + u"\\libLoaderProbe.so");
        // The narrow form: the folder's bytes with "\\" separating, where the name has none.
        char narrow[600];
        const DWORD narrowLength = GetModuleFileNameA(module, narrow, 600);
        EXPECT_EQ(FreeLibrary(module), TRUE);
        std::string windowsForm = folder.string();
        std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
        if (std::string_view(name).find('\\') != std::string_view::npos) {
            EXPECT_EQ(narrowLength, 0u) << "a name's \\ is never given as a separator";
            continue;
        }
        EXPECT_EQ(std::string(narrow, narrowLength), windowsForm + "\\libLoaderProbe.so");
        module = LoadLibraryA((windowsForm + "\\LoaderProbe.dll").c_str());
        ASSERT_NE(module, nullptr) << Platform::LastLoadError();
        EXPECT_EQ(std::u16string(path, GetModuleFileNameW(module, path, 600)), wide + u"\\libLoaderProbe.so");
        EXPECT_EQ(FreeLibrary(module), TRUE);
    }
    std::filesystem::remove_all(pattern);
}

TEST(Loader, MissingLibrariesAndNamesFailQuietly)
{
    EXPECT_EQ(LoadLibraryA((ProbeFolder() + "Absent.dll").c_str()), nullptr);
    // Why, in the loader's words, for the caller to tell: the file and the reason.
    const std::string why = Platform::LastLoadError();
    EXPECT_NE(why.find(std::string(LOADER_PROBE_DIR) + "/libAbsent.so"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    HMODULE probe = LoadLibraryA((ProbeFolder() + "LoaderProbe.dll").c_str());
    EXPECT_EQ(Platform::LastLoadError(), "") << "a success leaves nothing to tell";
    FreeLibrary(probe);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "ProbeAnswer"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(Loader, ProgramFileNameUsesBackslashesAndIsCutToTheBuffer)
{
    char16_t path[261];
    const DWORD length = GetModuleFileNameW(nullptr, path, 261);
    ASSERT_GT(length, 0u);
    const std::u16string text(path);
    EXPECT_EQ(text.find(u'/'), std::u16string::npos);
    EXPECT_EQ(text.substr(text.rfind(u'\\') + 1), u"LoaderTests");

    char cut[5];
    EXPECT_EQ(GetModuleFileNameA(nullptr, cut, 5), 5u);
    EXPECT_EQ(std::string(cut).size(), 4u);
    EXPECT_EQ(GetModuleFileNameA(nullptr, cut, 0), 0u);
}
