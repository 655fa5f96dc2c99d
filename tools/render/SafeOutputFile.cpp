/*
 * Streams output into a hidden sibling of the target and renames it into place once the data is
 * complete. The constructor picks the temporary name, createStream() opens it behind a checking
 * wrapper, and that wrapper reports failures through fail(), which sets the flag commit()
 * consults. The stream has to be destroyed before commit(), because its destructor does the last
 * flush and can still record an error.
 */
#include "SafeOutputFile.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace brm
{
namespace
{
constexpr const char* kPartialTag = ".partial-";

juce::File temporarySiblingOf(const juce::File& target)
{
    // A per-process random tag keeps two runs writing into one folder apart.
    static const auto processTag = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    // Atomic, because jobs on several threads may ask for names at once; two requests for out.wav
    // get endings such as "-0" and "-1".
    static std::atomic<int> counter { 0 };
    const auto name = "." + target.getFileName() + kPartialTag + processTag + "-" + juce::String(counter.fetch_add(1));
    return target.getSiblingFile(name);
}

/** A write that came up short reports no error of its own; one more byte at the end of the
    file makes the system name the cause (a full disk, a file size limit). */
juce::String causeOfShortWrite(const juce::File& file)
{
#if JUCE_WINDOWS
    return file.getBytesFreeOnVolume() == 0 ? juce::String("the disk is full") : juce::String("write failed");
#else
    // Without O_CREAT a vanished file is reported as an error instead of being created again. The
    // extra byte does no harm, since the caller marks the output as failed and commit() then
    // refuses it.
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
    if (descriptor < 0)
        return "write failed: " + juce::String(std::generic_category().message(errno));
    const char probe = 0;
    const bool written = ::write(descriptor, &probe, 1) == 1;
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    return written ? juce::String("write failed") : juce::String(std::generic_category().message(error));
#endif
}
} // namespace

/** Forwards to a file stream and remembers the first failure, including the final flush. */
class SafeOutputFile::CheckedStream : public juce::OutputStream
{
public:
    CheckedStream(std::unique_ptr<juce::FileOutputStream> fileStream, SafeOutputFile& ownerFile)
        : file(std::move(fileStream)), owner(ownerFile)
    {}

    ~CheckedStream() override
    {
        // Buffered bytes may reach the disk only here, so this is the last chance to notice a
        // failure.
        file->flush();
        check(true);
    }

    void flush() override
    {
        file->flush();
        check(true);
    }

    bool setPosition(juce::int64 position) override { return check(file->setPosition(position)); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool write(const void* data, size_t numBytes) override { return check(file->write(data, numBytes)); }

private:
    bool check(bool ok)
    {
        const auto status = file->getStatus();
        // Acting on the first failure only also keeps the probe from being repeated for each later
        // write.
        if ((! ok || status.failed()) && ! owner.writeFailed)
            owner.fail(status.failed() ? status.getErrorMessage() : causeOfShortWrite(owner.temporary));
        return ok && ! status.failed();
    }

    std::unique_ptr<juce::FileOutputStream> file;
    SafeOutputFile& owner;
};

SafeOutputFile::SafeOutputFile(const juce::File& targetFile)
    : target(targetFile), temporary(temporarySiblingOf(targetFile))
{}

SafeOutputFile::~SafeOutputFile()
{
    if (! committed)
        temporary.deleteFile();
}

std::unique_ptr<juce::OutputStream> SafeOutputFile::createStream()
{
    // juce::FileOutputStream opens an existing file at its end, so a leftover would stay in front
    // of the new data.
    temporary.deleteFile();
    auto file = std::make_unique<juce::FileOutputStream>(temporary);
    if (file->failedToOpen())
    {
        fail("cannot create a file in " + target.getParentDirectory().getFullPathName() + ": "
             + file->getStatus().getErrorMessage());
        return nullptr;
    }
    return std::make_unique<CheckedStream>(std::move(file), *this);
}

void SafeOutputFile::fail(const juce::String& reason)
{
    writeFailed = true;
    // The first reason is kept, as later failures tend to be consequences of it.
    if (errorText.isEmpty())
        errorText = reason;
}

bool SafeOutputFile::commit(bool replace)
{
    if (writeFailed)
        return false;
    // Checked at the end of the work too, because another program may have created the target
    // meanwhile.
    if (! replace && target.exists())
    {
        fail(target.getFullPathName() + " appeared while rendering; use --force to replace it");
        return false;
    }
    std::error_code error;
    // Both names lie in one folder, so this moves no data between volumes.
    std::filesystem::rename(temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    if (error)
    {
        fail("cannot rename the finished file into place: " + juce::String(error.message()));
        return false;
    }
    committed = true;
    return true;
}

bool SafeOutputFile::isTemporaryName(const juce::String& fileName)
{
    return fileName.startsWithChar('.') && fileName.contains(kPartialTag);
}
} // namespace brm
