#include "update/EditorSizeFile.h"

#include "update/UpdateCheck.h"

namespace brm
{
namespace
{
// Far outside any size the editor offers; anything beyond is a damaged file, not a choice.
constexpr int kLowestReadablePercent = 10;
constexpr int kHighestReadablePercent = 1000;
} // namespace

juce::File editorSizeFile() { return rel::userFolder().getChildFile("editor-size.txt"); }

std::optional<int> savedEditorSizePercent()
{
    const auto file = editorSizeFile();
    if (! file.existsAsFile())
        return std::nullopt;
    const auto text = file.loadFileAsString().trim();
    if (text.isEmpty() || ! text.containsOnly("0123456789"))
        return std::nullopt;
    const int percent = text.getIntValue();
    if (percent < kLowestReadablePercent || percent > kHighestReadablePercent)
        return std::nullopt;
    return percent;
}

bool saveEditorSizePercent(int percent)
{
    const auto folder = rel::userFolder();
    return folder.createDirectory().wasOk() && editorSizeFile().replaceWithText(juce::String(percent));
}
} // namespace brm
