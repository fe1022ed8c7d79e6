#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace vorlith::gui
{

// The four embedded Inter typefaces. The record is complete only inside
// Faces.cpp: everything else reaches it through faces() and font().
struct Faces;

// The live shared set of typefaces, made afresh from the embedded font files
// when no live set exists. The cache holds the set only weakly, so it lives
// exactly as long as somebody holds the returned reference: every editor does
// for its whole life, so the typefaces exist only while an editor is open.
std::shared_ptr<Faces> faces();

// A font of the given height in one of the embedded faces: 0 Light,
// 1 Regular, 2 SemiBold, 3 Bold. faceIndex must lie in 0..3.
juce::Font font(float height, int faceIndex);

} // namespace vorlith::gui
