/*
 * Describes, as constants and layouts only, how a host and this module reach each other. The entry
 * point hands out a factory by id string, the factory describes and creates Plugin objects, and
 * each Plugin answers getExtension with one of the tables named in ext. Events arrive in process
 * as EventHeader pointers whose spaceId and type tell which larger struct starts at that address.
 * State travels as bytes through the stream tables.
 */
#pragma once

// The binary interface between a CLAP host and a CLAP plug-in module, as far
// as this module and its test hosts use it. The layouts follow the published
// C ABI of CLAP 1.2 (plain C structs of function pointers, the host's and the
// plug-in's tables handed across by pointer), written out here in our own
// names so that the module depends on nothing but the compiler.
//
// Every struct below must keep the exact field order and types of the C ABI:
// hosts read and write them field by field.

#include <cstddef>
#include <cstdint>

namespace vorlith::clap
{

using Id = std::uint32_t;
// Every bit set, so it cannot be mistaken for a small counted id; inPlacePair can hold it when a
// port has no partner.
inline constexpr Id invalidId = 0xFFFFFFFFu;

// At most 255 characters fit, since the array keeps its terminating zero.
inline constexpr std::size_t nameSize = 256;  // fixed name fields, with their zero byte
inline constexpr std::size_t pathSize = 1024; // fixed path fields, with their zero byte

// Carried by PluginEntry, PluginDescriptor and Host, so each side can see the other's version.
struct Version
{
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The version this module implements and announces.
inline constexpr Version moduleVersion { 1, 2, 7 };

// Declared ahead because PluginFactory::createPlugin names both before they are defined.
struct Host;
struct Plugin;

//==============================================================================
// Module entry and plug-in factory.

struct PluginEntry
{
    Version clapVersion;
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    // Returns an untyped pointer that the caller casts to the table matching factoryId, such as
    // PluginFactory for pluginFactoryId.
    const void* (*getFactory)(const char* factoryId);
};

// Every string is a pointer rather than an array, so the text it points to must live as long as
// the descriptor is in use.
struct PluginDescriptor
{
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null pointer
};

struct PluginFactory
{
    // Each function gets its own table back as the first argument, the only way a plain C table
    // reaches its owner.
    std::uint32_t (*getPluginCount)(const PluginFactory* factory);
    const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory* factory, std::uint32_t index);
    const Plugin* (*createPlugin)(const PluginFactory* factory, const Host* host, const char* pluginId);
};

inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

//==============================================================================
// Host and plug-in objects.

struct Host
{
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*getExtension)(const Host* host, const char* extensionId);
    void (*requestRestart)(const Host* host);
    void (*requestProcess)(const Host* host);
    void (*requestCallback)(const Host* host);
};

// Declared ahead because Plugin::process takes it before its definition further down.
struct Process;

using ProcessStatus = std::int32_t;
// Returned by Plugin::process. The values above processContinue let the host stop calling:
// processTail once the tail from PluginTail has passed, processSleep until something new arrives.
inline constexpr ProcessStatus processError = 0;
inline constexpr ProcessStatus processContinue = 1;
inline constexpr ProcessStatus processContinueIfNotQuiet = 2;
inline constexpr ProcessStatus processTail = 3;
inline constexpr ProcessStatus processSleep = 4;

// Every function receives the Plugin back, and pluginData is how it finds the module's own
// instance. The lifecycle runs init, activate, startProcessing, process calls, stopProcessing,
// deactivate, destroy.
struct Plugin
{
    const PluginDescriptor* desc;
    void* pluginData;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    // maxFrames bounds every later Process::framesCount until deactivate.
    bool (*activate)(const Plugin* plugin, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void (*deactivate)(const Plugin* plugin);
    bool (*startProcessing)(const Plugin* plugin);
    void (*stopProcessing)(const Plugin* plugin);
    void (*reset)(const Plugin* plugin);
    ProcessStatus (*process)(const Plugin* plugin, const Process* process);
    const void* (*getExtension)(const Plugin* plugin, const char* extensionId);
    void (*onMainThread)(const Plugin* plugin);
};

//==============================================================================
// Events.

inline constexpr std::uint16_t coreEventSpace = 0;

// These values mean these events only when EventHeader::spaceId equals coreEventSpace.
enum EventType : std::uint16_t
{
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12,
};

// Bits of EventHeader::flags.
inline constexpr std::uint32_t eventIsLive = 1u << 0;
inline constexpr std::uint32_t eventDontRecord = 1u << 1;

// The header is the first member of each event struct, so a reader checks spaceId and type and
// then casts the header pointer to that struct.
struct EventHeader
{
    std::uint32_t size; // of the whole event, header included
    std::uint32_t time; // sample offset within the block
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

struct NoteEvent
{
    EventHeader header;
    // The -1 fields act as wildcards, so one note off can end every matching note.
    std::int32_t noteId;   // -1: none
    std::int16_t portIndex; // -1: any
    std::int16_t channel;  // 0..15, -1: any
    std::int16_t key;      // 0..127, -1: any
    double velocity;       // 0..1
};

struct ParamValueEvent
{
    EventHeader header;
    Id paramId;
    // The cookie handed out in ParamInfo, returned here so the plug-in can find the parameter
    // without a lookup by id.
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct ParamGestureEvent
{
    EventHeader header;
    Id paramId;
};

struct MidiEvent
{
    EventHeader header;
    std::uint16_t portIndex;
    // The three bytes of one short MIDI message. The port index is unsigned here, unlike in
    // NoteEvent.
    std::uint8_t data[3];
};

// Valid indices for get are 0 to size() minus 1. ctx belongs to whoever built the list.
struct InputEvents
{
    void* ctx;
    std::uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, std::uint32_t index);
};

struct OutputEvents
{
    void* ctx;
    // A false return means the event was not taken.
    bool (*tryPush)(const OutputEvents* list, const EventHeader* event);
};

//==============================================================================
// Processing.

struct AudioBuffer
{
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    // Bit k set says channel k holds one constant value for the whole block.
    std::uint64_t constantMask;
};

struct EventTransport; // passed along by hosts; this module does not read it

struct Process
{
    std::int64_t steadyTime;
    // The number of samples in every channel buffer, and the limit for each event's time offset.
    std::uint32_t framesCount;
    const EventTransport* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    // The number of AudioBuffer structs behind audioInputs; the next field counts those behind
    // audioOutputs.
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

//==============================================================================
// Streams.

struct InputStream
{
    void* ctx;
    // Returns the number of bytes read, 0 at the end of the stream, -1 on error.
    std::int64_t (*read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream
{
    void* ctx;
    // Returns the number of bytes written, -1 on error.
    std::int64_t (*write)(const OutputStream* stream, const void* buffer, std::uint64_t size);
};

//==============================================================================
// Extension identifiers.

namespace ext
{
// Plugin::getExtension and Host::getExtension compare their id against these strings and return
// the matching table or nothing.
inline constexpr const char* latency = "clap.latency";
inline constexpr const char* tail = "clap.tail";
inline constexpr const char* render = "clap.render";
inline constexpr const char* state = "clap.state";
inline constexpr const char* trackInfo = "clap.track-info/1";
// A separate string from trackInfo, so a plug-in that answers both ids must compare both.
inline constexpr const char* trackInfoDraft = "clap.track-info.draft/1";
inline constexpr const char* audioPorts = "clap.audio-ports";
inline constexpr const char* params = "clap.params";
inline constexpr const char* notePorts = "clap.note-ports";
inline constexpr const char* noteName = "clap.note-name";
inline constexpr const char* timerSupport = "clap.timer-support";
inline constexpr const char* gui = "clap.gui";
inline constexpr const char* threadCheck = "clap.thread-check";
} // namespace ext

//==============================================================================
// Plug-in side extension tables and the host side tables they talk to.

struct PluginLatency
{
    std::uint32_t (*get)(const Plugin* plugin);
};

struct HostLatency
{
    // Tells the host to call PluginLatency::get again.
    void (*changed)(const Host* host);
};

struct PluginTail
{
    std::uint32_t (*get)(const Plugin* plugin);
};

struct HostTail
{
    void (*changed)(const Host* host);
};

using RenderMode = std::int32_t;
inline constexpr RenderMode renderRealtime = 0;
inline constexpr RenderMode renderOffline = 1;

struct PluginRender
{
    // set returns false for a mode the plug-in refuses.
    bool (*hasHardRealtimeRequirement)(const Plugin* plugin);
    bool (*set)(const Plugin* plugin, RenderMode mode);
};

struct PluginState
{
    bool (*save)(const Plugin* plugin, const OutputStream* stream);
    bool (*load)(const Plugin* plugin, const InputStream* stream);
};

struct HostState
{
    // Lets the host know that the bytes save would now write have changed.
    void (*markDirty)(const Host* host);
};

// Alpha comes first in memory, not last.
struct Color
{
    std::uint8_t alpha;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// Each bit says that one TrackInfo field is filled; a field whose bit is clear holds nothing to
// read.
inline constexpr std::uint64_t trackInfoHasName = 1u << 0;
inline constexpr std::uint64_t trackInfoHasColor = 1u << 1;
inline constexpr std::uint64_t trackInfoHasAudioChannel = 1u << 2;

struct TrackInfo
{
    std::uint64_t flags;
    char name[nameSize];
    Color color;
    std::int32_t audioChannelCount;
    const char* audioPortType;
};

struct PluginTrackInfo
{
    // A host calls this, after which the plug-in asks HostTrackInfo::get for the new values.
    void (*changed)(const Plugin* plugin);
};

struct HostTrackInfo
{
    bool (*get)(const Host* host, TrackInfo* info);
};

inline constexpr std::uint32_t audioPortIsMain = 1u << 0;
inline constexpr std::uint32_t audioPortSupports64Bits = 1u << 1;
inline constexpr std::uint32_t audioPortPrefers64Bits = 1u << 2;
inline constexpr std::uint32_t audioPortRequiresCommonSampleSize = 1u << 3;

inline constexpr const char* portMono = "mono";
inline constexpr const char* portStereo = "stereo";

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    // Points at portMono, portStereo or another type string.
    const char* portType;
    // The port on the other side that may share this buffer.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

// The bit positions follow the ABI, hence the gaps after 5 and 10; a new flag takes its ABI bit,
// not the next free one.
inline constexpr std::uint32_t paramIsStepped = 1u << 0;
inline constexpr std::uint32_t paramIsPeriodic = 1u << 1;
inline constexpr std::uint32_t paramIsHidden = 1u << 2;
inline constexpr std::uint32_t paramIsReadonly = 1u << 3;
inline constexpr std::uint32_t paramIsBypass = 1u << 4;
inline constexpr std::uint32_t paramIsAutomatable = 1u << 5;
inline constexpr std::uint32_t paramIsModulatable = 1u << 10;
inline constexpr std::uint32_t paramRequiresProcess = 1u << 15;
inline constexpr std::uint32_t paramIsEnum = 1u << 16;

struct ParamInfo
{
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[nameSize];
    // A group path the host can use to place the parameter in its lists.
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*getInfo)(const Plugin* plugin, std::uint32_t paramIndex, ParamInfo* info);
    bool (*getValue)(const Plugin* plugin, Id paramId, double* value);
    bool (*valueToText)(const Plugin* plugin, Id paramId, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
    // Handles parameter events while process is not running, and reports changes through out.
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// Bits for HostParams::rescan, telling the host how much of the parameter list to read again.
inline constexpr std::uint32_t paramRescanValues = 1u << 0;
inline constexpr std::uint32_t paramRescanText = 1u << 1;
inline constexpr std::uint32_t paramRescanInfo = 1u << 2;
inline constexpr std::uint32_t paramRescanAll = 1u << 3;

struct HostParams
{
    void (*rescan)(const Host* host, std::uint32_t flags);
    void (*clear)(const Host* host, Id paramId, std::uint32_t flags);
    void (*requestFlush)(const Host* host);
};

inline constexpr std::uint32_t noteDialectClap = 1u << 0;
inline constexpr std::uint32_t noteDialectMidi = 1u << 1;
inline constexpr std::uint32_t noteDialectMidiMpe = 1u << 2;
inline constexpr std::uint32_t noteDialectMidi2 = 1u << 3;

struct NotePortInfo
{
    Id id;
    std::uint32_t supportedDialects;
    // One of the dialect bits, which should also be set in supportedDialects.
    std::uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts
{
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, NotePortInfo* info);
};

struct NoteName
{
    char name[nameSize];
    // -1 in port, key or channel means any.
    std::int16_t port;
    std::int16_t key;
    std::int16_t channel;
};

struct PluginNoteName
{
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*get)(const Plugin* plugin, std::uint32_t index, NoteName* noteName);
};

struct PluginTimerSupport
{
    // timerId is the value that HostTimerSupport::registerTimer wrote out.
    void (*onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport
{
    bool (*registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer)(const Host* host, Id timerId);
};

struct HostThreadCheck
{
    bool (*isMainThread)(const Host* host);
    bool (*isAudioThread)(const Host* host);
};

inline constexpr const char* windowApiWin32 = "win32";
inline constexpr const char* windowApiCocoa = "cocoa";
inline constexpr const char* windowApiX11 = "x11";
inline constexpr const char* windowApiWayland = "wayland";

struct Window
{
    // One of the windowApi strings, which also tells which union member holds the handle.
    const char* api;
    union
    {
        void* cocoa;
        // An integer rather than a pointer, because an X11 window is an integer id.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

// create comes before every other call but isApiSupported and getPreferredApi, and destroy comes
// last. isFloating asks for a separate window instead of one embedded through setParent.
struct PluginGui
{
    bool (*isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool (*create)(const Plugin* plugin, const char* api, bool isFloating);
    void (*destroy)(const Plugin* plugin);
    bool (*setScale)(const Plugin* plugin, double scale);
    bool (*getSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize)(const Plugin* plugin);
    bool (*getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    // Rewrites the proposed size in place to one the plug-in accepts.
    bool (*adjustSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*setParent)(const Plugin* plugin, const Window* window);
    bool (*setTransient)(const Plugin* plugin, const Window* window);
    void (*suggestTitle)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

struct HostGui
{
    void (*resizeHintsChanged)(const Host* host);
    bool (*requestResize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool (*requestShow)(const Host* host);
    bool (*requestHide)(const Host* host);
    // wasDestroyed tells whether the host also tore down the plug-in's window.
    void (*closed)(const Host* host, bool wasDestroyed);
};

} // namespace vorlith::clap
