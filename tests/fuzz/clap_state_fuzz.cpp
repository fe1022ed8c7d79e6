// The CLAP module's state load, reached the way a CLAP host reaches it: the
// module's entry, its factory, a plug-in made for a minimal host, and the
// "clap.state" extension reading a stream. The first input byte shapes the
// stream (how much one read hands over, and whether it ends in a read
// error); the rest is the state. Whatever it holds: an empty stream, a read
// error or a block the processor refuses must fail the load and change
// nothing, any load must leave a state that saves and loads back to the same parameter values, and the plug-in
// must go on rendering a bounded sound.

#include "ClapAbi.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" const vorlith::clap::PluginEntry clap_entry;

namespace
{
using namespace vorlith;

//==============================================================================
// The host: timers (through which the module runs the framework's messages)
// and parameter rescans; nothing else.
struct MinimalHost
{
    clap::Host table {};
    clap::Id timerId = clap::invalidId;
    int rescans = 0;

    static MinimalHost& self(const clap::Host* h) { return *static_cast<MinimalHost*>(h->hostData); }

    static const void* getExtension(const clap::Host*, const char* id)
    {
        static const clap::HostTimerSupport timers {
            [](const clap::Host* h, std::uint32_t, clap::Id* id)
            {
                self(h).timerId = 1;
                *id = 1;
                return true;
            },
            [](const clap::Host*, clap::Id) { return true; },
        };
        static const clap::HostParams params {
            [](const clap::Host* h, std::uint32_t) { ++self(h).rescans; },
            [](const clap::Host*, clap::Id, std::uint32_t) {},
            [](const clap::Host*) {},
        };
        if (std::strcmp(id, clap::ext::timerSupport) == 0)
            return &timers;
        if (std::strcmp(id, clap::ext::params) == 0)
            return &params;
        return nullptr;
    }

    MinimalHost()
    {
        table.clapVersion = clap::moduleVersion;
        table.hostData = this;
        table.name = "fuzz host";
        table.vendor = "";
        table.url = "";
        table.version = "1";
        table.getExtension = getExtension;
        table.requestRestart = [](const clap::Host*) {};
        table.requestProcess = [](const clap::Host*) {};
        table.requestCallback = [](const clap::Host*) {};
    }
};

struct InStream
{
    clap::InputStream table {};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::size_t maxPerRead = 1;
    bool errorAtEnd = false;

    InStream(const std::uint8_t* d, std::size_t n, std::size_t perRead, bool error)
        : data(d), size(n), maxPerRead(perRead), errorAtEnd(error)
    {
        table.ctx = this;
        table.read = [](const clap::InputStream* s, void* buffer, std::uint64_t capacity) -> std::int64_t
        {
            auto& self = *static_cast<InStream*>(s->ctx);
            if (self.pos >= self.size)
                return self.errorAtEnd ? -1 : 0;
            const std::size_t n = std::min({ self.size - self.pos, self.maxPerRead, static_cast<std::size_t>(capacity) });
            std::memcpy(buffer, self.data + self.pos, n);
            self.pos += n;
            return static_cast<std::int64_t>(n);
        };
    }
};

struct OutStream
{
    clap::OutputStream table {};
    std::vector<std::uint8_t> bytes;

    OutStream()
    {
        table.ctx = this;
        table.write = [](const clap::OutputStream* s, const void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto& self = *static_cast<OutStream*>(s->ctx);
            const auto* p = static_cast<const std::uint8_t*>(buffer);
            // Takes at most 1000 bytes per call, as a chunked host stream may.
            const std::size_t n = std::min<std::uint64_t>(size, 1000);
            self.bytes.insert(self.bytes.end(), p, p + n);
            return static_cast<std::int64_t>(n);
        };
    }
};

struct Events
{
    clap::InputEvents table {};
    std::vector<const clap::EventHeader*> list;

    Events()
    {
        table.ctx = this;
        table.size = [](const clap::InputEvents* l) { return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->list.size()); };
        table.get = [](const clap::InputEvents* l, std::uint32_t i) { return static_cast<Events*>(l->ctx)->list[i]; };
    }
};

MinimalHost* host = nullptr;
const clap::Plugin* plugin = nullptr;
const clap::PluginState* state = nullptr;
const clap::PluginTimerSupport* timer = nullptr;
const clap::PluginParams* params = nullptr;
std::vector<std::uint8_t> baseline;

std::vector<std::uint8_t> save()
{
    OutStream out;
    fuzz::check(state->save(plugin, &out.table), "state save failed");
    return out.bytes;
}

// Every parameter's value as the host reads it, in the module's order.
std::vector<double> hostValues()
{
    std::vector<double> values;
    for (std::uint32_t i = 0; i < params->count(plugin); ++i)
    {
        clap::ParamInfo info {};
        double v = 0.0;
        fuzz::check(params->getInfo(plugin, i, &info) && params->getValue(plugin, info.id, &v), "parameter query");
        fuzz::check(std::isfinite(v) && v >= info.minValue && v <= info.maxValue, "parameter value out of range", v);
        values.push_back(v);
    }
    return values;
}

bool load(const std::uint8_t* data, std::size_t size, std::size_t perRead, bool errorAtEnd)
{
    InStream in(data, size, perRead, errorAtEnd);
    return state->load(plugin, &in.table);
}

void renderCheck()
{
    static float left[64], right[64];
    static float* channels[2] { left, right };
    clap::AudioBuffer output {};
    output.data32 = channels;
    output.channelCount = 2;

    clap::NoteEvent note {};
    note.header = { sizeof(clap::NoteEvent), 3, clap::coreEventSpace, clap::eventNoteOn, 0 };
    note.noteId = -1;
    note.portIndex = 0;
    note.channel = 0;
    note.key = 64;
    note.velocity = 0.9;

    Events events;
    events.list.push_back(&note.header);
    Events none;

    clap::Process process {};
    process.framesCount = 64;
    process.audioOutputs = &output;
    process.audioOutputsCount = 1;
    process.inEvents = &events.table;

    for (int block = 0; block < 3; ++block)
    {
        fuzz::check(plugin->process(plugin, &process) != clap::processError, "process failed");
        for (int i = 0; i < 64; ++i)
        {
            fuzz::check(std::isfinite(left[i]) && std::abs(left[i]) <= 1.0f, "left output", static_cast<double>(left[i]));
            fuzz::check(std::isfinite(right[i]) && std::abs(right[i]) <= 1.0f, "right output", static_cast<double>(right[i]));
        }
        process.inEvents = &none.table;
        process.steadyTime += 64;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::check(clap_entry.init("/fuzz/Ostrevan Esraj.clap"), "entry init");
    const auto* factory = static_cast<const clap::PluginFactory*>(clap_entry.getFactory(clap::pluginFactoryId));
    fuzz::check(factory != nullptr, "no plug-in factory");

    host = new MinimalHost();
    plugin = factory->createPlugin(factory, &host->table, factory->getPluginDescriptor(factory, 0)->id);
    fuzz::check(plugin != nullptr && plugin->init(plugin), "plug-in creation");
    state = static_cast<const clap::PluginState*>(plugin->getExtension(plugin, clap::ext::state));
    timer = static_cast<const clap::PluginTimerSupport*>(plugin->getExtension(plugin, clap::ext::timerSupport));
    params = static_cast<const clap::PluginParams*>(plugin->getExtension(plugin, clap::ext::params));
    fuzz::check(state != nullptr && timer != nullptr && params != nullptr, "an extension is missing");
    fuzz::check(plugin->activate(plugin, 48000.0, 1, 64), "activate");
    fuzz::check(plugin->startProcessing(plugin), "start processing");
    baseline = save();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return -1;

    const std::size_t perRead = 1 + static_cast<std::size_t>(data[0] & 0x7F) * 37;
    const bool errorAtEnd = (data[0] & 0x80) != 0;
    const std::uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;

    // Every input starts from the same state.
    fuzz::check(load(baseline.data(), baseline.size(), 4096, false), "baseline state does not load");
    const auto before = save();
    const bool loaded = load(body, bodySize, perRead, errorAtEnd);

    if (bodySize == 0 || errorAtEnd)
        fuzz::check(! loaded, "a load from an empty or failing stream succeeded");
    if (! loaded)
        fuzz::check(save() == before, "a failed load changed the state");

    const auto saved = save();
    fuzz::check(saved.size() >= 9 && saved.back() == 0, "saved state block shape", static_cast<double>(saved.size()));
    // The values the host sees must come back from the module's own state.
    // (The bytes need not: the framework keeps a loaded value's text when the
    // parameter already held the value that text snaps to.)
    const auto valuesBefore = hostValues();
    fuzz::check(load(saved.data(), saved.size(), 4096, false), "the module's own state does not load");
    fuzz::check(hostValues() == valuesBefore, "parameter values change on a save-load round");

    renderCheck();
    timer->onTimer(plugin, host->timerId);
    return 0;
}
