#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The editor size the user chose, kept in the per-user folder beside the update cache rather than
// in the plug-in state: a session then opens at the size that suits the screen it is opened on.
namespace brm
{
/** "editor-size.txt" in the per-user folder: the size as a whole percentage, as text. */
juce::File editorSizeFile();

/** The percentage last saved, or nothing when none was saved or the file holds no usable number. */
std::optional<int> savedEditorSizePercent();

/** Remembers the percentage for every later editor of this user; false when the file could not be written. */
bool saveEditorSizePercent(int percent);
} // namespace brm
