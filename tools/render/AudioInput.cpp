#include "AudioInput.h"

#include <algorithm>

namespace brm
{
namespace
{
// The 36-bit total-samples field of a FLAC stream's STREAMINFO block: the low nibble of its
// first byte and the four bytes after it, 13 bytes into the block's data.
constexpr juce::int64 kStreamInfoDataOffset = 8; // "fLaC" and the block header
constexpr juce::int64 kTotalSamplesOffset = 13;
constexpr int kTotalSamplesBytes = 5;
constexpr int kId3HeaderBytes = 10;

int readLittleEndian16(const juce::uint8* bytes) { return bytes[0] | (bytes[1] << 8); }

juce::uint32 readLittleEndian32(const juce::uint8* bytes)
{
    return juce::uint32(bytes[0]) | (juce::uint32(bytes[1]) << 8) | (juce::uint32(bytes[2]) << 16)
           | (juce::uint32(bytes[3]) << 24);
}

/** Where the total-samples field of a FLAC file starts, after an ID3v2 tag if there is one; -1 when not FLAC. */
juce::int64 flacTotalSamplesPosition(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return -1;
    juce::int64 start = 0;
    juce::uint8 id3[kId3HeaderBytes] {};
    if (in.read(id3, kId3HeaderBytes) == kId3HeaderBytes && std::memcmp(id3, "ID3", 3) == 0)
    {
        constexpr int kFooterFlag = 0x10;
        const auto size = juce::int64((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7
                                      | (id3[9] & 0x7f));
        start = kId3HeaderBytes + size + ((id3[5] & kFooterFlag) != 0 ? kId3HeaderBytes : 0);
    }
    juce::uint8 head[5] {};
    constexpr int kStreamInfoType = 0;
    if (! in.setPosition(start) || in.read(head, 5) != 5 || std::memcmp(head, "fLaC", 4) != 0
        || (head[4] & 0x7f) != kStreamInfoType)
        return -1;
    return start + kStreamInfoDataOffset + kTotalSamplesOffset;
}
} // namespace

/** A file stream that remembers reads that came up short; it can also show a FLAC file
    with its length field blanked, which makes the decoder count the frames itself. */
class AudioInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream(const juce::File& source, juce::int64 blankedLengthAt = -1)
        : in(source), blankedAt(blankedLengthAt)
    {}

    bool failedToOpen() const { return in.failedToOpen(); }
    bool hadShortRead() const noexcept { return shortRead; }
    void clearShortRead() noexcept { shortRead = false; }

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition(juce::int64 position) override { return in.setPosition(position); }

    int read(void* destination, int maxBytes) override
    {
        const auto position = in.getPosition();
        const int count = in.read(destination, maxBytes);
        shortRead = shortRead || count < maxBytes;
        if (blankedAt >= 0)
            blankLengthField(static_cast<juce::uint8*>(destination), position, count);
        return count;
    }

private:
    void blankLengthField(juce::uint8* bytes, juce::int64 position, int count) const
    {
        const auto first = std::max(position, blankedAt);
        const auto last = std::min(position + count, blankedAt + kTotalSamplesBytes);
        for (auto at = first; at < last; ++at)
            bytes[at - position] = at == blankedAt ? juce::uint8(bytes[at - position] & 0xf0) : juce::uint8(0);
    }

    juce::FileInputStream in;
    juce::int64 blankedAt;
    bool shortRead = false;
};

AudioInput::AudioInput(const juce::File& inputFile) : file(inputFile)
{
    // As AudioFormatManager::createReaderFor(File): only formats that claim the file's extension.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto* format : formats)
    {
        if (! format->canHandleFile(file))
            continue;
        auto watched = std::make_unique<WatchedStream>(file);
        if (watched->failedToOpen())
            return;
        auto* raw = watched.get();
        if (auto* opened = format->createReaderFor(watched.release(), true))
        {
            reader.reset(opened);
            stream = raw;
            sizeWhenOpened = file.getSize();
            return;
        }
    }
}

AudioInput::~AudioInput() = default;

bool AudioInput::storesFramesUncompressed() const
{
    const auto name = reader->getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
}

bool AudioInput::frameReadsWhole(juce::int64 frame)
{
    juce::AudioBuffer<float> one(static_cast<int>(reader->numChannels), 1);
    stream->clearShortRead();
    reader->read(one.getArrayOfWritePointers(), one.getNumChannels(), frame, 1);
    return ! stream->hadShortRead();
}

juce::int64 AudioInput::countDecodableFlacFrames() const
{
#if JUCE_USE_FLAC
    const auto lengthAt = flacTotalSamplesPosition(file);
    if (lengthAt < 0)
        return claimedFrames();
    // A stream without a stated length is decoded to its end by the reader to count its frames.
    std::unique_ptr<juce::AudioFormatReader> counting(
        juce::FlacAudioFormat().createReaderFor(new WatchedStream(file, lengthAt), true));
    return counting != nullptr ? counting->lengthInSamples : 0;
#else
    return claimedFrames();
#endif
}

juce::int64 AudioInput::countFramesHeld()
{
    const auto claimed = claimedFrames();
    if (claimed <= 0)
        return 0;
#if JUCE_USE_FLAC
    if (reader->getFormatName() == juce::FlacAudioFormat().getFormatName())
        return std::min(claimed, countDecodableFlacFrames());
#endif
    if (! storesFramesUncompressed() || frameReadsWhole(claimed - 1))
        return claimed;
    if (! frameReadsWhole(0))
        return 0;
    // Frame `whole` reads whole and frame `cut` does not: halve the span until they meet.
    juce::int64 whole = 0, cut = claimed - 1;
    while (cut - whole > 1)
    {
        const auto middle = whole + (cut - whole) / 2;
        (frameReadsWhole(middle) ? whole : cut) = middle;
    }
    return cut;
}

bool AudioInput::read(juce::AudioBuffer<float>& buffer, juce::int64 startFrame, int numFrames)
{
    stream->clearShortRead();
    if (! reader->read(buffer.getArrayOfWritePointers(), static_cast<int>(reader->numChannels), startFrame, numFrames))
        return false;
    // A decoder reads ahead and meets the end of a complete file too; only its size tells.
    return storesFramesUncompressed() ? ! stream->hadShortRead() : file.getSize() >= sizeWhenOpened;
}

juce::String AudioInput::describeUnsupported(const juce::File& file)
{
    juce::MemoryBlock head;
    constexpr size_t kHeadBytes = 4096;
    {
        juce::FileInputStream in(file);
        if (in.failedToOpen())
            return {};
        in.readIntoMemoryBlock(head, static_cast<juce::int64>(kHeadBytes));
    }
    const auto* bytes = static_cast<const juce::uint8*>(head.getData());
    const size_t size = head.getSize();
    if (size < 12 || (std::memcmp(bytes, "RIFF", 4) != 0 && std::memcmp(bytes, "RF64", 4) != 0)
        || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return {};

    constexpr int kFormatFloat = 3, kFormatExtensible = 0xfffe;
    for (size_t at = 12; at + 8 <= size;)
    {
        const auto chunkSize = readLittleEndian32(bytes + at + 4);
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && chunkSize >= 16 && at + 8 + 16 <= size)
        {
            const auto* fmt = bytes + at + 8;
            int tag = readLittleEndian16(fmt);
            const int bits = readLittleEndian16(fmt + 14);
            if (tag == kFormatExtensible && chunkSize >= 40 && at + 8 + 26 <= size)
                tag = readLittleEndian16(fmt + 24); // the sub-format's first two bytes
            if (bits > 32)
                return juce::String(bits) + "-bit " + (tag == kFormatFloat ? "float " : "")
                       + "WAV is not supported; WAV files of up to 32 bits (float or integer) are";
            return {};
        }
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return {};
}
} // namespace brm
