#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace brm
{
/**
    Writes a file under a temporary name beside its target and renames it into place only
    when every byte reached the disk, so a failed or interrupted write never leaves a
    half-written file under the final name. The temporary file is removed unless committed.
*/
class SafeOutputFile
{
public:
    explicit SafeOutputFile(const juce::File& target);
    ~SafeOutputFile();

    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    /** A stream onto the temporary file, or nullptr when it cannot be created (see error()).
        The stream records every failed write and flush; it must be destroyed before commit(). */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Renames the temporary file to the target; replaces an existing target only with replace. */
    bool commit(bool replace);

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }
    bool failed() const noexcept { return writeFailed; }
    const juce::String& error() const noexcept { return errorText; }

    /** Records a failure of the caller's own (an encoder's) so that commit() refuses. */
    void fail(const juce::String& reason);

    /** Temporary files are hidden siblings: ".name.partial-<tag>-<n>". */
    static bool isTemporaryName(const juce::String& fileName);

private:
    class CheckedStream;

    juce::File target;
    juce::File temporary;
    bool writeFailed = false;
    bool committed = false;
    juce::String errorText;
};
} // namespace brm
