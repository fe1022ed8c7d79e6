/*
 * Turns note, controller and bend events into note state: a stack of up to 16 held notes, the
 * bow-pressure target, the playing string and its target pitch. noteOn and noteOff keep the stack
 * and map notes through the tuning table to frets, where a negative fret marks a note that is not
 * played. They then call selectString, which either retunes the active string or hands the note to
 * the other one. updateBowTarget runs last so the pressure matches the new state.
 */
#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

// With a controller mode the pressure is 0.66 times that controller. In velocity mode, velocity 1
// gives 0.6 at full expression and 0.15 with expression at 0.
void EsrajEngine::updateBowTarget() noexcept
{
    if (heldCount == 0 || !noteHeld) {
        bowTarget = 0.0f;
        return;
    }
    float t;
    const int mode = static_cast<int>(params.breath);
    if (mode >= 1 && mode <= 4)
        t = 0.66f * controllers[mode];
    else
        // Expression scales the velocity-driven pressure.
        t = (0.55f * noteVelocity + 0.05f) * (0.75f * controllers[3] + 0.25f);
    bowTarget = t;
    if (t > 0.0f)
        voiceActive = true;
}

// Compacts the stack in place, keeping order and dropping every copy of the note.
void EsrajEngine::removeHeldNote(int note) noexcept
{
    int kept = 0;
    for (int i = 0; i < heldCount; ++i) {
        if (heldNotes[i].note != note)
            heldNotes[kept++] = heldNotes[i];
    }
    heldCount = kept;
}

void EsrajEngine::noteOn(int note, float velocity) noexcept
{
    // MIDI gives 0..127; anything else is kept inside the table.
    const int fret = tuning.noteToFret[static_cast<std::size_t>(std::clamp(note, 0, 127))];
    removeHeldNote(note);
    // A seventeenth note still plays but is not kept as a fallback for noteOff.
    if (heldCount < 16) {
        heldNotes[heldCount].note = note;
        ++heldCount;
    }

    // Taken before noteHeld changes below, so it reflects the note already sounding.
    const bool legato = noteHeld && bowTarget > 0.0f;

    // An unplayable note leaves a legato note bowing on and otherwise lets the bow stop.
    if (fret < 0) {
        noteHeld = legato;
        updateBowTarget();
        return;
    }

    const float freq = static_cast<float>(tuning.entries[static_cast<std::size_t>(fret)].freq);
    // The exponent is 2^-velCurve: velCurve 1 turns velocity 0.25 into 0.5, and -1 turns it into
    // 0.0625.
    const float s = std::pow(std::min(velocity, 1.0f), std::pow(2.0f, -params.velCurve));

    if (legato) {
        // Legato eases the velocity 30% toward the new one rather than jumping.
        noteVelocity = noteVelocity + 0.3f * (s - noteVelocity);
        legatoNote = true;
        selectString(freq, true);
    } else {
        noteVelocity = s;
        legatoNote = false;
        selectString(freq, false);

        // A bow still moving must turn round before the new stroke.
        if (bowEnv > 0.02f) {
            reversing = true;
        } else {
            bowDirection = -bowDirection;
            reversing = false;
        }
        strokeLeft = 1.0f;
        reversalPhase = 1.0f;

        // A string still ringing strongly masks the scratch of a soft attack.
        const BowedString& str = strings[activeString];
        const float e = std::fabs(str.nutLpState) + std::fabs(str.bridgeOut);
        // With s = 0.6 the threshold is 0.4; a ringing level of 0.4 or more cuts the scratch to
        // 10%.
        const float j = e / ((s + 0.2f) * 0.5f);
        scratchAmp = params.chiff * (0.6f * s + 0.4f) * (1.0f - 0.9f * std::min(std::max(j, 0.0f), 1.0f));
        noteTime = 0.0f;
    }

    noteHeld = true;
    voiceActive = true;
    updateBowTarget();
}

void EsrajEngine::noteOff(int note) noexcept
{
    removeHeldNote(note);
    // Falls back to the newest still-held playable note, bowed legato.
    for (int i = heldCount - 1; i >= 0; --i) {
        const int n = std::clamp(heldNotes[i].note, 0, 127);
        const int fret = tuning.noteToFret[static_cast<std::size_t>(n)];
        if (fret >= 0) {
            selectString(static_cast<float>(tuning.entries[static_cast<std::size_t>(fret)].freq), true);
            updateBowTarget();
            return;
        }
    }
    noteHeld = false;
    bowTarget = 0.0f;
}

void EsrajEngine::allNotesOff() noexcept
{
    heldCount = 0;
    noteHeld = false;
    bowTarget = 0.0f;
}

void EsrajEngine::setPitchBend(float value) noexcept
{
    pitchBend = std::clamp(value, -1.0f, 1.0f);
}

void EsrajEngine::setController(int index, float value) noexcept
{
    // Slot 0 is the velocity mode, which has no controller.
    if (index < 1 || index > 4)
        return;
    controllers[index] = value > 1.0f ? 1.0f : std::max(value, 0.0f);
    updateBowTarget();
}

void EsrajEngine::selectString(float freq, bool legato) noexcept
{
    // Notes from just below the main string's open note upward are played on
    // the main string.
    const int idx = freq >= 0.985f * openFreq[1] ? 1 : 0;

    if (idx == activeString) {
        dampTimer[idx] = 0.0f;
        targetFreq = freq;
        if (legato) {
            glideActive = params.glide > 0.0f;
            // A silent voice takes the new pitch at once instead of gliding from a stale one.
            if (!voiceActive)
                logFreq = std::log(freq);
            slideRate = glideActive ? 0.0f : 199.99998f;
        } else {
            glideActive = false;
            logFreq = std::log(freq);
            slideRate = 0.0f;
        }
        return;
    }

    // The string left behind rings on at its open pitch while it is damped.
    const int o = activeString;
    dampTimer[o] = 1.0f;
    tunedFreq[o] = openFreq[o];
    strings[o].setOpenLosses(openFreq[o]);

    activeString = idx;
    // Each string has its own fixed seed, so every note on it starts with the same friction grain.
    strings[idx].restartFriction(0.25f, idx == 0 ? 24301u : 32220u);

    dampTimer[idx] = 0.0f;
    targetFreq = freq;
    glideActive = false;
    logFreq = std::log(freq);
    slideRate = 0.0f;
}

} // namespace vorlith
