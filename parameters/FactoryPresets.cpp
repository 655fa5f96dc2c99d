/*
 * Builds the factory presets once, on first use, and answers lookups by position in that list.
 * Each preset pairs an engine with a category, a name, a trim and the parameter values it sets.
 * The position in the list is the preset's only index: the search for an engine's first preset
 * returns it, and the naming function takes it. Names are assembled on request from the preset and
 * the engine table, so the engine's integer value has to match its row there.
 */
#include "parameters/FactoryPresets.h"

#include "parameters/EngineTable.h"

namespace brm
{
namespace
{
using E = EngineId;

// Makes one record from one line of the table. Taking the engine as an EngineId keeps bare
// integers and misspelt engines from compiling, while the parameter ids in values are plain
// strings that nothing here checks: a mistyped id compiles and simply travels along in the record.
// The trim is an argument of its own, apart from any output parameter in the list. Kick Thwack,
// for instance, has a trim of -0.1 and separately sets vcMakeup to 4.
FactoryPreset row(E engine, const char* category, const char* name, float trimDb,
                  std::vector<std::pair<const char*, float>> values)
{
    // The braces fill the record by position, so their order has to follow the declaration of
    // FactoryPreset. The engine is stored as an int, the form that the search compares and the
    // name lookup uses as a row index. The list arrives by value and is moved on, which spares a
    // copy of the pairs at this step.
    return { static_cast<int>(engine), category, name, trimDb, std::move(values) };
}

// Values are in the units of the host control, before an engine converts them. Classic VCA sets
// vcThreshold to 0.3 V, which thresholdDbForVolts turns into -25.9506 dB, and Soft VCA sets
// vcRatio to 2, which becomes an effective 2.05821. A choice index depends on the order of its
// strings: tpSpeed 2 is "30 ips" and vcMode 1 is "Bus", so reordering those strings changes
// presets without a compile error. A row lists only some parameters and records nothing about the
// rest. The id mix has no engine prefix and appears in rows of both FET Snap and FET Feedback.
std::vector<FactoryPreset> buildTable()
{
    // Engine by engine from Drum Slam to FET Feedback, then the "Matched / " group.
    // Choice parameters hold the choice index.
    // clang-format off
    return {
        row(E::drumSlam, "Drums / Bus", "Bus Slam", 0.0f, { { "slPound", 30.0f }, { "slCrush", 20.0f }, { "slThump", 20.0f }, { "slFizz", 15.0f } }),
        row(E::drumSlam, "Drums / Bus", "Light Slam", 0.0f, { { "slPound", 12.0f }, { "slCrush", 10.0f }, { "slThump", 10.0f }, { "slFizz", 10.0f } }),
        row(E::drumSlam, "Drums / Bus", "Full Slam", 0.0f, { { "slPound", 60.0f }, { "slCrush", 45.0f }, { "slThump", 35.0f }, { "slFizz", 25.0f } }),
        row(E::drumSlam, "Drums / Bus", "Dense Bus", 0.0f, { { "slPound", 15.0f }, { "slCrush", 55.0f }, { "slThump", 10.0f } }),
        row(E::drumSlam, "Drums / Bus", "Snap Bus", 0.0f, { { "slPound", 15.0f }, { "slCrush", 15.0f }, { "slLowAttack", 12.0f }, { "slMidAttack", 18.0f }, { "slHighAttack", 12.0f }, { "slLowSustain", -20.0f }, { "slMidSustain", -20.0f } }),
        row(E::drumSlam, "Drums / Bus", "Tight Bus", 0.0f, { { "slPound", 20.0f }, { "slCrush", 15.0f }, { "slLowSustain", -50.0f }, { "slMidSustain", -50.0f }, { "slHighSustain", -40.0f } }),
        row(E::drumSlam, "Drums / Bus", "Bright Smack", 0.0f, { { "slPound", 25.0f }, { "slCrush", 25.0f }, { "slFizz", 40.0f }, { "slHighAttack", 12.0f } }),
        row(E::drumSlam, "Drums / Bus", "Dark Thump", 0.0f, { { "slPound", 25.0f }, { "slCrush", 25.0f }, { "slThump", 40.0f }, { "slFizz", -40.0f } }),
        row(E::drumSlam, "Drums / Kick", "Kick Slam", 0.0f, { { "slPound", 30.0f }, { "slCrush", 25.0f }, { "slThump", 45.0f }, { "slFizz", -20.0f }, { "slLowAttack", 12.0f } }),
        row(E::drumSlam, "Drums / Kick", "Kick Thud", 0.0f, { { "slCrush", 25.0f }, { "slThump", 60.0f }, { "slFizz", -30.0f }, { "slLowAttack", 20.0f }, { "slLowSustain", 20.0f } }),
        row(E::drumSlam, "Drums / Snare", "Snare Slam", 0.0f, { { "slPound", 35.0f }, { "slCrush", 30.0f }, { "slFizz", 20.0f }, { "slMidAttack", 40.0f } }),
        row(E::drumSlam, "Drums / Snare", "Snare Body", 0.0f, { { "slPound", 25.0f }, { "slCrush", 35.0f }, { "slThump", 15.0f }, { "slMidSustain", 40.0f } }),
        row(E::drumSlam, "Drums / Room", "Room Crush", 0.0f, { { "slPound", 70.0f }, { "slCrush", 60.0f }, { "slFizz", -10.0f }, { "slMidSustain", 30.0f }, { "slHighSustain", 30.0f } }),
        row(E::classic, "Drums / Kick", "Kick Punch", -4.6f, { { "clAttack", 50.0f }, { "clSustain", -20.0f }, { "clSpeed", 0.0f } }),
        row(E::classic, "Drums / Kick", "Kick Tight", -2.9f, { { "clAttack", 20.0f }, { "clSustain", -60.0f }, { "clLength", 90.0f } }),
        row(E::classic, "Drums / Snare", "Snare Crack", -5.3f, { { "clAttack", 60.0f }, { "clSpeed", 0.0f } }),
        row(E::classic, "Drums / Snare", "Snare Fat", -4.0f, { { "clAttack", 15.0f }, { "clSustain", 45.0f }, { "clLength", 250.0f } }),
        row(E::classic, "Drums / Room", "Room Tamer", -1.0f, { { "clAttack", 10.0f }, { "clSustain", -50.0f }, { "clSpeed", 1.0f } }),
        row(E::classic, "Instruments / Guitar", "Acoustic Pick", -4.9f, { { "clAttack", 35.0f }, { "clSustain", -10.0f }, { "clSpeed", 1.0f } }),
        row(E::classic, "Instruments / Bass", "Bass Definition", -3.4f, { { "clAttack", 30.0f }, { "clSpeed", 1.0f }, { "clClip", 30.0f } }),
        row(E::multiband, "Drums / Bus", "Bus Snap", -5.7f, { { "mbLowAttack", 25.0f }, { "mbMidAttack", 40.0f }, { "mbHighAttack", 20.0f } }),
        row(E::multiband, "Drums / Bus", "Low Thump High Tame", -6.6f, { { "mbLowAttack", 50.0f }, { "mbHighAttack", -30.0f }, { "mbHighSustain", -20.0f } }),
        row(E::multiband, "Drums / Overheads", "Overhead Control", 0.5f, { { "mbHighAttack", -25.0f }, { "mbMidSustain", -20.0f }, { "mbHighSustain", -30.0f } }),
        row(E::multiband, "Mix / Master", "Gentle Life", -3.8f, { { "mbLowAttack", 10.0f }, { "mbMidAttack", 15.0f }, { "mbHighAttack", 10.0f }, { "mbSpeed", 2.0f } }),
        row(E::multiband, "Instruments / Guitar", "Strum Definition", -4.5f, { { "mbMidAttack", 35.0f }, { "mbHighAttack", 20.0f }, { "mbLowSustain", -15.0f } }),
        row(E::drumShaper, "Drums / Kick", "Kick Click", -4.0f, { { "dsAttack", 60.0f }, { "dsAttackTime", 5.0f }, { "dsGuard", 1.0f } }),
        row(E::drumShaper, "Drums / Kick", "Short Kick", -2.4f, { { "dsAttack", 25.0f }, { "dsSustain", -70.0f }, { "dsSustainTime", 120.0f } }),
        row(E::drumShaper, "Drums / Snare", "Snare Whack", -5.2f, { { "dsAttack", 55.0f }, { "dsAttackTime", 10.0f }, { "dsSustain", 20.0f }, { "dsGuard", 1.0f } }),
        row(E::drumShaper, "Drums / Snare", "Snare Ring Cut", 1.6f, { { "dsSustain", -60.0f }, { "dsSustainTime", 250.0f }, { "dsSustainCurve", -40.0f } }),
        row(E::drumShaper, "Drums / Toms", "Tom Gate", -1.9f, { { "dsAttack", 20.0f }, { "dsSustain", -80.0f }, { "dsSustainTime", 400.0f }, { "dsSustainCurve", 40.0f } }),
        row(E::drumShaper, "Drums / Bus", "Soften Hits", 3.8f, { { "dsAttack", -50.0f }, { "dsAttackTime", 12.0f } }),
        row(E::drumShaper, "Drums / Room", "Room Bloom", 0.6f, { { "dsAttack", -20.0f }, { "dsSustain", 50.0f }, { "dsSustainTime", 500.0f } }),
        row(E::smooth, "Vocals / Lead", "Vocal Presence", -3.1f, { { "smAttack", 30.0f }, { "smFocus", 2500.0f }, { "smFocusWidth", 60.0f } }),
        row(E::smooth, "Vocals / Lead", "Tame Consonants", 1.0f, { { "smAttack", -40.0f }, { "smFocus", 4000.0f }, { "smFocusWidth", 40.0f } }),
        row(E::smooth, "Instruments / Bass", "Bass Even", -1.5f, { { "smAttack", -30.0f }, { "smSustain", 20.0f }, { "smFocus", 150.0f }, { "smFocusWidth", 50.0f } }),
        row(E::smooth, "Instruments / Guitar", "Guitar Sustain", -3.2f, { { "smSustain", 45.0f }, { "smSmoothing", 70.0f } }),
        row(E::smooth, "Instruments / Keys", "Piano Attack", -3.3f, { { "smAttack", 35.0f }, { "smSmoothing", 30.0f } }),
        row(E::vcaPunch, "Drums / Kick", "Kick Thwack", -0.1f, { { "vcThreshold", 0.67f }, { "vcRatio", 4.0f }, { "vcAttack", 25.0f }, { "vcRelease", 80.0f }, { "vcMakeup", 4.0f } }),
        row(E::vcaPunch, "Drums / Snare", "Snare Snap", 1.7f, { { "vcThreshold", 0.53f }, { "vcRatio", 6.0f }, { "vcAttack", 10.0f }, { "vcRelease", 120.0f }, { "vcMakeup", 5.0f } }),
        row(E::vcaPunch, "Drums / Bus", "Bus Glue", -1.0f, { { "vcMode", 1.0f }, { "vcThreshold", 0.84f }, { "vcRatio", 2.0f }, { "vcAttack", 30.0f }, { "vcRelease", 300.0f }, { "vcScHpf", 90.0f }, { "vcMakeup", 2.0f } }),
        row(E::vcaPunch, "Instruments / Bass", "Bass Level", 3.4f, { { "vcThreshold", 0.42f }, { "vcRatio", 4.0f }, { "vcAttack", 5.0f }, { "vcRelease", 200.0f }, { "vcMakeup", 5.0f } }),
        row(E::fetSnap, "Drums / Room", "Room Smash", 1.3f, { { "feInput", -11.4f }, { "feRatio", 4.0f }, { "feAttack", 1.0f }, { "feRelease", 7.0f }, { "feMakeup", -25.0f }, { "mix", 40.0f } }),
        row(E::fetSnap, "Drums / Snare", "Snare Bite", 3.6f, { { "feInput", -21.7f }, { "feRatio", 0.0f }, { "feAttack", 1.0f }, { "feRelease", 7.0f }, { "feMakeup", -22.2f } }),
        row(E::fetSnap, "Vocals / Lead", "Vocal Forward", 2.8f, { { "feInput", -23.2f }, { "feRatio", 0.0f }, { "feAttack", 4.1f }, { "feRelease", 7.0f }, { "feMakeup", -20.6f } }),
        row(E::fetSnap, "Instruments / Bass", "Bass Grip", 2.7f, { { "feInput", -20.2f }, { "feRatio", 1.0f }, { "feAttack", 1.0f }, { "feRelease", 7.0f }, { "feMakeup", -22.2f } }),
        row(E::optoSustain, "Vocals / Lead", "Smooth Vocal", 0.9f, { { "opReduction", 45.0f }, { "opGain", 40.0f } }),
        row(E::optoSustain, "Instruments / Bass", "Bass Round", 1.4f, { { "opReduction", 53.0f }, { "opGain", 43.0f }, { "opColour", 65.0f } }),
        row(E::optoSustain, "Drums / Bus", "Drum Bus Glow", 0.5f, { { "opReduction", 37.0f }, { "opGain", 38.0f }, { "opEmphasis", 40.0f } }),
        row(E::optoSustain, "Mix / Master", "Limit Gently", 2.1f, { { "opMode", 1.0f }, { "opReduction", 33.0f }, { "opGain", 35.0f } }),
        row(E::clipper, "Drums / Bus", "Drum Bus Clip", -2.0f, { { "cpDrive", 6.0f }, { "cpShape", 1.0f }, { "cpOversample", 1.0f }, { "cpAutoGain", 1.0f } }),
        row(E::clipper, "Drums / Snare", "Snare Edge", -2.6f, { { "cpDrive", 9.0f }, { "cpShape", 0.0f }, { "cpOversample", 1.0f }, { "cpAutoGain", 1.0f } }),
        row(E::clipper, "Drums / Kick", "Kick Square", -2.7f, { { "cpDrive", 12.0f }, { "cpShape", 3.0f }, { "cpOversample", 2.0f }, { "cpAutoGain", 1.0f } }),
        row(E::clipper, "Mix / Master", "Peak Shave", -1.1f, { { "cpDrive", 3.0f }, { "cpShape", 2.0f }, { "cpCeiling", -1.0f }, { "cpOversample", 2.0f }, { "cpAutoGain", 1.0f } }),
        row(E::restorer, "Mix / Master", "Unsquash", -2.2f, { { "rsAmount", 50.0f }, { "rsThreshold", -24.0f } }),
        row(E::restorer, "Drums / Bus", "Bring Back The Hits", -3.7f, { { "rsAmount", 70.0f }, { "rsThreshold", -30.0f }, { "rsRange", 12.0f } }),
        row(E::restorer, "Mix / Loops", "Loop Life", -1.9f, { { "rsAmount", 40.0f }, { "rsAttack", 1.0f }, { "rsRelease", 50.0f } }),
        row(E::gateShaper, "Drums / Kick", "Kick Gate", 0.0f, { { "gtThreshold", -30.0f }, { "gtRange", 40.0f }, { "gtHold", 60.0f }, { "gtRelease", 80.0f }, { "gtScLpf", 4000.0f } }),
        row(E::gateShaper, "Drums / Snare", "Snare Gate", 0.1f, { { "gtThreshold", -28.0f }, { "gtRange", 30.0f }, { "gtHold", 40.0f }, { "gtRelease", 120.0f }, { "gtScHpf", 150.0f } }),
        row(E::gateShaper, "Drums / Toms", "Tom Gate", 0.0f, { { "gtThreshold", -32.0f }, { "gtRange", 50.0f }, { "gtHold", 150.0f }, { "gtRelease", 250.0f } }),
        row(E::gateShaper, "Instruments / Guitar", "Noise Floor", 0.0f, { { "gtThreshold", -55.0f }, { "gtRange", 20.0f }, { "gtHold", 50.0f }, { "gtRelease", 300.0f } }),
        row(E::drumBus, "Drums / Bus", "Weight And Snap", -0.1f, { { "buBoom", 35.0f }, { "buTransients", 100.0f }, { "buCompress", 42.0f } }),
        row(E::drumBus, "Drums / Bus", "Crunchy Bus", 0.2f, { { "buDrive", 40.0f }, { "buCrunch", 82.0f }, { "buDamp", 9000.0f }, { "buCompress", 50.0f } }),
        row(E::drumBus, "Drums / Kick", "Kick Boom", -1.5f, { { "buBoom", 60.0f }, { "buBoomFreq", 50.0f }, { "buBoomDecay", 60.0f } }),
        row(E::drumBus, "Drums / Bus", "Soft Room Bus", 2.3f, { { "buTransients", -30.0f }, { "buCompress", 54.0f }, { "buDamp", 7000.0f } }),
        row(E::spectral, "Drums / Overheads", "Cymbal Tame", 0.4f, { { "spAmount", -40.0f }, { "spFocusLow", 4000.0f } }),
        row(E::spectral, "Drums / Bus", "Spectral Punch", -5.4f, { { "spAmount", 40.0f } }),
        row(E::spectral, "Mix / Master", "Clarity", -4.1f, { { "spAmount", 20.0f }, { "spSustain", -10.0f }, { "spSelectivity", 70.0f } }),
        row(E::spectral, "Instruments / Guitar", "Pick Detail", -2.6f, { { "spAmount", 35.0f }, { "spFocusLow", 1500.0f }, { "spFocusHigh", 8000.0f } }),
        row(E::tapeRound, "Drums / Bus", "Tape Bus", 0.0f, { { "tpDrive", 40.0f }, { "tpRound", 40.0f } }),
        row(E::tapeRound, "Drums / Snare", "Rounded Snare", 0.2f, { { "tpDrive", 30.0f }, { "tpRound", 60.0f }, { "tpSpeed", 1.0f } }),
        row(E::tapeRound, "Mix / Master", "Gentle Tape", -0.2f, { { "tpDrive", 20.0f }, { "tpRound", 25.0f }, { "tpSpeed", 2.0f }, { "tpBump", 30.0f } }),
        row(E::tapeRound, "Instruments / Bass", "Bass Tape", -0.3f, { { "tpDrive", 45.0f }, { "tpRound", 30.0f }, { "tpSpeed", 0.0f }, { "tpBump", 50.0f } }),
        row(E::sustainer, "Instruments / Guitar", "Guitar Bloom", 0.0f, { { "suAmount", 60.0f }, { "suThreshold", -35.0f }, { "suRelease", 600.0f } }),
        row(E::sustainer, "Drums / Toms", "Tom Ring", 0.0f, { { "suAmount", 50.0f }, { "suThreshold", -30.0f }, { "suAttack", 10.0f }, { "suRelease", 400.0f }, { "suMaxGain", 9.0f } }),
        row(E::sustainer, "Drums / Room", "Room Swell", 0.0f, { { "suAmount", 70.0f }, { "suThreshold", -40.0f }, { "suRelease", 900.0f }, { "suMaxGain", 15.0f } }),
        row(E::sustainer, "Instruments / Keys", "Piano Hold", 0.0f, { { "suAmount", 45.0f }, { "suThreshold", -40.0f }, { "suRelease", 1200.0f } }),
        row(E::fetFeedback, "Drums / Room", "Room Explode", 0.0f, { { "fbInput", 44.0f }, { "fbOutput", 16.6f }, { "fbAttack", 7.0f }, { "fbRelease", 7.0f }, { "fbRatio", 3.0f }, { "mix", 40.0f } }),
        row(E::fetFeedback, "Drums / Snare", "Snare Crack", 0.0f, { { "fbInput", 34.0f }, { "fbOutput", 16.1f }, { "fbAttack", 2.5f }, { "fbRelease", 6.0f }, { "fbRatio", 1.0f } }),
        row(E::fetFeedback, "Drums / Bus", "Parallel Grab", 0.0f, { { "fbInput", 38.0f }, { "fbOutput", 15.3f }, { "fbAttack", 4.0f }, { "fbRelease", 5.0f }, { "fbRatio", 0.0f }, { "mix", 50.0f } }),
        row(E::fetFeedback, "Vocals / Lead", "Vocal Forward", 0.0f, { { "fbInput", 30.0f }, { "fbOutput", 15.7f }, { "fbAttack", 3.0f }, { "fbRelease", 5.0f }, { "fbRatio", 0.0f } }),
        row(E::fetFeedback, "Vocals / Lead", "Vocal Limit", 0.0f, { { "fbInput", 36.0f }, { "fbOutput", 17.1f }, { "fbAttack", 5.0f }, { "fbRelease", 4.0f }, { "fbRatio", 2.0f } }),
        row(E::fetFeedback, "Instruments / Bass", "Bass Grip", -0.1f, { { "fbInput", 32.0f }, { "fbOutput", 17.4f }, { "fbAttack", 3.0f }, { "fbRelease", 3.0f }, { "fbRatio", 1.0f } }),
        row(E::drumShaper, "Matched / Drums", "Needle Snap", 0.0f, { { "dsAttack", 100.0f }, { "dsAttackCurve", 100.0f } }),
        row(E::drumShaper, "Matched / Drums", "Long Snap", 0.0f, { { "dsAttack", 100.0f }, { "dsAttackTime", 30.0f } }),
        row(E::drumShaper, "Matched / Drums", "Half Snap", 0.0f, { { "dsAttack", 50.0f } }),
        row(E::drumShaper, "Matched / Drums", "Flatten Hits", 0.0f, { { "dsAttack", -100.0f } }),
        row(E::drumShaper, "Matched / Drums", "Dry Up Tails", 0.0f, { { "dsSustain", -100.0f } }),
        row(E::drumShaper, "Matched / Drums", "Bring Up Tails", 0.0f, { { "dsSustain", 100.0f } }),
        row(E::drumShaper, "Matched / Drums", "Snap And Choke", 0.0f, { { "dsAttack", 100.0f }, { "dsSustain", -100.0f } }),
        row(E::drumBus, "Matched / Bus", "Bus Glue Matched", 0.0f, { { "buCompress", 50.0f } }),
        row(E::drumBus, "Matched / Bus", "Bus Attack", 0.0f, { { "buTransients", 50.0f } }),
        row(E::drumBus, "Matched / Bus", "Bus Grit", 0.0f, { { "buCrunch", 60.0f } }),
        row(E::fetSnap, "Matched / Compress", "Gentle Grab", 0.0f, { { "feInput", -18.0f }, { "feMakeup", -18.0f }, { "feAttack", 3.0f }, { "feRelease", 4.0f }, { "feRatio", 0.0f } }),
        row(E::fetSnap, "Matched / Compress", "Hard Grab", 0.0f, { { "feInput", -6.0f }, { "feMakeup", -18.0f }, { "feAttack", 7.0f }, { "feRelease", 7.0f }, { "feRatio", 3.0f } }),
        row(E::fetSnap, "Matched / Compress", "All In", 0.0f, { { "feInput", -6.0f }, { "feMakeup", -18.0f }, { "feAttack", 7.0f }, { "feRelease", 7.0f }, { "feRatio", 4.0f } }),
        row(E::vcaPunch, "Matched / Compress", "Classic VCA", 0.0f, { { "vcThreshold", 0.3f }, { "vcRatio", 4.0f } }),
        row(E::vcaPunch, "Matched / Compress", "Soft VCA", 0.0f, { { "vcThreshold", 0.1f }, { "vcRatio", 2.0f } }),
        row(E::optoSustain, "Matched / Compress", "Opto Forty", 0.0f, { { "opReduction", 40.0f } }),
        row(E::classic, "Matched / Shapers", "Fast Attack Lift", -3.8f, { { "clSpeed", 0.0f }, { "clAttack", 31.0f }, { "clSustain", 1.0f }, { "clLength", 50.0f } }),
        row(E::classic, "Matched / Shapers", "Fast Attack Duck", 1.2f, { { "clSpeed", 0.0f }, { "clAttack", -34.0f }, { "clSustain", -0.3f }, { "clLength", 167.0f } }),
        row(E::classic, "Matched / Shapers", "Click Lift", -0.7f, { { "clSpeed", 0.0f }, { "clAttack", 5.4f }, { "clSustain", 0.04f }, { "clLength", 121.0f } }),
        row(E::classic, "Matched / Shapers", "Click Duck", 0.3f, { { "clSpeed", 0.0f }, { "clAttack", -4.4f }, { "clSustain", 0.28f }, { "clLength", 48.0f } }),
        row(E::multiband, "Matched / Bands", "Wide Punch", -0.3f, { { "mbSpeed", 0.0f }, { "mbLowX", 150.0f }, { "mbHighX", 4000.0f }, { "mbLowAttack", 0.86f }, { "mbMidAttack", 5.2f }, { "mbHighAttack", -2.0f }, { "mbLowSustain", -5.2f }, { "mbMidSustain", -14.6f }, { "mbHighSustain", -3.4f } }),
        row(E::multiband, "Matched / Bands", "Top Snap", -0.1f, { { "mbSpeed", 0.0f }, { "mbLowX", 150.0f }, { "mbHighX", 4000.0f }, { "mbLowAttack", 0.14f }, { "mbMidAttack", 1.6f }, { "mbHighAttack", 0.47f }, { "mbLowSustain", 0.24f }, { "mbMidSustain", 1.7f }, { "mbHighSustain", -4.0f } }),
        row(E::multiband, "Matched / Bands", "Low Snap", 0.1f, { { "mbSpeed", 0.0f }, { "mbLowX", 150.0f }, { "mbHighX", 4000.0f }, { "mbLowAttack", -1.2f }, { "mbMidAttack", 2.4f }, { "mbHighAttack", -3.2f }, { "mbLowSustain", -1.6f }, { "mbMidSustain", -0.91f }, { "mbHighSustain", -4.8f } }),
        row(E::multiband, "Matched / Bands", "Soften All Bands", 2.4f, { { "mbSpeed", 1.0f }, { "mbLowAttack", -35.0f }, { "mbMidAttack", -6.3f }, { "mbHighAttack", -11.8f }, { "mbLowSustain", -10.4f }, { "mbMidSustain", -7.4f }, { "mbHighSustain", -0.79f } }),
        row(E::clipper, "Matched / Clip", "Soft Clip +6", -4.2f, { { "cpShape", 1.0f }, { "cpDrive", 5.9f }, { "cpCeiling", -0.4f }, { "cpKnee", 99.0f } }),
        row(E::clipper, "Matched / Clip", "Smooth Clip +12", -6.2f, { { "cpShape", 2.0f }, { "cpDrive", 9.0f }, { "cpKnee", 77.0f } }),
        row(E::clipper, "Matched / Clip", "Hard Clip -6", -4.4f, { { "cpShape", 0.0f }, { "cpDrive", 5.9f }, { "cpCeiling", -0.43f }, { "cpKnee", 87.0f } }),
    };
    // clang-format on
}
} // namespace

// Gives access to the one shared list. It is const and never changes after it is built, so
// references to it and to its elements stay valid until static objects are destroyed at program
// exit. An index is only a position: a row inserted in the middle of the table moves every later
// preset up by one, and a new row placed before an engine's others becomes the one
// firstFactoryPresetOf finds.
const std::vector<FactoryPreset>& factoryPresets()
{
    // A local static is initialised when control first reaches it, and the language makes other
    // threads wait until that is done. The first call therefore pays for the whole table, with
    // many heap allocations, because the records are copied out of the initializer list together
    // with their value lists. Later calls build nothing. If building throws, the static stays
    // uninitialised and the next call tries again. Being local, it can also be used from the
    // initialiser of another static object, whatever the order of the source files.
    static const std::vector<FactoryPreset> presets = buildTable();
    // Returned by reference, so all callers see the same elements and an index obtained from one
    // call fits the list returned by the next.
    return presets;
}

// Finds the lowest index whose record belongs to the given engine. Drum Slam leads the table
// although it is the last row of the engine table, so the default engine gives 0. Its 13 presets
// fill indices 0 to 12, so Classic gives 13, the Classic preset Kick Punch. Each engine in the
// engine table has at least one preset, so a valid engine value gets a real index.
int firstFactoryPresetOf(int engine)
{
    // The ampersand matters: plain auto would copy the whole vector, with every record and value
    // list, on each call.
    const auto& presets = factoryPresets();
    // The scan runs forward and stops at the first match, so table order decides the result. It
    // does not need an engine's rows to be adjacent, and they are not: Classic has rows near the
    // start and again in the "Matched / Shapers" group. Those later rows are never the result
    // while an earlier one for the same engine exists. The cost is linear in the number of
    // presets, with a single integer comparison for each.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].engine == engine)
            return static_cast<int>(i);
    // Reached when no preset carries this value, as with a negative number or one past the last
    // engine. Callers must test for it before using the result as a subscript, since converting -1
    // to size_t gives a huge number. Passing it on to factoryProgramName is fine, because that
    // function answers a negative index with an empty string.
    return -1;
}

// Composes the full name of the preset at an index, or returns an empty string when the index is
// negative or not below the number of presets. The engine has to be part of the name because
// category and preset name together are not unique: Snare Crack under "Drums / Snare" exists for
// both Classic and FET Feedback, and Tom Gate under "Drums / Toms" for both Drum Shaper and Gate
// Shaper. With the engine in front, these pairs read differently.
std::string factoryProgramName(int index)
{
    // Also builds the table if this happens to be the first use, so even a call with an invalid
    // index can trigger that work. The size used as the upper bound below comes from this same
    // list, which keeps the check right when rows are added or removed.
    const auto& presets = factoryPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    // The cast comes after the range check on purpose. A negative int converted to size_t wraps to
    // a very large value, and operator[] does no checking of its own.
    const auto& preset = presets[static_cast<size_t>(index)];
    // The first operand is made a std::string because adding a string literal to a const char*
    // does not compile; from there each + appends text. Index 0 gives "Drum Slam / Drums / Bus /
    // Bus Slam". The category already contains a separator, so the result has four parts, and
    // splitting at the first slash yields the engine alone. The engine subscript is not checked
    // here: it relies on every record getting its engine from an EngineId through row, and on the
    // engine table having a filled row for that value.
    return std::string(kEngineTable[static_cast<size_t>(preset.engine)].name) + " / " + preset.category + " / "
           + preset.name;
}
} // namespace brm
