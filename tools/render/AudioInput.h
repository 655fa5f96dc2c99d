#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace brm
{
/**
    An input file opened for rendering. Readers fill whatever a file lacks with silence and
    report success, so a truncated file or a header that claims too much would pass unseen;
    the stream under the reader therefore records every read that came up short.
*/
class AudioInput
{
public:
    /** Opens the file with the format its name suggests; isOpen() is false when none reads it. */
    explicit AudioInput(const juce::File& file);
    ~AudioInput();

    bool isOpen() const noexcept { return reader != nullptr; }
    juce::AudioFormatReader& getReader() const noexcept { return *reader; }

    /** Frames the header states. */
    juce::int64 claimedFrames() const noexcept { return reader->lengthInSamples; }

    /** Frames the file really holds: never more than claimed. Decodes a whole FLAC file. */
    juce::int64 countFramesHeld();

    /** Reads frames into the buffer's first channels; false when the file ended before the
        last of them (an uncompressed file that shrank since it was opened). */
    bool read(juce::AudioBuffer<float>& buffer, juce::int64 startFrame, int numFrames);

    /** Why no reader takes the file, when that can be told (a 64-bit WAV); empty otherwise. */
    static juce::String describeUnsupported(const juce::File& file);

private:
    class WatchedStream;

    bool storesFramesUncompressed() const;
    bool frameReadsWhole(juce::int64 frame);
    juce::int64 countDecodableFlacFrames() const;

    juce::File file;
    WatchedStream* stream = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 sizeWhenOpened = 0;
};
} // namespace brm
