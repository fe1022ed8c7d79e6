#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vorlith
{

class ClapMessageLoop;
class ClapEditorWindow;

// The plug-in descriptor of the module: one plug-in, the instrument.
const clap::PluginDescriptor& clapDescriptor();

// One CLAP plug-in instance: presents the instrument's processor to a CLAP
// host. The host reaches it only through the function tables of `plugin` and
// of the extensions; every entry point checks the thread that CLAP allows for
// it and refuses (or ignores) calls from any other.
//
// Threads: the host's main thread creates the instance, and it is the
// framework's message thread for the instance's whole life. The audio thread
// only ever runs process, start/stop processing, reset and (while active)
// the parameter flush.
class ClapPlugin final : private juce::AudioProcessorListener
{
public:
    // Main thread. Makes the processor; returns null when the host table is
    // unusable.
    static const clap::Plugin* create(const clap::Host* host);

    ~ClapPlugin() override;

    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

private:
    explicit ClapPlugin(const clap::Host* host);

    static ClapPlugin* from(const clap::Plugin* plugin) noexcept;

    //==========================================================================
    // Core (ClapPlugin.cpp).
    bool init();
    void destroy();
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    const void* getExtension(const char* id) const;
    void onMainThread();
    void onTimer(clap::Id timerId);

    bool isMainThread() const;
    bool isAudioThread() const;

    std::uint32_t latency() const;
    std::uint32_t tail() const;
    bool setRenderMode(clap::RenderMode mode);
    void trackInfoChanged();

    std::uint32_t audioPortCount(bool isInput) const;
    bool audioPortInfo(std::uint32_t index, bool isInput, clap::AudioPortInfo* info) const;
    std::uint32_t notePortCount(bool isInput) const;
    bool notePortInfo(std::uint32_t index, bool isInput, clap::NotePortInfo* info) const;

    //==========================================================================
    // Audio (ClapProcess.cpp).
    clap::ProcessStatus process(const clap::Process* process);
    void renderSegment(float* const* channels, std::uint32_t start, std::uint32_t length);
    void addNoteEvent(const clap::EventHeader& header, std::uint32_t offset);
    void addMidiEvent(const clap::EventHeader& header, std::uint32_t offset);

    //==========================================================================
    // Parameters (ClapParameters.cpp).
    struct Parameter
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        clap::Id id = 0;
    };

    // What the editor did to a parameter, on its way to the host.
    struct ParameterChange
    {
        enum Kind : std::uint8_t { valueChange, gestureBegin, gestureEnd };
        Kind kind = valueChange;
        std::int32_t index = 0;
        float value = 0.0f;
    };

    void buildParameterTable();
    const Parameter* findParameter(clap::Id id) const noexcept;
    std::uint32_t parameterCount() const;
    bool parameterInfo(std::uint32_t index, clap::ParamInfo* info) const;
    bool parameterValue(clap::Id id, double* value) const;
    bool parameterValueToText(clap::Id id, double value, char* buffer, std::uint32_t capacity) const;
    bool parameterTextToValue(clap::Id id, const char* text, double* value) const;
    void flushParameters(const clap::InputEvents* in, const clap::OutputEvents* out);

    // Applies a host's value event to its parameter; any thread that CLAP
    // allows for events. Unknown ids and values that are not numbers are
    // ignored.
    void applyParameterEvent(const clap::EventHeader& header);

    // Sends the queued editor changes to the host.
    void sendParameterChanges(const clap::OutputEvents* out);
    void queueParameterChange(ParameterChange change);

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    // True while this thread applies a change that came from the host (or a
    // state load) to this instance: such changes go back to nobody.
    bool isApplyingHostChange() const noexcept;

    class ScopedHostChange
    {
    public:
        explicit ScopedHostChange(const ClapPlugin& instance);
        ~ScopedHostChange();
        ScopedHostChange(const ScopedHostChange&) = delete;
        ScopedHostChange& operator=(const ScopedHostChange&) = delete;

    private:
        const void* previous;
    };

    //==========================================================================
    // State (ClapState.cpp).
    bool saveState(const clap::OutputStream* stream);
    bool loadState(const clap::InputStream* stream);

    //==========================================================================
    // Editor (ClapGui.cpp).
    bool guiIsApiSupported(const char* api, bool isFloating) const;
    bool guiGetPreferredApi(const char** api, bool* isFloating) const;
    bool guiCreate(const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale(double scale);
    bool guiGetSize(std::uint32_t* width, std::uint32_t* height) const;
    bool guiCanResize() const;
    bool guiGetResizeHints(clap::GuiResizeHints* hints) const;
    bool guiAdjustSize(std::uint32_t* width, std::uint32_t* height) const;
    bool guiSetSize(std::uint32_t width, std::uint32_t height);
    bool guiSetParent(const clap::Window* window);
    bool guiSetTransient(const clap::Window* window);
    void guiSuggestTitle(const char* title);
    bool guiShow();
    bool guiHide();
    void editorResizedItself(int physicalWidth, int physicalHeight);

    //==========================================================================
    // The function tables handed to the host.
    static const clap::PluginLatency latencyExtension;
    static const clap::PluginTail tailExtension;
    static const clap::PluginRender renderExtension;
    static const clap::PluginState stateExtension;
    static const clap::PluginTrackInfo trackInfoExtension;
    static const clap::PluginAudioPorts audioPortsExtension;
    static const clap::PluginParams paramsExtension;
    static const clap::PluginNotePorts notePortsExtension;
    static const clap::PluginNoteName noteNameExtension;
    static const clap::PluginTimerSupport timerExtension;
    static const clap::PluginGui guiExtension;

    //==========================================================================
    clap::Plugin plugin {};
    const clap::Host* const host;
    const std::thread::id mainThread;

    // Declared before the processor: the framework must outlive it.
    std::shared_ptr<ClapMessageLoop> messageLoop;
    std::unique_ptr<juce::AudioProcessor> processor;

    // Host extensions, looked up in init.
    const clap::HostThreadCheck* hostThreadCheck = nullptr;
    const clap::HostParams* hostParams = nullptr;
    const clap::HostTimerSupport* hostTimers = nullptr;
    const clap::HostGui* hostGui = nullptr;
    const clap::HostTrackInfo* hostTrackInfo = nullptr;

    bool initialised = false;
    bool timerRegistered = false;
    clap::Id timerId = clap::invalidId;

    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };
    std::atomic<double> sampleRate { 0.0 };

    std::vector<Parameter> parameters;    // in the processor's order
    std::vector<std::size_t> idOrder;     // indices into parameters, sorted by id

    juce::MidiBuffer midi;

    static constexpr int changeQueueSize = 1024;
    juce::AbstractFifo changeFifo { changeQueueSize };
    std::vector<ParameterChange> changeSlots = std::vector<ParameterChange>(changeQueueSize);
    juce::SpinLock changeWriteLock;

    std::unique_ptr<ClapEditorWindow> editorWindow;

};

} // namespace vorlith
