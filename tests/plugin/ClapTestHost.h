#pragma once

// A small CLAP host for the tests: loads a .clap module from disk with the
// dynamic loader, as a host would, and offers the plug-in the host side of
// the extensions it asks for. The tests drive the plug-in through its own
// function tables and read what it tells the host.

#include "../../plugin/clap/ClapAbi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::test
{

// The module file: opened with dlopen, its entry initialised, closed again in
// the destructor.
class ClapModule
{
public:
    explicit ClapModule(const std::string& path);
    ~ClapModule();

    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    bool isLoaded() const { return entry != nullptr; }
    const std::string& error() const { return loadError; }

    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;

private:
    void* handle = nullptr;
    bool initialised = false;
    std::string loadError;
};

// Runs a function on a thread of its own and waits for it: the tests' audio
// thread, or a "wrong" thread for calls that belong to the main thread.
void runOnOtherThread(const std::function<void()>& work);

// True on a thread that runOnOtherThread started as the audio thread.
bool isTestAudioThread();
void runOnAudioThread(const std::function<void()>& work);

class ClapTestHost
{
public:
    struct Options
    {
        bool threadCheck = false; // offer "clap.thread-check"
        bool timers = true;       // offer "clap.timer-support"
    };

    ClapTestHost();
    explicit ClapTestHost(Options options);
    ~ClapTestHost();

    ClapTestHost(const ClapTestHost&) = delete;
    ClapTestHost& operator=(const ClapTestHost&) = delete;

    // Creates and initialises the plug-in; false if either step fails.
    bool create(const ClapModule& module, const char* pluginId);
    void destroy();

    template <typename Extension>
    const Extension* extension(const char* id) const
    {
        return plugin != nullptr ? static_cast<const Extension*>(plugin->getExtension(plugin, id)) : nullptr;
    }

    // Calls the plug-in's timers, as the host's event loop would.
    void fireTimers(int times = 1);

    const clap::Host* table() const { return &host; }

    const clap::Plugin* plugin = nullptr;

    // What the plug-in asked of the host.
    std::atomic<int> rescans { 0 };
    std::atomic<std::uint32_t> lastRescanFlags { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> resizeRequests { 0 };
    std::atomic<std::uint32_t> lastResizeWidth { 0 };
    std::atomic<std::uint32_t> lastResizeHeight { 0 };
    std::vector<std::pair<clap::Id, std::uint32_t>> timers; // id, period

    std::string trackName = "Sitar Room";

private:
    static const void* getExtension(const clap::Host* host, const char* id);
    static ClapTestHost& self(const clap::Host* host);

    Options options;
    clap::Host host {};
    std::thread::id mainThread;
    clap::Id nextTimerId = 7;
};

//==============================================================================
// Event lists: the input list holds events of any type in the order added.
class InputEventList
{
public:
    InputEventList();

    void add(const void* event, std::uint32_t size);

    void noteOn(std::uint32_t time, int key, double velocity, int channel = 0, int port = 0);
    void noteOff(std::uint32_t time, int key, double velocity = 0.0, int channel = 0, int port = 0);
    void midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t port = 0);
    void paramValue(std::uint32_t time, clap::Id id, double value);

    void clear() { storage.clear(); offsets.clear(); }
    const clap::InputEvents* table() const { return &list; }

private:
    std::vector<std::uint64_t> storage; // 8-byte aligned event memory
    std::vector<std::size_t> offsets;   // in bytes
    clap::InputEvents list {};
};

class OutputEventList
{
public:
    OutputEventList();

    struct Recorded
    {
        std::uint16_t type = 0;
        clap::Id paramId = 0;
        double value = 0.0;
    };

    std::vector<Recorded> events;
    const clap::OutputEvents* table() const { return &list; }

private:
    clap::OutputEvents list {};
};

//==============================================================================
// Streams over memory, with a limit on how much one call moves and an
// optional error.
class MemoryOutputStream
{
public:
    MemoryOutputStream();
    std::vector<std::uint8_t> bytes;
    std::uint64_t maxPerCall = ~0ull;
    bool failing = false;
    const clap::OutputStream* table() const { return &stream; }

private:
    clap::OutputStream stream {};
};

class MemoryInputStream
{
public:
    explicit MemoryInputStream(std::vector<std::uint8_t> data);
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::uint64_t maxPerCall = ~0ull;
    bool failing = false;
    const clap::InputStream* table() const { return &stream; }

private:
    clap::InputStream stream {};
};

//==============================================================================
// Renders blocks of stereo output through an active, processing plug-in.
class ClapRenderer
{
public:
    ClapRenderer(const clap::Plugin& plugin, std::uint32_t maxFrames);

    // Processes one block; returns the status. The output is in left/right.
    clap::ProcessStatus process(std::uint32_t frames, const InputEventList& in, OutputEventList* out = nullptr);

    std::vector<float> left, right;

private:
    const clap::Plugin& plugin;
    float* channels[2] {};
    clap::AudioBuffer output {};
    std::int64_t steadyTime = 0;
};

// The path of the built module, given to the tests by the build.
std::string clapModulePath();

} // namespace vorlith::test
