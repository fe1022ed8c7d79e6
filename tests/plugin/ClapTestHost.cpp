/*
 * ClapModule opens the plug-in binary and keeps its entry initialised. ClapTestHost creates one
 * instance through the factory and answers the plug-in's extension queries from static tables,
 * which find the owning host through hostData. The event lists, memory streams and ClapRenderer
 * build the arguments the tests pass into the plug-in's own function tables. Whatever the plug-in
 * asks of the host (rescans, flushes, timers, resizes) lands in counters and a timer list that the
 * tests read afterwards. The thread that constructs a host counts as the main thread, and only
 * threads started by runOnAudioThread count as audio threads; a ClapModule must outlive every
 * instance made from it.
 */
#include "ClapTestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace vorlith::test
{

namespace
{
// Thread-local, so setting it inside runOnAudioThread marks only that new thread; every other
// thread, including the one running the tests, reads false.
thread_local bool onTestAudioThread = false;

} // namespace

// The build must define this macro as a string literal naming the module file.
std::string clapModulePath()
{
    return VORLITH_CLAP_MODULE;
}

//==============================================================================
ClapModule::ClapModule(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so a module with an unresolved symbol fails here
    // rather than at its first call; RTLD_LOCAL keeps the module's symbols out of the process's
    // global namespace.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // The dlerror text is copied into loadError at once, because a later dl call replaces it.
        const char* message = dlerror();
        loadError = message != nullptr ? message : "dlopen failed";
        return;
    }

    // Without clap_entry the handle stays open for the destructor to close, and isLoaded stays
    // false because entry is null.
    entry = static_cast<const clap::PluginEntry*>(dlsym(handle, "clap_entry"));
    if (entry == nullptr)
    {
        loadError = "no clap_entry";
        return;
    }

    // initialised records that init returned true, so deinit is owed only then. If init fails,
    // factory stays null while isLoaded is still true, which is why the tests check the factory
    // separately.
    initialised = entry->init(path.c_str());
    if (initialised)
        factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
}

// Order matters: deinit runs while the module's code is still mapped, then dlclose unmaps it, so
// every instance made from this module must already be destroyed.
ClapModule::~ClapModule()
{
    if (initialised)
        entry->deinit();
    if (handle != nullptr)
        dlclose(handle);
}

//==============================================================================
void runOnOtherThread(const std::function<void()>& work)
{
    // Joining before returning makes the call synchronous and lets work capture locals by
    // reference. The new thread's flag stays false, and its id differs from any host's main
    // thread, so it counts as neither thread.
    std::thread thread(work);
    thread.join();
}

bool isTestAudioThread()
{
    return onTestAudioThread;
}

void runOnAudioThread(const std::function<void()>& work)
{
    // The flag is set on the new thread before work runs, so every call made inside work sees the
    // audio thread; capturing work by reference holds because join waits for the thread.
    std::thread thread([&work] {
        onTestAudioThread = true;
        work();
    });
    thread.join();
}

//==============================================================================
ClapTestHost::ClapTestHost() : ClapTestHost(Options {}) {}

// mainThread is the constructing thread's id, and the thread-check extension compares against it,
// so a host must be built on the thread that is to play the main thread.
ClapTestHost::ClapTestHost(Options o) : options(o), mainThread(std::this_thread::get_id())
{
    // The table carries this object in hostData. Copying is deleted, and with it the implicit
    // move, so the pointer stays valid for the host's life.
    host.clapVersion = clap::moduleVersion;
    host.hostData = this;
    host.name = "Vorlith test host";
    host.vendor = "Vorlith";
    host.url = "";
    host.version = "1.0";
    host.getExtension = &ClapTestHost::getExtension;
    // Restart, process and callback requests are accepted and ignored, so the plug-in gets
    // main-thread time between test calls only through fireTimers.
    host.requestRestart = [](const clap::Host*) {};
    host.requestProcess = [](const clap::Host*) {};
    host.requestCallback = [](const clap::Host*) {};
}

ClapTestHost::~ClapTestHost()
{
    destroy();
}

ClapTestHost& ClapTestHost::self(const clap::Host* h)
{
    // Valid only for tables built by this class, whose hostData is this object.
    return *static_cast<ClapTestHost*>(h->hostData);
}

const void* ClapTestHost::getExtension(const clap::Host* h, const char* id)
{
    // These tables are function-local statics shared by every host. Each callback reaches the
    // calling host's fields through self(hh), so no table holds per-host state.
    static const clap::HostParams params {
        [](const clap::Host* hh, std::uint32_t flags) {
            ++self(hh).rescans;
            self(hh).lastRescanFlags = flags;
        },
        [](const clap::Host*, clap::Id, std::uint32_t) {},
        [](const clap::Host* hh) { ++self(hh).flushRequests; },
    };
    // Ids come from nextTimerId and rise by one per registration, never reused; each registration
    // appends one (id, period) entry that fireTimers later walks.
    static const clap::HostTimerSupport timers {
        [](const clap::Host* hh, std::uint32_t period, clap::Id* timerId) {
            auto& me = self(hh);
            *timerId = me.nextTimerId++;
            me.timers.emplace_back(*timerId, period);
            return true;
        },
        [](const clap::Host* hh, clap::Id timerId) {
            // Returns true only if an entry with that id was removed, so unregistering the same id
            // a second time returns false.
            auto& list = self(hh).timers;
            const auto before = list.size();
            list.erase(std::remove_if(list.begin(), list.end(), [timerId](auto& t) { return t.first == timerId; }),
                       list.end());
            return list.size() != before;
        },
    };
    static const clap::HostGui gui {
        [](const clap::Host*) {},
        [](const clap::Host* hh, std::uint32_t width, std::uint32_t height) {
            // Every resize request is counted, its size kept and granted; the parent window itself
            // is left alone.
            ++self(hh).resizeRequests;
            self(hh).lastResizeWidth = width;
            self(hh).lastResizeHeight = height;
            return true;
        },
        [](const clap::Host*) { return true; },
        [](const clap::Host*) { return true; },
        [](const clap::Host*, bool) {},
    };
    static const clap::HostTrackInfo trackInfo {
        [](const clap::Host* hh, clap::TrackInfo* info) {
            *info = {};
            // The struct was zeroed above, so strncpy's limit of size - 1 always leaves a
            // terminating zero, even for a name that fills the buffer; only the name flag is set.
            info->flags = clap::trackInfoHasName;
            std::strncpy(info->name, self(hh).trackName.c_str(), sizeof(info->name) - 1);
            return true;
        },
    };
    // Latency, tail and state change notices do nothing; the tests query the plug-in directly
    // instead.
    static const clap::HostLatency latency { [](const clap::Host*) {} };
    static const clap::HostTail tail { [](const clap::Host*) {} };
    static const clap::HostState state { [](const clap::Host*) {} };

    auto& me = self(h);
    if (id == nullptr)
        return nullptr;
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };

    // Offered only when the options ask for it, so by default the plug-in has no way to ask which
    // thread it is on; the main-thread answer compares with the constructing thread, the
    // audio-thread answer reads the thread-local flag.
    if (is(clap::ext::threadCheck) && me.options.threadCheck)
    {
        static const clap::HostThreadCheck check {
            [](const clap::Host* hh) { return std::this_thread::get_id() == self(hh).mainThread; },
            [](const clap::Host*) { return onTestAudioThread; },
        };
        return &check;
    }
    if (is(clap::ext::params))
        return &params;
    // Without timer support the plug-in gets no periodic main-thread calls; a test checks that it
    // then refuses to create an editor.
    if (is(clap::ext::timerSupport) && me.options.timers)
        return &timers;
    if (is(clap::ext::gui))
        return &gui;
    if (is(clap::ext::trackInfo))
        return &trackInfo;
    if (is(clap::ext::latency))
        return &latency;
    if (is(clap::ext::tail))
        return &tail;
    if (is(clap::ext::state))
        return &state;
    // Any other id, including near variants and versioned forms not listed here, gets null, as a
    // host without that extension would answer.
    return nullptr;
}

bool ClapTestHost::create(const ClapModule& module, const char* pluginId)
{
    // A module whose init failed has no factory, so create fails before asking for an instance.
    if (module.factory == nullptr)
        return false;
    plugin = module.factory->createPlugin(module.factory, &host, pluginId);
    if (plugin == nullptr)
        return false;
    // A failed init destroys the instance here and clears plugin, so neither destroy() nor the
    // destructor touches it again.
    if (! plugin->init(plugin))
    {
        plugin->destroy(plugin);
        plugin = nullptr;
        return false;
    }
    return true;
}

void ClapTestHost::destroy()
{
    // A second call, or a call after a failed create, finds plugin null and does nothing.
    if (plugin != nullptr)
    {
        plugin->destroy(plugin);
        plugin = nullptr;
    }
}

void ClapTestHost::fireTimers(int times)
{
    for (int i = 0; i < times; ++i)
    {
        // The list is copied each round because a plug-in's onTimer may register or unregister
        // timers, which would change the vector being walked; a timer registered during a round
        // first fires in the next.
        const auto current = timers;
        // Nothing is called when no instance exists or the plug-in offers no timer support.
        if (const auto* support = extension<clap::PluginTimerSupport>(clap::ext::timerSupport))
            for (const auto& timer : current)
                support->onTimer(plugin, timer.first);
    }
}

//==============================================================================
InputEventList::InputEventList()
{
    // ctx points back at this object, so the list must stay where it was constructed.
    list.ctx = this;
    list.size = [](const clap::InputEvents* l) {
        return static_cast<std::uint32_t>(static_cast<const InputEventList*>(l->ctx)->offsets.size());
    };
    list.get = [](const clap::InputEvents* l, std::uint32_t index) -> const clap::EventHeader* {
        const auto* me = static_cast<const InputEventList*>(l->ctx);
        // An index past the end returns null instead of reading beyond the offsets.
        if (index >= me->offsets.size())
            return nullptr;
        // Byte offsets are kept rather than pointers because adding an event can reallocate
        // storage.
        const auto* base = reinterpret_cast<const std::uint8_t*>(me->storage.data());
        return reinterpret_cast<const clap::EventHeader*>(base + me->offsets[index]);
    };
}

void InputEventList::add(const void* event, std::uint32_t size)
{
    // The offset is always a whole number of 8-byte words, so every event starts 8-byte aligned
    // and its double fields stay aligned.
    const std::size_t offset = storage.size() * sizeof(std::uint64_t);
    // Each event takes whole words and at least a header's room: a 20-byte event takes (20 + 7) /
    // 8 = 3 words. An event shorter than the header is padded to it, so get can hand out a header
    // pointer for any entry.
    const std::size_t words = (std::max<std::uint32_t>(size, sizeof(clap::EventHeader)) + 7) / 8;
    storage.resize(storage.size() + words, 0);
    // Only size bytes are copied; the rest of the new words stay zero from the resize.
    std::memcpy(reinterpret_cast<std::uint8_t*>(storage.data()) + offset, event, size);
    offsets.push_back(offset);
}

void InputEventList::noteOn(std::uint32_t time, int key, double velocity, int channel, int port)
{
    clap::NoteEvent e {};
    // The header's size is the whole note event and its flags are zero; time is the sample offset
    // within the block.
    e.header = { sizeof(e), time, clap::coreEventSpace, clap::eventNoteOn, 0 };
    // In CLAP a note id of -1 names no particular note, so the plug-in goes by port, channel and
    // key alone.
    e.noteId = -1;
    e.portIndex = static_cast<std::int16_t>(port);
    e.channel = static_cast<std::int16_t>(channel);
    e.key = static_cast<std::int16_t>(key);
    e.velocity = velocity;
    add(&e, sizeof(e));
}

void InputEventList::noteOff(std::uint32_t time, int key, double velocity, int channel, int port)
{
    clap::NoteEvent e {};
    e.header = { sizeof(e), time, clap::coreEventSpace, clap::eventNoteOff, 0 };
    e.noteId = -1;
    e.portIndex = static_cast<std::int16_t>(port);
    e.channel = static_cast<std::int16_t>(channel);
    e.key = static_cast<std::int16_t>(key);
    e.velocity = velocity;
    add(&e, sizeof(e));
}

// Status and data bytes are stored as given, with no check, so tests can send malformed MIDI on
// purpose.
void InputEventList::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                          std::uint16_t port)
{
    clap::MidiEvent e {};
    e.header = { sizeof(e), time, clap::coreEventSpace, clap::eventMidi, 0 };
    e.portIndex = port;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add(&e, sizeof(e));
}

void InputEventList::paramValue(std::uint32_t time, clap::Id id, double value)
{
    clap::ParamValueEvent e {};
    e.header = { sizeof(e), time, clap::coreEventSpace, clap::eventParamValue, 0 };
    // A null cookie and -1 for note id, port, channel and key mean, in CLAP, a change for the
    // parameter as a whole rather than for one note.
    e.paramId = id;
    e.cookie = nullptr;
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add(&e, sizeof(e));
}

OutputEventList::OutputEventList()
{
    list.ctx = this;
    // Every event is accepted. Each keeps its type; value changes also keep id and value, gesture
    // begin and end keep their id, and any other event records paramId 0 and value 0.
    list.tryPush = [](const clap::OutputEvents* l, const clap::EventHeader* header) {
        auto* me = static_cast<OutputEventList*>(l->ctx);
        Recorded r;
        r.type = header->type;
        if (header->type == clap::eventParamValue)
        {
            const auto* e = reinterpret_cast<const clap::ParamValueEvent*>(header);
            r.paramId = e->paramId;
            r.value = e->value;
        }
        else if (header->type == clap::eventParamGestureBegin || header->type == clap::eventParamGestureEnd)
        {
            r.paramId = reinterpret_cast<const clap::ParamGestureEvent*>(header)->paramId;
        }
        me->events.push_back(r);
        return true;
    };
}

//==============================================================================
MemoryOutputStream::MemoryOutputStream()
{
    stream.ctx = this;
    // A failing stream returns -1. Otherwise at most maxPerCall bytes are taken: with maxPerCall
    // 5, a 12-byte write returns 5 and the plug-in must call again for the rest.
    stream.write = [](const clap::OutputStream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto* me = static_cast<MemoryOutputStream*>(s->ctx);
        if (me->failing)
            return -1;
        const auto n = std::min(size, me->maxPerCall);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        if (n > 0)
            me->bytes.insert(me->bytes.end(), bytes, bytes + n);
        return static_cast<std::int64_t>(n);
    };
}

MemoryInputStream::MemoryInputStream(std::vector<std::uint8_t> data) : bytes(std::move(data))
{
    stream.ctx = this;
    // Returns the unread bytes, capped by size and maxPerCall, or 0 at the end, which a reader
    // takes as end of stream; with maxPerCall 7 a 20-byte block reads as 7, 7, 6, then 0.
    stream.read = [](const clap::InputStream* s, void* buffer, std::uint64_t size) -> std::int64_t {
        auto* me = static_cast<MemoryInputStream*>(s->ctx);
        if (me->failing)
            return -1;
        const auto n = std::min<std::uint64_t>({ size, me->maxPerCall, me->bytes.size() - me->position });
        if (n > 0)
            std::memcpy(buffer, me->bytes.data() + me->position, n);
        me->position += n;
        return static_cast<std::int64_t>(n);
    };
}

//==============================================================================
ClapRenderer::ClapRenderer(const clap::Plugin& p, std::uint32_t maxFrames)
    : left(maxFrames, 0.0f), right(maxFrames, 0.0f), plugin(p)
{
    // channels points into left and right, and output points at channels, so neither vector may be
    // resized and the renderer must stay where it was constructed.
    channels[0] = left.data();
    channels[1] = right.data();
    output.data32 = channels;
    output.data64 = nullptr;
    // Always two channels, matching the plug-in's single stereo output port.
    output.channelCount = 2;
    output.latency = 0;
    output.constantMask = 0;
}

clap::ProcessStatus ClapRenderer::process(std::uint32_t frames, const InputEventList& in, OutputEventList* out)
{
    // When the caller wants no output events, this local list still gives the plug-in somewhere to
    // push them; it lives until process returns.
    OutputEventList discard;
    clap::Process block {};
    // steadyTime counts the frames rendered before this block, so two 256-frame blocks get 0 and
    // then 256; it advances even when the plug-in returns an error.
    block.steadyTime = steadyTime;
    block.framesCount = frames;
    // No transport and no audio inputs: the plug-in renders one stereo output from events alone.
    block.transport = nullptr;
    block.audioInputs = nullptr;
    block.audioOutputs = &output;
    block.audioInputsCount = 0;
    block.audioOutputsCount = 1;
    block.inEvents = in.table();
    block.outEvents = out != nullptr ? out->table() : discard.table();

    // Poison the output: the plug-in must write every sample.
    std::fill(left.begin(), left.end(), 1.0e6f);
    std::fill(right.begin(), right.end(), 1.0e6f);

    steadyTime += frames;
    return plugin.process(&plugin, &block);
}

} // namespace vorlith::test
