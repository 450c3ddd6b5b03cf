#include "kit/UiFont.h"

#include "KitBinaryData.h"

namespace truneui
{
namespace
{
// Both faces, made once from the embedded files. Deleted with the framework's other shutdown
// objects, so a plug-in that is unloaded and loaded again makes them afresh.
class EmbeddedFaces : private juce::DeletedAtShutdown
{
public:
    EmbeddedFaces()
        : regular (juce::Typeface::createSystemTypefaceFor (KitBinaryData::LiberationSansRegular_ttf,
                                                            (size_t) KitBinaryData::LiberationSansRegular_ttfSize)),
          bold (juce::Typeface::createSystemTypefaceFor (KitBinaryData::LiberationSansBold_ttf,
                                                         (size_t) KitBinaryData::LiberationSansBold_ttfSize))
    {
        jassert (regular != nullptr && bold != nullptr);
    }

    ~EmbeddedFaces() override { clearSingletonInstance(); }

    juce::Typeface::Ptr regular, bold;

    JUCE_DECLARE_SINGLETON (EmbeddedFaces, false)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedFaces)
} // namespace

juce::Typeface::Ptr uiTypeface (Weight weight)
{
    auto* faces = EmbeddedFaces::getInstance();
    return weight == Weight::bold ? faces->bold : faces->regular;
}

juce::Font uiFont (float size, bool bold, float kerning)
{
    juce::Font font (uiTypeface (bold ? Weight::bold : Weight::regular));
    font.setHeight (size);
    font.setExtraKerningFactor (kerning);
    return font;
}
} // namespace truneui
