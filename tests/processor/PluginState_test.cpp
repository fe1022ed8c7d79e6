/*
 * Checks how the processor saves its state to a binary block and restores it from one. A block is
 * an 8-byte header holding a little-endian 32-bit magic and the text length, then one line of XML,
 * then a zero byte. The XML root carries the UI scale, keyboard flag, preset key and dirty flag,
 * with one PARAM child per parameter. Helpers build, patch and parse such blocks by hand. Snapshot
 * captures the saved bytes plus every value a load may change, so "refused and unchanged" is a
 * single comparison, and the fixture counts onPresetChanged calls to tell accepted loads from
 * refused ones.
 */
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

// Copies the block's bytes into a vector so tests can index and edit them.
Bytes toBytes(const juce::MemoryBlock& block)
{
    const auto* d = static_cast<const unsigned char*>(block.getData());
    return Bytes(d, d + block.getSize());
}

// Writes v least significant byte first; the vector must already hold four bytes from at.
void putLE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads four bytes least significant first, the inverse of putLE32.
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
    // The length field counts only the text, not the header or the trailing zero, so a block built
    // here is always 9 bytes longer than its text.
    Bytes b(8);
    putLE32(b, 0, 0x21324356u);
    putLE32(b, 4, static_cast<std::uint32_t>(xml.size()));
    b.insert(b.end(), xml.begin(), xml.end());
    b.push_back(0);
    return b;
}

std::string documentWith(const std::string& rootAttributes, const std::string& children = {})
{
    // Root attributes and children are pasted in as raw text, so each test injects exactly the
    // markup it wants.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VorlithEsraj " + rootAttributes + ">" + children + "</VorlithEsraj>";
}

// Everything a load may change, taken whole so that "nothing changed" can be
// checked in one comparison.
struct Snapshot
{
    // The whole saved block, so equal snapshots also mean identical next saves.
    Bytes state;
    std::vector<float> values;
    float scale;
    bool keys;
    std::string key;
    bool dirty;

    // The defaulted comparison covers every member, including the saved bytes and an exact match
    // of the float fields.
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
        // Every accepted load fires this callback once; a refused load must leave calls unchanged.
        p.onPresetChanged = [this] { ++calls; };
    }

    // setStateInformation gives no result, so tests that need to know whether a block was taken
    // call applyState instead.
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
        // Choosing 0.83 or 0.17 puts each parameter on the other half of its normalised range from
        // its default. Converting back through the parameter keeps the value on its own step grid.
        const float v = param.convertFrom0to1(param.getDefaultValue() < 0.5f ? 0.83f : 0.17f);
        setPlain(p, id, v);
    }
    // Changing room after the preset step marks the preset dirty, which the assertion confirms
    // before saving.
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
    // A second, fresh processor loads the block, so nothing can carry over through the first one's
    // state.
    other->setStateInformation(block.data(), static_cast<int>(block.size()));

    const auto after = snapshot(*other);
    EXPECT_EQ(after.values, before.values);
    EXPECT_EQ(after.scale, 1.37f);
    EXPECT_FALSE(after.keys);
    EXPECT_EQ(after.key, "factory/Expression Bow");
    EXPECT_TRUE(after.dirty);
    // The identical re-save shows the load restored every field the save writes.
    EXPECT_EQ(after.state, before.state); // and it saves back byte for byte
    EXPECT_EQ(otherCalls, 1);

    // Pumping the message queue flushes asynchronous notifications. A count still at one shows the
    // parameter writes made during the load queue no second preset-change call.
    test::pumpMessages();
    EXPECT_EQ(otherCalls, 1); // the load's parameter changes schedule nothing
}

TEST_F(PluginStateTest, BlockLayout)
{
    const auto block = save();
    ASSERT_GT(block.size(), 9u);
    // The magic is stored little-endian, so its lowest byte comes first.
    EXPECT_EQ(block[0], 0x56);
    EXPECT_EQ(block[1], 0x43);
    EXPECT_EQ(block[2], 0x32);
    EXPECT_EQ(block[3], 0x21);
    // The 8 header bytes plus the final zero make 9.
    EXPECT_EQ(getLE32(block, 4), block.size() - 9);
    EXPECT_EQ(block.back(), 0);

    const std::string text(block.begin() + 8, block.end() - 1);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The default scale is written through juce::var from a double, so the expected text is
    // produced the same way rather than typed in.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VorlithEsraj uiScale=\""
                             + juce::var(static_cast<double>(0.8f)).toString().toStdString()
                             + "\" showKeys=\"1\" preset=\"factory/Concert\" presetDirty=\"0\">";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // 15 is the length of the closing root tag.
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
        // Children store plain values, not normalised ones.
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
    // The key mixes a multi-byte UTF-8 sequence with quote, angle and ampersand characters. These
    // must be escaped inside the attribute and restored on load.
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
    // Pumping and then zeroing calls discards callbacks caused by the setup, so every case below
    // starts from zero.
    test::pumpMessages();
    calls = 0;
    const auto before = snapshot(p);

    // A block that does load; each case below breaks one part of it.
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
        // The top bit makes the length negative when read as a signed 32-bit int, while the low
        // bits still hold the true text length.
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
    // The root name must match in full, ignoring only case, so one extra letter is refused.
    cases.emplace_back("root with a letter more", blockFor("<VorlithEsrajX/>"));
    {
        auto b = good;
        // A zero byte right after the header ends the text before any markup.
        b[8] = 0; // the text ends before it begins
        cases.emplace_back("zero at start of text", b);
    }

    for (const auto& [name, b] : cases)
    {
        // Both entry points are exercised: applyState must report the refusal, and
        // setStateInformation must leave the snapshot and callback count untouched.
        EXPECT_FALSE(p.applyState(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()))) << name;
        p.setStateInformation(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(snapshot(p), before) << name;
        EXPECT_EQ(calls, 0) << name;
    }

    // A negative size, with perfectly good data behind it.
    p.setStateInformation(good.data(), -1);
    p.setStateInformation(good.data(), std::numeric_limits<int>::min());
    // A null pointer with a positive size must be refused as well.
    p.setStateInformation(nullptr, 100);
    EXPECT_EQ(snapshot(p), before);
    EXPECT_EQ(calls, 0);

    // The good block itself does load, and says so.
    EXPECT_TRUE(p.applyState(good.data(), static_cast<int>(good.size())));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(p.currentPresetKey, "user/X");
    EXPECT_FLOAT_EQ(plain(p, "glide"), 10.0f);
}

TEST_F(PluginStateTest, AcceptsRootTagInAnyCase)
{
    // The root has no declaration and no scale or keyboard attributes, yet it still matches with
    // its letters in another case.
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
    // The length claims three times the block's size; the text then runs to the end of the data
    // and the block still loads.
    putLE32(longer, 4, static_cast<std::uint32_t>(block.size() * 3));
    load(longer);
    EXPECT_FLOAT_EQ(plain(p, "volume"), -7.5f);
    EXPECT_EQ(p.currentPresetKey, "user/Long");

    // ... also without the terminating zero byte.
    setPlain(p, "volume", 0.0f);
    auto unterminated = longer;
    // Dropping the final zero leaves text that ends at the last data byte with no terminator.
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
    // Each of the three loads was accepted and fired the callback once.
    EXPECT_EQ(calls, 3);
}

TEST_F(PluginStateTest, ScaleTexts)
{
    struct Case
    {
        const char* attributes;
        float expected;
    };
    // Values above 2 clamp to 2, and values below 0.75 clamp to 0.75. A missing attribute or any
    // NaN spelling gives the default 0.8. Text that is no number, including an empty value, ends
    // at the lower bound 0.75.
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
        // Resetting to 1.0 before each load makes an ignored attribute show up as a mismatch.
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
    // Non-zero numbers and the words yes and true in any case read as true. Zero, no, false and
    // the empty value read as false. Only a missing attribute leaves the default of true.
    const Case cases[] = {
        { R"(showKeys="yes")", true },  { R"(showKeys="TRUE")", true }, { R"(showKeys="1")", true },
        { R"(showKeys="7")", true },    { R"(showKeys="0")", false },   { R"(showKeys="no")", false },
        { R"(showKeys="false")", false }, { R"(showKeys="")", false },  { "", true },
    };
    for (const auto& c : cases)
    {
        // Starting from the opposite value means a load that ignores the attribute fails the
        // check.
        p.showKeys = ! c.expected;
        load(documentWith(c.attributes));
        EXPECT_EQ(p.showKeys.load(), c.expected) << c.attributes;
    }
}

TEST_F(PluginStateTest, MissingPresetPropertiesGiveEmptyKeyAndCleanFlag)
{
    // Changing a parameter makes the preset dirty first. A document without preset or presetDirty
    // attributes then gives an empty key and a clean flag.
    setPlain(p, "air", 0.1f);
    ASSERT_TRUE(p.presetDirty.load());
    load(documentWith(R"(uiScale="1.0")"));
    EXPECT_EQ(p.currentPresetKey, "");
    EXPECT_FALSE(p.presetDirty.load());
}

TEST_F(PluginStateTest, StoredDirtyFlagWinsOverTheLoadsOwnChanges)
{
    const std::string params = R"(<PARAM id="air" value="0.9"/><PARAM id="tone" value="-0.5"/>)";

    // The load writes air and tone, yet the stored flag of 0 is what remains, both right after the
    // load and after queued messages are pumped.
    load(documentWith(R"(preset="factory/Halo" presetDirty="0")", params));
    EXPECT_FALSE(p.presetDirty.load());
    EXPECT_FLOAT_EQ(plain(p, "air"), 0.9f);
    test::pumpMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(p.presetDirty.load());

    load(documentWith(R"(preset="factory/Halo" presetDirty="1")", R"(<PARAM id="air" value="0.3"/>)"));
    EXPECT_TRUE(p.presetDirty.load());
    // The flag guarding preset application is cleared by the time the load returns.
    EXPECT_FALSE(ProcessorTestAccess::applyingPreset(p));
    test::pumpMessages();
    // There is one callback per load; the load's parameter writes queue none of their own.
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

    // Out-of-range values clamp to the parameter's limits, a stepped parameter rounds to its
    // nearest step (2.6 becomes 3), and parameters that no child names keep their earlier values.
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
    // The unknown root attribute and the child with an unknown id pass into the next save
    // unchanged.
    EXPECT_NE(text.find(R"(extra="kept")"), std::string::npos);
    EXPECT_NE(text.find(R"(id="nobody")"), std::string::npos);
    const auto xml = juce::parseXML(juce::String(text));
    ASSERT_NE(xml, nullptr);
    // Every known parameter still has a child in the saved text after such a load.
    for (const char* id : test::parameterIDs)
        EXPECT_NE(xml->getChildByAttribute("id", id), nullptr) << id;
}

TEST_F(PluginStateTest, DamagedBlocksNeverCrashAndRejectedOnesChangeNothing)
{
    // A realistic block to damage: every parameter away from its default.
    for (const char* id : test::parameterIDs)
    {
        auto& param = test::parameter(p, id);
        // Every parameter sits at the same normalised position, 0.61, so the damage hits real
        // saved content.
        setPlain(p, id, param.convertFrom0to1(0.61f));
    }
    p.currentPresetKey = "user/Fuzz";
    const auto original = save();

    // A fixed seed keeps every round, and any failure it finds, reproducible.
    std::mt19937 rng(20240611u);
    auto randomByte = [&rng] { return static_cast<unsigned char>(rng() & 0xFF); };

    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        Bytes b;
        // Rounds cycle through four kinds of damage: noise, truncation, a few random bytes, and
        // edits to the text or to the length field.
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
                // The cut length is always below the block's size, so at least the final zero is
                // lost.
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
                    // at is never below 8, so only the text is overwritten, never the header.
                    const auto at = 8 + rng() % (b.size() - 8);
                    // len is clipped so the edit never runs past the end of the block.
                    const auto len = std::min<std::size_t>(rng() % 16, b.size() - at);
                    // The index is below fifteen, so only the literal's first fifteen bytes are
                    // ever drawn.
                    for (std::size_t i = 0; i < len; ++i)
                        b[at + i] = static_cast<unsigned char>("<>\"=/& \x80\xff\xc3\x00PARAM"[rng() % 15]);
                }
                else
                {
                    putLE32(b, 4, rng());
                }
                break;
        }

        // Each round compares against a fresh snapshot. A round whose block was taken reloads the
        // original at the end, so the next round damages the same starting state.
        const auto before = snapshot(p);
        const int callsBefore = calls;
        p.setStateInformation(b.data(), static_cast<int>(b.size()));
        // An unchanged callback count is read as a refusal, and a refusal must leave the snapshot
        // exactly as it was.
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
    // Some damaged blocks must be accepted, otherwise the range checks above never ran.
    EXPECT_GT(accepted, 0);
}

// What a load may change and a save must carry, without the saved bytes
// themselves (the framework may write a loaded value's text differently).
Snapshot restored(VorlithEsrajProcessor& p)
{
    // Only the bytes are cleared; the values, scale, keyboard flag, key and dirty flag still take
    // part in the comparison.
    auto s = snapshot(p);
    s.state.clear();
    return s;
}

// The text of a saved block with one stretch of it replaced.
Bytes withReplaced(const Bytes& block, const std::string& from, const std::string& to)
{
    // The text is everything between the 8-byte header and the final byte.
    std::string text(block.begin() + 8, block.end() - 1);
    const auto at = text.find(from);
    // A stretch that cannot be found is a test failure, and the block is then rebuilt with its
    // text unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    // blockFor recomputes the length field, so a replacement of a different size still gives a
    // consistent header.
    return blockFor(text);
}

TEST_F(PluginStateTest, TextMustBeStrictUtf8)
{
    setPlain(p, "glide", 321.0f);
    p.currentPresetKey = "user/Warm";
    const auto block = save();
    const auto before = snapshot(p);
    calls = 0;

    // Each form goes into the preset key; the overlong one also where the
    // fuzzer found it, inside an element name.
    struct Case
    {
        const char* name;
        const char* bytes;
        bool taken;
    };
    // Accepted are well-formed two-, three- and four-byte sequences up to U+10FFFF, including both
    // neighbours of the surrogate range. Refused are overlong forms, surrogates, code points above
    // U+10FFFF, lead bytes F5 and above, stray continuations, sequences cut short, and a
    // continuation replaced by ASCII.
    const Case cases[] = {
        { "two-byte e acute", "\xC3\xA9", true },
        { "three-byte euro sign", "\xE2\x82\xAC", true },
        { "four-byte violin", "\xF0\x9F\x8E\xBB", true },
        { "last before the surrogates", "\xED\x9F\xBF", true },
        { "first after the surrogates", "\xEE\x80\x80", true },
        { "highest code point", "\xF4\x8F\xBF\xBF", true },
        { "replacement character", "\xEF\xBF\xBD", true },
        { "overlong two-byte, lead C0", "\xC0\xB2", false },
        { "overlong two-byte, lead C1", "\xC1\xBF", false },
        { "overlong three-byte", "\xE0\x80\xB2", false },
        { "overlong three-byte, highest", "\xE0\x9F\xBF", false },
        { "overlong four-byte", "\xF0\x80\x80\xB2", false },
        { "overlong four-byte, highest", "\xF0\x8F\xBF\xBF", false },
        { "high surrogate", "\xED\xA0\x80", false },
        { "low surrogate", "\xED\xBF\xBF", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "lead F5", "\xF5\x80\x80\x80", false },
        { "lead FE", "\xFE", false },
        { "lead FF", "\xFF", false },
        { "stray continuation 80", "\x80", false },
        { "stray continuation BF", "\xBF", false },
        { "two-byte cut short", "\xC3", false },
        { "three-byte cut short", "\xE2\x82", false },
        { "four-byte cut short", "\xF0\x9F\x8E", false },
        { "continuation replaced by ASCII", "\xE2\x41\xAC", false },
    };

    for (const auto& c : cases)
    {
        // The bytes go inside the saved preset key, so the rest of the block stays valid and only
        // the UTF-8 check decides the outcome.
        const auto b = withReplaced(block, "user/Warm", std::string("user/W") + c.bytes + "arm");
        EXPECT_EQ(p.applyState(b.data(), static_cast<int>(b.size())), c.taken) << c.name;
        if (c.taken)
        {
            EXPECT_EQ(p.currentPresetKey, std::string("user/W") + c.bytes + "arm") << c.name;
            // What was taken saves into a block that loads back to it.
            const auto loaded = restored(p);
            // The case is saved, the original is reloaded, and then that save is loaded; the
            // result must match what the first load gave.
            const auto again = save();
            EXPECT_TRUE(p.applyState(block.data(), static_cast<int>(block.size())));
            EXPECT_TRUE(p.applyState(again.data(), static_cast<int>(again.size()))) << c.name;
            EXPECT_EQ(restored(p), loaded) << c.name;
            // Reloading the original and zeroing calls resets the processor for the next case.
            EXPECT_TRUE(p.applyState(block.data(), static_cast<int>(block.size())));
            calls = 0;
        }
        else
        {
            EXPECT_EQ(snapshot(p), before) << c.name;
            EXPECT_EQ(calls, 0) << c.name;
        }
    }

    // A sequence cut short by the length field, not by the text.
    auto cut = withReplaced(block, "user/Warm", "user/Warm\xE2\x82\xAC");
    const auto text = std::string(cut.begin() + 8, cut.end() - 1);
    // The length counts from the start of the text, so index + 2 keeps the euro sign's first two
    // bytes and drops the third.
    putLE32(cut, 4, static_cast<std::uint32_t>(text.find("\xE2\x82\xAC") + 2));
    EXPECT_FALSE(p.applyState(cut.data(), static_cast<int>(cut.size())));

    // The fuzzer's find: an overlong form in an element name, which the
    // framework wrote back as a lone byte, so that the next load failed.
    const auto overlong = withReplaced(block, "<PARAM id=\"size\"", "<PAR\xC0\xB2 id=\"size\"");
    EXPECT_FALSE(p.applyState(overlong.data(), static_cast<int>(overlong.size())));
    EXPECT_EQ(snapshot(p), before);
    EXPECT_EQ(calls, 0);
}

TEST_F(PluginStateTest, WhateverLoadsSavesABlockThatLoadsBack)
{
    // One real saved block, every parameter away from its default, then
    // damaged in the ways the framework's reader takes but its writer might
    // put differently. Each variant is either refused, changing nothing, or
    // taken, and then the next save must load back to the same state.
    for (const char* id : test::parameterIDs)
    {
        auto& param = test::parameter(p, id);
        setPlain(p, id, param.convertFrom0to1(0.29f));
    }
    // Changing reverb after the preset step marks the preset dirty before the save.
    p.stepPreset(+3);
    setPlain(p, "reverb", 0.77f);
    p.uiScale = 1.25f;
    p.showKeys = false;
    const auto block = save();
    const std::string key = p.currentPresetKey;
    const std::string keyAttribute = "preset=\"" + key + "\"";
    // The reverb child's value is written through juce::var as the save writes it, so this text
    // matches the saved block and withReplaced can find it.
    const std::string reverb = "<PARAM id=\"reverb\" value=\"" + juce::var(static_cast<double>(0.77f)).toString().toStdString() + "\"/>";

    enum Outcome { refused, taken };
    struct Case
    {
        const char* name;
        std::string from, to;
        Outcome outcome;
    };
    const Case cases[] = {
        // An attribute named twice: the tree reads the first value, a save
        // writes the last.
        { "value named twice", reverb, "<PARAM id=\"reverb\" value=\"0.1\" value=\"0.9\"/>", refused },
        { "scale named twice", "uiScale=", "uiScale=\"2\" uiScale=", refused },
        { "key named twice", keyAttribute, keyAttribute + " preset=\"user/Other\"", refused },
        { "id named twice", reverb, "<PARAM id=\"room\" id=\"reverb\" value=\"0.1\"/>", refused },
        // References to characters the reader cannot give back.
        { "reference to a surrogate", keyAttribute, "preset=\"user/&#55296;\"", refused },
        { "hexadecimal reference to a surrogate", keyAttribute, "preset=\"user/&#xDFFF;\"", refused },
        { "reference to zero", keyAttribute, "preset=\"user/&#0;\"", refused },
        { "reference past U+10FFFF", keyAttribute, "preset=\"user/&#x110000;\"", refused },
        // Characters XML forbids, but which the reader and the writer agree
        // on: they come back as they went in.
        { "reference to a control character", keyAttribute, "preset=\"user/a&#1;b\"", taken },
        { "reference to U+FFFE", keyAttribute, "preset=\"user/&#xFFFE;\"", taken },
        { "raw control character", keyAttribute, "preset=\"user/a\x01" "b\"", taken },
        { "raw U+FFFF", keyAttribute, "preset=\"user/\xEF\xBF\xBF\"", taken },
        { "raw tab and line break", keyAttribute, "preset=\"user/a\tb\nc\"", taken },
        { "escaped markup", keyAttribute, "preset=\"user/&lt;&amp;&gt;&quot;&apos;\"", taken },
        // Names that are no XML names, and shapes no save writes.
        { "element name starting with a digit", reverb, "<1PARAM id=\"x\"/>" + reverb, taken },
        { "element name with a colon", reverb, "<my:PARAM id=\"reverb\" value=\"0.9\"/>" + reverb, taken },
        { "attribute name with a dot", "uiScale=", "odd.name=\"1\" uiScale=", taken },
        { "binary attribute", "uiScale=", "base64:blob=\"AAEC\" uiScale=", taken },
        { "binary key", keyAttribute, "base64:preset=\"dXNlci9YWQ==\"", taken },
        { "binary key that is no base64", keyAttribute, "base64:preset=\"!!\"", taken },
        { "text inside the root", reverb, "some text" + reverb, taken },
        { "comment inside the root", reverb, "<!-- note -->" + reverb, taken },
        { "character data inside the root", reverb, "<![CDATA[<x/>]]>" + reverb, taken },
        { "parameter named twice", reverb, "<PARAM id=\"reverb\" value=\"0.1\"/>" + reverb, taken },
        { "parameter without a value", reverb, "<PARAM id=\"reverb\"/>", taken },
        { "parameter with children", reverb, "<PARAM id=\"reverb\" value=\"0.4\"><PARAM id=\"air\" value=\"1\"/></PARAM>", taken },
        { "unknown root attribute", "uiScale=", "colour=\"red\" uiScale=", taken },
        { "scale that is no number", "uiScale=\"1.25\"", "uiScale=\"wide\"", taken },
        { "keyboard flag as a word", "showKeys=\"0\"", "showKeys=\"yes\"", taken },
    };

    for (const auto& c : cases)
    {
        // Each case starts from the original block and a fresh snapshot, which a refused variant
        // is then compared against.
        EXPECT_TRUE(p.applyState(block.data(), static_cast<int>(block.size())));
        const auto before = snapshot(p);
        calls = 0;

        const auto variant = withReplaced(block, c.from, c.to);
        const bool took = p.applyState(variant.data(), static_cast<int>(variant.size()));
        // The result must match the expected outcome exactly. A refusal must change nothing and
        // fire no callback.
        EXPECT_EQ(took, c.outcome == taken) << c.name;
        if (! took)
        {
            EXPECT_EQ(snapshot(p), before) << c.name;
            EXPECT_EQ(calls, 0) << c.name;
            continue;
        }

        const auto loaded = restored(p);
        // A taken variant is saved, the original is loaded, and then the save is loaded. The
        // values must match what the variant gave, showing the reader and the writer agree.
        const auto saved = save();
        EXPECT_TRUE(p.applyState(block.data(), static_cast<int>(block.size())));
        ASSERT_TRUE(p.applyState(saved.data(), static_cast<int>(saved.size()))) << c.name;
        EXPECT_EQ(restored(p), loaded) << c.name;
    }
}

} // namespace
} // namespace vorlith
