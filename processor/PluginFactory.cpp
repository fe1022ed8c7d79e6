#include "VorlithEsrajProcessor.h"

namespace vorlith
{

juce::File settleDataFolder(const juce::File& appDataRoot)
{
    auto dataFolder = appDataRoot.getChildFile("Ostrevan Audio/Ostrevan Esraj");
    const auto legacyFolder = appDataRoot.getChildFile("Vorlith Audio/Vorlith Esraj");

    // Users of the instrument's earlier name keep their presets: the old
    // folder is copied whole the first time the new one is missing. The old
    // folder is left as it is, and a copy that fails part-way is accepted.
    if (! dataFolder.exists() && legacyFolder.isDirectory())
        (void) legacyFolder.copyDirectoryTo(dataFolder);

    return dataFolder;
}

} // namespace vorlith

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return new vorlith::VorlithEsrajProcessor(vorlith::settleDataFolder(appData));
}
