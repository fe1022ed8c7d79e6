// The CLAP module's entry point and its plug-in factory: one plug-in, the
// instrument, made on request for the host.

#include "ClapPlugin.h"
#include "VorlithVersion.h"

#include <cstring>

namespace vorlith
{

namespace
{
constexpr const char* pluginId = "com.ostrevan-audio.esraj";

const char* const features[] = { "instrument", "stereo", nullptr };

const clap::PluginDescriptor descriptor {
    clap::moduleVersion,
    pluginId,
    "Ostrevan Esraj",
    "Ostrevan Audio",
    "", // url
    "", // manual url
    "", // support url
    VORLITH_VERSION,
    "Physically modelled esraj (bowed Indian string instrument)",
    features,
};

std::uint32_t pluginCount(const clap::PluginFactory*)
{
    return 1;
}

// There is one plug-in: whatever index the host asks for names it.
const clap::PluginDescriptor* pluginDescriptor(const clap::PluginFactory*, std::uint32_t)
{
    return &descriptor;
}

const clap::Plugin* createPlugin(const clap::PluginFactory*, const clap::Host* host, const char* id)
{
    if (id == nullptr || std::strcmp(id, descriptor.id) != 0)
        return nullptr;
    return ClapPlugin::create(host);
}

const clap::PluginFactory factory { pluginCount, pluginDescriptor, createPlugin };

bool entryInit(const char*)
{
    return true;
}

void entryDeinit()
{
}

const void* entryGetFactory(const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp(factoryId, clap::pluginFactoryId) == 0)
        return &factory;
    return nullptr;
}
} // namespace

const clap::PluginDescriptor& clapDescriptor()
{
    return descriptor;
}

} // namespace vorlith

// The one symbol the module exports: hosts look it up by this name.
#if defined(_WIN32)
 #define VORLITH_CLAP_EXPORT __declspec(dllexport)
#else
 #define VORLITH_CLAP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VORLITH_CLAP_EXPORT extern const vorlith::clap::PluginEntry clap_entry;
}

const vorlith::clap::PluginEntry clap_entry {
    vorlith::clap::moduleVersion,
    vorlith::entryInit,
    vorlith::entryDeinit,
    vorlith::entryGetFactory,
};
