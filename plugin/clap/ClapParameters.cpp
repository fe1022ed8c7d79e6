/*
 * Implements the CLAP params extension for ClapPlugin. buildParameterTable gives each processor
 * parameter a host id and an order sorted by id, which findParameter searches. Host queries run on
 * the main thread; value events arrive through flush and are applied under ScopedHostChange.
 * Changes from the processor's listener callbacks go into a fixed FIFO under a spin lock, and
 * sendParameterChanges drains that FIFO into the host's output queue. The thread-local mark lets
 * the callbacks skip changes that came from the host, so those are never echoed back.
 */
#include "ClapPlugin.h"

#include "ClapText.h"

#include <algorithm>
#include <cmath>

namespace vorlith
{

namespace
{
// The instance whose host change this thread is applying right now. Host
// changes and state loads are applied on one thread while the editor may
// change other parameters on another, so the mark belongs to the thread.
thread_local const void* applyingHostChangeFor = nullptr;

// The host's id of a parameter: the 32-bit string hash of its parameter ID,
// all bits kept (h = h * 31 + code point, wrapping).
clap::Id hashParameterId(const juce::String& parameterId)
{
    // Example: the ID "ab" hashes to 97 * 31 + 98 = 3105.
    std::uint32_t h = 0;
    for (auto p = parameterId.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + static_cast<std::uint32_t>(p.getAndAdvance());
    return h;
}
} // namespace

const clap::PluginParams ClapPlugin::paramsExtension {
    [](const clap::Plugin* p) { return from(p)->parameterCount(); },
    [](const clap::Plugin* p, std::uint32_t index, clap::ParamInfo* info) { return from(p)->parameterInfo(index, info); },
    [](const clap::Plugin* p, clap::Id id, double* value) { return from(p)->parameterValue(id, value); },
    [](const clap::Plugin* p, clap::Id id, double value, char* buffer, std::uint32_t capacity) {
        return from(p)->parameterValueToText(id, value, buffer, capacity);
    },
    [](const clap::Plugin* p, clap::Id id, const char* text, double* value) {
        return from(p)->parameterTextToValue(id, text, value);
    },
    [](const clap::Plugin* p, const clap::InputEvents* in, const clap::OutputEvents* out) {
        from(p)->flushParameters(in, out);
    },
};

void ClapPlugin::buildParameterTable()
{
    for (auto* parameter : processor->getParameters())
    {
        Parameter entry;
        entry.parameter = parameter;
        // Parameters without a string ID fall back to their index, which may coincide with another
        // parameter's hash.
        if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(parameter))
            entry.id = hashParameterId(hosted->getParameterID());
        else
            entry.id = static_cast<clap::Id>(parameter->getParameterIndex());
        parameters.push_back(entry);
    }

    // idOrder holds table indices sorted by id; the table itself keeps the processor's order for
    // parameterInfo.
    idOrder.resize(parameters.size());
    for (std::size_t i = 0; i < idOrder.size(); ++i)
        idOrder[i] = i;
    // A stable sort keeps equal ids in table order, so findParameter then returns the earliest of
    // them.
    std::stable_sort(idOrder.begin(), idOrder.end(),
                     [this](std::size_t a, std::size_t b) { return parameters[a].id < parameters[b].id; });
}

const ClapPlugin::Parameter* ClapPlugin::findParameter(clap::Id id) const noexcept
{
    // Binary search over the sorted indices: for ids 5, 9, 12 and a request for 9, lower_bound
    // stops at 9 and the match is returned; for 10 it stops at 12 and nothing is found.
    const auto it = std::lower_bound(idOrder.begin(), idOrder.end(), id,
                                     [this](std::size_t index, clap::Id wanted) { return parameters[index].id < wanted; });
    if (it == idOrder.end() || parameters[*it].id != id)
        return nullptr;
    return &parameters[*it];
}

bool ClapPlugin::isApplyingHostChange() const noexcept
{
    return applyingHostChangeFor == this;
}

// The previous mark is kept so that nested scopes, even for another instance on the same thread,
// restore it on exit.
ClapPlugin::ScopedHostChange::ScopedHostChange(const ClapPlugin& instance) : previous(applyingHostChangeFor)
{
    applyingHostChangeFor = &instance;
}

ClapPlugin::ScopedHostChange::~ScopedHostChange()
{
    applyingHostChangeFor = previous;
}

//==============================================================================
std::uint32_t ClapPlugin::parameterCount() const
{
    // Off the main thread the host sees no parameters at all.
    if (! isMainThread())
        return 0;
    return static_cast<std::uint32_t>(parameters.size());
}

bool ClapPlugin::parameterInfo(std::uint32_t index, clap::ParamInfo* info) const
{
    if (! isMainThread() || info == nullptr || index >= parameters.size())
        return false;

    const Parameter& entry = parameters[index];

    *info = {};
    info->id = entry.id;
    // Every parameter is offered as a continuous value in 0..1, the choices
    // included: the host moves the normalised value, the parameter snaps it.
    info->flags = entry.parameter->isAutomatable() ? clap::paramIsAutomatable : 0u;
    info->cookie = nullptr;
    // The name is cut to the host's name size less one character before being copied out.
    copyUtf8(info->name, sizeof(info->name), entry.parameter->getName(static_cast<int>(clap::nameSize - 1)));
    info->module[0] = '\0';
    info->minValue = 0.0;
    info->maxValue = 1.0;
    // The default is already normalised, matching the 0..1 range above.
    info->defaultValue = entry.parameter->getDefaultValue();
    return true;
}

bool ClapPlugin::parameterValue(clap::Id id, double* value) const
{
    if (! isMainThread() || value == nullptr)
        return false;

    const Parameter* entry = findParameter(id);
    if (entry == nullptr)
        return false;

    *value = entry->parameter->getValue();
    return true;
}

bool ClapPlugin::parameterValueToText(clap::Id id, double value, char* buffer, std::uint32_t capacity) const
{
    if (! isMainThread() || buffer == nullptr || capacity == 0 || ! std::isfinite(value))
        return false;

    const Parameter* entry = findParameter(id);
    if (entry == nullptr)
        return false;

    // Out-of-range host values are clamped, so 1.7 is shown as the text for 1.0.
    const auto normalised = static_cast<float>(std::clamp(value, 0.0, 1.0));
    return copyUtf8(buffer, capacity, entry->parameter->getText(normalised, 1024));
}

bool ClapPlugin::parameterTextToValue(clap::Id id, const char* text, double* value) const
{
    if (! isMainThread() || text == nullptr || value == nullptr)
        return false;

    const Parameter* entry = findParameter(id);
    if (entry == nullptr)
        return false;

    *value = entry->parameter->getValueForText(juce::String::fromUTF8(text));
    return true;
}

void ClapPlugin::flushParameters(const clap::InputEvents* in, const clap::OutputEvents* out)
{
    // While active the flush belongs to the audio thread, otherwise to the
    // main thread; it never runs beside process.
    if (active.load() ? ! isAudioThread() : ! isMainThread())
        return;

    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const std::uint32_t count = in->size(in);
        for (std::uint32_t i = 0; i < count; ++i)
            if (const auto* header = in->get(in, i); header != nullptr && header->spaceId == clap::coreEventSpace
                                                      && header->type == clap::eventParamValue)
                applyParameterEvent(*header);
    }

    sendParameterChanges(out);
}

//==============================================================================
void ClapPlugin::applyParameterEvent(const clap::EventHeader& header)
{
    // A header smaller than a value event cannot be read as one.
    if (header.size < sizeof(clap::ParamValueEvent))
        return;

    const auto& event = reinterpret_cast<const clap::ParamValueEvent&>(header);
    const Parameter* entry = findParameter(event.paramId);
    if (entry == nullptr || ! std::isfinite(event.value))
        return;

    const auto value = static_cast<float>(std::clamp(event.value, 0.0, 1.0));
    // An unchanged value is dropped, so the listeners are not told of a change that did not
    // happen.
    if (entry->parameter->getValue() == value)
        return;

    // The host already knows this value: tell the processor and its
    // listeners, but send nothing back.
    const ScopedHostChange scope(*this);
    // Inside the scope the listener callbacks see isApplyingHostChange and queue nothing.
    entry->parameter->setValue(value);
    entry->parameter->sendValueChangedMessageToListeners(value);
}

void ClapPlugin::sendParameterChanges(const clap::OutputEvents* out)
{
    const bool canSend = out != nullptr && out->tryPush != nullptr;

    // Everything ready is claimed at once and released when the scope ends, so changes are
    // consumed even when the host gave no queue to send them to.
    const auto ready = changeFifo.read(changeFifo.getNumReady());
    auto send = [&](int start, int count) {
        for (int i = start; i < start + count; ++i)
        {
            if (! canSend)
                continue;

            const ParameterChange& change = changeSlots[static_cast<std::size_t>(i)];
            // Indices outside the table are dropped rather than sent under a wrong id.
            if (change.index < 0 || static_cast<std::size_t>(change.index) >= parameters.size())
                continue;
            const clap::Id id = parameters[static_cast<std::size_t>(change.index)].id;

            if (change.kind == ParameterChange::valueChange)
            {
                clap::ParamValueEvent event {};
                // Header fields: size, time 0 (block start), core space, type, no flags.
                event.header = { sizeof(event), 0, clap::coreEventSpace, clap::eventParamValue, 0 };
                event.paramId = id;
                event.cookie = nullptr;
                // -1 leaves note, port, channel and key unset, so the value applies to the whole
                // parameter.
                event.noteId = -1;
                event.portIndex = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                out->tryPush(out, &event.header);
            }
            else
            {
                clap::ParamGestureEvent event {};
                const auto type = change.kind == ParameterChange::gestureBegin ? clap::eventParamGestureBegin
                                                                               : clap::eventParamGestureEnd;
                event.header = { sizeof(event), 0, clap::coreEventSpace, static_cast<std::uint16_t>(type), 0 };
                event.paramId = id;
                out->tryPush(out, &event.header);
            }
        }
    };
    // A FIFO read can wrap around the buffer, so it comes as up to two blocks.
    send(ready.startIndex1, ready.blockSize1);
    send(ready.startIndex2, ready.blockSize2);
}

void ClapPlugin::queueParameterChange(ParameterChange change)
{
    {
        // The FIFO takes one writer at a time, while callbacks may come from the editor's thread
        // and the audio thread; the spin lock serialises them.
        const juce::SpinLock::ScopedLockType lock(changeWriteLock);
        const auto scope = changeFifo.write(1);
        // A full queue yields two empty blocks, and the change is not stored.
        if (scope.blockSize1 == 1)
            changeSlots[static_cast<std::size_t>(scope.startIndex1)] = change;
        else if (scope.blockSize2 == 1)
            changeSlots[static_cast<std::size_t>(scope.startIndex2)] = change;
        // A full queue drops the change: the host hears of the value with the
        // next one, or when it reads the values again.
    }

    // Ask for a process or flush call to carry the change; never from the
    // audio thread, which is inside one already.
    if (hostParams != nullptr && isMainThread())
        hostParams->requestFlush(host);
}

void ClapPlugin::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    // Each callback only records the change; any change the host itself made is skipped.
    if (! isApplyingHostChange())
        queueParameterChange({ ParameterChange::valueChange, index, newValue });
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (! isApplyingHostChange())
        queueParameterChange({ ParameterChange::gestureBegin, index, 0.0f });
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    if (! isApplyingHostChange())
        queueParameterChange({ ParameterChange::gestureEnd, index, 0.0f });
}

} // namespace vorlith
