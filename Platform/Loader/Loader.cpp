#include "Platform/Loader/Loader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "Platform/Base/Utf.h"

namespace {

// The loader's own words for this thread's last failure: dlerror's text lasts only until the
// next call into the loader.
thread_local std::string tLastLoadError;

bool EndsWithDll(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    static constexpr char dll[] = ".dll";
    for (size_t i = 0; i < 4; ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != dll[i])
            return false;
    }
    return true;
}

std::string ProgramPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0 || text.empty())
        return 0;
    const size_t count = std::min<size_t>(text.size(), size - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return count < text.size() ? size : static_cast<DWORD>(count);
}

std::string ModulePath(HMODULE module)
{
    if (module == nullptr)
        return ProgramPath();
    // Any exported symbol would do; the link map names the file itself.
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

std::string WindowsForm(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The file of a library at a path with "/" separators: "Name.dll" is "libName.so" in the same
// folder, and a bare name is beside the program.
std::string LibraryFile(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? FolderOf(ProgramPath()) : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (EndsWithDll(name))
        name = "lib" + name.substr(0, name.size() - 4) + ".so";
    return folder + name;
}

// Loads the library file at the path, which always names its folder, so that dlopen never
// searches elsewhere for a library that is not where the name says.
HMODULE Load(const std::string& path)
{
    // A library that is not there is told without asking the loader: a failed dlopen leaves the
    // C library a per-thread record that a thread ending as the process exits can leave behind.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // The loader's own wording for it.
        tLastLoadError = path + ": cannot open shared object file: " + std::strerror(errno);
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        tLastLoadError.clear();
    } else {
        const char* error = dlerror();
        tLastLoadError = error != nullptr ? error : path + ": cannot be loaded";
    }
    return static_cast<HMODULE>(module);
}

} // namespace

namespace Platform {

std::string LastLoadError() { return tLastLoadError; }

std::string SharedObjectPath(const std::string& windowsPath)
{
    std::string path = windowsPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return LibraryFile(path);
}

} // namespace Platform

HMODULE LoadLibraryA(const char* fileName)
{
    if (fileName == nullptr || *fileName == 0) {
        tLastLoadError = "no library name";
        return nullptr;
    }
    return Load(Platform::SharedObjectPath(fileName));
}

HMODULE LoadLibraryW(const char16_t* fileName)
{
    if (fileName == nullptr || *fileName == 0) {
        tLastLoadError = "no library name";
        return nullptr;
    }
    // The name's bytes: the program's "\" separates folders, a "\" of a name the user gave
    // (GetModuleFileNameW's folder) stays in its name.
    const std::optional<std::string> path = Platform::NameToBytes(fileName);
    if (!path) {
        tLastLoadError = Platform::NameToText(fileName) + ": the name stands for no file";
        return nullptr;
    }
    return Load(LibraryFile(*path));
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module)
{
    return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
    // In this form "\" separates: a path whose name holds one would name another file.
    const std::string path = ModulePath(module);
    if (path.find('\\') != std::string::npos)
        return 0;
    return CopyOut(WindowsForm(path), buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size)
{
    // The file's name as a name of the system's: its bytes kept, and a "\" of it a character,
    // not a separator.
    std::u16string path = Platform::NameToUtf16(ModulePath(module));
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return CopyOut(path, buffer, size);
}
