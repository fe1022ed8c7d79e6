// The VST3 module as a host sees it: its factory through the VST3 interfaces,
// and an instance through the framework's VST3 hosting, loaded from disk.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MessagePump.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "DesktopAtoms.h"

#include <X11/Xlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::test
{
namespace
{

// The 25 parameter ids, in the order the hosted instance must list them. The test that walks them
// indexes the instance's parameters by position in this vector.
const std::vector<std::string> parameterIds {
    "air",  "tone",      "vibrato",   "reverb",    "sa",         "thaat",  "intonation", "off_notes", "size",
    "breath", "a4",      "glide",     "attack",    "release",    "chiff",  "vib_rate",   "vib_delay", "vel_curve",
    "bend_range", "volume", "room",   "eq_low",    "eq_high",    "tarab",  "bowing",
};

// A base-31 string hash masked to 31 bits, so the id is never negative as a signed 32-bit value.
// For "air": 97, then 97 × 31 + 105 = 3112, then 3112 × 31 + 114 = 96586, which is 0x0001794A.
std::uint32_t vst3Id(const std::string& parameterId)
{
    std::uint32_t h = 0;
    for (unsigned char c : parameterId)
        h = h * 31u + c;
    return h & 0x7FFFFFFFu;
}

juce::File moduleBinary()
{
    return juce::File(VORLITH_VST3_BINARY);
}

// Three parent steps from the binary reach the bundle directory that the framework's VST3 format
// expects.
juce::File bundle()
{
    // <bundle>/Contents/<architecture>/<name>.so
    return moduleBinary().getParentDirectory().getParentDirectory().getParentDirectory();
}

// The 16 bytes of a class ID as the SDK lays them out on this platform: the
// COM order on Windows, four big-endian words elsewhere.
std::array<std::uint8_t, 16> classIdBytes(std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4)
{
    // The last two words are always big-endian. In the COM branch, w1 = 0xABCDEF01 is stored as 01
    // EF CD AB, and w2 is split into two 16-bit halves, each stored low byte first. Otherwise it
    // is stored as AB CD EF 01.
    std::array<std::uint8_t, 16> b {};
    auto bigEndian = [&b](int at, std::uint32_t w) {
        b[at] = static_cast<std::uint8_t>(w >> 24);
        b[at + 1] = static_cast<std::uint8_t>(w >> 16);
        b[at + 2] = static_cast<std::uint8_t>(w >> 8);
        b[at + 3] = static_cast<std::uint8_t>(w);
    };
#if COM_COMPATIBLE
    b[0] = static_cast<std::uint8_t>(w1);
    b[1] = static_cast<std::uint8_t>(w1 >> 8);
    b[2] = static_cast<std::uint8_t>(w1 >> 16);
    b[3] = static_cast<std::uint8_t>(w1 >> 24);
    b[4] = static_cast<std::uint8_t>(w2 >> 16);
    b[5] = static_cast<std::uint8_t>(w2 >> 24);
    b[6] = static_cast<std::uint8_t>(w2);
    b[7] = static_cast<std::uint8_t>(w2 >> 8);
#else
    bigEndian(0, w1);
    bigEndian(4, w2);
#endif
    bigEndian(8, w3);
    bigEndian(12, w4);
    return b;
}

// Before any module makes its first window: the framework reads the window
// manager's atoms once, when it connects to the display.
class DesktopEnvironment : public ::testing::Environment
{
public:
    // Without a display there is nothing to prepare, and the tests run on; the editor test skips
    // by itself.
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        if (display != nullptr)
            defineWindowManagerAtoms(display);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
        display = nullptr;
    }

private:
    // Kept open from SetUp to TearDown so the atoms stay defined for every test.
    Display* display = nullptr;
};

// Registered during static initialisation so it runs before any test; gtest owns and deletes the
// environment.
[[maybe_unused]] auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

//==============================================================================
TEST(Vst3Factory, ListsTheComponentAndTheControllerWithTheirIds)
{
    // RTLD_NOW makes a missing symbol fail here rather than at the first call.
    void* handle = dlopen(moduleBinary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    ASSERT_NE(moduleEntry, nullptr); // Linux's entry points; Windows has InitDll and ExitDll
    ASSERT_NE(moduleExit, nullptr);
    // The entry point is called before the factory is requested, and moduleExit only after every
    // interface has been released.
    ASSERT_TRUE(moduleEntry(handle));

    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "Ostrevan Audio");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 0x10);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    Steinberg::IPluginFactory3* factory3 = nullptr;
    // Each successful queryInterface hands back a counted reference; both are released at the end
    // along with the factory.
    ASSERT_EQ(factory->queryInterface(INLINE_UID_OF(Steinberg::IPluginFactory2), reinterpret_cast<void**>(&factory2)),
              Steinberg::kResultOk);
    ASSERT_EQ(factory->queryInterface(INLINE_UID_OF(Steinberg::IPluginFactory3), reinterpret_cast<void**>(&factory3)),
              Steinberg::kResultOk);

    ASSERT_EQ(factory->countClasses(), 2);

    struct Expected
    {
        const char* category;
        std::array<std::uint8_t, 16> cid;
    };
    // Indexed by class number, so the factory must list the component first and the controller
    // second.
    const Expected expected[] = {
        { "Audio Module Class", classIdBytes(0xABCDEF01, 0x9182FAEB, 0x4F737476, 0x4573726A) },
        { "Component Controller Class", classIdBytes(0xABCDEF01, 0x1234ABCD, 0x4F737476, 0x4573726A) },
    };

    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c;
        ASSERT_EQ(factory2->getClassInfo2(i, &c), Steinberg::kResultOk);
        EXPECT_STREQ(c.category, expected[i].category);
        // Compared as raw bytes, because the byte layout of a class ID depends on COM_COMPATIBLE.
        EXPECT_EQ(std::memcmp(c.cid, expected[i].cid.data(), 16), 0) << i;
        EXPECT_STREQ(c.name, "Ostrevan Esraj");
        EXPECT_STREQ(c.vendor, "Ostrevan Audio");
        EXPECT_STREQ(c.version, "0.1.11");
        EXPECT_STREQ(c.sdkVersion, "VST 3.8.0");
        EXPECT_STREQ(c.subCategories, "Instrument");
        EXPECT_EQ(c.classFlags, 2u);
        EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
    }

    // Released in reverse order of acquisition, then the module exits and only afterwards is
    // unloaded.
    factory3->release();
    factory2->release();
    factory->release();
    EXPECT_TRUE(moduleExit());
    dlclose(handle);
}

//==============================================================================
class Vst3InstanceTest : public ::testing::Test
{
protected:
    // A fatal assertion here skips the test body, so every test can assume a loaded instance.
    void SetUp() override
    {
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        instance = load();
        ASSERT_NE(instance, nullptr);
    }

    // Also fills `description` as a side effect. Tests call it again to get fresh instances of the
    // same module.
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, bundle().getFullPathName());
        if (types.size() != 1)
            return nullptr;
        description = *types[0];

        juce::String error;
        auto loaded = format.createInstanceFromDescription(description, 48000.0, 512, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return loaded;
    }

    // Hosted ids are compared as decimal strings, so "air" is found by the text "96586".
    // Parameters that are not hosted parameters are skipped, and an unknown id gives null.
    static juce::AudioProcessorParameter* findById(juce::AudioPluginInstance& p, std::uint32_t id)
    {
        for (auto* parameter : p.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
                if (hosted->getParameterID() == juce::String(id))
                    return parameter;
        return nullptr;
    }

    // The component's own state inside the framework host's state.
    static juce::MemoryBlock componentState(juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock hostState;
        p.getStateInformation(hostState);
        juce::MemoryBlock component;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize())))
            if (auto* child = xml->getChildByName("IComponent"))
                component.fromBase64Encoding(child->getAllSubText());
        return component;
    }

    // Builds a framework state with only the component part, so the test controls exactly the
    // bytes the component receives.
    static void setComponentState(juce::AudioPluginInstance& p, const juce::MemoryBlock& component)
    {
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(state, block);
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }

    // Filled by load(), so it describes the most recently loaded instance.
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F(Vst3InstanceTest, AnnouncesTheInstrument)
{
    EXPECT_EQ(description.name, "Ostrevan Esraj");
    EXPECT_EQ(description.manufacturerName, "Ostrevan Audio");
    EXPECT_EQ(description.version, "0.1.11");
    EXPECT_EQ(description.category, "Instrument");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);

    EXPECT_EQ(instance->getName(), "Ostrevan Esraj");
    EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_TRUE(instance->hasEditor());
    EXPECT_DOUBLE_EQ(instance->getTailLengthSeconds(), 4.0);
    EXPECT_EQ(instance->getLatencySamples(), 0);
    ASSERT_EQ(instance->getBusCount(false), 1);
    EXPECT_EQ(instance->getBus(false, 0)->getName(), "Output");

    // One program list with the single program, and no program-change
    // parameter (so a framework host counts no programs).
    auto* component = static_cast<Steinberg::Vst::IComponent*>(instance->getPlatformSpecificData());
    ASSERT_NE(component, nullptr);
    // queryInterface adds a reference, which is released once the program-list checks are done.
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ(component->queryInterface(INLINE_UID_OF(Steinberg::Vst::IUnitInfo), reinterpret_cast<void**>(&units)),
              Steinberg::kResultOk);
    EXPECT_EQ(units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ(units->getProgramListInfo(0, list), Steinberg::kResultOk);
    // VST3 names are UTF-16 arrays, converted here for the comparison.
    EXPECT_EQ(juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(list.name))),
              "Factory Presets");
    EXPECT_EQ(list.programCount, 1);
    units->release();

    // The buses: no audio input, a stereo output, one MIDI input of 16
    // channels, no event output.
    EXPECT_EQ(component->getBusCount(Steinberg::Vst::kAudio, Steinberg::Vst::kInput), 0);
    EXPECT_EQ(component->getBusCount(Steinberg::Vst::kAudio, Steinberg::Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Steinberg::Vst::kEvent, Steinberg::Vst::kInput), 1);
    EXPECT_EQ(component->getBusCount(Steinberg::Vst::kEvent, Steinberg::Vst::kOutput), 0);
    Steinberg::Vst::BusInfo bus {};
    ASSERT_EQ(component->getBusInfo(Steinberg::Vst::kEvent, Steinberg::Vst::kInput, 0, bus), Steinberg::kResultOk);
    EXPECT_EQ(bus.channelCount, 16);
    EXPECT_EQ(bus.busType, Steinberg::Vst::kMain);
    // The bus must be active by default, or a host that keeps defaults would send no MIDI.
    EXPECT_NE(bus.flags & Steinberg::Vst::BusInfo::kDefaultActive, 0u);
    EXPECT_EQ(juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(bus.name))),
              "MIDI Input");
    ASSERT_EQ(component->getBusInfo(Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, bus), Steinberg::kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(bus.busType, Steinberg::Vst::kMain);
    EXPECT_NE(bus.flags & Steinberg::Vst::BusInfo::kDefaultActive, 0u);
    EXPECT_EQ(juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(bus.name))),
              "Output");
}

TEST_F(Vst3InstanceTest, ParametersAreTheLayoutThenBypassThenMidiControllers)
{
    const auto& all = instance->getParameters();
    // Room for the 25 layout parameters plus bypass before any of them is indexed.
    ASSERT_GE(all.size(), static_cast<int>(parameterIds.size()) + 1);

    for (std::size_t i = 0; i < parameterIds.size(); ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(all[static_cast<int>(i)]);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(hosted->getParameterID(), juce::String(vst3Id(parameterIds[i]))) << parameterIds[i];
        EXPECT_TRUE(all[static_cast<int>(i)]->isAutomatable()) << parameterIds[i];
    }
    // Fixed values pin the hash itself, so a change to vst3Id cannot pass by also changing what
    // the plug-in expects.
    EXPECT_EQ(vst3Id("reverb"), 0x484EE9D2u);
    EXPECT_EQ(vst3Id("air"), 0x0001794Au);
    EXPECT_EQ(all[0]->getName(100), "Rosin");

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*>(all[static_cast<int>(parameterIds.size())]);
    ASSERT_NE(bypass, nullptr);
    // The bypass id is checked as a raw number right after the layout parameters.
    EXPECT_EQ(bypass->getParameterID(), juce::String(0x62797073u));
    EXPECT_EQ(all[static_cast<int>(parameterIds.size())]->getName(100), "Bypass");
    EXPECT_EQ(instance->getBypassParameter(), all[static_cast<int>(parameterIds.size())]);

    // The MIDI-controller proxies: 16 channels x 130 controllers.
    const int proxies = all.size() - static_cast<int>(parameterIds.size()) - 1;
    // 16 × 130 is 2080 proxies after the 26 leading parameters.
    EXPECT_EQ(proxies, 16 * 130);
    // Guarded so the indexing below stays in range when the count is wrong.
    if (proxies == 16 * 130)
    {
        const int first = static_cast<int>(parameterIds.size()) + 1;
        for (int channel : { 0, 3, 15 })
            for (int controller : { 0, 1, 128, 129 })
            {
                // Proxies are laid out channel by channel. Channel 3, controller 129 is at index
                // 26 + 390 + 129 = 545, with id 0x6D636D00 + 519.
                auto* p = all[first + channel * 130 + controller];
                auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
                ASSERT_NE(hosted, nullptr);
                EXPECT_EQ(hosted->getParameterID(), juce::String(0x6D636D00u + static_cast<std::uint32_t>(channel * 130 + controller)));
                EXPECT_EQ(p->getName(100), "MIDI CC " + juce::String(channel) + "|" + juce::String(controller));
            }
    }
}

// Ten empty blocks must be exactly silent. A note at offset 200 must leave samples 0 to 199 silent
// on both channels and then sound within about 20 further blocks (10240 samples).
TEST_F(Vst3InstanceTest, SilentWithoutNotesAndSoundsFromTheNotesOffset)
{
    instance->setPlayConfigDetails(0, 2, 48000.0, 512);
    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 10; ++block)
    {
        midi.clear();
        instance->processBlock(buffer, midi);
        EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    }

    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 200);
    instance->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 0, 200), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(1, 0, 200), 0.0f);

    // Samples 200 to 511 of the note's own block, 312 in all, count toward the peak.
    float peak = buffer.getMagnitude(0, 200, 312);
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        instance->processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 0, 512));
    }
    EXPECT_GT(peak, 1.0e-3f);
    instance->releaseResources();
}

TEST_F(Vst3InstanceTest, StateKeepsBypassInTheClientsTrailer)
{
    auto* air = findById(*instance, vst3Id("air"));
    ASSERT_NE(air, nullptr);
    air->setValueNotifyingHost(0.33f);
    instance->getBypassParameter()->setValueNotifyingHost(1.0f);

    const auto component = componentState(*instance);
    // The smallest possible state: a 9-byte processor block with no payload, 8 zero bytes, an
    // 8-byte size and the 15-byte marker.
    ASSERT_GT(component.getSize(), 9u + 8u + 15u);
    const auto* bytes = static_cast<const std::uint8_t*>(component.getData());
    const auto size = component.getSize();

    // The processor's block first: magic and length, then its zero byte.
    const std::uint32_t magic = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    const std::uint32_t length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
    EXPECT_EQ(magic, 0x21324356u);
    // Guarantees that index 8 + length, the zero byte, is inside the block.
    ASSERT_LT(9u + length, size);
    EXPECT_EQ(bytes[8 + length], 0);

    // Then the client's private block: 8 zero bytes, a value tree, its size
    // as a 64-bit number, and the marker.
    EXPECT_EQ(std::memcmp(bytes + size - 15, "JUCEPrivateData", 15), 0);
    // Little-endian 64-bit size, stored in the 8 bytes just before the 15-byte marker (offsets
    // size − 23 to size − 16).
    std::uint64_t treeSize = 0;
    for (int i = 0; i < 8; ++i)
        treeSize |= static_cast<std::uint64_t>(bytes[size - 23 + i]) << (8 * i);
    const std::size_t processorBlock = 9u + length;
    // The parts must add up exactly: 9 + L + 8 + T + 8 + 15 bytes, for payload length L and tree
    // size T.
    EXPECT_EQ(processorBlock + 8 + treeSize + 8 + 15, size);
    for (std::size_t i = processorBlock; i < processorBlock + 8; ++i)
        EXPECT_EQ(bytes[i], 0);
    const auto tree = juce::ValueTree::readFromData(bytes + processorBlock + 8, static_cast<std::size_t>(treeSize));
    EXPECT_TRUE(tree.hasType("JUCEPrivateData"));
    EXPECT_TRUE(static_cast<bool>(tree.getProperty("Bypass")));

    // Into a fresh instance: bypass and values come back, and the processor
    // gives back exactly its own block.
    auto fresh = load();
    ASSERT_NE(fresh, nullptr);
    EXPECT_LT(fresh->getBypassParameter()->getValue(), 0.5f);
    setComponentState(*fresh, component);
    EXPECT_GT(fresh->getBypassParameter()->getValue(), 0.5f);
    // The tolerance allows for a small difference in the restored value after the round trip.
    EXPECT_NEAR(findById(*fresh, vst3Id("air"))->getValue(), 0.33f, 0.006f);
    const auto restored = componentState(*fresh);
    ASSERT_GE(restored.getSize(), processorBlock);
    // Only the processor's block is compared byte for byte.
    EXPECT_EQ(std::memcmp(restored.getData(), component.getData(), processorBlock), 0);

    // A state without the trailer goes to the processor whole.
    auto bare = load();
    ASSERT_NE(bare, nullptr);
    // Only the processor's block: the value comes back, and bypass stays at its default because no
    // trailer carries it.
    setComponentState(*bare, juce::MemoryBlock(component.getData(), processorBlock));
    EXPECT_NEAR(findById(*bare, vst3Id("air"))->getValue(), 0.33f, 0.006f);
    EXPECT_LT(bare->getBypassParameter()->getValue(), 0.5f);

    // Truncated and foreign states change nothing and break nothing.
    auto other = load();
    ASSERT_NE(other, nullptr);
    const auto before = componentState(*other);
    // Half a block, a bare marker and unrelated text are each fed in. The state afterwards must
    // equal the state from before.
    setComponentState(*other, juce::MemoryBlock(component.getData(), processorBlock / 2));
    setComponentState(*other, juce::MemoryBlock("JUCEPrivateData", 15));
    setComponentState(*other, juce::MemoryBlock("not a state at all", 18));
    EXPECT_EQ(componentState(*other), before);
}

TEST_F(Vst3InstanceTest, BypassedProcessingIsSilent)
{
    instance->setPlayConfigDetails(0, 2, 48000.0, 256);
    instance->prepareToPlay(48000.0, 256);
    // Bypass is switched on after prepareToPlay and before any block is processed.
    instance->getBypassParameter()->setValueNotifyingHost(1.0f);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        instance->processBlock(buffer, midi);
        // Cleared after the first block, so the note-on is sent once. The 20 blocks of 256 samples
        // (5120) must stay exactly silent.
        midi.clear();
        peak = std::max(peak, buffer.getMagnitude(0, 256));
    }
    EXPECT_EQ(peak, 0.0f);
    instance->releaseResources();
}

TEST_F(Vst3InstanceTest, OddBlocksAreSurvived)
{
    instance->setPlayConfigDetails(0, 2, 48000.0, 512);
    instance->prepareToPlay(48000.0, 512);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty(2, 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
    // A zero-length block that still carries a note-on must not break later processing.
    instance->processBlock(empty, midi);

    juce::AudioBuffer<float> buffer(2, 512);
    midi.clear();
    // A note-on on the last sample, a note-off past the end of the block, and controller,
    // pitch-wheel and pressure events at small offsets all go into one block.
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(90)), 511);
    midi.addEvent(juce::MidiMessage::noteOff(1, 64), 600); // beyond the block
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 127), 3);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 4);
    midi.addEvent(juce::MidiMessage::channelPressureChange(1, 90), 5);
    instance->processBlock(buffer, midi);
    // Only channel 0 is checked: every sample must be finite and within ±1.
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)) && std::abs(buffer.getSample(0, i)) <= 1.0f);
    instance->releaseResources();
}

TEST_F(Vst3InstanceTest, StateCallsFromAnotherThreadGiveTheSameBlock)
{
    // VST3 asks for state calls on the host's UI thread; a host that makes
    // them elsewhere still gets the same block, and nothing breaks.
    auto* component = static_cast<Steinberg::Vst::IComponent*>(instance->getPlatformSpecificData());
    ASSERT_NE(component, nullptr);

    auto save = [component] {
        Steinberg::MemoryStream stream;
        EXPECT_EQ(component->getState(&stream), Steinberg::kResultOk);
        return std::vector<char>(stream.getData(), stream.getData() + stream.getSize());
    };

    const auto here = save();
    std::vector<char> there;
    // Captures by reference; join() finishes before `there` is read.
    std::thread other([&] { there = save(); });
    other.join();
    EXPECT_FALSE(here.empty());
    EXPECT_EQ(here, there);

    std::thread loader([&] {
        Steinberg::MemoryStream stream;
        Steinberg::int32 written = 0;
        // Writing leaves the stream position at its end, so it is rewound before setState reads
        // it.
        stream.write(const_cast<char*>(here.data()), static_cast<Steinberg::int32>(here.size()), &written);
        stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(component->setState(&stream), Steinberg::kResultOk);
    });
    loader.join();
    // Saving after a load from the other thread must give back the same bytes.
    EXPECT_EQ(save(), here);
}

TEST_F(Vst3InstanceTest, EditorOpensAndClosesInAWindow)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    // Two rounds open and close the editor twice on one instance. Only the second round also
    // resizes it and sets a scale factor.
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_GT(editor->getWidth(), 100);
        EXPECT_GT(editor->getHeight(), 100);

        juce::Component window;
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        pumpMessages(300);

        if (round == 1)
        {
            // The view is resizable, keeps its aspect ratio, and takes a
            // content scale.
            const int width = editor->getWidth();
            const int height = editor->getHeight();
            // Width grows by 5/4 and height by 6/5. These ratios differ, so a view that keeps its
            // aspect ratio must adjust one side, and the ratio is then checked to within 0.02.
            editor->setSize(width * 5 / 4, height * 6 / 5);
            pumpMessages(100);
            EXPECT_GT(editor->getWidth(), width);
            EXPECT_NEAR(static_cast<double>(editor->getWidth()) / editor->getHeight(),
                        static_cast<double>(width) / height, 0.02);

            editor->setScaleFactor(1.5f);
            pumpMessages(100);
            EXPECT_GT(editor->getWidth(), 0);
        }

        // The editor is detached and destroyed while the window still exists. Declared later, the
        // window would otherwise be destroyed first at the end of the scope.
        drainMessages();
        window.removeChildComponent(editor.get());
        drainMessages();
        editor.reset();
        window.removeFromDesktop();
        pumpMessages(50);
    }

    // Reached only when a display was opened, since the skip returns earlier.
    XCloseDisplay(display);
}

} // namespace
} // namespace vorlith::test
