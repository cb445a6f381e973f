// The CLAP adapter and the processor in one program, the plug-in created through its entry
// in-process by a minimal host: what no host can see through CLAP, such as the sample a
// parameter event takes effect at, is read from the processor's capture ring.
#include "AudioPluginAudioProcessor.h"
#include "../../clap/ClapJuceWrapper.h"
#include "support/TestEnvironment.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

extern "C" const clap_plugin_entry_t clap_entry;   // clap/ClapEntry.cpp

using namespace quorvel::test;

namespace
{

constexpr uint32_t blockSize = 512;

/** Parameter value events in time order, as a host hands them to process. */
class Events
{
public:
    void add (uint32_t time, clap_id param, double value)
    {
        clap_event_param_value event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = param;
        event.note_id = event.port_index = event.channel = event.key = -1;
        event.value = value;
        events.push_back (event);
    }

    const clap_input_events* list() const noexcept   { return &in; }

private:
    static uint32_t size (const clap_input_events* list)
    {
        return (uint32_t) static_cast<const Events*> (list->ctx)->events.size();
    }

    static const clap_event_header* get (const clap_input_events* list, uint32_t index)
    {
        return &static_cast<const Events*> (list->ctx)->events[index].header;
    }

    std::vector<clap_event_param_value> events;
    const clap_input_events in { this, size, get };
};

/** A host that offers no extension, and the one plug-in it made and activated at 48 kHz. */
class ClapAdapter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearHome();
        writePreferences ({ { "Recording Path", recordingFolder() } });

        const auto* factory = static_cast<const clap_plugin_factory*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
        plugin = factory->create_plugin (factory, &host, "audio.varrow.quorvel");
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));
        ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, blockSize));
        ASSERT_TRUE (plugin->start_processing (plugin));

        processor = dynamic_cast<AudioPluginAudioProcessor*> (static_cast<ClapJuceWrapper*> (plugin->plugin_data)->getProcessor());
        ASSERT_NE (processor, nullptr);

        const auto* params = static_cast<const clap_plugin_params*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        clap_param_info info {};
        ASSERT_TRUE (params != nullptr && params->get_info (plugin, 0, &info));
        freezeId = info.id;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
            plugin->destroy (plugin);
        }
    }

    /** One block of numbered samples (left n, right -n, from `first`), in place. */
    void process (int first, const Events& events)
    {
        std::array<std::vector<float>, 2> channels;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < (int) blockSize; ++i)
                channels[(size_t) c].push_back (sampleAt (c, first + i));

        float* data[] { channels[0].data(), channels[1].data() };
        clap_audio_buffer in { data, nullptr, 2, 0, 0 }, out = in;
        const clap_process p { -1, blockSize, nullptr, &in, &out, 1, 1, events.list(), &noOutput };
        ASSERT_EQ (plugin->process (plugin, &p), CLAP_PROCESS_CONTINUE);
    }

    static float sampleAt (int channel, int n)   { return (channel == 0 ? 1.0f : -1.0f) * (float) (n + 1) / 65536.0f; }

    /** Where the ring's write head stands, and whether its slots from `slot` on hold the input
        samples numbered from `first`, `count` of them. */
    int writeIndex() const   { return processor->captureBuffer->writeIndex; }

    ::testing::AssertionResult holds (int slot, int first, int count) const
    {
        const auto& ring = *processor->captureBuffer;

        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                if (const auto value = (c == 0 ? ring.left : ring.right).getSample (0, slot + i); value != sampleAt (c, first + i))
                    return ::testing::AssertionFailure() << "slot " << slot + i << " channel " << c << " holds " << value
                                                         << " instead of input sample " << first + i;

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult isSilent (int slot, int count) const
    {
        const auto& ring = *processor->captureBuffer;

        for (int i = 0; i < count; ++i)
            if (ring.left.getSample (0, slot + i) != 0.0f || ring.right.getSample (0, slot + i) != 0.0f)
                return ::testing::AssertionFailure() << "slot " << slot + i << " was written";

        return ::testing::AssertionSuccess();
    }

    static const void* noExtension (const clap_host*, const char*)   { return nullptr; }
    static void nothing (const clap_host*) {}
    static bool refuse (const clap_output_events*, const clap_event_header*)   { return false; }

    const clap_host host { CLAP_VERSION_INIT, nullptr, "Quorvel adapter test", "Varrow", "", "1.0",
                           noExtension, nothing, nothing, nothing };
    const clap_output_events noOutput { nullptr, refuse };
    const clap_plugin* plugin = nullptr;
    AudioPluginAudioProcessor* processor = nullptr;
    clap_id freezeId = 0;
};

TEST_F (ClapAdapter, FreezeTakesEffectAtItsEventsSample)
{
    process (0, {});
    ASSERT_EQ (writeIndex(), (int) blockSize);
    ASSERT_TRUE (holds (0, 0, (int) blockSize));

    // On at sample 200: the capture takes the block's first 200 samples and stops there.
    Events on;
    on.add (200, freezeId, 1.0);
    process (512, on);
    EXPECT_EQ (writeIndex(), 512 + 200);
    EXPECT_TRUE (holds (512, 512, 200));
    EXPECT_TRUE (isSilent (712, 400));

    // A whole frozen block captures nothing.
    process (1024, {});
    EXPECT_EQ (writeIndex(), 712);

    // Off at sample 300: from there on the block is captured.
    Events off;
    off.add (300, freezeId, 0.0);
    process (1536, off);
    EXPECT_EQ (writeIndex(), 712 + 212);
    EXPECT_TRUE (holds (712, 1536 + 300, 212));

    // Several changes in one block each act at their own sample: on at 100, off at 150.
    Events both;
    both.add (100, freezeId, 1.0);
    both.add (150, freezeId, 0.0);
    process (2048, both);
    EXPECT_EQ (writeIndex(), 924 + 100 + 362);
    EXPECT_TRUE (holds (924, 2048, 100));
    EXPECT_TRUE (holds (1024, 2048 + 150, 362));
}

TEST_F (ClapAdapter, AHostThatDeactivatesAndActivatesAgainKeepsTheCaptureUnlessTheRateChanges)
{
    process (0, {});
    process (512, {});
    const auto* ring = processor->captureBuffer.get();

    // A new block size at the same rate: the same ring, written on from where it stood.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 2 * blockSize));
    ASSERT_TRUE (plugin->start_processing (plugin));
    EXPECT_EQ (processor->captureBuffer.get(), ring);
    EXPECT_EQ (writeIndex(), 1024);
    EXPECT_TRUE (holds (0, 0, 1024));
    process (1024, {});
    EXPECT_TRUE (holds (1024, 1024, (int) blockSize));

    // A new rate: a new, empty ring.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    ASSERT_TRUE (plugin->activate (plugin, 44100.0, 1, blockSize));
    ASSERT_TRUE (plugin->start_processing (plugin));
    EXPECT_EQ (processor->captureBuffer->capacity, 44100 * 30);
    EXPECT_EQ (writeIndex(), 0);
    EXPECT_TRUE (isSilent (0, 2048));
}

} // namespace
