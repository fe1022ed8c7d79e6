/*
 * Presents the instrument's JUCE processor to a CLAP host: static function tables forward each
 * host call through `from`, which reads the instance back out of `plugin.pluginData`. `create`
 * builds the instance; `init` looks up the host's extensions and picks how framework messages get
 * dispatched; `activate`, `startProcessing`, `stopProcessing` and `deactivate` move the `active`
 * and `processing` flags that the audio code checks; `destroy` unregisters the timer and deletes
 * the instance. Those two flags and `sampleRate` are atomics because the main and audio threads
 * both read them. Framework messages run from the host timer or `onMainThread`, or on the message
 * loop's own thread when no timer was registered.
 */
#include "ClapPlugin.h"

#include "ClapEditorWindow.h"
#include "ClapMessageLoop.h"
#include "ClapText.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith
{

namespace
{
// How often the host's timer lets the framework handle its messages, timers
// and window events: often enough for the editor's 30 Hz animation.
constexpr std::uint32_t messageTimerPeriodMs = 10;

} // namespace

//==============================================================================
const clap::PluginLatency ClapPlugin::latencyExtension {
    [](const clap::Plugin* p) { return from(p)->latency(); },
};

// `tail` has no thread check; it only reads the `active` and `sampleRate` atomics.
const clap::PluginTail ClapPlugin::tailExtension {
    [](const clap::Plugin* p) { return from(p)->tail(); },
};

// The first entry answers false whatever the instance; only the second reaches the instance.
const clap::PluginRender ClapPlugin::renderExtension {
    [](const clap::Plugin*) { return false; },
    [](const clap::Plugin* p, clap::RenderMode mode) { return from(p)->setRenderMode(mode); },
};

const clap::PluginState ClapPlugin::stateExtension {
    [](const clap::Plugin* p, const clap::OutputStream* s) { return from(p)->saveState(s); },
    [](const clap::Plugin* p, const clap::InputStream* s) { return from(p)->loadState(s); },
};

const clap::PluginTrackInfo ClapPlugin::trackInfoExtension {
    [](const clap::Plugin* p) { from(p)->trackInfoChanged(); },
};

// Together these describe exactly one stereo output and no audio input.
const clap::PluginAudioPorts ClapPlugin::audioPortsExtension {
    [](const clap::Plugin* p, bool isInput) { return from(p)->audioPortCount(isInput); },
    [](const clap::Plugin* p, std::uint32_t index, bool isInput, clap::AudioPortInfo* info) {
        return from(p)->audioPortInfo(index, isInput, info);
    },
};

const clap::PluginNotePorts ClapPlugin::notePortsExtension {
    [](const clap::Plugin* p, bool isInput) { return from(p)->notePortCount(isInput); },
    [](const clap::Plugin* p, std::uint32_t index, bool isInput, clap::NotePortInfo* info) {
        return from(p)->notePortInfo(index, isInput, info);
    },
};

// The instrument names no notes.
const clap::PluginNoteName ClapPlugin::noteNameExtension {
    [](const clap::Plugin*) -> std::uint32_t { return 0; },
    [](const clap::Plugin*, std::uint32_t, clap::NoteName*) { return false; },
};

// Every timer id is forwarded; `onTimer` drops any id other than its own.
const clap::PluginTimerSupport ClapPlugin::timerExtension {
    [](const clap::Plugin* p, clap::Id id) { from(p)->onTimer(id); },
};

//==============================================================================
const clap::Plugin* ClapPlugin::create(const clap::Host* host)
{
    // `init` calls `host->getExtension` without a check, so a host lacking it is refused here.
    if (host == nullptr || host->getExtension == nullptr)
        return nullptr;

    // The host owns the instance through the returned table; only `destroy` frees it, with `delete
    // this`.
    auto* instance = new ClapPlugin(host);
    return &instance->plugin;
}

ClapPlugin* ClapPlugin::from(const clap::Plugin* p) noexcept
{
    // Requires a non-null table whose `pluginData` is the pointer stored in the constructor.
    return static_cast<ClapPlugin*>(p->pluginData);
}

// Whichever thread runs `create` is taken as the main thread; the thread checks compare against it
// until `init` finds the host's own check.
ClapPlugin::ClapPlugin(const clap::Host* h)
    : host(h), mainThread(std::this_thread::get_id()), messageLoop(ClapMessageLoop::acquire())
{
    processor.reset(createPluginFilter());
    // Gives the processor a rate and block size before any `activate`, which replaces both with
    // the host's values.
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    buildParameterTable();
    // From here on, changes the processor makes to its parameters reach this instance's listener
    // callbacks.
    processor->addListener(this);

    plugin.desc = &clapDescriptor();
    // This pointer is what `from` casts back, so every table entry reaches this instance.
    plugin.pluginData = this;
    plugin.init = [](const clap::Plugin* p) { return from(p)->init(); };
    plugin.destroy = [](const clap::Plugin* p) { from(p)->destroy(); };
    plugin.activate = [](const clap::Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames) {
        return from(p)->activate(rate, minFrames, maxFrames);
    };
    plugin.deactivate = [](const clap::Plugin* p) { from(p)->deactivate(); };
    plugin.startProcessing = [](const clap::Plugin* p) { return from(p)->startProcessing(); };
    plugin.stopProcessing = [](const clap::Plugin* p) { from(p)->stopProcessing(); };
    plugin.reset = [](const clap::Plugin* p) { from(p)->reset(); };
    plugin.process = [](const clap::Plugin* p, const clap::Process* pr) { return from(p)->process(pr); };
    plugin.getExtension = [](const clap::Plugin* p, const char* id) { return from(p)->getExtension(id); };
    plugin.onMainThread = [](const clap::Plugin* p) { from(p)->onMainThread(); };
}

ClapPlugin::~ClapPlugin()
{
    // The editor goes first, then the processor, while `messageLoop` still holds the framework.
    editorWindow.reset();

    if (processor != nullptr)
    {
        processor->removeListener(this);
        // `prepareToPlay` ran only if the instance is still active, so `releaseResources` is
        // paired with it only then.
        if (active.load())
            processor->releaseResources();
        processor.reset();
    }
}

//==============================================================================
bool ClapPlugin::isMainThread() const
{
    // Before `init`, and with hosts lacking the extension, this is null and the stored thread id
    // decides.
    if (hostThreadCheck != nullptr)
        return hostThreadCheck->isMainThread(host);
    return std::this_thread::get_id() == mainThread;
}

bool ClapPlugin::isAudioThread() const
{
    // Without the host's word, any thread but the main one may be its audio
    // thread; a host that renders on its main thread is trusted to do so
    // only between its other calls.
    if (hostThreadCheck != nullptr)
        return hostThreadCheck->isAudioThread(host);
    // Without the host's check, every thread passes, so audio entry points then rely on the
    // `active` and `processing` flags alone.
    return true;
}

//==============================================================================
bool ClapPlugin::init()
{
    // A second `init` is refused; the thread id is compared directly because the host's thread
    // check is not looked up yet.
    if (initialised || std::this_thread::get_id() != mainThread)
        return false;

    auto lookUp = [this](const char* id) { return host->getExtension(host, id); };

    hostThreadCheck = static_cast<const clap::HostThreadCheck*>(lookUp(clap::ext::threadCheck));
    // Each host table is kept only if every function this code calls in it is present, so later
    // calls test just the table pointer.
    if (hostThreadCheck != nullptr && (hostThreadCheck->isMainThread == nullptr || hostThreadCheck->isAudioThread == nullptr))
        hostThreadCheck = nullptr;

    hostParams = static_cast<const clap::HostParams*>(lookUp(clap::ext::params));
    if (hostParams != nullptr && (hostParams->rescan == nullptr || hostParams->requestFlush == nullptr))
        hostParams = nullptr;

    hostTimers = static_cast<const clap::HostTimerSupport*>(lookUp(clap::ext::timerSupport));
    if (hostTimers != nullptr && (hostTimers->registerTimer == nullptr || hostTimers->unregisterTimer == nullptr))
        hostTimers = nullptr;

    hostGui = static_cast<const clap::HostGui*>(lookUp(clap::ext::gui));
    if (hostGui != nullptr && hostGui->requestResize == nullptr)
        hostGui = nullptr;

    hostTrackInfo = static_cast<const clap::HostTrackInfo*>(lookUp(clap::ext::trackInfo));
    if (hostTrackInfo == nullptr)
        hostTrackInfo = static_cast<const clap::HostTrackInfo*>(lookUp(clap::ext::trackInfoDraft));
    if (hostTrackInfo != nullptr && hostTrackInfo->get == nullptr)
        hostTrackInfo = nullptr;

    if (hostTimers != nullptr)
        timerRegistered = hostTimers->registerTimer(host, messageTimerPeriodMs, &timerId);

    if (! timerRegistered)
        messageLoop->useOwnThread();

    initialised = true;
    // Pulls the current track name and colour once, so the processor has them without waiting for
    // a change notice.
    trackInfoChanged();
    return true;
}

void ClapPlugin::destroy()
{
    // Destruction cannot be refused; a host that calls it from another thread
    // has already broken the rules, and leaking the instance would not help.
    if (timerRegistered && hostTimers != nullptr)
        hostTimers->unregisterTimer(host, timerId);

    // The instance is gone after this; the host must not use its table again.
    delete this;
}

bool ClapPlugin::activate(double rate, std::uint32_t, std::uint32_t maxFrames)
{
    // `! (rate > 0.0)` also catches NaN, and `isfinite` catches infinity; `maxFrames` must fit an
    // `int` because the processor takes one. `minFrames` is not used.
    if (! isMainThread() || active.load() || ! (rate > 0.0) || ! std::isfinite(rate) || maxFrames == 0
        || maxFrames > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;

    processor->setRateAndBufferSizeDetails(rate, static_cast<int>(maxFrames));
    processor->prepareToPlay(rate, static_cast<int>(maxFrames));

    // Room for the events of a busy block, so that the audio thread does not
    // allocate for them.
    midi.ensureSize(32768);

    // The rate is stored before `active`, so `tail`, once it sees `active` true, also sees the new
    // rate.
    sampleRate.store(rate);
    active.store(true);
    return true;
}

void ClapPlugin::deactivate()
{
    if (! isMainThread() || ! active.load())
        return;

    // Both flags drop before resources go, so a late `process` call sees an inactive instance and
    // returns an error.
    processing.store(false);
    active.store(false);
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    if (! isAudioThread() || ! active.load())
        return false;

    processing.store(true);
    return true;
}

void ClapPlugin::stopProcessing()
{
    if (! isAudioThread() || ! active.load() || ! processing.load())
        return;

    // As the other plug-in client does when its host stops processing: the
    // next start begins from silence.
    processing.store(false);
    // Clears the processor's state, so the next start begins from silence rather than from tails
    // of the previous run.
    processor->reset();
}

void ClapPlugin::reset()
{
    if (! isAudioThread() || ! active.load())
        return;

    processor->reset();
}

// Returns tables shared by every instance; a null or unknown id yields null.
const void* ClapPlugin::getExtension(const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };

    if (is(clap::ext::latency))
        return &latencyExtension;
    if (is(clap::ext::tail))
        return &tailExtension;
    if (is(clap::ext::render))
        return &renderExtension;
    if (is(clap::ext::state))
        return &stateExtension;
    // The final and the draft track-info id get the same table.
    if (is(clap::ext::trackInfo) || is(clap::ext::trackInfoDraft))
        return &trackInfoExtension;
    if (is(clap::ext::audioPorts))
        return &audioPortsExtension;
    if (is(clap::ext::params))
        return &paramsExtension;
    if (is(clap::ext::notePorts))
        return &notePortsExtension;
    if (is(clap::ext::noteName))
        return &noteNameExtension;
    if (is(clap::ext::timerSupport))
        return &timerExtension;
    if (is(clap::ext::gui))
        return &guiExtension;
    return nullptr;
}

void ClapPlugin::onMainThread()
{
    if (isMainThread())
        messageLoop->dispatchPending();
}

void ClapPlugin::onTimer(clap::Id id)
{
    // Ignores ids other than the one registered in `init`, and any timer call if registration
    // failed.
    if (! isMainThread() || ! timerRegistered || id != timerId)
        return;

    messageLoop->dispatchPending();
}

//==============================================================================
std::uint32_t ClapPlugin::latency() const
{
    if (! isMainThread())
        return 0;
    // A negative latency from the processor is reported as 0.
    return static_cast<std::uint32_t>(std::max(0, processor->getLatencySamples()));
}

std::uint32_t ClapPlugin::tail() const
{
    if (! active.load())
        return 0;

    // At 48000 Hz a 2.5 s tail gives 120000 samples; a zero, negative or NaN product gives 0, and
    // anything at or beyond the 32-bit maximum is capped there.
    const double samples = std::round(processor->getTailLengthSeconds() * sampleRate.load());
    if (! (samples > 0.0))
        return 0;
    if (samples >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(samples);
}

bool ClapPlugin::setRenderMode(clap::RenderMode mode)
{
    // Modes other than realtime and offline are refused and change nothing.
    if (! isMainThread() || (mode != clap::renderRealtime && mode != clap::renderOffline))
        return false;

    processor->setNonRealtime(mode == clap::renderOffline);
    return true;
}

void ClapPlugin::trackInfoChanged()
{
    if (! isMainThread() || hostTrackInfo == nullptr)
        return;

    clap::TrackInfo info {};
    if (! hostTrackInfo->get(host, &info))
        return;

    juce::AudioProcessor::TrackProperties properties;
    if ((info.flags & clap::trackInfoHasName) != 0)
    {
        // Forces a terminator in case the host filled every byte of the name.
        info.name[clap::nameSize - 1] = '\0';
        properties.name = juce::String::fromUTF8(info.name);
    }
    if ((info.flags & clap::trackInfoHasColor) != 0)
        properties.colour = juce::Colour(info.color.red, info.color.green, info.color.blue, info.color.alpha);

    processor->updateTrackProperties(properties);
}

//==============================================================================
std::uint32_t ClapPlugin::audioPortCount(bool isInput) const
{
    if (! isMainThread())
        return 0;
    return isInput ? 0 : 1;
}

bool ClapPlugin::audioPortInfo(std::uint32_t index, bool isInput, clap::AudioPortInfo* info) const
{
    if (! isMainThread() || info == nullptr || isInput || index != 0)
        return false;

    // The name comes from the processor's first output bus when it has one, otherwise it is
    // "Output".
    const auto* bus = processor->getBus(false, 0);

    *info = {};
    info->id = 1;
    copyUtf8(info->name, sizeof(info->name), bus != nullptr ? bus->getName() : juce::String("Output"));
    info->flags = clap::audioPortIsMain;
    // Two channels, which is the least that `process` accepts in its first output.
    info->channelCount = 2;
    info->portType = clap::portStereo;
    info->inPlacePair = clap::invalidId;
    return true;
}

std::uint32_t ClapPlugin::notePortCount(bool isInput) const
{
    if (! isMainThread())
        return 0;
    if (isInput)
        return processor->acceptsMidi() ? 1 : 0;
    return processor->producesMidi() ? 1 : 0;
}

bool ClapPlugin::notePortInfo(std::uint32_t index, bool isInput, clap::NotePortInfo* info) const
{
    // Only the single input port is described, and only while the processor accepts MIDI.
    if (! isMainThread() || info == nullptr || ! isInput || index != 0 || ! processor->acceptsMidi())
        return false;

    *info = {};
    // A fixed id that stays the same across calls.
    info->id = 32;
    info->supportedDialects = clap::noteDialectMidi;
    info->preferredDialect = clap::noteDialectMidi;
    copyUtf8(info->name, sizeof(info->name), "JUCE Note Input");
    return true;
}

} // namespace vorlith
