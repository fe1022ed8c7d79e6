// The CLAP module as a host sees it: loaded from disk, reached only through
// the CLAP function tables.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

// The editor tests embed into X11 windows; the Windows build checks its
// "win32" embedding elsewhere.
#if !defined(_WIN32)
#include "DesktopAtoms.h"

#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::test
{
namespace
{

// Factory, entry and instance tests all use this exact id; the descriptor test checks it matches.
constexpr const char* pluginId = "com.ostrevan-audio.esraj";

// Listed in the plug-in's parameter index order: the tests map index i to entry i, so index 4 is
// sa and index 10 is a4, out of 25.
const std::vector<std::string> parameterIds {
    "air",  "tone",      "vibrato",   "reverb",    "sa",         "thaat",  "intonation", "off_notes", "size",
    "breath", "a4",      "glide",     "attack",    "release",    "chiff",  "vib_rate",   "vib_delay", "vel_curve",
    "bend_range", "volume", "room",   "eq_low",    "eq_high",    "tarab",  "bowing",
};

// Multiplies by 31 and adds each byte, wrapping modulo 2^32. For air: 97, then 97 x 31 + 105 =
// 3112, then 3112 x 31 + 114 = 96586, which is 0x1794A.
std::uint32_t stringHash(const std::string& text)
{
    std::uint32_t h = 0;
    for (unsigned char c : text)
        h = h * 31u + c;
    return h;
}

// The CLAP parameter id is this hash unchanged, with all 32 bits kept.
clap::Id idOf(const std::string& parameterId)
{
    return stringHash(parameterId);
}

// The module, loaded once for all tests of this file.
ClapModule& module()
{
    // A function-local static: the module is opened on first use, stays open for every test in
    // this file, and is closed at exit.
    static ClapModule loaded(clapModulePath());
    return loaded;
}

class ClapModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp ends the test before its body runs; the streamed text carries
        // the dlopen error.
        ASSERT_TRUE(module().isLoaded()) << module().error();
        ASSERT_NE(module().factory, nullptr);
    }
};

// An instance that is created, initialised, and destroyed with the test.
class ClapInstanceTest : public ClapModuleTest
{
protected:
    void SetUp() override
    {
        ClapModuleTest::SetUp();
        // Each test gets its own host and instance, and the host's destructor destroys the
        // instance when the fixture goes.
        ASSERT_TRUE(host.create(module(), pluginId));
        plugin = host.plugin;
        params = host.extension<clap::PluginParams>(clap::ext::params);
        state = host.extension<clap::PluginState>(clap::ext::state);
        ASSERT_NE(params, nullptr);
        ASSERT_NE(state, nullptr);
    }

    // The default host offers no thread check, and these calls come from the test's own thread.
    void activate(double rate = 48000.0, std::uint32_t maxFrames = 512)
    {
        ASSERT_TRUE(plugin->activate(plugin, rate, 1, maxFrames));
        ASSERT_TRUE(plugin->startProcessing(plugin));
    }

    double valueOf(const std::string& parameterId) const
    {
        // -1 marks a failed read, and the EXPECT records the failure as well.
        double value = -1.0;
        EXPECT_TRUE(params->getValue(plugin, idOf(parameterId), &value));
        return value;
    }

    std::vector<std::uint8_t> save() const
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing
        // function and so only work in functions returning void.
        MemoryOutputStream out;
        EXPECT_TRUE(state->save(plugin, out.table()));
        return out.bytes;
    }

    ClapTestHost host;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
};

// Returns count when all of the first count samples are zero, so 512 from a 512-sample block means
// silence throughout.
std::size_t firstNonZero(const std::vector<float>& samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
            return i;
    return count;
}

//==============================================================================
TEST_F(ClapModuleTest, EntryAnnouncesVersionAndOnlyThePluginFactory)
{
    const auto* entry = module().entry;
    // The entry announces CLAP 1.2.7.
    EXPECT_EQ(entry->clapVersion.major, 1u);
    EXPECT_EQ(entry->clapVersion.minor, 2u);
    EXPECT_EQ(entry->clapVersion.revision, 7u);

    // Any path is accepted, and init may be called again.
    EXPECT_TRUE(entry->init("/no/such/place.clap"));
    EXPECT_TRUE(entry->init(""));
    // The two deinits balance the two extra inits. The init from ClapModule stays in force for the
    // tests that follow, with its deinit at exit.
    entry->deinit();
    entry->deinit();

    // The same pointer ClapModule read at load, so the factory is one fixed object.
    EXPECT_EQ(entry->getFactory(clap::pluginFactoryId), module().factory);
    // Near variants, an empty id and a change of letter case all return null, so the id is
    // compared exactly.
    for (const char* other : { "clap.preset-discovery-factory/2", "clap.plugin-invalidation-factory/1",
                               "clap.plugin-factory-x", "", "CLAP.PLUGIN-FACTORY" })
        EXPECT_EQ(entry->getFactory(other), nullptr) << other;
    EXPECT_EQ(entry->getFactory(nullptr), nullptr);
}

TEST_F(ClapModuleTest, FactoryHoldsOneDescriptorForAnyIndex)
{
    const auto* factory = module().factory;
    // There is one plug-in, yet every out-of-range index below returns that same descriptor rather
    // than null.
    EXPECT_EQ(factory->getPluginCount(factory), 1u);

    const clap::PluginDescriptor* d = factory->getPluginDescriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    for (std::uint32_t index : { 1u, 2u, 99u, 0xFFFFFFFFu })
        EXPECT_EQ(factory->getPluginDescriptor(factory, index), d);

    EXPECT_EQ(d->clapVersion.major, 1u);
    EXPECT_EQ(d->clapVersion.minor, 2u);
    EXPECT_EQ(d->clapVersion.revision, 7u);
    const std::string id = d->id;
    EXPECT_EQ(id, pluginId);
    EXPECT_TRUE(id.size() > 6 && id.compare(id.size() - 6, 6, ".esraj") == 0);
    EXPECT_STREQ(d->name, "Ostrevan Esraj");
    EXPECT_STREQ(d->vendor, "Ostrevan Audio");
    EXPECT_STREQ(d->version, "0.1.11");
    EXPECT_STREQ(d->description, "Physically modelled esraj (bowed Indian string instrument)");
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manualUrl, "");
    EXPECT_STREQ(d->supportUrl, "");

    std::vector<std::string> features;
    // features is a null-terminated array of strings, walked up to the null entry.
    for (auto* f = d->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string> { "instrument", "stereo" }));
}

TEST_F(ClapModuleTest, CreatePluginRefusesAnyOtherId)
{
    const auto* factory = module().factory;
    ClapTestHost host;
    // Longer, shorter, empty and upper-case ids are refused; only the exact id creates an
    // instance.
    for (const char* other : { "com.ostrevan-audio.esraj2", "com.ostrevan-audio", "", "esraj", "COM.OSTREVAN-AUDIO.ESRAJ" })
        EXPECT_EQ(factory->createPlugin(factory, host.table(), other), nullptr) << other;
    EXPECT_EQ(factory->createPlugin(factory, host.table(), nullptr), nullptr);

    const clap::Plugin* plugin = factory->createPlugin(factory, host.table(), pluginId);
    ASSERT_NE(plugin, nullptr);
    // The instance's descriptor is the factory's single descriptor object, not a copy.
    EXPECT_EQ(plugin->desc, factory->getPluginDescriptor(factory, 0));
    plugin->destroy(plugin); // destroyed without init: allowed
}

TEST_F(ClapInstanceTest, OffersExactlyTheListedExtensions)
{
    const std::vector<std::string> offered { "clap.latency",     "clap.tail",          "clap.render",
                                             "clap.state",       "clap.track-info/1", "clap.track-info.draft/1",
                                             "clap.audio-ports", "clap.params",        "clap.note-ports",
                                             "clap.note-name",   "clap.timer-support", "clap.gui" };
    // Each listed id must return a table; what each table does is tested separately.
    for (const auto& id : offered)
        EXPECT_NE(plugin->getExtension(plugin, id.c_str()), nullptr) << id;

    // Both track-info ids name the same table.
    EXPECT_EQ(plugin->getExtension(plugin, "clap.track-info/1"), plugin->getExtension(plugin, "clap.track-info.draft/1"));

    // Ids match exactly: a different version suffix, a missing suffix, a longer name or an empty
    // id all return null.
    const std::vector<std::string> notOffered {
        "clap.posix-fd-support", "clap.thread-pool",        "clap.voice-info",      "clap.audio-ports-config",
        "clap.audio-ports-activation", "clap.note-ports-config", "clap.preset-load", "clap.param-indication",
        "clap.remote-controls",  "clap.state-context",      "clap.context-menu",   "clap.surround",
        "clap.ambisonic",        "clap.configurable-audio-ports", "clap.log",      "clap.thread-check",
        "clap.event-registry",   "clap.latency/2",          "clap.track-info",     "clap.track-info.draft/0",
        "clap.gui.x",            "",
    };
    for (const auto& id : notOffered)
        EXPECT_EQ(plugin->getExtension(plugin, id.c_str()), nullptr) << id;
    EXPECT_EQ(plugin->getExtension(plugin, nullptr), nullptr);
}

TEST_F(ClapInstanceTest, PortsAreOneStereoOutputAndOneMidiInput)
{
    const auto* audio = host.extension<clap::PluginAudioPorts>(clap::ext::audioPorts);
    ASSERT_NE(audio, nullptr);
    // No audio inputs and one output, as for an instrument.
    EXPECT_EQ(audio->count(plugin, true), 0u);
    EXPECT_EQ(audio->count(plugin, false), 1u);

    clap::AudioPortInfo info {};
    ASSERT_TRUE(audio->get(plugin, 0, false, &info));
    EXPECT_EQ(info.id, 1u);
    EXPECT_STREQ(info.name, "Output");
    EXPECT_EQ(info.flags, clap::audioPortIsMain);
    EXPECT_EQ(info.channelCount, 2u);
    EXPECT_STREQ(info.portType, "stereo");
    // No in-place pair, since there is no input to share a buffer with.
    EXPECT_EQ(info.inPlacePair, clap::invalidId);
    // Index 1, the input side and a null info pointer are each refused.
    EXPECT_FALSE(audio->get(plugin, 1, false, &info));
    EXPECT_FALSE(audio->get(plugin, 0, true, &info));
    EXPECT_FALSE(audio->get(plugin, 0, false, nullptr));

    const auto* notes = host.extension<clap::PluginNotePorts>(clap::ext::notePorts);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(plugin, true), 1u);
    EXPECT_EQ(notes->count(plugin, false), 0u);

    clap::NotePortInfo note {};
    ASSERT_TRUE(notes->get(plugin, 0, true, &note));
    // The note port's id and name are fixed values that a host may keep between sessions.
    EXPECT_EQ(note.id, 32u);
    EXPECT_STREQ(note.name, "JUCE Note Input");
    EXPECT_EQ(note.supportedDialects, clap::noteDialectMidi);
    EXPECT_EQ(note.preferredDialect, clap::noteDialectMidi);
    EXPECT_FALSE(notes->get(plugin, 1, true, &note));
    EXPECT_FALSE(notes->get(plugin, 0, false, &note));

    const auto* names = host.extension<clap::PluginNoteName>(clap::ext::noteName);
    ASSERT_NE(names, nullptr);
    clap::NoteName noteName {};
    // The plug-in names no notes: the count is 0 and get refuses index 0.
    EXPECT_EQ(names->count(plugin), 0u);
    EXPECT_FALSE(names->get(plugin, 0, &noteName));
}

TEST_F(ClapInstanceTest, ParametersCarryTheFullStringHashAsId)
{
    // The count must equal the list, or the loop below would miss parameters or run past them.
    ASSERT_EQ(params->count(plugin), parameterIds.size());

    for (std::uint32_t i = 0; i < parameterIds.size(); ++i)
    {
        clap::ParamInfo info {};
        ASSERT_TRUE(params->getInfo(plugin, i, &info));
        EXPECT_EQ(info.id, idOf(parameterIds[i])) << parameterIds[i];
        // Exactly the automatable flag and no other, for every parameter.
        EXPECT_EQ(info.flags, clap::paramIsAutomatable) << parameterIds[i];
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.module, "");
        // Every parameter is normalised: the host sees 0..1, and the plug-in maps that to plain
        // values.
        EXPECT_EQ(info.minValue, 0.0);
        EXPECT_EQ(info.maxValue, 1.0);
        EXPECT_GE(info.defaultValue, 0.0);
        EXPECT_LE(info.defaultValue, 1.0);
        EXPECT_GT(std::strlen(info.name), 0u);
    }

    clap::ParamInfo info {};
    // The index one past the end is refused.
    EXPECT_FALSE(params->getInfo(plugin, static_cast<std::uint32_t>(parameterIds.size()), &info));

    // The ids keep all 32 bits: they differ from the VST3 ids where the top
    // bit is set.
    EXPECT_EQ(idOf("reverb"), 0xC84EE9D2u);
    EXPECT_EQ(idOf("air"), 0x0001794Au);

    ASSERT_TRUE(params->getInfo(plugin, 0, &info));
    EXPECT_STREQ(info.name, "Rosin");
    EXPECT_DOUBLE_EQ(info.defaultValue, 0.5);
    ASSERT_TRUE(params->getInfo(plugin, 10, &info)); // "a4": 440 in 415..466
    EXPECT_STREQ(info.name, "A4 Tuning");
    // (440 - 415) / (466 - 415) = 25/51, about 0.490.
    EXPECT_NEAR(info.defaultValue, 25.0 / 51.0, 1e-6);
    ASSERT_TRUE(params->getInfo(plugin, 4, &info)); // "sa": index 2 of 0..11
    // A choice of twelve steps spreads evenly over 0..1, with step i at i/11.
    EXPECT_NEAR(info.defaultValue, 2.0 / 11.0, 1e-6);

    double value = 0.0;
    // An id that no parameter has is refused.
    EXPECT_FALSE(params->getValue(plugin, 0x62797073u, &value)); // no bypass of its own
    // The same hash with bit 31 cleared is a different id here and is refused; only the full hash
    // reaches reverb.
    EXPECT_FALSE(params->getValue(plugin, 0x484EE9D2u, &value)); // the VST3 id of "reverb"
    EXPECT_TRUE(params->getValue(plugin, 0xC84EE9D2u, &value));
}

TEST_F(ClapInstanceTest, ValueTextsUseTheParametersOwnConversions)
{
    // Text to value reads the number at the start of a text as the plain
    // value; a percent parameter reads its own shown text as a percentage.
    struct Case
    {
        const char* id;
        double normalised;
        const char* text;
        double readBack;
    };
    // tone shows that text and normalised value differ: its text 0.50 reads back as 0.75, so the
    // number is taken as the plain value, not as 0..1.
    const Case cases[] = {
        { "air", 0.5, "50 %", 0.5 },
        { "reverb", 0.0, "0 %", 0.0 },
        { "sa", 2.0 / 11.0, "D", 2.0 / 11.0 },
        { "thaat", 1.0, "Pentatonic", 1.0 },
        { "intonation", 1.0, "Equal", 1.0 },
        { "a4", 25.0 / 51.0, "440.0 Hz", 25.0 / 51.0 },
        { "volume", 24.0 / 36.0, "0.0 dB", 24.0 / 36.0 },
        { "tone", 0.75, "0.50", 0.75 },
    };

    char buffer[256];
    for (const auto& c : cases)
    {
        // Value to text and that text back to value must land on the same normalised value within
        // 1e-6.
        ASSERT_TRUE(params->valueToText(plugin, idOf(c.id), c.normalised, buffer, sizeof(buffer))) << c.id;
        EXPECT_STREQ(buffer, c.text) << c.id;

        double back = -1.0;
        ASSERT_TRUE(params->textToValue(plugin, idOf(c.id), c.text, &back)) << c.id;
        EXPECT_NEAR(back, c.readBack, 1e-6) << c.id;
    }

    // Every parameter gives a text for every value, and reads any text as a
    // value within 0..1.
    for (const auto& id : parameterIds)
    {
        // 0.137 and 0.81 fall between most parameters' steps, so the text path must also cope with
        // values off the grid.
        for (double v : { 0.0, 0.137, 0.5, 0.81, 1.0 })
        {
            char text[256];
            double back = -1.0;
            ASSERT_TRUE(params->valueToText(plugin, idOf(id), v, text, sizeof(text))) << id;
            EXPECT_GT(std::strlen(text), 0u) << id;
            ASSERT_TRUE(params->textToValue(plugin, idOf(id), text, &back)) << id << " " << text;
            // Whatever the text, the value read back stays within 0..1.
            EXPECT_TRUE(back >= 0.0 && back <= 1.0) << id << " " << text;
        }
    }

    // Short buffers get a shortened, terminated text; unknown ids and empty
    // arguments are refused.
    char small[3] = { 'x', 'x', 'x' };
    ASSERT_TRUE(params->valueToText(plugin, idOf("air"), 0.5, small, sizeof(small)));
    // The buffer holds three bytes, so 50 % is cut to two characters plus the terminator.
    EXPECT_STREQ(small, "50");
    // A zero-size buffer, a null buffer, an unknown id and a NaN value are each refused.
    EXPECT_FALSE(params->valueToText(plugin, idOf("air"), 0.5, small, 0));
    EXPECT_FALSE(params->valueToText(plugin, idOf("air"), 0.5, nullptr, 8));
    EXPECT_FALSE(params->valueToText(plugin, 12345u, 0.5, buffer, sizeof(buffer)));
    EXPECT_FALSE(params->valueToText(plugin, idOf("air"), std::nan(""), buffer, sizeof(buffer)));
    double out = 0.0;
    // Text to value refuses an unknown id and a null text.
    EXPECT_FALSE(params->textToValue(plugin, 12345u, "1", &out));
    EXPECT_FALSE(params->textToValue(plugin, idOf("air"), nullptr, &out));
}

TEST_F(ClapInstanceTest, PercentTextsReadBackAsShown)
{
    const char* const percentIds[] = { "air", "vibrato", "reverb", "chiff", "room", "tarab", "bowing" };

    struct Case
    {
        const char* text;
        double value;
    };
    // With a percent sign the number is divided by 100; without one it is the plain 0..1 value.
    // Both are clamped, so 50 and 250 % both give 1.0. Spaces around the text are ignored, and a
    // text with no number reads as 0.
    const Case cases[] = {
        { "50 %", 0.5 }, { "50%", 0.5 }, { " 15 % ", 0.15 }, { "100 %", 1.0 }, { "250 %", 1.0 },
        { "0.5", 0.5 },  { "50", 1.0 },  { "0", 0.0 },       { "abc %", 0.0 },
    };
    for (const char* id : percentIds)
        for (const auto& c : cases)
        {
            double value = -1.0;
            ASSERT_TRUE(params->textToValue(plugin, idOf(id), c.text, &value)) << id;
            EXPECT_NEAR(value, c.value, 1e-6) << id << " [" << c.text << "]";
        }

    // The text shown for a value on the parameter's grid reads back to that
    // value, over the whole range.
    char text[64];
    for (const char* id : percentIds)
        for (int percent = 0; percent <= 100; percent += 3)
        {
            // Computed in float, as the parameter holds it, then widened, so the value sits on the
            // parameter's grid: 3 percent is 0.03f, not the double 0.03.
            const double shown = static_cast<float>(percent) * 0.01f;
            ASSERT_TRUE(params->valueToText(plugin, idOf(id), shown, text, sizeof(text)));
            // The shown text is the whole percent, a space and the sign, with no decimals.
            EXPECT_EQ(std::string(text), std::to_string(percent) + " %");
            double back = -1.0;
            ASSERT_TRUE(params->textToValue(plugin, idOf(id), text, &back));
            EXPECT_NEAR(back, shown, 1e-6) << id << " " << text;
        }
}

TEST_F(ClapInstanceTest, HostValueEventsReachTheParametersAndAreNotEchoed)
{
    InputEventList in;
    in.paramValue(0, idOf("reverb"), 0.75);
    in.paramValue(0, idOf("sa"), 7.0 / 11.0);
    // An unknown id is passed over, and the events after it still apply.
    in.paramValue(0, 0xDEADBEEFu, 0.5);           // unknown id
    in.paramValue(0, idOf("air"), std::nan(""));  // not a number
    // 7.5 lies beyond the range and is clamped to its end, 1.0.
    in.paramValue(0, idOf("volume"), 7.5);        // beyond the range: the end of it
    OutputEventList out;

    // Inactive: the flush runs on the main thread.
    params->flush(plugin, in.table(), out.table());

    EXPECT_FLOAT_EQ(static_cast<float>(valueOf("reverb")), 0.75f);
    EXPECT_NEAR(valueOf("sa"), 7.0 / 11.0, 1e-6);
    EXPECT_DOUBLE_EQ(valueOf("volume"), 1.0);
    // A NaN compares unequal to itself, so this holds only if air did not take the NaN.
    EXPECT_DOUBLE_EQ(valueOf("air"), valueOf("air")); // still a number
    // The host's own changes produce no output events.
    EXPECT_TRUE(out.events.empty());
}

TEST_F(ClapInstanceTest, StateIsTheProcessorsBlockAndRoundTrips)
{
    InputEventList in;
    in.paramValue(0, idOf("tarab"), 0.9);
    in.paramValue(0, idOf("thaat"), 3.0 / 11.0);
    // The flush accepts a null output list.
    params->flush(plugin, in.table(), nullptr);

    const auto saved = save();
    // More than the 8-byte header and the closing zero, so there is some text.
    ASSERT_GT(saved.size(), 9u);

    // The processor's block: magic, text length, one line of XML, a zero.
    const std::uint32_t magic = saved[0] | saved[1] << 8 | saved[2] << 16 | static_cast<std::uint32_t>(saved[3]) << 24;
    const std::uint32_t length = saved[4] | saved[5] << 8 | saved[6] << 16 | static_cast<std::uint32_t>(saved[7]) << 24;
    EXPECT_EQ(magic, 0x21324356u);
    EXPECT_EQ(length, saved.size() - 9);
    EXPECT_EQ(saved.back(), 0);
    // The text sits between the 8-byte header and the closing zero, and its length is the length
    // field's value.
    const std::string text(saved.begin() + 8, saved.end() - 1);
    EXPECT_NE(text.find("<VorlithEsraj"), std::string::npos);
    // The block holds only the processor's own element, with no framework data added.
    EXPECT_EQ(text.find("JUCEPrivateData"), std::string::npos);

    // Into a fresh instance, read back in small pieces, and saved again: the
    // same bytes.
    ClapTestHost other;
    ASSERT_TRUE(other.create(module(), pluginId));
    const auto* otherState = other.extension<clap::PluginState>(clap::ext::state);
    const auto* otherParams = other.extension<clap::PluginParams>(clap::ext::params);

    MemoryInputStream input(saved);
    // Seven bytes per read forces the plug-in to loop until the stream ends.
    input.maxPerCall = 7;
    const int rescansBefore = other.rescans;
    ASSERT_TRUE(otherState->load(other.plugin, input.table()));
    // The load consumed the whole block, no more and no less.
    EXPECT_EQ(input.position, saved.size());
    // After a load the plug-in asks the host to rescan with the values flag set, so the host
    // rereads every value.
    EXPECT_GT(other.rescans, rescansBefore);
    EXPECT_NE(other.lastRescanFlags & clap::paramRescanValues, 0u);

    double value = 0.0;
    ASSERT_TRUE(otherParams->getValue(other.plugin, idOf("tarab"), &value));
    EXPECT_FLOAT_EQ(static_cast<float>(value), 0.9f);

    MemoryOutputStream again;
    again.maxPerCall = 5; // the stream takes a few bytes at a time
    ASSERT_TRUE(otherState->save(other.plugin, again.table()));
    // A fresh instance, fed the block in 7-byte pieces and saving it in 5-byte pieces, gives back
    // the original bytes.
    EXPECT_EQ(again.bytes, saved);
}

TEST_F(ClapInstanceTest, StateLoadFailsOnEmptyStreamsAndReadErrors)
{
    const auto before = save();

    // Empty: the first read returns 0, end of stream.
    MemoryInputStream empty({});
    EXPECT_FALSE(state->load(plugin, empty.table()));

    // A read error: the first read returns -1.
    MemoryInputStream failing(before);
    failing.failing = true;
    EXPECT_FALSE(state->load(plugin, failing.table()));

    // A write error: the save must report failure.
    MemoryOutputStream broken;
    broken.failing = true;
    EXPECT_FALSE(state->save(plugin, broken.table()));

    EXPECT_FALSE(state->load(plugin, nullptr));
    EXPECT_FALSE(state->save(plugin, nullptr));
    // None of these failures changed the instance's state.
    EXPECT_EQ(save(), before);
}

// A state block with this XML text, framed as the processor frames it.
std::vector<std::uint8_t> stateBlock(const std::string& xml)
{
    // The magic bytes are the value checked in the round-trip test, lowest byte first; the four
    // zeros after them are filled with the length below.
    std::vector<std::uint8_t> block { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0 };
    // The length of the text alone, lowest byte first: 300 bytes of XML give 0x2C, 0x01, 0, 0. The
    // closing zero is not counted.
    for (int i = 0; i < 4; ++i)
        block[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(xml.size() >> (8 * i));
    block.insert(block.end(), xml.begin(), xml.end());
    block.push_back(0);
    return block;
}

TEST_F(ClapInstanceTest, RefusedStatesFailTheLoadAndChangeNothing)
{
    // glide is moved off its default first, so a refused load that reset parameters would show up
    // as a different save.
    InputEventList in;
    in.paramValue(0, idOf("glide"), 0.2);
    params->flush(plugin, in.table(), nullptr);
    const auto before = save();
    const auto size = before.size();

    // Each bad block carries a name that is printed if its load is wrongly accepted.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> broken;
    // (The parser forgives a document that stops in its closing tag, so the
    // cuts end inside the last parameter.)
    for (std::size_t n : { std::size_t { 1 }, std::size_t { 4 }, std::size_t { 8 }, size / 2, size - 30 })
        broken.emplace_back("first " + std::to_string(n) + " bytes",
                            std::vector<std::uint8_t>(before.begin(), before.begin() + static_cast<long>(n)));
    {
        auto b = before;
        // Inverting the first magic byte leaves the rest of the block intact, so only the magic
        // check can refuse it.
        b[0] ^= 0xFF;
        broken.emplace_back("magic flipped", b);
    }
    {
        auto b = before;
        // Unlike the accepted case later, which raises only the two low bytes and stays positive
        // as a signed 32-bit number, this sets the top bit too.
        std::fill(b.begin() + 4, b.begin() + 8, 0xFF);
        broken.emplace_back("length field of all ones", b);
    }
    {
        std::vector<std::uint8_t> b(size);
        // A 32-bit xorshift with shifts 13, 17 and 5 gives the same bytes on every run, so a
        // failure repeats.
        std::uint32_t x = 0x9E3779B9u;
        for (auto& byte : b)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        broken.emplace_back("random bytes", b);
    }
    // Zeros the size of the real block.
    broken.emplace_back("zeros", std::vector<std::uint8_t>(size, 0));
    // The opening of a different file format.
    broken.emplace_back("foreign", std::vector<std::uint8_t> { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' });
    // Well-formed XML, framed correctly, but under another root element: refused even though it
    // carries a uiScale attribute.
    broken.emplace_back("other root", stateBlock("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Other uiScale=\"2\"/>"));
    // An invalid UTF-8 sequence inside an otherwise valid block makes the whole load fail.
    broken.emplace_back("overlong UTF-8", stateBlock("<VorlithEsraj preset=\"user/\xC0\xB2\"/>"));

    const int rescansBefore = host.rescans;
    for (const auto& [name, bytes] : broken)
    {
        MemoryInputStream input(bytes);
        EXPECT_FALSE(state->load(plugin, input.table())) << name;
        // Saving gives the same bytes as before the refused load, so nothing was half-applied.
        EXPECT_EQ(save(), before) << name;
    }
    EXPECT_EQ(host.rescans, rescansBefore); // nothing to read again

    // The instance goes on as before: it takes a good state and plays.
    MemoryInputStream good(before);
    // After all those refusals a good block still loads and the instance still plays.
    EXPECT_TRUE(state->load(plugin, good.table()));
    activate();
    ClapRenderer renderer(*plugin, 256);
    InputEventList note, none;
    // MIDI note-on on channel 1, key 62, velocity 100, at sample 0 of the first block only.
    note.midi(0, 0x90, 62, 100);
    float peak = 0.0f;
    // Twenty blocks of 256 samples, about 0.1 s at 48 kHz, give the peak time to rise.
    for (int block = 0; block < 20; ++block)
    {
        ASSERT_EQ(renderer.process(256, block == 0 ? note : none), clap::processContinue);
        for (float x : renderer.left)
            peak = std::max(peak, std::abs(x));
    }
    // A peak above 1e-3 means the note is really audible.
    EXPECT_GT(peak, 1.0e-3f);
}

TEST_F(ClapInstanceTest, StatesThatApplySucceed)
{
    InputEventList in;
    in.paramValue(0, idOf("glide"), 0.2);
    params->flush(plugin, in.table(), nullptr);
    const double glide = valueOf("glide"); // on the parameter's grid
    const auto saved = save();

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> accepted;
    accepted.emplace_back("the saved block", saved);
    // The closing zero byte is optional.
    accepted.emplace_back("without its zero byte", std::vector<std::uint8_t>(saved.begin(), saved.end() - 1));
    // The XML parser forgives a document cut off in its final tag, so this still loads.
    accepted.emplace_back("without the last '>'", std::vector<std::uint8_t>(saved.begin(), saved.end() - 2));
    {
        auto b = saved;
        b[4] = 0xFF;
        b[5] = 0xFF; // far beyond the data, still positive
        accepted.emplace_back("length beyond the data", b);
    }
    {
        auto b = saved;
        // Bytes after the block, here the framework's marker text, do not make the load fail.
        const std::string trailer = "JUCEPrivateData";
        b.insert(b.end(), trailer.begin(), trailer.end());
        accepted.emplace_back("bytes after the block", b);
    }

    for (const auto& [name, bytes] : accepted)
    {
        InputEventList reset;
        // glide is set to 0.9 before each load, so a load that changed nothing would fail the
        // check below.
        reset.paramValue(0, idOf("glide"), 0.9);
        params->flush(plugin, reset.table(), nullptr);

        MemoryInputStream input(bytes);
        EXPECT_TRUE(state->load(plugin, input.table())) << name;
        // Exact equality: the loaded value lands on the same grid point as the saved one.
        EXPECT_EQ(valueOf("glide"), glide) << name;
    }

    // The root tag in other letter case, with a parameter of its own.
    MemoryInputStream lower(stateBlock("<vorlithesraj><PARAM id=\"glide\" value=\"600\"/></vorlithesraj>"));
    // Root and parameter tags match whatever their letter case. The value 600 is read as a plain
    // glide value and comes out as 1.0, the top of the normalised range.
    EXPECT_TRUE(state->load(plugin, lower.table()));
    EXPECT_DOUBLE_EQ(valueOf("glide"), 1.0);
}

TEST_F(ClapInstanceTest, LatencyIsZeroAndTailFollowsActivation)
{
    const auto* latency = host.extension<clap::PluginLatency>(clap::ext::latency);
    const auto* tail = host.extension<clap::PluginTail>(clap::ext::tail);
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(tail, nullptr);

    // Inactive, there is no sample rate and the tail is 0.
    EXPECT_EQ(tail->get(plugin), 0u);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 32, 512));
    EXPECT_EQ(latency->get(plugin), 0u);
    // A four-second tail: 4 x 48000 = 192000 samples.
    EXPECT_EQ(tail->get(plugin), 192000u);
    // The audio thread gets the same answer.
    runOnAudioThread([&] { EXPECT_EQ(tail->get(plugin), 192000u); });
    plugin->deactivate(plugin);
    EXPECT_EQ(tail->get(plugin), 0u);

    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 32, 512));
    // 4 x 44100 = 176400.
    EXPECT_EQ(tail->get(plugin), 176400u);
    plugin->deactivate(plugin);
    ASSERT_TRUE(plugin->activate(plugin, 22050.5, 32, 512));
    EXPECT_EQ(tail->get(plugin), 88202u); // 88202.0 exactly: 4 x 22050.5
    plugin->deactivate(plugin);
    // Deactivation brings the tail back to 0.
    EXPECT_EQ(tail->get(plugin), 0u);
}

TEST_F(ClapInstanceTest, RenderModeAcceptsRealtimeAndOffline)
{
    const auto* render = host.extension<clap::PluginRender>(clap::ext::render);
    ASSERT_NE(render, nullptr);
    // No hard realtime requirement, so a host may render faster or slower than real time.
    EXPECT_FALSE(render->hasHardRealtimeRequirement(plugin));
    EXPECT_TRUE(render->set(plugin, clap::renderOffline));
    EXPECT_TRUE(render->set(plugin, clap::renderRealtime));
    // Only the two defined modes are taken; 2 and -1 are refused.
    EXPECT_FALSE(render->set(plugin, 2));
    EXPECT_FALSE(render->set(plugin, -1));
}

TEST_F(ClapInstanceTest, ActivationRulesAreKept)
{
    // A zero rate, a NaN rate and a zero maximum block size are each refused.
    EXPECT_FALSE(plugin->activate(plugin, 0.0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, std::nan(""), 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 0));
    EXPECT_FALSE(plugin->startProcessing(plugin)); // not active

    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    // A second activate is refused, and the first activation stays in force.
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512)); // already active
    plugin->deactivate(plugin);
    plugin->deactivate(plugin); // a second deactivate is ignored
    // A new activation may change the rate and block size.
    ASSERT_TRUE(plugin->activate(plugin, 96000.0, 1, 256));
    plugin->deactivate(plugin);
}

//==============================================================================
TEST_F(ClapInstanceTest, SilentWithoutNotesAndSoundsFromTheNotesOffset)
{
    activate();
    ClapRenderer renderer(*plugin, 512);
    InputEventList none;

    for (int block = 0; block < 20; ++block)
    {
        ASSERT_EQ(renderer.process(512, none), clap::processContinue);
        // The renderer fills both channels with 1e6 first, so 512 here means the plug-in wrote an
        // exact zero to every sample.
        EXPECT_EQ(firstNonZero(renderer.left, 512), 512u);
        EXPECT_EQ(firstNonZero(renderer.right, 512), 512u);
    }

    InputEventList note;
    // Note-on at sample 100 of this block.
    note.midi(100, 0x90, 62, 100);
    ASSERT_EQ(renderer.process(512, note), clap::processContinue);
    const auto start = firstNonZero(renderer.left, 512);
    // Nothing sounds before the event's offset: sound starts at or after sample 100, within the
    // block.
    EXPECT_GE(start, 100u);
    EXPECT_LT(start, 512u);

    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        // Twenty more blocks of 512 collect the peak as the note develops.
        renderer.process(512, none);
        for (float s : renderer.left)
            peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 1.0e-3f);
}

// Renders a phrase of notes given in one dialect or the other.
std::vector<float> renderNotes(bool clapDialect, std::uint32_t offset)
{
    // A new host and instance on each call, so both dialects start from identical state.
    ClapTestHost host;
    EXPECT_TRUE(host.create(module(), pluginId));
    const auto* plugin = host.plugin;
    EXPECT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    EXPECT_TRUE(plugin->startProcessing(plugin));

    ClapRenderer renderer(*plugin, 256);
    std::vector<float> result;
    // Forty blocks of 256 samples, 10240 in all, with the note-on in block 2 and the note-off in
    // block 20, both at the same offset.
    for (int block = 0; block < 40; ++block)
    {
        InputEventList in;
        if (block == 2)
        {
            // 100/127 is MIDI velocity 100 as a 0..1 value, so both dialects ask for the same
            // note.
            if (clapDialect)
                in.noteOn(offset, 62, 100.0 / 127.0);
            else
                in.midi(offset, 0x90, 62, 100);
        }
        if (block == 20)
        {
            // The note-off: the CLAP form takes its default velocity 0, the MIDI form is status
            // 0x80 with velocity 0, for the same key and offset.
            if (clapDialect)
                in.noteOff(offset, 62);
            else
                in.midi(offset, 0x80, 62, 0);
        }
        renderer.process(256, in);
        // Only the left channel is compared.
        result.insert(result.end(), renderer.left.begin(), renderer.left.end());
    }
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    return result;
}

TEST_F(ClapModuleTest, ClapNoteEventsSoundLikeMidiNotes)
{
    const auto midi = renderNotes(false, 37);
    const auto clapNotes = renderNotes(true, 37);
    // Identical sample for sample, not just close.
    EXPECT_EQ(midi, clapNotes);
    // Silent until the note-on, whose absolute sample is 2 x 256 + 37 = 549; sound starts there or
    // later.
    EXPECT_EQ(firstNonZero(midi, midi.size()) >= 2 * 256 + 37, true);
    // And sound does start within the 40 blocks.
    EXPECT_LT(firstNonZero(midi, midi.size()), midi.size());
}

TEST_F(ClapInstanceTest, ParameterEventsTakeEffectAtTheirSample)
{
    // The same phrase three times: with a volume change at sample 300 of a
    // block, with the block split by hand at 300 and the change at the start
    // of the second part, and with the change at sample 0.
    auto render = [this](int mode) {
        ClapTestHost h;
        EXPECT_TRUE(h.create(module(), pluginId));
        const auto* p = h.plugin;
        EXPECT_TRUE(p->activate(p, 48000.0, 1, 512));
        EXPECT_TRUE(p->startProcessing(p));
        ClapRenderer r(*p, 512);
        std::vector<float> out;
        // Appends the first n samples of the left channel, so a split block contributes 300
        // samples and then 212.
        auto keep = [&](std::uint32_t n) { out.insert(out.end(), r.left.begin(), r.left.begin() + n); };

        InputEventList note;
        // Note-on at sample 0, then eight silent blocks, so the note has sounded for 9 x 512 =
        // 4608 samples when the volume changes.
        note.midi(0, 0x90, 66, 110);
        r.process(512, note);
        keep(512);
        InputEventList none;
        for (int b = 0; b < 8; ++b)
        {
            r.process(512, none);
            keep(512);
        }

        const clap::Id volume = idOf("volume");
        if (mode == 0)
        {
            InputEventList change;
            // Volume to 0.2 at sample 300 inside one 512-sample block.
            change.paramValue(300, volume, 0.2);
            r.process(512, change);
            keep(512);
        }
        else if (mode == 1)
        {
            r.process(300, none);
            keep(300);
            InputEventList change;
            change.paramValue(0, volume, 0.2);
            // 300 + 212 = 512, so all three modes cover the same samples.
            r.process(212, change);
            keep(212);
        }
        else
        {
            InputEventList change;
            change.paramValue(0, volume, 0.2);
            r.process(512, change);
            keep(512);
        }
        for (int b = 0; b < 4; ++b)
        {
            r.process(512, none);
            keep(512);
        }
        return out;
    };

    const auto atOffset = render(0);
    const auto split = render(1);
    const auto atStart = render(2);
    // Equal output means the change inside the block took effect exactly at sample 300, just as it
    // does with the split block.
    EXPECT_EQ(atOffset, split);
    // Different output shows the offset matters: the same change at the block's start sounds
    // different.
    EXPECT_NE(atOffset, atStart);
}

//==============================================================================
TEST_F(ClapInstanceTest, BadBlocksFromTheHostAreRefusedOrSurvived)
{
    ClapRenderer renderer(*plugin, 512);
    InputEventList none;

    // Before activation, and active but not started.
    EXPECT_EQ(renderer.process(512, none), clap::processError);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_EQ(renderer.process(512, none), clap::processError);
    ASSERT_TRUE(plugin->startProcessing(plugin));

    // Zero frames, with a parameter change that still counts.
    InputEventList change;
    change.paramValue(0, idOf("room"), 0.1);
    change.midi(0, 0x90, 60, 100);
    // A zero-frame block still applies its events: room takes the new value.
    EXPECT_EQ(renderer.process(0, change), clap::processContinue);
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    // The value set in the zero-frame block is still there after deactivation.
    EXPECT_FLOAT_EQ(static_cast<float>(valueOf("room")), 0.1f);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    ASSERT_TRUE(plugin->startProcessing(plugin));

    // Events out of order, at and beyond the end, of unknown types and
    // spaces, cut short, for other ports, and MIDI that is no MIDI.
    InputEventList bad;
    // Out of order: a note-on at 300 listed before a note-off at 100.
    bad.midi(300, 0x90, 62, 100);
    bad.midi(100, 0x80, 62, 0);
    // Sample 512 is one past the block's last sample, and 0xFFFFFFFF lies far beyond it.
    bad.midi(512, 0x90, 64, 90);
    bad.midi(0xFFFFFFFFu, 0x80, 64, 0);
    // Key 200 lies outside 0..127, channel 16 outside 0..15, and port 3 does not exist.
    bad.noteOn(10, 200, 0.5);
    bad.noteOn(10, 60, 0.5, 16);
    bad.noteOn(10, 60, 0.5, 0, 3);
    // A note-off with key and channel both -1.
    bad.noteOff(20, -1, 0.0, -1);
    // Data bytes above 127, a data byte where a status belongs, a system-exclusive status in a
    // three-byte event, and a MIDI event for port 1, which does not exist.
    bad.midi(30, 0x90, 0xFF, 0xFF);
    bad.midi(30, 0x40, 1, 2);
    bad.midi(30, 0xF0, 1, 2);
    bad.midi(30, 0x90, 62, 100, 1);
    // Type 999 is not a core event type.
    clap::EventHeader unknown { sizeof(clap::EventHeader), 40, clap::coreEventSpace, 999, 0 };
    bad.add(&unknown, sizeof(unknown));
    // Space 77 is not the core space; the size field claims a whole note event while only a
    // header's bytes are added.
    clap::EventHeader otherSpace { sizeof(clap::NoteEvent), 40, 77, clap::eventNoteOn, 0 };
    bad.add(&otherSpace, sizeof(otherSpace));
    // A note-on whose size field covers only the header, too short to hold a note.
    clap::EventHeader shortNote { sizeof(clap::EventHeader), 40, clap::coreEventSpace, clap::eventNoteOn, 0 };
    bad.add(&shortNote, sizeof(shortNote));
    // A parameter value event only four bytes longer than the header, still too short for its
    // fields.
    clap::EventHeader shortParam { sizeof(clap::EventHeader) + 4, 40, clap::coreEventSpace, clap::eventParamValue, 0 };
    bad.add(&shortParam, sizeof(shortParam));
    bad.paramValue(500, idOf("eq_low"), 0.75);
    // Listed after an event at sample 500, yet timed at sample 5.
    bad.paramValue(5, idOf("eq_high"), 0.25); // before the previous one

    // The block still processes, and both parameter changes land despite their order.
    EXPECT_EQ(renderer.process(512, bad), clap::processContinue);
    // Every sample is finite and within 1, so the 1e6 fill was overwritten and nothing ran away.
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(renderer.left[i]) && std::abs(renderer.left[i]) <= 1.0f) << i;
    EXPECT_DOUBLE_EQ(valueOf("eq_low"), 0.75);
    EXPECT_DOUBLE_EQ(valueOf("eq_high"), 0.25);

    // A block without an event list, and blocks without usable outputs.
    clap::Process block {};
    // No event lists at all, a 64-frame block and a one-channel output: refused.
    block.framesCount = 64;
    clap::AudioBuffer mono {};
    float samples[64];
    float* one[1] = { samples };
    mono.data32 = one;
    mono.channelCount = 1;
    block.audioOutputs = &mono;
    block.audioOutputsCount = 1;
    EXPECT_EQ(plugin->process(plugin, &block), clap::processError);
    // No outputs: refused. A null block: refused.
    block.audioOutputsCount = 0;
    EXPECT_EQ(plugin->process(plugin, &block), clap::processError);
    EXPECT_EQ(plugin->process(plugin, nullptr), clap::processError);

    float l[64];
    float r[64];
    float* two[2] = { l, r };
    clap::AudioBuffer stereo {};
    stereo.data32 = two;
    stereo.channelCount = 2;
    block.audioOutputs = &stereo;
    block.audioOutputsCount = 1;
    // Stereo, still with no event lists, processes, so the refusals above came from the outputs
    // alone.
    EXPECT_EQ(plugin->process(plugin, &block), clap::processContinue);

    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
}

TEST_F(ClapModuleTest, CallsFromTheWrongThreadAreRefused)
{
    ClapTestHost::Options options;
    // With thread check offered, the plug-in can tell the constructing thread from the audio
    // thread and refuses calls on the wrong one.
    options.threadCheck = true;
    ClapTestHost host(options);
    ASSERT_TRUE(host.create(module(), pluginId));
    const auto* plugin = host.plugin;
    const auto* params = host.extension<clap::PluginParams>(clap::ext::params);
    const auto* state = host.extension<clap::PluginState>(clap::ext::state);
    const auto* ports = host.extension<clap::PluginAudioPorts>(clap::ext::audioPorts);
    const auto* gui = host.extension<clap::PluginGui>(clap::ext::gui);
    const auto* render = host.extension<clap::PluginRender>(clap::ext::render);

    MemoryOutputStream saved;
    // Saved on the main thread first, to have a valid block for the load tried on the audio
    // thread.
    ASSERT_TRUE(state->save(plugin, saved.table()));

    // Main-thread calls made on the audio thread.
    runOnAudioThread([&] {
        double value = 0.0;
        MemoryOutputStream out;
        MemoryInputStream in(saved.bytes);
        clap::ParamInfo info {};
        // Counts come back 0 and everything else false: each main-thread call is refused on the
        // audio thread.
        EXPECT_EQ(params->count(plugin), 0u);
        EXPECT_FALSE(params->getInfo(plugin, 0, &info));
        EXPECT_FALSE(params->getValue(plugin, idOf("air"), &value));
        EXPECT_FALSE(state->save(plugin, out.table()));
        EXPECT_FALSE(state->load(plugin, in.table()));
        EXPECT_EQ(ports->count(plugin, false), 0u);
        EXPECT_FALSE(gui->create(plugin, clap::windowApiX11, false));
        EXPECT_FALSE(render->set(plugin, clap::renderOffline));
        // Activation belongs to the main thread too.
        EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512));
    });
    EXPECT_EQ(saved.bytes.size() > 0, true);

    // Audio-thread calls made on the main thread.
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    // startProcessing on the main thread is refused; on an audio thread it is taken.
    EXPECT_FALSE(plugin->startProcessing(plugin));
    runOnAudioThread([&] { EXPECT_TRUE(plugin->startProcessing(plugin)); });

    ClapRenderer renderer(*plugin, 512);
    InputEventList none;
    // process likewise: an error on the main thread, a normal block on the audio thread.
    EXPECT_EQ(renderer.process(512, none), clap::processError);
    runOnAudioThread([&] { EXPECT_EQ(renderer.process(512, none), clap::processContinue); });

    // While active, the flush belongs to the audio thread.
    InputEventList change;
    change.paramValue(0, idOf("air"), 0.9);
    // While active, a flush from the main thread is ignored and air keeps its value.
    params->flush(plugin, change.table(), nullptr);
    double value = 0.0;
    ASSERT_TRUE(params->getValue(plugin, idOf("air"), &value));
    // air's default is not 0.9, so equality here would mean the change had gone through.
    EXPECT_NE(value, 0.9);
    // The same flush from the audio thread applies the change.
    runOnAudioThread([&] { params->flush(plugin, change.table(), nullptr); });
    ASSERT_TRUE(params->getValue(plugin, idOf("air"), &value));
    EXPECT_NEAR(value, 0.9, 1e-6);

    // Processing stops on the audio thread, then deactivation runs on the main thread, each where
    // it belongs.
    runOnAudioThread([&] { plugin->stopProcessing(plugin); });
    plugin->deactivate(plugin);
}

#if !defined(_WIN32)
//==============================================================================
class ClapGuiTest : public ClapInstanceTest
{
protected:
    void SetUp() override
    {
        ClapInstanceTest::SetUp();
        // With no X display the test is skipped; TearDown still runs and finds display null.
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            GTEST_SKIP() << "no X display";

        // The window manager atoms are defined before the editor's X11 code looks them up.
        defineWindowManagerAtoms(display);
        xErrors() = 0;
        // From here on every X error is counted and fails the test; the earlier handler is kept
        // for TearDown.
        previousHandler = XSetErrorHandler(&countXError);
        gui = host.extension<clap::PluginGui>(clap::ext::gui);
        ASSERT_NE(gui, nullptr);
    }

    void TearDown() override
    {
        if (display != nullptr)
        {
            // Syncing first makes the server report errors for requests still queued while the
            // counting handler is in place.
            XSync(display, False);
            XSetErrorHandler(previousHandler);
            EXPECT_EQ(xErrors(), 0) << "X errors";
            // The parent goes last, after the test has destroyed the editor inside it.
            if (parent != 0)
                XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }

    unsigned long makeParent(unsigned width, unsigned height)
    {
        // A plain top-level window of the given size, mapped and synced so that it exists on the
        // server before the plug-in embeds into it.
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        return parent;
    }

    static int& xErrors()
    {
        // A function-local static: the Xlib error handler is a plain function with no context
        // pointer, so the count must live outside any fixture.
        static int count = 0;
        return count;
    }

    static int countXError(Display*, XErrorEvent* error)
    {
        ++xErrors();
        ADD_FAILURE() << "X error " << static_cast<int>(error->error_code) << " in request "
                      << static_cast<int>(error->request_code) << "." << static_cast<int>(error->minor_code);
        return 0;
    }

    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
    unsigned long parent = 0;
    const clap::PluginGui* gui = nullptr;
};

TEST_F(ClapGuiTest, EmbedsTheEditorInAnX11Window)
{
    // Embedded X11 only: a floating window, other APIs and a null API are refused.
    EXPECT_TRUE(gui->isApiSupported(plugin, "x11", false));
    EXPECT_FALSE(gui->isApiSupported(plugin, "x11", true));
    EXPECT_FALSE(gui->isApiSupported(plugin, "win32", false));
    EXPECT_FALSE(gui->isApiSupported(plugin, "wayland", false));
    EXPECT_FALSE(gui->isApiSupported(plugin, nullptr, false));

    const char* api = nullptr;
    bool floating = true;
    // The preferred API is X11, embedded, not floating.
    ASSERT_TRUE(gui->getPreferredApi(plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    EXPECT_FALSE(gui->create(plugin, "x11", true));
    EXPECT_FALSE(gui->create(plugin, "cocoa", false));
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    // A second create while an editor exists is refused.
    EXPECT_FALSE(gui->create(plugin, "x11", false)); // one editor at a time

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_TRUE(gui->getSize(plugin, &width, &height));
    EXPECT_GT(width, 100u);
    EXPECT_GT(height, 100u);
    // The editor reports a usable size, above 100 by 100, and can be resized.
    EXPECT_TRUE(gui->canResize(plugin));

    clap::Window wrongApi {};
    wrongApi.api = "win32";
    wrongApi.ptr = nullptr;
    // setParent refuses a window of another API and a null window.
    EXPECT_FALSE(gui->setParent(plugin, &wrongApi));
    EXPECT_FALSE(gui->setParent(plugin, nullptr));

    clap::Window window {};
    window.api = "x11";
    // The parent is made the editor's own size.
    window.x11 = makeParent(width, height);
    ASSERT_TRUE(gui->setParent(plugin, &window));
    EXPECT_TRUE(gui->show(plugin));
    // The test has no event loop and the host's callback requests do nothing, so the editor's
    // main-thread work runs only when the plug-in's timers fire.
    host.fireTimers(30);
    EXPECT_TRUE(gui->hide(plugin));
    host.fireTimers(3);
    EXPECT_TRUE(gui->show(plugin));
    host.fireTimers(3);

    gui->destroy(plugin);
    host.fireTimers(3);
    // After destroy there is no editor left to show.
    EXPECT_FALSE(gui->show(plugin));

    // And again: an editor can be made any number of times.
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    ASSERT_TRUE(gui->setParent(plugin, &window));
    host.fireTimers(3);
    gui->destroy(plugin);
}

TEST_F(ClapGuiTest, SizesKeepTheEditorsConstraints)
{
    ASSERT_TRUE(gui->create(plugin, "x11", false));

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_TRUE(gui->getSize(plugin, &width, &height));

    clap::GuiResizeHints hints {};
    ASSERT_TRUE(gui->getResizeHints(plugin, &hints));
    EXPECT_TRUE(hints.canResizeHorizontally);
    EXPECT_TRUE(hints.canResizeVertically);

    clap::Window window {};
    window.api = "x11";
    window.x11 = makeParent(width, height);
    ASSERT_TRUE(gui->setParent(plugin, &window));

    // A size far too large or too small comes back within the limits and,
    // with a fixed aspect ratio, in proportion.
    for (auto [w, h] : { std::pair<std::uint32_t, std::uint32_t> { 100000, 100000 }, { 10, 10 }, { width * 3 / 2, height } })
    {
        // The three requests: far too large, far too small, and the editor's own height with one
        // and a half times its width.
        std::uint32_t aw = w;
        std::uint32_t ah = h;
        // adjustSize rewrites the requested size in place to the nearest one the editor accepts.
        ASSERT_TRUE(gui->adjustSize(plugin, &aw, &ah));
        EXPECT_LT(aw, 100000u);
        EXPECT_GT(aw, 10u);
        // The ratio check applies only when the hints ask for a fixed ratio; a tolerance of 0.02
        // absorbs whole-pixel rounding.
        if (hints.preserveAspectRatio)
            EXPECT_NEAR(static_cast<double>(aw) / ah,
                        static_cast<double>(hints.aspectRatioWidth) / hints.aspectRatioHeight, 0.02);

        ASSERT_TRUE(gui->setSize(plugin, aw, ah));
        host.fireTimers(2);
        std::uint32_t gw = 0;
        std::uint32_t gh = 0;
        ASSERT_TRUE(gui->getSize(plugin, &gw, &gh));
        // After setSize and two timer rounds, the editor's size matches the adjusted one within a
        // pixel.
        EXPECT_NEAR(static_cast<double>(gw), aw, 1.0);
        EXPECT_NEAR(static_cast<double>(gh), ah, 1.0);
    }

    gui->destroy(plugin);
}

TEST_F(ClapGuiTest, EditorChangesReachTheHostAsGesturesAndValues)
{
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_TRUE(gui->getSize(plugin, &width, &height));
    clap::Window window {};
    window.api = "x11";
    window.x11 = makeParent(width, height);
    ASSERT_TRUE(gui->setParent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));
    // Twenty timer rounds, so the editor's window exists and is shown before the tree is queried.
    host.fireTimers(20);

    // The editor's window inside ours.
    ::Window root = 0;
    ::Window parentOfParent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, parent, &root, &parentOfParent, &children, &count));
    // The parent holds exactly one child: the editor's window.
    ASSERT_EQ(count, 1u);
    const ::Window editorWindow = children[0];
    // XQueryTree allocated the child list; only the one window id is kept.
    XFree(children);

    // Turn the mouse wheel over the editor, point by point, until a control
    // takes it: a knob or a choice box moves its parameter as one gesture.
    OutputEventList out;
    InputEventList none;
    bool found = false;
    // A grid of 12 rows by 24 columns across the editor, stopping at the first point where a
    // control starts a gesture.
    for (unsigned y = height / 12; y < height && ! found; y += height / 12)
    {
        for (unsigned x = width / 24; x < width && ! found; x += width / 24)
        {
            // In X11, buttons 5 and 4 are wheel down and wheel up; each press is followed by its
            // release.
            for (unsigned button : { 5u, 4u })
            {
                XEvent event {};
                event.xbutton.type = ButtonPress;
                event.xbutton.display = display;
                event.xbutton.window = editorWindow;
                event.xbutton.root = root;
                event.xbutton.x = static_cast<int>(x);
                event.xbutton.y = static_cast<int>(y);
                event.xbutton.button = button;
                event.xbutton.same_screen = True;
                // propagate is True, so a parent that listens for button events gets them when the
                // target window does not select them itself.
                XSendEvent(display, editorWindow, True, ButtonPressMask, &event);
                event.xbutton.type = ButtonRelease;
                XSendEvent(display, editorWindow, True, ButtonReleaseMask, &event);
            }
            // Sync so the server has delivered the events before the timers let the editor handle
            // them.
            XSync(display, False);
            host.fireTimers(3);
            // An empty flush collects whatever the editor queued for the host.
            params->flush(plugin, none.table(), out.table());
            found = std::any_of(out.events.begin(), out.events.end(),
                                [](const auto& e) { return e.type == clap::eventParamGestureBegin; });
        }
    }
    ASSERT_TRUE(found) << "no control took the mouse wheel";
    // The plug-in asked the host for a flush at least once.
    EXPECT_GT(host.flushRequests.load(), 0);

    // Begin, values, end, all for one parameter; the last value is the
    // parameter's value now.
    const auto begin = std::find_if(out.events.begin(), out.events.end(),
                                    [](const auto& e) { return e.type == clap::eventParamGestureBegin; });
    const clap::Id id = begin->paramId;
    // The gesture's end is searched for from its begin, and for the same parameter.
    const auto end = std::find_if(begin, out.events.end(), [id](const auto& e) {
        return e.type == clap::eventParamGestureEnd && e.paramId == id;
    });
    ASSERT_NE(end, out.events.end());
    double lastValue = -1.0;
    // Keeps the last value event for that parameter between begin and end.
    for (auto it = begin + 1; it != end; ++it)
        if (it->type == clap::eventParamValue && it->paramId == id)
            lastValue = it->value;
    ASSERT_GE(lastValue, 0.0) << "no value between the gesture's begin and end";
    double current = -1.0;
    ASSERT_TRUE(params->getValue(plugin, id, &current));
    // That last value is the parameter's value now.
    EXPECT_NEAR(lastValue, current, 1e-6);

    // Processing carries queued changes too, and host changes are not echoed.
    out.events.clear();
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    runOnAudioThread([&] {
        ASSERT_TRUE(plugin->startProcessing(plugin));
        ClapRenderer renderer(*plugin, 256);
        InputEventList change;
        // A host change to reverb inside the block; if it appeared in out, it would be an echo.
        change.paramValue(0, idOf("reverb"), 0.6);
        renderer.process(256, change, &out);
        plugin->stopProcessing(plugin);
    });
    // The block's output holds no event for reverb.
    EXPECT_TRUE(std::none_of(out.events.begin(), out.events.end(),
                             [](const auto& e) { return e.paramId == idOf("reverb"); }));
    // Deactivated after processing stopped on the audio thread; the editor is destroyed last.
    plugin->deactivate(plugin);
    gui->destroy(plugin);
}

#endif // !_WIN32

TEST_F(ClapModuleTest, AHostWithoutTimersGetsNoEditorButAWorkingInstance)
{
    ClapTestHost::Options options;
    // A host that offers no timer support.
    options.timers = false;
    ClapTestHost host(options);
    ASSERT_TRUE(host.create(module(), pluginId));
    const auto* gui = host.extension<clap::PluginGui>(clap::ext::gui);
    // The editor is refused outright.
    EXPECT_FALSE(gui->create(host.plugin, "x11", false));

    // The audio side works as usual without timers.
    ASSERT_TRUE(host.plugin->activate(host.plugin, 48000.0, 1, 128));
    ASSERT_TRUE(host.plugin->startProcessing(host.plugin));
    ClapRenderer renderer(*host.plugin, 128);
    InputEventList none;
    EXPECT_EQ(renderer.process(128, none), clap::processContinue);
    host.plugin->stopProcessing(host.plugin);
    host.plugin->deactivate(host.plugin);
}

TEST_F(ClapModuleTest, ManyInstancesComeAndGo)
{
    std::vector<std::unique_ptr<ClapTestHost>> hosts;
    for (int i = 0; i < 3; ++i)
    {
        // Three instances alive at once, each with its own host.
        hosts.push_back(std::make_unique<ClapTestHost>());
        ASSERT_TRUE(hosts.back()->create(module(), pluginId));
    }
    // After the middle instance is destroyed, the first one's timers still fire.
    hosts[1]->destroy();
    hosts[0]->fireTimers(3);
    // clear destroys the rest, leaving no instance at all.
    hosts.clear();

    // The framework comes up again for a new instance after the last one went.
    ClapTestHost again;
    // A new instance after the last one went creates and runs its timers as the first did.
    ASSERT_TRUE(again.create(module(), pluginId));
    again.fireTimers(3);
}

} // namespace
} // namespace vorlith::test
