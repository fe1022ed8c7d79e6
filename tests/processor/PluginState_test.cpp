#include "ProcessorTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vorlith
{
namespace
{
using test::plain;
using test::setPlain;

using Bytes = std::vector<unsigned char>;

Bytes toBytes(const juce::MemoryBlock& block)
{
    const auto* d = static_cast<const unsigned char*>(block.getData());
    return Bytes(d, d + block.getSize());
}

void putLE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLE32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}

// A block as the processor writes one: magic, length, text, zero byte.
Bytes blockFor(const std::string& xml)
{
    Bytes b(8);
    putLE32(b, 0, 0x21324356u);
    putLE32(b, 4, static_cast<std::uint32_t>(xml.size()));
    b.insert(b.end(), xml.begin(), xml.end());
    b.push_back(0);
    return b;
}

std::string documentWith(const std::string& rootAttributes, const std::string& children = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VorlithEsraj " + rootAttributes + ">" + children + "</VorlithEsraj>";
}

// Everything a load may change, taken whole so that "nothing changed" can be
// checked in one comparison.
struct Snapshot
{
    Bytes state;
    std::vector<float> values;
    float scale;
    bool keys;
    std::string key;
    bool dirty;

    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(VorlithEsrajProcessor& p)
{
    Snapshot s;
    juce::MemoryBlock block;
    p.getStateInformation(block);
    s.state = toBytes(block);
    for (const char* id : test::parameterIDs)
        s.values.push_back(plain(p, id));
    s.scale = p.uiScale.load();
    s.keys = p.showKeys.load();
    s.key = p.currentPresetKey;
    s.dirty = p.presetDirty.load();
    return s;
}

struct PluginStateTest : ::testing::Test
{
    test::ProcessorHarness h;
    VorlithEsrajProcessor& p = *h;
    int calls = 0;

    PluginStateTest()
    {
        p.onPresetChanged = [this] { ++calls; };
    }

    void load(const Bytes& b) { p.setStateInformation(b.data(), static_cast<int>(b.size())); }
    void load(const std::string& xml) { load(blockFor(xml)); }

    Bytes save()
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return toBytes(block);
    }
};

TEST_F(PluginStateTest, RoundTripRestoresEverything)
{
    // Move every parameter off its default, to a value of its own grid.
    for (const char* id : test::parameterIDs)
    {
        auto& param = test::parameter(p, id);
        const float v = param.convertFrom0to1(param.getDefaultValue() < 0.5f ? 0.83f : 0.17f);
        setPlain(p, id, v);
    }
    p.stepPreset(+2); // Expression Bow
    setPlain(p, "room", 0.12f);
    p.uiScale = 1.37f;
    p.showKeys = false;
    const auto before = snapshot(p);
    ASSERT_TRUE(before.dirty);

    const auto block = save();
    test::ProcessorHarness other;
    int otherCalls = 0;
    other->onPresetChanged = [&otherCalls] { ++otherCalls; };
    other->setStateInformation(block.data(), static_cast<int>(block.size()));

    const auto after = snapshot(*other);
    EXPECT_EQ(after.values, before.values);
    EXPECT_EQ(after.scale, 1.37f);
    EXPECT_FALSE(after.keys);
    EXPECT_EQ(after.key, "factory/Expression Bow");
    EXPECT_TRUE(after.dirty);
    EXPECT_EQ(after.state, before.state); // and it saves back byte for byte
    EXPECT_EQ(otherCalls, 1);

    test::pumpMessages();
    EXPECT_EQ(otherCalls, 1); // the load's parameter changes schedule nothing
}

TEST_F(PluginStateTest, BlockLayout)
{
    const auto block = save();
    ASSERT_GT(block.size(), 9u);
    EXPECT_EQ(block[0], 0x56);
    EXPECT_EQ(block[1], 0x43);
    EXPECT_EQ(block[2], 0x32);
    EXPECT_EQ(block[3], 0x21);
    EXPECT_EQ(getLE32(block, 4), block.size() - 9);
    EXPECT_EQ(block.back(), 0);

    const std::string text(block.begin() + 8, block.end() - 1);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VorlithEsraj uiScale=\""
                             + juce::var(static_cast<double>(0.8f)).toString().toStdString()
                             + "\" showKeys=\"1\" preset=\"factory/Concert\" presetDirty=\"0\">";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 15), "</VorlithEsraj>");

    // One PARAM child per parameter, with its plain value.
    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 25);
    for (const char* id : test::parameterIDs)
    {
        auto* child = xml->getChildByAttribute("id", id);
        ASSERT_NE(child, nullptr) << id;
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ(static_cast<float>(child->getDoubleAttribute("value")), plain(p, id)) << id;
    }

    // Saving touches only the copy: the live tree gets none of our properties,
    // and nothing is called.
    EXPECT_FALSE(p.apvts.state.hasProperty("uiScale"));
    EXPECT_FALSE(p.apvts.state.hasProperty("preset"));
    EXPECT_EQ(calls, 0);
}

TEST_F(PluginStateTest, SavedKeyIsUtf8)
{
    p.currentPresetKey = "user/R\xc4\x81g \"<&>\"";
    const auto block = save();
    test::ProcessorHarness other;
    other->setStateInformation(block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(other->currentPresetKey, p.currentPresetKey);
}

TEST_F(PluginStateTest, RejectedBlocksChangeNothing)
{
    setPlain(p, "glide", 321.0f);
    p.uiScale = 1.5f;
    test::pumpMessages();
    calls = 0;
    const auto before = snapshot(p);

    const auto good = blockFor(documentWith(R"(uiScale="1.0" preset="user/X")", R"(<PARAM id="glide" value="10"/>)"));
    std::vector<std::pair<std::string, Bytes>> cases;
    cases.emplace_back("empty", Bytes {});
    cases.emplace_back("8 bytes", Bytes(good.begin(), good.begin() + 8));
    {
        auto b = good;
        b[0] ^= 1;
        cases.emplace_back("wrong magic", b);
    }
    {
        auto b = good;
        putLE32(b, 4, 0);
        cases.emplace_back("length 0", b);
    }
    {
        auto b = good;
        putLE32(b, 4, 0x80000000u | static_cast<std::uint32_t>(b.size() - 9));
        cases.emplace_back("length with top bit", b);
    }
    {
        auto b = good;
        putLE32(b, 4, 0xFFFFFFFFu);
        cases.emplace_back("length -1", b);
    }
    cases.emplace_back("not xml", blockFor("this is not xml"));
    cases.emplace_back("unclosed", blockFor("<VorlithEsraj uiScale=\"1.0\">"));
    cases.emplace_back("other root", blockFor("<?xml version=\"1.0\"?> <Other uiScale=\"1.0\"/>"));
    cases.emplace_back("root with a letter more", blockFor("<VorlithEsrajX/>"));
    {
        auto b = good;
        b[8] = 0; // the text ends before it begins
        cases.emplace_back("zero at start of text", b);
    }

    for (const auto& [name, b] : cases)
    {
        p.setStateInformation(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(snapshot(p), before) << name;
        EXPECT_EQ(calls, 0) << name;
    }

    // A negative size, with perfectly good data behind it.
    p.setStateInformation(good.data(), -1);
    p.setStateInformation(good.data(), std::numeric_limits<int>::min());
    p.setStateInformation(nullptr, 100);
    EXPECT_EQ(snapshot(p), before);
    EXPECT_EQ(calls, 0);

    // The good block itself does load.
    load(good);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p.currentPresetKey, "user/X");
    EXPECT_FLOAT_EQ(plain(p, "glide"), 10.0f);
}

TEST_F(PluginStateTest, AcceptsRootTagInAnyCase)
{
    load(R"(<vorlithESRAJ preset="user/Case" presetDirty="1"/>)");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p.currentPresetKey, "user/Case");
    EXPECT_TRUE(p.presetDirty.load());
}

TEST_F(PluginStateTest, LengthAndTrailingBytes)
{
    setPlain(p, "volume", -7.5f);
    p.currentPresetKey = "user/Long";
    const auto block = save();
    setPlain(p, "volume", 0.0f);
    p.currentPresetKey.clear();

    // A length field beyond the data takes the text up to the data's end.
    auto longer = block;
    putLE32(longer, 4, static_cast<std::uint32_t>(block.size() * 3));
    load(longer);
    EXPECT_FLOAT_EQ(plain(p, "volume"), -7.5f);
    EXPECT_EQ(p.currentPresetKey, "user/Long");

    // ... also without the terminating zero byte.
    setPlain(p, "volume", 0.0f);
    auto unterminated = longer;
    unterminated.pop_back();
    load(unterminated);
    EXPECT_FLOAT_EQ(plain(p, "volume"), -7.5f);

    // Bytes after the block, such as a plug-in client's own trailer, are
    // never looked at.
    setPlain(p, "volume", 0.0f);
    auto trailed = block;
    const std::string trailer = "\x01\x02<garbage/>JUCEPrivateData";
    trailed.insert(trailed.end(), trailer.begin(), trailer.end());
    load(trailed);
    EXPECT_FLOAT_EQ(plain(p, "volume"), -7.5f);
    EXPECT_EQ(calls, 3);
}

TEST_F(PluginStateTest, ScaleTexts)
{
    struct Case
    {
        const char* attributes;
        float expected;
    };
    const Case cases[] = {
        { R"(uiScale="5")", 2.0f },
        { R"(uiScale="0.1")", 0.75f },
        { R"(uiScale="1.25")", 1.25f },
        { "", 0.8f },
        { R"(uiScale="nan")", 0.8f },
        { R"(uiScale="-nan")", 0.8f },
        { R"(uiScale="NaN")", 0.8f },
        { R"(uiScale="inf")", 2.0f },
        { R"(uiScale="-inf")", 0.75f },
        { R"(uiScale="abc")", 0.75f },
        { R"(uiScale="1e300")", 2.0f },
        { R"(uiScale="")", 0.75f },
    };
    for (const auto& c : cases)
    {
        p.uiScale = 1.0f;
        load(documentWith(c.attributes));
        EXPECT_EQ(p.uiScale.load(), c.expected) << c.attributes;
    }
}

TEST_F(PluginStateTest, KeyboardFlagTexts)
{
    struct Case
    {
        const char* attributes;
        bool expected;
    };
    const Case cases[] = {
        { R"(showKeys="yes")", true },  { R"(showKeys="TRUE")", true }, { R"(showKeys="1")", true },
        { R"(showKeys="7")", true },    { R"(showKeys="0")", false },   { R"(showKeys="no")", false },
        { R"(showKeys="false")", false }, { R"(showKeys="")", false },  { "", true },
    };
    for (const auto& c : cases)
    {
        p.showKeys = ! c.expected;
        load(documentWith(c.attributes));
        EXPECT_EQ(p.showKeys.load(), c.expected) << c.attributes;
    }
}

TEST_F(PluginStateTest, MissingPresetPropertiesGiveEmptyKeyAndCleanFlag)
{
    setPlain(p, "air", 0.1f);
    ASSERT_TRUE(p.presetDirty.load());
    load(documentWith(R"(uiScale="1.0")"));
    EXPECT_EQ(p.currentPresetKey, "");
    EXPECT_FALSE(p.presetDirty.load());
}

TEST_F(PluginStateTest, StoredDirtyFlagWinsOverTheLoadsOwnChanges)
{
    const std::string params = R"(<PARAM id="air" value="0.9"/><PARAM id="tone" value="-0.5"/>)";

    load(documentWith(R"(preset="factory/Halo" presetDirty="0")", params));
    EXPECT_FALSE(p.presetDirty.load());
    EXPECT_FLOAT_EQ(plain(p, "air"), 0.9f);
    test::pumpMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(p.presetDirty.load());

    load(documentWith(R"(preset="factory/Halo" presetDirty="1")", R"(<PARAM id="air" value="0.3"/>)"));
    EXPECT_TRUE(p.presetDirty.load());
    EXPECT_FALSE(ProcessorTestAccess::applyingPreset(p));
    test::pumpMessages();
    EXPECT_EQ(calls, 2);
}

TEST_F(PluginStateTest, ParameterValuesAreClampedAndMissingOnesKept)
{
    setPlain(p, "tarab", 0.1f);
    setPlain(p, "volume", -3.0f);
    const std::string params = R"(<PARAM id="glide" value="5000"/>)"
                               R"(<PARAM id="a4" value="-1"/>)"
                               R"(<PARAM id="thaat" value="2.6"/>)"
                               R"(<PARAM id="reverb" value="0.1"/><PARAM id="reverb" value="0.7"/>)"
                               R"(<PARAM id="room"/>)"
                               R"(<PARAM id="eq_low" value="nan"/>)"
                               R"(<PARAM id="eq_high" value="inf"/>)"
                               R"(<PARAM id="nobody" value="3"/>)";
    load(documentWith(R"(extra="kept")", params));

    EXPECT_FLOAT_EQ(plain(p, "glide"), 600.0f);
    EXPECT_FLOAT_EQ(plain(p, "a4"), 415.0f);
    EXPECT_FLOAT_EQ(plain(p, "thaat"), 3.0f);
    EXPECT_FLOAT_EQ(plain(p, "reverb"), 0.7f);   // the last child wins
    EXPECT_FLOAT_EQ(plain(p, "room"), 0.45f);    // no value: the default
    EXPECT_FLOAT_EQ(plain(p, "eq_low"), 0.0f);   // unreadable: the default, never NaN
    EXPECT_FLOAT_EQ(plain(p, "eq_high"), 12.0f);
    EXPECT_FLOAT_EQ(plain(p, "tarab"), 0.1f);    // not named: kept
    EXPECT_FLOAT_EQ(plain(p, "volume"), -3.0f);

    // Unknown content survives into the next save.
    const auto block = save();
    const std::string text(block.begin() + 8, block.end() - 1);
    EXPECT_NE(text.find(R"(extra="kept")"), std::string::npos);
    EXPECT_NE(text.find(R"(id="nobody")"), std::string::npos);
    const auto xml = juce::parseXML(juce::String(text));
    ASSERT_NE(xml, nullptr);
    for (const char* id : test::parameterIDs)
        EXPECT_NE(xml->getChildByAttribute("id", id), nullptr) << id;
}

TEST_F(PluginStateTest, DamagedBlocksNeverCrashAndRejectedOnesChangeNothing)
{
    // A realistic block to damage: every parameter away from its default.
    for (const char* id : test::parameterIDs)
    {
        auto& param = test::parameter(p, id);
        setPlain(p, id, param.convertFrom0to1(0.61f));
    }
    p.currentPresetKey = "user/Fuzz";
    const auto original = save();

    std::mt19937 rng(20240611u);
    auto randomByte = [&rng] { return static_cast<unsigned char>(rng() & 0xFF); };

    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        Bytes b;
        switch (round % 4)
        {
            case 0: // pure noise, sometimes with a valid magic
                b.resize(rng() % 200);
                for (auto& x : b)
                    x = randomByte();
                if (b.size() >= 4 && (rng() & 1))
                    putLE32(b, 0, 0x21324356u);
                break;
            case 1: // truncated
                b.assign(original.begin(), original.begin() + static_cast<long>(rng() % original.size()));
                break;
            case 2: // a few bytes flipped, the header included
            {
                b = original;
                const int flips = 1 + static_cast<int>(rng() % 8);
                for (int i = 0; i < flips; ++i)
                    b[rng() % b.size()] = randomByte();
                break;
            }
            default: // a stretch of the text replaced, or the length field changed
                b = original;
                if (rng() & 1)
                {
                    const auto at = 8 + rng() % (b.size() - 8);
                    const auto len = std::min<std::size_t>(rng() % 16, b.size() - at);
                    for (std::size_t i = 0; i < len; ++i)
                        b[at + i] = static_cast<unsigned char>("<>\"=/& \x80\xff\xc3\x00PARAM"[rng() % 15]);
                }
                else
                {
                    putLE32(b, 4, rng());
                }
                break;
        }

        const auto before = snapshot(p);
        const int callsBefore = calls;
        p.setStateInformation(b.data(), static_cast<int>(b.size()));
        if (calls == callsBefore)
        {
            ASSERT_EQ(snapshot(p), before) << "round " << round;
        }
        else
        {
            ++accepted;
            // Whatever was accepted leaves every member in its range.
            ASSERT_GE(p.uiScale.load(), 0.75f);
            ASSERT_LE(p.uiScale.load(), 2.0f);
            for (const char* id : test::parameterIDs)
                ASSERT_FALSE(std::isnan(plain(p, id))) << id;
        }
        // Start each round from the original again.
        if (calls != callsBefore)
            load(original);
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace vorlith
