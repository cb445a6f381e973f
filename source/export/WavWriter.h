#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

/** A WAV file written as a stream of blocks: the header can be brought up to date at any time,
    so that a reader finds every frame written until then (a recording that a crash cuts short
    stays readable up to its last update), and a file whose data grows beyond 4 GiB becomes
    RF64. The header always takes 104 bytes: a JUNK chunk keeps the room that RF64's ds64 chunk
    and extended format need, as the framework's own WAV writer does, so the data never moves.

    What the file leaves in the page cache stays bounded: each megabyte is handed to the disk as
    soon as it is written, and dropped from the cache once it is there, so that a long export
    never makes the system flush hundreds of megabytes at once (which can stall the audio
    thread's own pages). A slow stream leaves the writing back to the system instead
    (leaveWritebackToTheSystem()).

    One thread uses a writer at a time. Nothing here allocates after create(): samples are
    converted through a buffer of the writer's own, in blocks of its size.
*/
class WavWriter
{
public:
    struct Format
    {
        double sampleRate = 44100.0;
        int numChannels = 2;      // 1 or 2
        int bitsPerSample = 32;   // 32: IEEE float; 24: integer PCM
    };

    static constexpr int headerBytes = 104;

    /** Creates `file`, which must not exist yet. Null, with the cause in `error`, on failure. */
    static std::unique_ptr<WavWriter> create (const juce::File& file, const Format& format, juce::String& error);

    /** As create(), for the file `name` in the folder of descriptor `folderFd`. */
    static std::unique_ptr<WavWriter> createAt (int folderFd, const juce::String& name, const Format& format,
                                                juce::String& error);

    /** Opens a file that a writer of this class left unfinished (its process was killed):
        the format from its header, the frames from its size (a partly written last frame is
        dropped). Closing it then gives it the header for all of them. Null, with the cause in
        `error`, when the file is not one of ours. */
    static std::unique_ptr<WavWriter> reopen (const juce::File& file, juce::String& error);

    /** As reopen(), for the file `name` in the folder of descriptor `folderFd`. */
    static std::unique_ptr<WavWriter> reopenAt (int folderFd, const juce::String& name, juce::String& error);

    /** Closes the file (with a final header when nothing failed). */
    ~WavWriter();

    /** Appends numFrames frames of the first numChannels channels. */
    bool write (const float* const* channels, int numFrames);

    /** Appends numFrames frames of two samples each, left then right; a mono file takes the
        samples of `monoChannel` (0 or 1). Stereo floats go to the file as they are. */
    bool writeStereoFrames (const float* stereoFrames, int numFrames, int monoChannel = 0);

    /** Appends numFrames frames of silence. */
    bool writeSilence (std::int64_t numFrames);

    /** Writes the header for everything written so far (and hands it to the disk, unless the
        writing back is left to the system). */
    bool updateHeader();

    /** Appends every frame `source` has written (same format): a recording that goes on in
        another file. */
    bool appendFramesOf (const WavWriter& source);

    /** Drops every frame after the first numFrames (a recording's trailing silence). */
    bool truncate (std::int64_t numFrames);

    /** The final header, then the file is synced (unless told not to) and closed. False when
        anything failed. Without the sync the last few megabytes reach the disk in the system's
        own time, and nothing waits for the file system's journal. */
    bool close (bool syncToDisk = true);

    std::int64_t framesWritten() const noexcept   { return frames; }
    const Format& getFormat() const noexcept      { return format; }

    /** For a file written slowly and for long (a take): the system writes it back in its own
        time, as it does any file, and only what lies far behind is dropped from the cache. A
        stream of a few hundred kilobytes a second never dirties enough to hold anything up,
        and handing each block to the disk here would cost more than writing it. */
    void leaveWritebackToTheSystem() noexcept   { writebackStep = 0; cacheWindow = streamCacheWindowBytes; }

    /** Why the first failure happened ("No space left on device"), or empty. */
    juce::String failure() const;

    /** Counts this many bytes of data as written before the first frame in the header's sizes:
        tests cross the 4 GiB boundary without writing 4 GiB. The file itself stays small. */
    void setDataSizeBiasForTesting (std::uint64_t bytes) noexcept   { bias = bytes; }

    WavWriter (const WavWriter&) = delete;
    WavWriter& operator= (const WavWriter&) = delete;

private:
    WavWriter (int fd, const Format& format);

    bool writeBytes (const void* data, size_t numBytes, std::int64_t position);
    bool appendData (const char* bytes, size_t numBytes);

    using Conversion = void (*) (const float* const* channels, int numChannels, int bitsPerSample, int from, int n, char* out) noexcept;
    bool writeConverted (const float* const* channels, int numFrames, Conversion convert);
    void releaseWrittenPages (std::int64_t end);
    std::uint64_t dataBytes() const noexcept;

    int fd = -1;
    const Format format;
    const int bytesPerFrame;
    std::int64_t frames = 0;
    std::uint64_t bias = 0;
    std::int64_t released = headerBytes;           // the file below this offset is on the disk and out of the cache
    std::int64_t writebackStarted = headerBytes;   // and below this one on its way there
    static constexpr std::int64_t streamCacheWindowBytes = 64 << 20;
    std::int64_t writebackStep = 1 << 20;          // writing back starts each time this much more is written (0: never)
    std::int64_t cacheWindow = 4 << 20;            // written data stays in the cache until this much more follows it
    int error = 0;
    char conversion[1 << 16];
};
