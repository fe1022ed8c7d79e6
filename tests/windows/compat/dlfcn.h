// The few dlfcn calls the test hosts make, on Windows: the module loader is
// LoadLibrary there. Only for the test programs cross-compiled for Windows.
#pragma once

#include <windows.h>

#include <string>

// Defined so callers compile unchanged; dlopen below ignores its flags argument.
#define RTLD_NOW 2
#define RTLD_LAZY 1
#define RTLD_LOCAL 0

namespace vorlith::compat
{
inline std::string& lastLoadError()
{
    // Thread-local, so each thread sees only the last failure recorded on it.
    static thread_local std::string text;
    return text;
}

inline std::wstring widen(const char* utf8)
{
    // With a length of -1 the count includes the terminating zero; when the conversion fails the
    // result is a one-character string holding only a zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
    return wide;
}
} // namespace vorlith::compat

inline void* dlopen(const char* path, int)
{
    // A null path returns the running program's own module, as dlopen(nullptr) does on POSIX.
    HMODULE module = path != nullptr ? LoadLibraryW(vorlith::compat::widen(path).c_str()) : GetModuleHandleW(nullptr);
    if (module == nullptr)
        vorlith::compat::lastLoadError() = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* handle, const char* name)
{
    auto address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (address == nullptr)
        vorlith::compat::lastLoadError() = std::string("no symbol ") + name;
    return reinterpret_cast<void*>(address);
}

inline int dlclose(void* handle)
{
    // FreeLibrary's non-zero success maps to 0 and its failure to -1, dlclose's convention.
    return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1;
}

inline const char* dlerror()
{
    auto& text = vorlith::compat::lastLoadError();
    // Returns nullptr only while no failure has been recorded on this thread; a recorded message
    // stays until a later failure replaces it.
    return text.empty() ? nullptr : text.c_str();
}
