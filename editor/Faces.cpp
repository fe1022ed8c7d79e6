#include "Faces.h"

#include "BinaryData.h"

namespace vorlith::gui
{

struct Faces
{
    juce::Typeface::Ptr light;
    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr semiBold;
    juce::Typeface::Ptr bold;

    const juce::Typeface::Ptr& face(int index) const
    {
        switch (index)
        {
            case 0: return light;
            case 1: return regular;
            case 2: return semiBold;
            default: return bold;
        }
    }
};

namespace
{

juce::Typeface::Ptr makeFace(const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}

// The framework's font options arrived after the version we build against;
// this carries the two options the editor sets and leaves every other one at
// the framework's default, as the options would.
struct FontOptions
{
    juce::Typeface::Ptr typeface;
    float height = 0.0f;

    FontOptions withTypeface(juce::Typeface::Ptr face) const
    {
        auto copy = *this;
        copy.typeface = std::move(face);
        return copy;
    }

    FontOptions withHeight(float newHeight) const
    {
        auto copy = *this;
        copy.height = newHeight;
        return copy;
    }

    // The font takes the typeface together with its name and style.
    juce::Font toFont() const
    {
        juce::Font f(typeface);
        f.setHeight(height);
        return f;
    }
};

} // namespace

std::shared_ptr<Faces> faces()
{
    static juce::SpinLock lock;
    static std::weak_ptr<Faces> cache;

    const juce::SpinLock::ScopedLockType hold(lock);

    if (auto live = cache.lock())
        return live;

    auto fresh = std::make_unique<Faces>();
    fresh->light = makeFace(BinaryData::InterLight_ttf, BinaryData::InterLight_ttfSize);
    fresh->regular = makeFace(BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize);
    fresh->semiBold = makeFace(BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize);
    fresh->bold = makeFace(BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize);

    std::shared_ptr<Faces> set(std::move(fresh));
    cache = set;
    return set;
}

juce::Font font(float height, int faceIndex)
{
    const auto set = faces();
    return FontOptions().withTypeface(set->face(faceIndex)).withHeight(height).toFont();
}

} // namespace vorlith::gui
