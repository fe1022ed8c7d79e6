// The CLAP module's editor on Windows, embedded the way a Windows host embeds
// it: the "win32" window API, a child of the host's own window. Runs under Wine
// with an X server behind it.
//
//   clap_gui_win32_check MODULE.clap

#include "ClapTestHost.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorlith::test
{
namespace
{
// The CLAP plug-in ID this check asks the module for; host.create fails when the module's factory
// does not list it.
constexpr const char* pluginId = "com.ostrevan-audio.esraj";
// Counts failed checks over the whole run; run returns it, and main turns any non-zero count into
// exit code 1.
int failures = 0;

// Prints one result line per check, "ok" or "FAIL" padded to the same width, and counts each
// failure without stopping the run.
void check(bool ok, const std::string& what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// Runs the host's side of an event loop for a while: window messages and the
// plug-in's timers.
void pump(ClapTestHost& host, int milliseconds)
{
    // Both sides are millisecond tick counts; the loop runs until the deadline passes and sleeps 5
    // ms per round so it does not spin.
    const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (GetTickCount() < end)
    {
        MSG msg;
        // Drains every queued window message before firing the plug-in's timers, so both get a
        // turn on each round.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        host.fireTimers();
        Sleep(5);
    }
}

HWND makeHostWindow(std::uint32_t width, std::uint32_t height)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorlithTestHostWindow";
    RegisterClassW(&wc);
    // The class uses the default window procedure, so the host window does only what Windows does
    // by default; WS_CLIPCHILDREN keeps its own painting off the editor's child window.
    return CreateWindowExW(0, wc.lpszClassName, L"Test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                           static_cast<int>(width), static_cast<int>(height), nullptr, nullptr, wc.hInstance, nullptr);
}

// The visible child windows of the host window.
int visibleChildren(HWND parent)
{
    int count = 0;
    // Walks the direct children from the first sibling to the last; grandchildren are not counted.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child))
            ++count;
    return count;
}

// Writes what the host window shows to a BMP file, for a person to look at.
void saveScreenshot(HWND window, const char* path)
{
    RECT r{};
    GetClientRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC source = GetDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A positive height makes the DIB bottom-up, the row order a BMP file stores, so the pixel
    // bits can be written out as they are.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
    // Makes sure the BitBlt into the DIB section has finished before its bits are read.
    GdiFlush();
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow directly after the two headers; at 32 bits per pixel each row is a
    // multiple of four bytes, so no row padding is needed and the pixel data is w * h * 4 bytes.
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(w * h * 4);
    if (FILE* f = std::fopen(path, "wb"))
    {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, 4, static_cast<size_t>(w * h), f);
        std::fclose(f);
    }
    // The old object is selected back into the memory DC before the bitmap is deleted, so the
    // bitmap is no longer in use when it goes.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
}

int run(const char* path)
{
    ClapModule module(path);
    // module.error() is appended so that a failed load shows the loader's own message.
    check(module.isLoaded() && module.factory != nullptr, std::string("loads ") + path + " " + module.error());
    // Without a factory nothing can be created, so the run stops here with exit code 1 whatever
    // the count.
    if (module.factory == nullptr)
        return 1;
    ClapTestHost host;
    check(host.create(module, pluginId), "creates the plug-in");
    const auto* gui = host.extension<clap::PluginGui>(clap::ext::gui);
    check(gui != nullptr, "offers clap.gui");
    if (gui == nullptr)
        return failures;
    const clap::Plugin* plugin = host.plugin;

    // The editor must offer only embedding through win32: a floating window and x11 are both
    // expected to be refused.
    check(gui->isApiSupported(plugin, "win32", false), "supports embedding through win32");
    check(!gui->isApiSupported(plugin, "win32", true), "no floating window");
    check(!gui->isApiSupported(plugin, "x11", false), "no x11 on Windows");
    const char* api = nullptr;
    bool floating = true;
    check(gui->getPreferredApi(plugin, &api, &floating) && api != nullptr && std::strcmp(api, "win32") == 0 && !floating,
          "prefers embedded win32");

    check(!gui->create(plugin, "x11", false), "refuses to create for x11");
    check(gui->create(plugin, "win32", false), "creates the editor for win32");
    std::uint32_t width = 0, height = 0;
    const bool sized = gui->getSize(plugin, &width, &height);
    check(sized && width > 0 && height > 0, "has a size (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    check(gui->canResize(plugin), "can be resized");

    // The host window starts at the size the editor reported.
    HWND parent = makeHostWindow(width, height);
    check(parent != nullptr, "the host window exists");
    clap::Window window{};
    window.api = "win32";
    window.win32 = parent;
    check(gui->setParent(plugin, &window), "takes the host window as its parent");
    ShowWindow(parent, SW_SHOW);
    check(gui->show(plugin), "shows");
    // Gives the editor 300 ms of messages and timers to appear before it is counted as a visible
    // child.
    pump(host, 300);
    check(visibleChildren(parent) == 1, "the editor is a visible child of the host window");
    if (const char* shot = std::getenv("VORLITH_SCREENSHOT"))
        saveScreenshot(parent, shot);

    // Asks for half as large again, for example 800 x 500 becomes 1200 x 750; adjustSize may
    // change w and h, and the check compares the child's window rectangle against the adjusted
    // values.
    std::uint32_t w = width * 3 / 2, h = height * 3 / 2;
    if (gui->adjustSize(plugin, &w, &h) && gui->setSize(plugin, w, h))
    {
        pump(host, 100);
        RECT r{};
        HWND child = GetWindow(parent, GW_CHILD);
        check(child != nullptr && GetWindowRect(child, &r) && static_cast<std::uint32_t>(r.right - r.left) == w
                  && static_cast<std::uint32_t>(r.bottom - r.top) == h,
              "resizes its window to " + std::to_string(w) + " x " + std::to_string(h));
    }
    else
    {
        check(false, "accepts a larger size");
    }

    check(gui->hide(plugin), "hides");
    pump(host, 50);
    check(visibleChildren(parent) == 0, "the editor's window is hidden");
    // After destroy the host window must have no child left at all, visible or hidden.
    gui->destroy(plugin);
    pump(host, 50);
    check(GetWindow(parent, GW_CHILD) == nullptr, "destroying the editor removes its window");
    DestroyWindow(parent);
    host.destroy();
    return failures;
}
} // namespace
} // namespace vorlith::test

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s MODULE.clap\n", argv[0]);
        return 2;
    }
    const int failed = vorlith::test::run(argv[1]);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
