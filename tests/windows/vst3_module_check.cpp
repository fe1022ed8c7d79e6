// A small VST3 host that loads the built module the way a host does (the
// module's own entry points, the factory, the component and the controller)
// and checks what a host sees. It builds for Windows (run under Wine in CI)
// and for Linux, so that the two modules can render the same phrase and be
// compared sample by sample.
//
//   vst3_module_check factory MODULE
//   vst3_module_check process MODULE
//   vst3_module_check state   MODULE
//   vst3_module_check params  MODULE
//   vst3_module_check render  MODULE OUT.f32     (48 kHz stereo float32 frames)
//   vst3_module_check compare A.f32 B.f32 TOLERANCE
//
// MODULE is the .vst3 bundle folder. Exit code 0 when every check passed.

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
    #include <windows.h>
#else
    #include <dlfcn.h>
#endif

using namespace Steinberg;

namespace vorlith
{
namespace
{
// Counts failed checks for the whole command, including the one that Module's destructor makes;
// main reads it again after the module is gone.
int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// Uppercase hex of each byte in order, used to print a class ID that was not recognised.
std::string hex(const void* data, size_t size)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf(b, sizeof b, "%02X", static_cast<const unsigned char*>(data)[i]);
        s += b;
    }
    return s;
}

// Keeps ASCII characters and turns any other code unit into '?', which is enough to compare the
// plug-in's UTF-16 strings with ASCII literals.
std::string utf16ToAscii(const char16* s)
{
    std::string out;
    for (; *s != 0; ++s)
        out += *s < 128 ? static_cast<char>(*s) : '?';
    return out;
}

//==============================================================================
// Loading the module through its platform entry points.

struct Module
{
    using GetFactory = IPluginFactory*(PLUGIN_API*)();
    // Stays null when loading or the factory lookup fails; each command checks it before use.
    IPluginFactory* factory = nullptr;
    // Records whether the module's entry call returned true.
    bool entryOk = false;

#if defined(_WIN32)
    HMODULE handle = nullptr;

    explicit Module(const std::string& bundle)
    {
        std::string name = bundle;
        // Trailing separators are dropped so the bundle's last path part can be taken whole: on
        // Windows the binary inside Contents/x86_64-win carries the bundle folder's own name.
        while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            name.pop_back();
        const auto slash = name.find_last_of("/\\");
        const std::string file = bundle + "/Contents/x86_64-win/" + name.substr(slash == std::string::npos ? 0 : slash + 1);
        // The UTF-8 path is converted to UTF-16 for LoadLibraryW; the length from the first call
        // includes the terminating zero.
        const int wideLength = MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<size_t>(wideLength), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, wide.data(), wideLength);
        handle = LoadLibraryW(wide.c_str());
        check(handle != nullptr, "LoadLibrary " + file);
        if (handle == nullptr)
            return;
        using Entry = bool(PLUGIN_API*)();
        auto init = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(handle, "InitDll")));
        check(init != nullptr && GetProcAddress(handle, "ExitDll") != nullptr, "exports InitDll and ExitDll");
        // InitDll is called only when it is exported, and the factory is still requested even if
        // InitDll returned false.
        entryOk = init != nullptr && init();
        check(entryOk, "InitDll returns true");
        auto get = reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(handle, "GetPluginFactory")));
        check(get != nullptr, "exports GetPluginFactory");
        if (get != nullptr)
            factory = get();
    }

    ~Module()
    {
        // The factory is released before ExitDll is called and before the library is unloaded,
        // since its code lives in the module.
        if (factory != nullptr)
            factory->release();
        if (handle == nullptr)
            return;
        using Entry = bool(PLUGIN_API*)();
        if (auto exit = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(handle, "ExitDll"))))
            check(exit(), "ExitDll returns true");
        FreeLibrary(handle);
    }
#else
    void* handle = nullptr;

    explicit Module(const std::string& bundle)
    {
        std::string name = bundle;
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        const auto slash = name.find_last_of('/');
        std::string stem = name.substr(slash == std::string::npos ? 0 : slash + 1);
        // The bundle name must end in ".vst3": that suffix is cut off and ".so" added, so a bundle
        // X.vst3 loads Contents/x86_64-linux/X.so.
        stem = stem.substr(0, stem.size() - std::strlen(".vst3"));
        const std::string file = bundle + "/Contents/x86_64-linux/" + stem + ".so";
        // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than
        // later inside a call.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        check(handle != nullptr, "dlopen " + file);
        if (handle == nullptr)
            return;
        using Entry = bool (*)(void*);
        // ModuleEntry receives the library handle.
        auto init = reinterpret_cast<Entry>(dlsym(handle, "ModuleEntry"));
        entryOk = init != nullptr && init(handle);
        check(entryOk, "ModuleEntry returns true");
        auto get = reinterpret_cast<GetFactory>(dlsym(handle, "GetPluginFactory"));
        check(get != nullptr, "exports GetPluginFactory");
        if (get != nullptr)
            factory = get();
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (handle == nullptr)
            return;
        using Exit = bool (*)();
        if (auto exit = reinterpret_cast<Exit>(dlsym(handle, "ModuleExit")))
            exit();
        dlclose(handle);
    }
#endif
};

//==============================================================================
// The host's side of the interfaces. Objects the test keeps on the stack count
// references but are never deleted through them.

template <typename Interface>
struct HostObject : Interface
{
    // Starts at 1 for the reference its creator holds.
    std::atomic<uint32> refs{1};
    // Set only on objects made with new on the plug-in's behalf; stack objects reach zero without
    // being deleted.
    bool heap = false;

    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --refs;
        if (left == 0 && heap)
            delete this;
        return left;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // Answers FUnknown and the one interface the object implements; every other query fails
        // and sets the pointer to null.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Interface::iid))
        {
            // A successful query adds a reference, which the caller is expected to release.
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    virtual ~HostObject() = default;
};

struct MemoryStream : HostObject<IBStream>
{
    // pos is shared by reading and writing, so a stream filled by getState must be rewound (pos =
    // 0) before setState reads it.
    std::vector<uint8_t> data;
    int64 pos = 0;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Reads at most what remains after pos; at or past the end n is clamped to 0, and the call
        // still succeeds with zero bytes read.
        const int64 n = std::max<int64>(0, std::min<int64>(numBytes, static_cast<int64>(data.size()) - pos));
        if (n > 0)
            std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing past the end grows the buffer; writing inside it overwrites bytes in place.
        if (static_cast<size_t>(pos) + static_cast<size_t>(numBytes) > data.size())
            data.resize(static_cast<size_t>(pos) + static_cast<size_t>(numBytes));
        std::memcpy(data.data() + pos, buffer, static_cast<size_t>(numBytes));
        pos += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        // Any mode other than current or end counts as from the start; a position before zero is
        // refused, while one past the end is allowed and simply reads nothing.
        int64 base = mode == kIBSeekCur ? pos : mode == kIBSeekEnd ? static_cast<int64>(data.size()) : 0;
        if (base + offset < 0)
            return kInvalidArgument;
        pos = base + offset;
        if (result != nullptr)
            *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        if (result != nullptr)
            *result = pos;
        return kResultOk;
    }
};

struct AttributeList : HostObject<Vst::IAttributeList>
{
    // Integer and float attributes kept by name; strings and binary data are not stored.
    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;

    tresult PLUGIN_API setInt(AttrID id, int64 value) override { ints[id] = value; return kResultOk; }
    tresult PLUGIN_API getInt(AttrID id, int64& value) override
    {
        auto it = ints.find(id);
        if (it == ints.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat(AttrID id, double value) override { floats[id] = value; return kResultOk; }
    tresult PLUGIN_API getFloat(AttrID id, double& value) override
    {
        auto it = floats.find(id);
        if (it == floats.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    // The string and binary setters are refused and their getters find nothing, so messages built
    // here carry only integers and floats.
    tresult PLUGIN_API setString(AttrID, const Vst::TChar*) override { return kNotImplemented; }
    tresult PLUGIN_API getString(AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }
};

struct Message : HostObject<Vst::IMessage>
{
    std::string id;
    // A member rather than a heap object, so getAttributes hands it out without adding a
    // reference.
    AttributeList attributes;

    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    // A null ID is stored as an empty string.
    void PLUGIN_API setMessageID(FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return &attributes; }
};

struct HostApplication : HostObject<Vst::IHostApplication>
{
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char* text = "vorlith module check";
        size_t i = 0;
        // At most 127 characters, so the terminating zero fits in the 128-unit buffer; each ASCII
        // byte becomes one UTF-16 unit.
        for (; text[i] != 0 && i < 127; ++i)
            name[i] = static_cast<char16>(text[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override
    {
        // Only messages and attribute lists can be created, each on the heap with heap set, so
        // that its last release deletes it.
        if (FUnknownPrivate::iidEqual(cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual(iid, Vst::IMessage::iid))
        {
            auto* m = new Message;
            m->heap = true;
            *obj = static_cast<Vst::IMessage*>(m);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(cid, Vst::IAttributeList::iid) && FUnknownPrivate::iidEqual(iid, Vst::IAttributeList::iid))
        {
            auto* a = new AttributeList;
            a->heap = true;
            *obj = static_cast<Vst::IAttributeList*>(a);
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }
};

struct EventList : HostObject<Vst::IEventList>
{
    // Events are returned in the order they were added; renderPhrase sorts them before each block.
    std::vector<Vst::Event> events;

    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        // Indexes outside the list are refused.
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override { events.push_back(e); return kResultOk; }
};

struct NoParameterChanges : HostObject<Vst::IParameterChanges>
{
    // An empty set of parameter changes for every process call; adding data is refused with index
    // -1.
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }
};

// One host application for every component and controller; it lives as long as the program, so the
// plug-in's releases never delete it.
HostApplication host;

//==============================================================================
// What the module must announce.

constexpr const char* kVendor = "Ostrevan Audio";
// The name, version and SDK version strings must match the class information exactly.
constexpr const char* kName = "Ostrevan Esraj";
constexpr const char* kVersion = "0.1.11";
constexpr const char* kSdkVersion = "VST 3.8.0";

// Class IDs as four 32-bit words; the byte order is the SDK's, which is the
// COM (GUID) order on Windows and plain big-endian elsewhere.
const TUID componentId = INLINE_UID(0xABCDEF01, 0x9182FAEB, 0x4F737476, 0x4573726A);
// INLINE_UID builds the byte order for the platform being compiled for.
const TUID controllerId = INLINE_UID(0xABCDEF01, 0x1234ABCD, 0x4F737476, 0x4573726A);

#if defined(_WIN32)
// The bytes written out, so that a wrong layout macro cannot hide itself.
const uint8_t componentBytes[16] = {0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                    0x4F, 0x73, 0x74, 0x76, 0x45, 0x73, 0x72, 0x6A};
// Written out per platform, so checkFactory can compare the macro's bytes with the expected ones.
const uint8_t controllerBytes[16] = {0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB,
                                     0x4F, 0x73, 0x74, 0x76, 0x45, 0x73, 0x72, 0x6A};
#else
const uint8_t componentBytes[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                    0x4F, 0x73, 0x74, 0x76, 0x45, 0x73, 0x72, 0x6A};
const uint8_t controllerBytes[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                     0x4F, 0x73, 0x74, 0x76, 0x45, 0x73, 0x72, 0x6A};
#endif

// Every instance runs at 48 kHz with at most 512 frames per block.
constexpr double kSampleRate = 48000.0;
constexpr int32 kBlock = 512;

int checkFactory(Module& module)
{
    IPluginFactory* f = module.factory;
    check(f != nullptr, "GetPluginFactory returns a factory");
    if (f == nullptr)
        return 1;

    PFactoryInfo info{};
    check(f->getFactoryInfo(&info) == kResultOk, "getFactoryInfo");
    check(std::string(info.vendor) == kVendor, std::string("factory vendor \"") + info.vendor + "\"");
    // The factory's URL and e-mail must both be empty strings.
    check(info.url[0] == 0 && info.email[0] == 0, "factory URL and e-mail empty");
    // Only the Unicode flag is expected; the message shows the number the module actually
    // returned.
    check(info.flags == PFactoryInfo::kUnicode, "factory flags " + std::to_string(info.flags) + " (want 16)");

    IPluginFactory2* f2 = nullptr;
    IPluginFactory3* f3 = nullptr;
    // Both newer factory interfaces are queried; a failed query leaves its pointer null, which
    // skips the checks that need it.
    check(f->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2)) == kResultOk && f2 != nullptr,
          "factory answers IPluginFactory2");
    check(f->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&f3)) == kResultOk && f3 != nullptr,
          "factory answers IPluginFactory3");

    const int32 count = f->countClasses();
    check(count == 2, "two classes (got " + std::to_string(count) + ")");

    // Checks the constants themselves before they are used to recognise the classes.
    check(std::memcmp(componentId, componentBytes, 16) == 0 && std::memcmp(controllerId, controllerBytes, 16) == 0,
          "expected class ID bytes match the SDK's layout");

    struct Expected { const uint8_t* bytes; const char* category; };
    const Expected expected[2] = {{componentBytes, kVstAudioEffectClass}, {controllerBytes, kVstComponentControllerClass}};
    bool seen[2] = {false, false};
    // Each listed class is matched by its ID bytes against the two expected ones; an unknown ID is
    // a failure and its other fields are skipped.
    for (int32 i = 0; f2 != nullptr && i < count; ++i)
    {
        PClassInfo2 c{};
        check(f2->getClassInfo2(i, &c) == kResultOk, "getClassInfo2 " + std::to_string(i));
        int which = -1;
        for (int k = 0; k < 2; ++k)
            if (std::memcmp(c.cid, expected[k].bytes, 16) == 0)
                which = k;
        check(which >= 0, "class " + std::to_string(i) + " ID " + hex(c.cid, 16) + " is known");
        if (which < 0)
            continue;
        // Both entries of seen must end up set, so a factory that lists the same class twice still
        // fails.
        seen[which] = true;
        const std::string tag = std::string("class ") + c.category + ": ";
        check(std::string(c.category) == expected[which].category, tag + "category");
        check(std::string(c.name) == kName, tag + "name \"" + c.name + "\"");
        check(c.cardinality == PClassInfo::kManyInstances, tag + "cardinality many instances");
        // The class flags must be 2 in both the plain and the Unicode class information.
        check(c.classFlags == 2, tag + "class flags " + std::to_string(c.classFlags) + " (want 2)");
        check(std::string(c.subCategories) == "Instrument", tag + "sub-category \"" + c.subCategories + "\"");
        check(std::string(c.vendor) == kVendor, tag + "vendor \"" + c.vendor + "\"");
        check(std::string(c.version) == kVersion, tag + "version \"" + c.version + "\"");
        check(std::string(c.sdkVersion) == kSdkVersion, tag + "SDK version \"" + c.sdkVersion + "\"");

        if (f3 != nullptr)
        {
            PClassInfoW w{};
            // The Unicode record at the same index must have the same ID, name, vendor, version
            // and flags.
            check(f3->getClassInfoUnicode(i, &w) == kResultOk && std::memcmp(w.cid, c.cid, 16) == 0
                      && utf16ToAscii(w.name) == kName && utf16ToAscii(w.vendor) == kVendor
                      && utf16ToAscii(w.version) == kVersion && w.classFlags == 2,
                  tag + "Unicode class information agrees");
        }
    }
    check(seen[0] && seen[1], "both the component and the controller are listed");
    // The two successful queries each added a reference, released here.
    if (f2 != nullptr)
        f2->release();
    if (f3 != nullptr)
        f3->release();
    return failures;
}

//==============================================================================
// A component with its processor, set up for stereo output at 48 kHz.

struct Instance
{
    // Null when creation or initialise failed; in the second case the constructor releases the
    // component again.
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    // Set only when every step of start succeeded; only then does the destructor stop processing
    // and deactivate.
    bool active = false;
    // Output buffers one block long, filled by process.
    std::vector<float> left, right;

    explicit Instance(IPluginFactory* factory)
    {
        void* obj = nullptr;
        if (factory->createInstance(componentId, Vst::IComponent::iid, &obj) != kResultOk || obj == nullptr)
            return;
        component = static_cast<Vst::IComponent*>(obj);
        // The component receives the shared host application as its context.
        if (component->initialize(static_cast<Vst::IHostApplication*>(&host)) != kResultOk)
        {
            component->release();
            component = nullptr;
            return;
        }
        // Leaves processor null when the component does not answer IAudioProcessor.
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    }

    ~Instance()
    {
        // Tear-down reverses start: processing off, deactivate, then release the processor and
        // terminate and release the component.
        if (active)
        {
            processor->setProcessing(false);
            component->setActive(false);
        }
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool start()
    {
        if (processor == nullptr)
            return false;
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        // One stereo output and no input. setBusArrangements must answer kResultTrue and the later
        // calls kResultOk; every step runs even after one fails, and ok records whether all of
        // them succeeded.
        bool ok = processor->setBusArrangements(nullptr, 0, &stereo, 1) == kResultTrue;
        // Realtime mode, 32-bit samples, at most kBlock frames per call, at kSampleRate.
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kSampleRate};
        ok = processor->setupProcessing(setup) == kResultOk && ok;
        ok = component->activateBus(Vst::kAudio, Vst::kOutput, 0, true) == kResultOk && ok;
        ok = component->activateBus(Vst::kEvent, Vst::kInput, 0, true) == kResultOk && ok;
        ok = component->setActive(true) == kResultOk && ok;
        active = ok;
        processor->setProcessing(true);
        // Buffers sized for the largest block; process writes only the first frames of them.
        left.assign(kBlock, 0.0f);
        right.assign(kBlock, 0.0f);
        return ok;
    }

    // Processes one block with the given events; the output lands in left/right.
    bool process(int32 frames, EventList& events)
    {
        // The plug-in writes into left and right through these pointers; after a call only the
        // first frames values are meaningful.
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        // A fresh empty parameter list on the stack for every block.
        NoParameterChanges noChanges;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = 0;
        data.numOutputs = 1;
        data.inputs = nullptr;
        data.outputs = &out;
        data.inputParameterChanges = &noChanges;
        data.inputEvents = &events;
        // Any result other than kResultOk counts as a failed block.
        return processor->process(data) == kResultOk;
    }
};

// Builds a note event on bus 0 at a sample offset within the block, on channel 0, with tuning and
// length 0 and note ID -1.
Vst::Event note(bool on, int32 offset, int16 pitch, float velocity)
{
    Vst::Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    e.type = on ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;
    if (on)
        e.noteOn = Vst::NoteOnEvent{0, pitch, 0.0f, velocity, 0, -1};
    else
        e.noteOff = Vst::NoteOffEvent{0, pitch, velocity, -1, 0.0f};
    return e;
}

// Four notes of the default tuning, bowed one after another, then the tail:
// (start, end) in frames at 48 kHz.
struct PhraseNote { int16 pitch; float velocity; int64_t on, off; };
const PhraseNote phrase[] = {
    {62, 0.80f, 0, 24000},
    {64, 0.60f, 26400, 43200},
    {66, 0.95f, 43200, 62400},
    {69, 0.70f, 67200, 96000},
};
// Three seconds at 48 kHz: 281 blocks of 512 and a last one of 128 frames; the last note ends at
// 96000, which leaves 48000 frames of tail.
constexpr int64_t kPhraseFrames = 144000;

// Renders the phrase; returns interleaved stereo frames.
std::vector<float> renderPhrase(Instance& in)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(kPhraseFrames) * 2);
    // Each block takes the events whose frame falls in [start, start + frames), with offsets
    // relative to start.
    for (int64_t start = 0; start < kPhraseFrames; start += kBlock)
    {
        const int32 frames = static_cast<int32>(std::min<int64_t>(kBlock, kPhraseFrames - start));
        EventList events;
        for (const auto& n : phrase)
        {
            if (n.on >= start && n.on < start + frames)
                events.events.push_back(note(true, static_cast<int32>(n.on - start), n.pitch, n.velocity));
            if (n.off >= start && n.off < start + frames)
                events.events.push_back(note(false, static_cast<int32>(n.off - start), n.pitch, 0.0f));
        }
        // Sample order, note-offs before note-ons at the same offset.
        std::stable_sort(events.events.begin(), events.events.end(), [](const Vst::Event& a, const Vst::Event& b) {
            if (a.sampleOffset != b.sampleOffset)
                return a.sampleOffset < b.sampleOffset;
            // Ties put note-offs first. Example: note 64 ends and note 66 starts at frame 43200,
            // which lands in the block starting at 43008 at offset 192, so the plug-in sees the
            // off of 64 before the on of 66.
            return a.type == Vst::Event::kNoteOffEvent && b.type == Vst::Event::kNoteOnEvent;
        });
        // A failed block returns an empty vector, which render's length check then reports.
        if (!in.process(frames, events))
            return {};
        for (int32 i = 0; i < frames; ++i)
        {
            // Interleaved left, right per frame.
            out.push_back(in.left[static_cast<size_t>(i)]);
            out.push_back(in.right[static_cast<size_t>(i)]);
        }
    }
    return out;
}

int checkProcess(Module& module)
{
    if (module.factory == nullptr)
        return 1;
    Instance in(module.factory);
    check(in.component != nullptr, "creates and initialises the processor component");
    check(in.processor != nullptr, "component answers IAudioProcessor");
    if (in.processor == nullptr)
        return failures;

    TUID controller{};
    // The component must name the controller class by the same bytes the factory lists.
    check(in.component->getControllerClassId(controller) == kResultOk && std::memcmp(controller, controllerBytes, 16) == 0,
          "component names the edit controller's class ID");

    // An instrument layout: no audio input, one stereo audio output, one event input and no event
    // output.
    check(in.component->getBusCount(Vst::kAudio, Vst::kInput) == 0, "no audio input bus");
    check(in.component->getBusCount(Vst::kAudio, Vst::kOutput) == 1, "one audio output bus");
    check(in.component->getBusCount(Vst::kEvent, Vst::kInput) == 1, "one event input bus");
    check(in.component->getBusCount(Vst::kEvent, Vst::kOutput) == 0, "no event output bus");
    Vst::BusInfo bus{};
    check(in.component->getBusInfo(Vst::kAudio, Vst::kOutput, 0, bus) == kResultOk && utf16ToAscii(bus.name) == "Output"
              && bus.channelCount == 2 && bus.busType == Vst::kMain && (bus.flags & Vst::BusInfo::kDefaultActive) != 0,
          "output bus \"Output\", stereo, main, active by default");
    check(in.component->getBusInfo(Vst::kEvent, Vst::kInput, 0, bus) == kResultOk && utf16ToAscii(bus.name) == "MIDI Input"
              && bus.channelCount == 16 && bus.busType == Vst::kMain && (bus.flags & Vst::BusInfo::kDefaultActive) != 0,
          "event bus \"MIDI Input\", 16 channels, main, active by default");

    check(in.processor->canProcessSampleSize(Vst::kSample32) == kResultTrue, "processes 32-bit samples");
    check(in.processor->canProcessSampleSize(Vst::kSample64) != kResultTrue, "does not offer 64-bit samples");
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    // A mono output must be refused; this runs before start, so the stereo arrangement that start
    // sets is the one in force afterwards.
    check(in.processor->setBusArrangements(nullptr, 0, &mono, 1) != kResultTrue, "refuses a mono output");

    check(in.start(), "accepts stereo output at 48 kHz and becomes active");

    // Silence before any note.
    EventList none;
    // Eight blocks with no events must be exactly zero, not merely quiet.
    float before = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        in.process(kBlock, none);
        for (int32 i = 0; i < kBlock; ++i)
            before = std::max({before, std::fabs(in.left[static_cast<size_t>(i)]), std::fabs(in.right[static_cast<size_t>(i)])});
    }
    check(before == 0.0f, "silent without notes");

    EventList on;
    on.events.push_back(note(true, 100, 62, 0.8f));
    float peak = 0.0f;
    bool finite = true;
    // 94 blocks of 512 make 48128 frames, a little over one second at 48 kHz; the note-on goes
    // only into the first block, at offset 100.
    for (int b = 0; b < 94; ++b) // one second
    {
        in.process(kBlock, b == 0 ? on : none);
        for (int32 i = 0; i < kBlock; ++i)
        {
            const float l = in.left[static_cast<size_t>(i)], r = in.right[static_cast<size_t>(i)];
            finite = finite && std::isfinite(l) && std::isfinite(r);
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(peak));
    check(finite, "output is finite");
    // Audible without clipping: the peak must be above 0.001 and at most 1.0.
    check(peak > 0.001f && peak <= 1.0f, std::string("a note sounds (peak ") + text + ")");
    return failures;
}

//==============================================================================

uint32_t le32(const uint8_t* p)
{
    // Reads four bytes as a little-endian 32-bit value, whatever the byte order of the machine
    // running the check.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

int checkState(Module& module)
{
    if (module.factory == nullptr)
        return 1;
    Instance a(module.factory);
    check(a.component != nullptr, "creates the component");
    if (a.component == nullptr)
        return failures;

    MemoryStream saved;
    check(a.component->getState(&saved) == kResultOk, "getState");
    const auto& bytes = saved.data;
    // The trailer the framework's client writes at the end of its private block.
    const std::string trailer = "JUCEPrivateData";
    // The 9 is the 8-byte header plus the zero byte after the XML, so a state of 40 bytes or fewer
    // cannot hold both blocks.
    check(bytes.size() > 9 + trailer.size() + 16, "state has a processor block and the client's block");
    if (bytes.size() <= 9 + trailer.size() + 16)
        return failures;
    check(le32(bytes.data()) == 0x21324356u, "state starts with the magic 0x21324356");
    // Bytes 4 to 7 give the XML length; the block is the 8-byte header, the XML and one zero byte,
    // so a length of 1000 gives a block of 1009 bytes whose last byte is at index 1008.
    const uint32_t length = le32(bytes.data() + 4);
    const size_t blockSize = 8 + static_cast<size_t>(length) + 1;
    check(blockSize < bytes.size() && bytes[blockSize - 1] == 0, "XML text of the given length ends in a zero byte");
    // The XML is read only when the block lies inside the state, so a wrong length cannot run past
    // the data.
    if (blockSize < bytes.size())
    {
        const std::string xml(reinterpret_cast<const char*>(bytes.data()) + 8, length);
        // Requires the root tag, no line break anywhere, and at least one PARAM element.
        check(xml.find("<VorlithEsraj") != std::string::npos && xml.find("\n") == std::string::npos
                  && xml.find("PARAM") != std::string::npos,
              "XML root VorlithEsraj on one line with PARAM children");
    }
    check(std::string(bytes.end() - static_cast<long>(trailer.size()), bytes.end()) == trailer,
          "client's private block ends in \"JUCEPrivateData\"");

    // A second instance restored from the first one's state saves the same bytes.
    Instance b(module.factory);
    // Rewinds the stream that getState wrote, so setState reads it from the first byte.
    saved.pos = 0;
    check(b.component != nullptr && b.component->setState(&saved) == kResultOk, "setState on a second instance");
    MemoryStream again;
    // Byte equality shows that the restore kept everything getState writes.
    check(b.component != nullptr && b.component->getState(&again) == kResultOk && again.data == bytes,
          "restored instance saves the same state");

    // The processor block alone (no private block) is accepted as well.
    MemoryStream bare;
    // Only the processor block, cut at blockSize.
    bare.data.assign(bytes.begin(), bytes.begin() + static_cast<long>(blockSize));
    check(b.component != nullptr && b.component->setState(&bare) == kResultOk, "accepts a state without the private block");
    MemoryStream third;
    // Saving again must still give the full state, private block included.
    check(b.component != nullptr && b.component->getState(&third) == kResultOk && third.data == bytes,
          "and saves the same state afterwards");
    return failures;
}

//==============================================================================
// The controller, connected to the component as a host connects them.

uint32_t stringHash(const char* id)
{
    // h = h * 31 + byte for each byte, wrapping modulo 2^32; the expected parameter IDs are this
    // hash with the top bit cleared.
    uint32_t h = 0;
    for (; *id != 0; ++id)
        h = h * 31u + static_cast<unsigned char>(*id);
    return h;
}

int checkParams(Module& module)
{
    if (module.factory == nullptr)
        return 1;
    // Instance only creates and initialises the component; start is not called, so it never
    // becomes active here.
    Instance in(module.factory);
    void* obj = nullptr;
    check(module.factory->createInstance(controllerId, Vst::IEditController::iid, &obj) == kResultOk && obj != nullptr,
          "creates the edit controller");
    if (obj == nullptr || in.component == nullptr)
        return failures;
    auto* controller = static_cast<Vst::IEditController*>(obj);
    check(controller->initialize(static_cast<Vst::IHostApplication*>(&host)) == kResultOk, "initialises the controller");

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    in.component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
    controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
    check(componentPoint != nullptr && controllerPoint != nullptr, "both answer IConnectionPoint");
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        // Connected both ways, as a host does, so messages can pass in either direction.
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }
    MemoryStream state;
    // The component's current state is handed to the controller after the connection, read from
    // its first byte.
    in.component->getState(&state);
    state.pos = 0;
    // The SDK's base controller answers "not implemented" here; only the
    // parameter values taken from the connected component matter.
    controller->setComponentState(&state);

    const int32 count = controller->getParameterCount();
    // 25 named parameters, the bypass parameter and 16 channels of 130 MIDI controller proxies: 25
    // + 1 + 2080 = 2106.
    check(count == 25 + 1 + 16 * 130, "2106 parameters: 25, Bypass, 2080 MIDI proxies (got " + std::to_string(count) + ")");
    static const char* ids[] = {"air", "tone", "vibrato", "reverb", "sa", "thaat", "intonation", "off_notes", "size",
                                "breath", "a4", "glide", "attack", "release", "chiff", "vib_rate", "vib_delay",
                                "vel_curve", "bend_range", "volume", "room", "eq_low", "eq_high", "tarab", "bowing"};
    // order starts false when there are too few parameters, and the loop stops at the first index
    // whose ID differs.
    bool order = count >= 26;
    for (int32 i = 0; order && i < 25; ++i)
    {
        Vst::ParameterInfo p{};
        // Index i must carry the hash of ids[i] with its top bit cleared.
        order = controller->getParameterInfo(i, p) == kResultOk && p.id == (stringHash(ids[i]) & 0x7FFFFFFFu);
    }
    check(order, "the 25 parameters in layout order with IDs hash & 0x7FFFFFFF");
    Vst::ParameterInfo bypass{};
    // Index 25 must be the bypass parameter, flagged kIsBypass.
    check(count >= 26 && controller->getParameterInfo(25, bypass) == kResultOk && bypass.id == 0x62797073u
              && (bypass.flags & Vst::ParameterInfo::kIsBypass) != 0,
          "then Bypass with ID 'byps'");
    Vst::ParameterInfo proxy{};
    // Proxy IDs are base + channel * 130 + controller, so channel 15, controller 129 is base +
    // 2079, and it must sit at the last index.
    check(count >= 27 && controller->getParameterInfo(count - 1, proxy) == kResultOk
              && proxy.id == 0x6D636D00u + 15 * 130 + 129 && utf16ToAscii(proxy.title) == "MIDI CC 15|129",
          "last MIDI proxy \"MIDI CC 15|129\"");
    // Pins the hash function itself to a fixed value, so that a change to it cannot pass unnoticed
    // through the ID checks above.
    check(stringHash("reverb") == 0xC84EE9D2u, "reverb hashes to 0xC84EE9D2");

    // Tear-down in reverse: disconnect, release the references queryInterface added, then
    // terminate and release the controller; the Instance goes when the function returns.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        controllerPoint->disconnect(componentPoint);
        componentPoint->disconnect(controllerPoint);
    }
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    controller->terminate();
    controller->release();
    return failures;
}

//==============================================================================

int render(Module& module, const char* path)
{
    if (module.factory == nullptr)
        return 1;
    Instance in(module.factory);
    check(in.start(), "component starts at 48 kHz");
    // Nothing is rendered or written when the component did not become active.
    if (!in.active)
        return failures;
    const auto frames = renderPhrase(in);
    check(frames.size() == static_cast<size_t>(kPhraseFrames) * 2, "renders the phrase");
    // The file is written even when the render fell short, so compare's length check shows the
    // difference.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(float)));
    check(out.good(), std::string("writes ") + path);
    float peak = 0.0f;
    for (float v : frames)
        peak = std::max(peak, std::fabs(v));
    check(peak > 0.001f, "the phrase is audible");
    return failures;
}

std::vector<float> readFloats(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a trailing partial float is dropped by the division below.
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(raw.size() / sizeof(float));
    std::memcpy(v.data(), raw.data(), v.size() * sizeof(float));
    return v;
}

// Compares two renders; prints how far they differ and where they first do.
int compare(const char* pathA, const char* pathB, double tolerance)
{
    const auto a = readFloats(pathA);
    const auto b = readFloats(pathB);
    // Empty renders or unequal lengths fail without any sample being compared.
    check(!a.empty() && a.size() == b.size(), "renders have the same length (" + std::to_string(a.size()) + ", "
                                                   + std::to_string(b.size()) + " samples)");
    if (a.empty() || a.size() != b.size())
        return failures;
    double maxDiff = 0.0, peak = 0.0;
    size_t first = a.size(), differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Differences are taken in double; every non-zero difference is counted, even one far
        // below the tolerance.
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        // The peak is that of the first render only.
        peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
        if (d > 0.0)
        {
            ++differing;
            if (first == a.size())
                first = i;
        }
        maxDiff = std::max(maxDiff, d);
    }
    std::printf("peak %.6f, max difference %.3g, %zu of %zu samples differ", peak, maxDiff, differing, a.size());
    if (first < a.size())
        std::printf(", first at frame %zu", first / 2);
    std::printf("\n");
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", tolerance);
    check(maxDiff <= tolerance, std::string("renders agree within ") + text);
    return failures;
}
} // namespace
} // namespace vorlith

int main(int argc, char** argv)
{
    using namespace vorlith;
    const std::string command = argc > 1 ? argv[1] : "";
    // compare needs no module and exactly three arguments after the command.
    if (command == "compare" && argc == 5)
        return compare(argv[2], argv[3], std::atof(argv[4])) == 0 ? 0 : 1;
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s factory|process|state|params|render MODULE [OUT]\n", argv[0]);
        return 2;
    }
    // Stays 2, giving exit code 1, for an unknown command or for render without an output path.
    int result = 2;
    {
        // The module lives in this block so that its destructor, and the ExitDll check it makes on
        // Windows, runs before failures is read below.
        Module module(argv[2]);
        if (command == "factory")
            result = checkFactory(module);
        else if (command == "process")
            result = checkProcess(module);
        else if (command == "state")
            result = checkState(module);
        else if (command == "params")
            result = checkParams(module);
        else if (command == "render" && argc == 4)
            result = render(module, argv[3]);
    }
    // Flushed so the results reach the log before the program exits.
    std::fflush(stdout);
    // Both the command's count and the global count must be zero; the global one also holds checks
    // made after the command returned.
    return result == 0 && failures == 0 ? 0 : 1;
}
