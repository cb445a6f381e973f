/*
 * Checks that ClapPlayHead turns a CLAP transport event into a JUCE position. Before any transport
 * there is no position. Once one arrives, each field is converted from CLAP's fixed-point beat and
 * second times, and fields the host does not report stay empty. A second test gives the same play
 * head to the processor and steps a table of transports through 480-frame blocks. It checks the
 * take markers and host tempo the processor derives as the transport plays, stops and records.
 */
#include "../../clap/ClapPlayHead.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace
{

// Every event carries the same position (6.5 beats, 3 s, bar start at beat 4, 3/4 time), so only
// the flags and tempo differ between calls; the flags decide which of those values the play head
// may report.
clap_event_transport_t transport (uint32_t flags, double tempo = 0.0)
{
    clap_event_transport_t t {};
    t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    t.flags = flags;
    t.tempo = tempo;
    t.song_pos_beats = 6 * CLAP_BEATTIME_FACTOR + CLAP_BEATTIME_FACTOR / 2;   // 6.5 beats
    t.song_pos_seconds = 3 * CLAP_SECTIME_FACTOR;
    t.bar_start = 4 * CLAP_BEATTIME_FACTOR;
    t.bar_number = 1;
    t.tsig_num = 3;
    t.tsig_denom = 4;
    return t;
}

constexpr uint32_t playing = CLAP_TRANSPORT_IS_PLAYING;
constexpr uint32_t recording = CLAP_TRANSPORT_IS_RECORDING;
constexpr uint32_t hasTempo = CLAP_TRANSPORT_HAS_TEMPO;
// Lets the first test claim the beat, seconds and time-signature fields together in one flag set.
constexpr uint32_t timelines = CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
                             | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;

} // namespace

TEST (ClapPlayHead, PresentsTheHostsTransportAsThePlayHeadsPosition)
{
    ClapPlayHead head;

    head.update (nullptr);
    EXPECT_FALSE (head.getPosition().hasValue());

    const auto t = transport (playing | hasTempo | timelines, 97.5);
    head.update (&t);
    const auto position = head.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_FALSE (position->getIsRecording());
    EXPECT_EQ (position->getBpm(), juce::makeOptional (97.5));
    EXPECT_EQ (position->getPpqPosition(), juce::makeOptional (6.5));
    EXPECT_EQ (position->getPpqPositionOfLastBarStart(), juce::makeOptional (4.0));
    EXPECT_EQ (position->getTimeInSeconds(), juce::makeOptional (3.0));
    EXPECT_EQ (position->getTimeSignature(), juce::makeOptional (juce::AudioPlayHead::TimeSignature { 3, 4 }));

    // Values the host does not report stay absent rather than zero.
    const auto bare = transport (0);
    // A transport with no flags still yields a position, which the next lines dereference
    // unchecked; only its fields go missing.
    head.update (&bare);
    EXPECT_FALSE (head.getPosition()->getBpm().hasValue());
    EXPECT_FALSE (head.getPosition()->getPpqPosition().hasValue());
    EXPECT_FALSE (head.getPosition()->getIsPlaying());
}

TEST (ClapPlayHead, TheHostsTransportSetsTheTakeMarkersAndTheTempo)
{
    writePreferences ({ { "Recording Path", recordingFolder() } });
    ProcessorUnderTest p;
    ClapPlayHead head;
    p->setPlayHead (&head);
    p->prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;

    struct Step
    {
        const char* what;
        bool hasTransport;
        uint32_t flags;
        double tempo;
        double expectedStart, expectedEnd, expectedBpm;   // -2: marker not set; -1: no tempo yet
    };

    // Each block advances the write head by 480 frames.
    const double block1 = 480.0 / (double) p->captureBuffer->capacity;

    // A marker set in block k (counting from 0) sits at the write head's start of that block, k *
    // block1. Playing begins in block 2, so takeStart is 2 * block1. The stop in block 4 gives
    // takeEnd 4 * block1. Recording in block 5 opens a new take at 5 * block1 and clears the end.
    const Step steps[] {
        { "no transport",       false, 0,                     0.0,   -2.0,         -2.0,         -1.0 },
        { "stopped, tempo",     true,  hasTempo,              120.0, -2.0,         -2.0,         120.0 },
        { "starts playing",     true,  playing | hasTempo,    120.0, 2 * block1,   -2.0,         120.0 },
        { "tempo changes",      true,  playing | hasTempo,    90.0,  2 * block1,   -2.0,         90.0 },
        { "stops",              true,  hasTempo,              90.0,  2 * block1,   4 * block1,   90.0 },
        { "records",            true,  recording | hasTempo,  90.0,  5 * block1,   -2.0,         90.0 },
        { "transport vanishes", false, 0,                     0.0,   5 * block1,   -2.0,         90.0 },
    };

    for (const auto& step : steps)
    {
        const auto t = transport (step.flags, step.tempo);
        // A step without a transport passes null, as a host block that carries none; the table
        // expects the last markers and tempo to stay.
        head.update (step.hasTransport ? &t : nullptr);
        block.clear();
        p->processBlock (block, midi);

        SCOPED_TRACE (step.what);
        EXPECT_NEAR (p->takeStart.load(), step.expectedStart, 1e-12);
        EXPECT_NEAR (p->takeEnd.load(), step.expectedEnd, 1e-12);
        EXPECT_EQ (p->hostBpm.load(), step.expectedBpm);
    }

    // Detaches the play head before it goes out of scope, since the processor was given its
    // address.
    p->setPlayHead (nullptr);
}
