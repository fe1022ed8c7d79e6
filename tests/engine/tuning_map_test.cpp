/*
 * Checks buildTuningMap, which fills a TuningMap from a Sa, a thaat index, just or equal
 * intonation, snap or mute for off-scale keys, a concert A and a low-esraj flag. The map holds a
 * 32-note window from lowNote to highNote, count scale entries of MIDI note and frequency in
 * ascending order, and noteToFret, which sends each of the 128 MIDI notes to an entry index or -1.
 * Single cases pin exact notes and frequencies, and the last test sweeps every Sa, thaat and flag
 * setting against a separate nearest-note search.
 */
#include "TuningMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vorlith {
namespace {

// Wraps the fill-in-place call so each test gets a map by value, with concert A at 440 Hz and the
// low-esraj option off unless given.
TuningMap build(int sa, int thaat, bool just, bool snap, double a4 = 440.0, bool lowEsraj = false)
{
    TuningMap map;
    buildTuningMap(map, sa, thaat, just, snap, a4, lowEsraj);
    return map;
}

// Equal temperament anchored at MIDI 69 = 440 Hz, so note 57 gives 220 Hz; the equal-intonation
// test compares entries with it exactly.
double equalFreq(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The note a MIDI note actually sounds, or -1.
int soundedNote(const TuningMap& map, int note)
{
    // A note sent to -1 is muted; otherwise the entry it reaches may be a different note when
    // snapping moved it.
    const int fret = map.noteToFret[static_cast<std::size_t>(note)];
    return fret < 0 ? -1 : map.entries[static_cast<std::size_t>(fret)].midiNote;
}

TEST(TuningMap, DefaultsGiveTheFullChromaticRangeFromTheLowerSa)
{
    // Sa 2 puts the middle Sa at 62, so the window runs an octave lower, 50 to 81, and thaat 10
    // keeps all 32 notes, making noteToFret the note minus 50.
    const TuningMap map = build(2, 10, true, true);
    EXPECT_EQ(map.lowNote, 50);
    EXPECT_EQ(map.highNote, 81);
    ASSERT_EQ(map.count, 32);
    EXPECT_EQ(map.entries[0].midiNote, 50);
    EXPECT_DOUBLE_EQ(map.entries[0].freq, 440.0 * std::pow(2.0, -19.0 / 12.0));
    EXPECT_NEAR(map.entries[0].freq, 146.8324, 1e-4);
    for (int n = 0; n < 128; ++n) {
        const int expected = (n >= 50 && n <= 81) ? n - 50 : -1;
        EXPECT_EQ(map.noteToFret[static_cast<std::size_t>(n)], expected) << "note " << n;
    }
}

TEST(TuningMap, SaCBilawalEqualSnapsToTheLowerNeighbourOnATie)
{
    // Bilawal on Sa 0 keeps 19 of the 32 notes in 48..79, starting 48, 50, 52.
    const TuningMap map = build(0, 0, false, true);
    EXPECT_EQ(map.lowNote, 48);
    EXPECT_EQ(map.highNote, 79);
    ASSERT_EQ(map.count, 19);
    const int first[3] = { 48, 50, 52 };
    const double freq[3] = { 130.8128, 146.8324, 164.8138 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(map.entries[static_cast<std::size_t>(i)].midiNote, first[i]);
        EXPECT_NEAR(map.entries[static_cast<std::size_t>(i)].freq, freq[i], 1e-4);
    }
    for (int i = 0; i < map.count; ++i)
        EXPECT_EQ(map.entries[static_cast<std::size_t>(i)].freq,
                  equalFreq(map.entries[static_cast<std::size_t>(i)].midiNote));
    // Note 49 lies one from both 48 and 50, and 51 one from both 50 and 52; each tie must go to
    // the lower note, frets 0 and 1.
    EXPECT_EQ(map.noteToFret[49], 0);
    EXPECT_EQ(map.noteToFret[51], 1);
    EXPECT_EQ(map.noteToFret[47], -1);
    EXPECT_EQ(map.noteToFret[80], -1);
}

TEST(TuningMap, LowEsrajStartsAtThePaBelowTheLowerSa)
{
    // The low-esraj option moves the window down five semitones, from 48..79 to 43..74, and still
    // gives 19 entries.
    const TuningMap map = build(0, 0, false, true, 440.0, true);
    EXPECT_EQ(map.lowNote, 43);
    EXPECT_EQ(map.highNote, 74);
    EXPECT_EQ(map.count, 19);
    EXPECT_EQ(map.entries[0].midiNote, 43);
    EXPECT_NEAR(map.entries[0].freq, 97.9989, 1e-4);
}

TEST(TuningMap, MiddleSaLiesBetweenG3AndFSharp4)
{
    struct Case { int sa; int low; int high; };
    // Each expected low is the Sa's pitch class placed in 55..66 minus an octave; Sa values
    // outside 0..11 wrap by twelve either way, so -1 and -13 both act as 11.
    const Case cases[] = {
        { 7, 43, 74 },  // G: m = 55
        { 6, 54, 85 },  // F#: m = 66
        { 11, 47, 78 }, // B: m = 59
        { -1, 47, 78 }, // wraps to B
        { 13, 49, 80 }, // wraps to C#
        { -13, 47, 78 },
    };
    for (const Case& c : cases) {
        const TuningMap map = build(c.sa, 0, true, true);
        EXPECT_EQ(map.lowNote, c.low) << "sa " << c.sa;
        EXPECT_EQ(map.highNote, c.high) << "sa " << c.sa;
    }
}

TEST(TuningMap, PentatonicSnapsOrMutesTheNotesOutsideTheScale)
{
    // Thaat 11 keeps 48, 50, 52, 55, 57 and 60 here; with snapping 54 goes to 55, one away rather
    // than two, while 56 ties between 55 and 57 and goes down.
    const TuningMap snap = build(0, 11, false, true);
    EXPECT_EQ(snap.count, 14);
    const int from[] = { 53, 54, 56, 58, 59 };
    const int to[] = { 52, 55, 55, 57, 60 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(soundedNote(snap, from[i]), to[i]) << "note " << from[i];

    // With snapping off those same off-scale keys map to -1, while scale notes still sound as
    // themselves.
    const TuningMap mute = build(0, 11, false, false);
    EXPECT_EQ(mute.count, 14);
    for (int n : { 49, 51, 53, 54, 56, 58, 59 })
        EXPECT_EQ(mute.noteToFret[static_cast<std::size_t>(n)], -1) << "note " << n;
    for (int n : { 48, 50, 52, 55, 57, 60 })
        EXPECT_EQ(soundedNote(mute, n), n);
}

TEST(TuningMap, JustIntonationUsesTheRatioAboveTheOctavesSa)
{
    const TuningMap just = build(0, 0, true, true);
    const TuningMap equal = build(0, 0, false, true);
    // G (55) is a fifth above Sa 48, so the just value is 3/2 of 130.8128 Hz, about 2 cents above
    // the equal one.
    const int fret = just.noteToFret[55];
    ASSERT_GE(fret, 0);
    EXPECT_EQ(just.entries[static_cast<std::size_t>(fret)].midiNote, 55);
    EXPECT_NEAR(just.entries[static_cast<std::size_t>(fret)].freq, 196.2192, 1e-4);
    EXPECT_NEAR(equal.entries[static_cast<std::size_t>(fret)].freq, 195.9977, 1e-4);
    // Degree 4 (E above middle C) is a pure major third above the Sa of its octave.
    EXPECT_DOUBLE_EQ(just.entries[static_cast<std::size_t>(just.noteToFret[64])].freq,
                     440.0 * std::pow(2.0, -9.0 / 12.0) * (5.0 / 4.0));
    // Concert pitch scales every frequency.
    const TuningMap high = build(0, 0, true, true, 442.0);
    EXPECT_DOUBLE_EQ(high.entries[0].freq, just.entries[0].freq * 442.0 / 440.0);
}

TEST(TuningMap, OutOfRangeThaatSelectsBilawal)
{
    const TuningMap bilawal = build(3, 0, true, true);
    // Indices 12, -1 and far past either end must match Bilawal in count, lookup table and every
    // frequency; thaat 10 afterward shows in-range rows are still honoured.
    for (int thaat : { 12, -1, 1000, -1000 }) {
        const TuningMap map = build(3, thaat, true, true);
        EXPECT_EQ(map.count, bilawal.count) << "thaat " << thaat;
        EXPECT_EQ(map.noteToFret, bilawal.noteToFret) << "thaat " << thaat;
        for (int i = 0; i < map.count; ++i)
            EXPECT_EQ(map.entries[static_cast<std::size_t>(i)].freq, bilawal.entries[static_cast<std::size_t>(i)].freq);
    }
    EXPECT_EQ(build(3, 10, true, true).count, 32);
}

TEST(TuningMap, OverwritesEverythingFromAnEarlierMap)
{
    TuningMap map = build(2, 10, true, true);
    // Rebuilding a 32-entry map as 14 entries must zero entries 14 onward and clear every stale
    // noteToFret slot.
    buildTuningMap(map, 0, 11, false, false, 440.0, false);
    const TuningMap fresh = build(0, 11, false, false);
    EXPECT_EQ(map.count, 14);
    EXPECT_EQ(map.noteToFret, fresh.noteToFret);
    for (std::size_t i = 14; i < map.entries.size(); ++i) {
        EXPECT_EQ(map.entries[i].midiNote, 0);
        EXPECT_EQ(map.entries[i].freq, 0.0);
    }
}

// Every tuning, every Sa (wrapped or not), both sizes and both off-scale rules.
TEST(TuningMap, InvariantsHoldForEveryInput)
{
    for (int sa = -14; sa <= 26; ++sa)
        for (int thaat = -1; thaat <= 12; ++thaat)
            for (int flags = 0; flags < 8; ++flags) {
                const bool just = flags & 1, snap = flags & 2, low = flags & 4;
                const TuningMap map = build(sa, thaat, just, snap, 440.0, low);
                // Mirrors the fallback rule: any thaat outside 0..11 counts as row 0.
                const int row = (thaat >= 0 && thaat < 12) ? thaat : 0;
                // Row 10 is fully chromatic with 32 entries, row 11 has 14, every other row 19.
                const int expectedCount = row == 10 ? 32 : row == 11 ? 14 : 19;
                SCOPED_TRACE(testing::Message() << "sa " << sa << " thaat " << thaat << " flags " << flags);
                ASSERT_EQ(map.count, expectedCount);
                ASSERT_EQ(map.highNote, map.lowNote + 31);
                ASSERT_EQ(map.entries[0].midiNote, map.lowNote);
                for (int i = 1; i < map.count; ++i) {
                    ASSERT_GT(map.entries[static_cast<std::size_t>(i)].midiNote,
                              map.entries[static_cast<std::size_t>(i - 1)].midiNote);
                    ASSERT_GT(map.entries[static_cast<std::size_t>(i)].freq,
                              map.entries[static_cast<std::size_t>(i - 1)].freq);
                }
                // Built from the entries alone, so the checks below do not trust noteToFret.
                bool inScale[128] = {};
                for (int i = 0; i < map.count; ++i)
                    inScale[map.entries[static_cast<std::size_t>(i)].midiNote] = true;
                for (int n = 0; n < 128; ++n) {
                    const int sounded = soundedNote(map, n);
                    if (n < map.lowNote || n > map.highNote) {
                        ASSERT_EQ(sounded, -1) << "note " << n;
                    } else if (inScale[n]) {
                        ASSERT_EQ(sounded, n) << "note " << n;
                    } else if (!snap) {
                        ASSERT_EQ(sounded, -1) << "note " << n;
                    } else {
                        // Nearest scale note in range, the lower one on a tie.
                        int best = -1;
                        // Scanning upward with a strict less-than keeps the lower note when two
                        // scale notes are equally far, the same tie rule the Bilawal test pins.
                        for (int m = map.lowNote; m <= map.highNote; ++m)
                            if (inScale[m] && (best < 0 || std::abs(m - n) < std::abs(best - n)))
                                best = m;
                        ASSERT_EQ(sounded, best) << "note " << n;
                    }
                }
            }
}

} // namespace
} // namespace vorlith
