/*
 * Tests how a processor saves and restores its per-instance state, a value tree of type
 * "Parameters" holding a PARAM child for Freeze and a "sampler" child with six properties, and
 * tests ValueTreeStreamCheck::isWellFormed on binary value-tree streams. The fixture stores a
 * recording path so construction raises no message, and its helpers save to a fresh block, restore
 * from one, and serialise any tree for hand-built input. Restores are expected to ignore input
 * that is not well-formed and to reset missing or out-of-range sampler properties to their
 * defaults.
 */
#include "support/TestEnvironment.h"
#include "state/ValueTreeStreamCheck.h"

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace
{

class State : public ::testing::Test
{
protected:
    // A stored recording path keeps construction from asking for a folder, so message counts start
    // at zero.
    void SetUp() override
    {
        clearHome();
        writePreferences ({ { "Recording Path", recordingFolder() } });
    }

    static juce::MemoryBlock saveState (AudioPluginAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    static void restore (AudioPluginAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Writes the tree in the framework's binary stream form, which saved states also use, so
    // hand-built trees can be restored.
    static juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
        return block;
    }
};

} // namespace

// Each sampler value is moved off its default on one instance and must reach another through the
// saved bytes; with previewOnly on, the output gain's target is 0, and the duration stays at 30.
TEST_F (State, RoundTripRestoresEveryPerInstanceValue)
{
    ProcessorUnderTest saved;
    saved->displayGain = 2.0;
    saved->frozen = true;
    saved->noiseThresholdDb = -90.0;
    saved->channelMode = 2;
    saved->previewOnly = true;

    ProcessorUnderTest restored;
    restore (*restored, saveState (*saved));

    EXPECT_EQ (restored->displayGain, 2.0);
    EXPECT_TRUE (restored->frozen.load());
    EXPECT_EQ (restored->noiseThresholdDb, -90.0);
    EXPECT_EQ (restored->channelMode, 2);
    EXPECT_TRUE (restored->previewOnly);
    EXPECT_EQ (restored->recordDurationSeconds.load(), 30);
    EXPECT_EQ (restored->outputGain.getTarget(), 0.0);
}

TEST_F (State, TheTreeHasTheParameterAndTheSamplerChildInOrder)
{
    ProcessorUnderTest p;
    // saveState runs twice, once for data and once for size, which works because two saves give
    // identical bytes.
    const auto tree = juce::ValueTree::readFromData (saveState (*p).getData(), saveState (*p).getSize());

    ASSERT_TRUE (tree.hasType ("Parameters"));
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "PARAM");
    EXPECT_EQ (tree.getChild (0)["id"].toString(), "Freeze");

    const auto sampler = tree.getChild (1);
    EXPECT_TRUE (sampler.hasType ("sampler"));
    // Property order is part of the format: the six names must come in this order.
    const char* names[] { "waveform-zoom", "pause", "record-duration", "noise-threshold", "channel-mode", "preview-only" };

    ASSERT_EQ (sampler.getNumProperties(), 6);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (sampler.getPropertyName (i).toString(), names[i]);
}

TEST_F (State, SavingTwiceGivesIdenticalBytesThatReplaceTheBlock)
{
    ProcessorUnderTest p;
    const auto first = saveState (*p);

    juce::MemoryBlock second (10000, true);   // previous content is replaced, not appended to
    p->getStateInformation (second);
    EXPECT_EQ (first, second);
}

// Empty, zero-length, truncated, non-tree and wrong-type inputs must each be ignored, leaving
// values and saved bytes as they were.
TEST_F (State, DataThatIsNotOurTreeChangesNothing)
{
    ProcessorUnderTest p;
    p->displayGain = 1.5;
    p->channelMode = 1;
    const auto before = saveState (*p);

    const auto valid = saveState (*p);
    const juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);
    const juce::MemoryBlock foreign ("not a value tree at all", 23);
    // Well-formed and with a known property name, but the tree's type is not "Parameters", so it
    // is rejected.
    const auto otherTree = streamOf (juce::ValueTree ("SomethingElse", { { "waveform-zoom", 9.0 } }));

    p->setStateInformation (nullptr, 0);
    // A valid pointer with a size of zero counts as no data.
    p->setStateInformation (valid.getData(), 0);

    for (const auto* block : { &truncated, &foreign, &otherTree })
        restore (*p, *block);

    EXPECT_EQ (p->displayGain, 1.5);
    EXPECT_EQ (p->channelMode, 1);
    EXPECT_EQ (saveState (*p), before);
}

// Properties missing from the sampler child return to their defaults rather than keeping the
// current values: gain 1.0, threshold -150, mode 0, preview off and output gain target 1.0.
TEST_F (State, AMissingOrSparseSamplerChildRestoresDefaults)
{
    ProcessorUnderTest p;
    p->displayGain = 3.0;
    p->noiseThresholdDb = -60.0;
    p->channelMode = 1;
    p->previewOnly = true;

    juce::ValueTree tree ("Parameters");
    tree.appendChild (juce::ValueTree ("sampler", { { "pause", true } }), nullptr);
    restore (*p, streamOf (tree));

    EXPECT_TRUE (p->frozen.load());
    EXPECT_EQ (p->displayGain, 1.0);
    EXPECT_EQ (p->noiseThresholdDb, -150.0);
    EXPECT_EQ (p->channelMode, 0);
    EXPECT_FALSE (p->previewOnly);
    EXPECT_EQ (p->outputGain.getTarget(), 1.0);

    p->noiseThresholdDb = -60.0;
    // With no sampler child at all, defaults apply too, including pause off.
    restore (*p, streamOf (juce::ValueTree ("Parameters")));
    EXPECT_EQ (p->noiseThresholdDb, -150.0);
    EXPECT_FALSE (p->frozen.load());
}

// The int 1 and the string "1" both become true and the string "0.5" a gain of 0.5, while a
// channel mode of 1e300 and a NaN threshold are out of range and give the defaults 0 and -150.
TEST_F (State, PropertiesOfOtherTypesAreConvertedAndOutOfRangeValuesRejected)
{
    ProcessorUnderTest p;

    juce::ValueTree tree ("Parameters");
    tree.appendChild (juce::ValueTree ("sampler", { { "pause", 1 },
                                                    { "preview-only", "1" },
                                                    { "waveform-zoom", "0.5" },
                                                    { "channel-mode", 1e300 },
                                                    { "noise-threshold", std::numeric_limits<double>::quiet_NaN() } }), nullptr);
    restore (*p, streamOf (tree));

    EXPECT_TRUE (p->frozen.load());
    EXPECT_TRUE (p->previewOnly);
    EXPECT_EQ (p->displayGain, 0.5);
    EXPECT_EQ (p->channelMode, 0);
    EXPECT_EQ (p->noiseThresholdDb, -150.0);
}

// Only listed durations come back: 120 and 600 stay, while 77, -5 and text become 30; the next
// processBlock applies the value, giving a capacity of 48000 samples per second of duration.
TEST_F (State, TheStoredRecordDurationComesBackWhenItIsOneOfTheChoices)
{
    struct Case { juce::var stored; int expected; };

    for (const auto& c : { Case { 120, 120 }, Case { 600, 600 }, Case { 77, 30 }, Case { -5, 30 }, Case { "abc", 30 } })
    {
        ProcessorUnderTest p;
        p->prepareToPlay (48000.0, 64);

        juce::ValueTree tree ("Parameters");
        tree.appendChild (juce::ValueTree ("sampler", { { "record-duration", c.stored } }), nullptr);
        restore (*p, streamOf (tree));

        // It takes effect through the audio thread, like a duration chosen in the menu.
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        processBlock (*p, block);

        EXPECT_EQ (p->recordDurationSeconds.load(), c.expected) << c.stored.toString();
        EXPECT_EQ (p->captureBuffer->capacity, 48000 * c.expected);
        // The saved state reports the duration in effect, not the rejected one.
        EXPECT_EQ ((int) juce::ValueTree::readFromData (saveState (*p).getData(), saveState (*p).getSize())
                             .getChildWithName ("sampler")["record-duration"], c.expected);
    }
}

// beforeRingAllocation throws bad_alloc so the larger ring cannot be made during restore; the
// restore must catch it, still apply the other properties, report it, and keep the old ring at 30
// seconds.
TEST_F (State, ADurationWithoutMemoryKeepsTheCaptureRestoresTheRestAndSaysSo)
{
    ProcessorUnderTest p;
    p->prepareToPlay (48000.0, 64);
    // The ring's address is kept to check afterwards that it was not replaced.
    const auto* ring = p->captureBuffer.get();
    p->beforeRingAllocation = [] (int) { throw std::bad_alloc(); };

    juce::ValueTree tree ("Parameters");
    tree.appendChild (juce::ValueTree ("sampler", { { "record-duration", 120 }, { "preview-only", true },
                                                    { "channel-mode", 2 }, { "waveform-zoom", 2.0 } }), nullptr);

    // Nothing escapes into the host, which would end on it.
    EXPECT_NO_THROW (restore (*p, streamOf (tree)));

    EXPECT_TRUE (p->previewOnly);
    EXPECT_EQ (p->outputGain.getTarget(), 0.0);
    EXPECT_EQ (p->channelMode, 2);
    EXPECT_EQ (p->displayGain, 2.0);

    ASSERT_EQ (p.messages->size(), 1u);
    EXPECT_TRUE (isMessage (p.messages->front(), juce::MessageBoxIconType::InfoIcon, "Recording Duration - Error",
                            "Quorvel could not get the memory for a recording of 120 seconds; it keeps recording 30 seconds."));

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    processBlock (*p, block);
    EXPECT_EQ (p->captureBuffer.get(), ring);
    EXPECT_EQ (p->recordDurationSeconds.load(), 30);
}

// Restoring the duration already in effect keeps the same ring: the write index counts on across
// the restore, 64 + 64 = 128 frames.
TEST_F (State, RestoringTheSameDurationKeepsTheCapture)
{
    ProcessorUnderTest p;
    p->prepareToPlay (48000.0, 64);
    auto block = makeBlock (2, 64, [] (int, int) { return 0.5f; });
    processBlock (*p, block);

    restore (*p, saveState (*p));
    processBlock (*p, block);
    EXPECT_EQ (p->captureBuffer->writeIndexShared.load(), 128);
}

// Freeze is read from the PARAM child whose id is "Freeze", not from the sampler child.
TEST_F (State, TheFreezeParameterTravelsInItsParamChild)
{
    ProcessorUnderTest p;

    juce::ValueTree tree ("Parameters");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "Freeze" }, { "value", 1.0 } }), nullptr);
    restore (*p, streamOf (tree));

    EXPECT_EQ (p->parameters.getRawParameterValue ("Freeze")->load(), 1.0f);
}

TEST_F (State, AFreezeSetJustBeforeSavingIsInTheState)
{
    // The parameter tree catches up with parameter values on a timer; a host saving right
    // after a change (no message loop in between) must still get the new value.
    ProcessorUnderTest saved;
    saved->parameters.getParameter ("Freeze")->setValueNotifyingHost (1.0f);

    ProcessorUnderTest restored;
    restore (*restored, saveState (*saved));

    EXPECT_EQ (restored->parameters.getParameter ("Freeze")->getValue(), 1.0f);
}

// Every value type the framework writes, including an array, binary, a 64-bit int, void and UTF-8
// text, must pass, while each shorter prefix and one trailing byte must fail.
TEST (ValueTreeStreamCheck, AcceptsWhatTheFrameworkWritesAndNothingDamaged)
{
    juce::MemoryBlock binary ("\x01\x02\x03", 3);
    juce::ValueTree child ("child", { { "list", juce::Array<juce::var> { 1, "two", 3.5, juce::var (binary) } },
                                      { "big", (juce::int64) 1 << 40 }, { "none", juce::var() }, { "text", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")) } });
    juce::ValueTree root ("Parameters", { { "flag", true } });
    root.appendChild (child, nullptr);
    root.appendChild (juce::ValueTree ("empty"), nullptr);

    juce::MemoryOutputStream out;
    root.writeToStream (out);
    const auto* bytes = static_cast<const juce::uint8*> (out.getData());
    const auto size = out.getDataSize();

    ASSERT_TRUE (ValueTreeStreamCheck::isWellFormed (bytes, size));

    // Every prefix, down to zero bytes, must fail, so no input passes by ending at a boundary.
    for (size_t n = 0; n < size; ++n)
        ASSERT_FALSE (ValueTreeStreamCheck::isWellFormed (bytes, n)) << "truncated to " << n;

    // One extra byte fails too: the tree must end exactly where the data does.
    juce::MemoryBlock longer (bytes, size);
    longer.append ("x", 1);
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormed (longer.getData(), longer.getSize()));
}

TEST (ValueTreeStreamCheck, RejectsCountsTheBytesCannotHoldAndDeepNesting)
{
    // Turns ints into bytes so characters and hex values can be mixed inline.
    const auto check = [] (std::initializer_list<int> bytes)
    {
        std::vector<juce::uint8> data;

        for (auto b : bytes)
            data.push_back ((juce::uint8) b);

        return ValueTreeStreamCheck::isWellFormed (data.data(), data.size());
    };

    EXPECT_TRUE (check ({ 'T', 0, 0, 0 }));                                      // a tree "T", no properties, no children
    EXPECT_FALSE (check ({ 'T', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }));               // two billion children
    EXPECT_FALSE (check ({ 'T', 0, 0x84, 0, 0, 0, 0x80, 0 }));                     // a count of minus the smallest int
    EXPECT_FALSE (check ({ 'T', 0, 1, 'p', 0, 1, 0xff, 8, 0 }));                   // 254 bytes of binary that are not there
    EXPECT_FALSE (check ({ 'T', 0, 1, 'p', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 }));   // an array of two billion
    EXPECT_FALSE (check ({ 'T', 0, 1, 'p', 0, 1, 2, 42, 0 }));                     // an unknown value type
    EXPECT_FALSE (check ({ 0xc3, 0x28, 0, 0, 0 }));                                // a type that is not UTF-8
    EXPECT_FALSE (check ({ 0, 0, 0 }));                                            // no type

    std::vector<juce::uint8> deep;

    for (int i = 0; i <= ValueTreeStreamCheck::maxDepth + 1; ++i)
        deep.insert (deep.end(), { 'T', 0, 0, 1 });

    deep.back() = 0;
    EXPECT_FALSE (ValueTreeStreamCheck::isWellFormed (deep.data(), deep.size()));
}

namespace
{

std::vector<juce::uint8> bytesOf (std::initializer_list<int> bytes)
{
    std::vector<juce::uint8> data;

    for (auto b : bytes)
        data.push_back ((juce::uint8) b);

    return data;
}

/** A tree "T" whose one property "p" holds this text as a string value. */
std::vector<juce::uint8> treeWithText (const std::string& text)
{
    // Each count is a size byte then the value: one property, then a value length of the text size
    // plus two, for the type byte and the terminator, then type 5 for a string; for "1e1234567"
    // that is 9 + 2 = 11.
    auto data = bytesOf ({ 'T', 0, 1, 1, 'p', 0, 1, (int) text.size() + 2, 5 });
    data.insert (data.end(), text.begin(), text.end());
    data.insert (data.end(), { 0, 0 });   // the string's end, no children
    return data;
}

} // namespace

TEST (ValueTreeStreamCheck, RejectsARepeatedPropertyAndNumbersTheFrameworkCannotRead)
{
    struct Case { const char* what; std::vector<juce::uint8> bytes; bool wellFormed; };

    // An overlong 0xc1 0x81 spelling of 'A' beside a plain 'A' must fail like a repeated name; a
    // number's exponent is judged after leading zeros, six digits passing and seven failing, while
    // an e not followed by digits is plain text.
    const Case cases[] {
        { "two empty binary values of one name", bytesOf ({ 'T', 0, 1, 2, 'p', 0, 1, 1, 8, 'p', 0, 1, 1, 8, 0 }), false },
        { "two empty binary values of two names", bytesOf ({ 'T', 0, 1, 2, 'p', 0, 1, 1, 8, 'q', 0, 1, 1, 8, 0 }), true },
        { "one name repeated after another", bytesOf ({ 'T', 0, 1, 3, 'p', 0, 0, 'q', 0, 0, 'p', 0, 0, 0 }), false },
        { "one character spelt in two ways", bytesOf ({ 'T', 0, 1, 2, 'A', 0, 1, 1, 2, 0xc1, 0x81, 0, 1, 1, 2, 0 }), false },
        { "an exponent of seven digits", treeWithText ("1e1234567"), false },
        { "a negative one, after text", treeWithText ("x 2.5E-0001234567"), false },
        { "an exponent of six digits after zeros", treeWithText ("1e0000000000123456"), true },
        { "text with an e", treeWithText ("e 123456789 elephants"), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ValueTreeStreamCheck::isWellFormed (c.bytes.data(), c.bytes.size()), c.wellFormed) << c.what;
}

TEST_F (State, SavedStatesTheFuzzerFoundChangeNothing)
{
    // The first byte chose the state reader in the fuzzer (tests/fuzz/StateFuzzer.cpp).
    const char* const found[] {
        // a repeated "pause" holding an empty binary value
        "AFBhcmFtZXRlcnMAAAECUEFSQU0AAQJpFwABCAVGcmVlemUAdmFsdWUAAQkELAAAAAEA8D8AcyhhbXBsZXIAAQZ3YXZlZm9ybS16b29t"
        "AAEJBAAAAAAAAABAcGF1c2UAAQEIcmVjb3JkLWR1cm0tem9vbQABCQQAAAAAAAAAQHBhdXNlAAEBCHJlY29yZC1kdXJhdGlvbgABBQF4"
        "AAAAbm9pc2UtdGhyZXByZXZpZXctb25seQABAQIA",
    };

    ProcessorUnderTest p;
    // The gain is moved off its default so any accidental restore would show in the saved bytes.
    p->displayGain = 1.5;
    const auto before = saveState (*p);

    // A parameter's value is read by the framework as a number from a string too.
    auto tree = juce::ValueTree::readFromData (before.getData(), before.getSize());
    // The value's exponent digits overflow the framework's int exponent, so this otherwise valid
    // tree must fail the check.
    tree.getChild (0).setProperty ("value", "1e0000000000000000000000000000008198552921648689606", nullptr);
    const auto overlong = streamOf (tree);

    std::vector<juce::MemoryBlock> inputs { overlong };

    for (const auto* text : found)
    {
        juce::MemoryOutputStream decoded;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, text));
        // Dropping the first decoded byte leaves only the state.
        inputs.emplace_back (static_cast<const char*> (decoded.getData()) + 1, decoded.getDataSize() - 1);
    }

    for (const auto& input : inputs)
    {
        // Each input must fail the check and leave the saved bytes exactly as before.
        EXPECT_FALSE (ValueTreeStreamCheck::isWellFormed (input.getData(), input.getSize()));
        restore (*p, input);
        EXPECT_EQ (saveState (*p), before);
    }
}
