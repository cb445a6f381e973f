/*
 * Bridges a JUCE AudioProcessor to the CLAP plug-in ABI. The host calls the C function pointers
 * stored in the plugin struct and in static extension tables, and each one recovers the wrapper
 * through plugin_data and forwards to it. init queries the host's extensions, starts the framework
 * and its event loop, creates the processor and builds one Parameter slot per processor parameter.
 * activate prepares the processor and raises the active flag that process, flush, port-config
 * selection and latency notices consult. Host parameter events are applied inside process or flush
 * and announced later to the framework's listeners on the main thread. The processor's own changes
 * and gestures are queued in toHost and drained into the host's output events.
 */
#include "ClapJuceWrapper.h"
#include "ClapAudioPortsConfig.h"
#include "ClapStreams.h"
#include "AudioPluginAudioProcessor.h"
#include "export/FolderRequestAtFirstEditor.h"
#include "state/ValueTreeStreamCheck.h"
#include "varrow/platform/WindowManagerAtoms.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
/** The event as a parameter value change of the core event space, or nullptr for any other. */
const clap_event_param_value_t* asParameterValue (const clap_event_header_t* header) noexcept
{
    // Rejects other event spaces and types. The size check also guarantees that the whole
    // param-value struct lies behind the header before it is read through the cast.
    if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID
        || header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof (clap_event_param_value_t))
        return nullptr;

    // Valid only because the header is the first member of clap_event_param_value_t, so both share
    // one address.
    return reinterpret_cast<const clap_event_param_value_t*> (header);
}

// True while the wrapper itself hands a value to the framework's listeners, so that our own
// listener does not send it back to the host.
thread_local bool applyingHostChange = false;

// Writes text into a fixed CLAP buffer. copyToUTF8 treats size as the whole buffer including the
// terminating null, so long text is cut short rather than overrunning.
void copyText (char* destination, size_t size, const juce::String& text)
{
    // A zero-sized buffer has no room even for the terminator, so nothing is written.
    if (size == 0)
        return;

    text.copyToUTF8 (destination, size);
}

// One selectable layout offered through the audio-ports-config extension. The same channel count
// and port type apply to the single main input and the single main output.
struct PortsConfig
{
    // The id the host passes back to select; in the table below it equals the entry's index.
    clap_id id;
    const char* name;
    // Channel count used for both directions, and the count handed to layoutFor when the entry is
    // selected.
    uint32_t numChannels;
    const char* portType;
};

// Two entries, so portsConfigCount reports 2. Selecting id 1 asks the processor for a one-channel
// in and out layout.
constexpr PortsConfig portsConfigs[] { { 0, "Stereo", 2, CLAP_PORT_STEREO },
                                       { 1, "Mono", 1, CLAP_PORT_MONO } };
} // namespace

//==============================================================================
/** The C entry points CLAP calls, each forwarding to its instance. */
struct ClapJuceWrapperCallbacks
{
    // Each trampoline resolves the wrapper from plugin_data via from(), so it relies on the
    // constructor having stored this there.
    static bool init (const clap_plugin_t* p)          { return ClapJuceWrapper::from (p).init(); }
    static void destroy (const clap_plugin_t* p)       { ClapJuceWrapper::from (p).destroy(); }
    static void deactivate (const clap_plugin_t* p)    { ClapJuceWrapper::from (p).deactivate(); }
    // Always accepted: processing needs no extra preparation beyond activate, and process itself
    // checks the active flag.
    static bool startProcessing (const clap_plugin_t*) { return true; }
    static void stopProcessing (const clap_plugin_t*)  {}
    static void reset (const clap_plugin_t* p)         { ClapJuceWrapper::from (p).reset(); }
    static void onMainThread (const clap_plugin_t* p)  { ClapJuceWrapper::from (p).onMainThread(); }

    // The minimum frame count is ignored; only the maximum is used, as the processor's block size.
    static bool activate (const clap_plugin_t* p, double sampleRate, uint32_t, uint32_t maxFrames)
    {
        return ClapJuceWrapper::from (p).activate (sampleRate, maxFrames);
    }

    static clap_process_status process (const clap_plugin_t* p, const clap_process_t* process)
    {
        // A null process struct is answered with an error instead of being dereferenced.
        return process != nullptr ? ClapJuceWrapper::from (p).process (*process) : CLAP_PROCESS_ERROR;
    }

    static const void* getExtension (const clap_plugin_t* p, const char* id)
    {
        // getExtension compares with strcmp, so a null id is answered here before it can reach it.
        return id != nullptr ? ClapJuceWrapper::from (p).getExtension (id) : nullptr;
    }

    //==============================================================================
    static uint32_t audioPortsCount (const clap_plugin_t* p, bool isInput)
    {
        auto& w = ClapJuceWrapper::from (p);
        // At most one port per direction, and only when the processor has at least one bus on that
        // side.
        return w.processor != nullptr && w.processor->getBusCount (isInput) > 0 ? 1 : 0;
    }

    static bool audioPortsGet (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        auto& w = ClapJuceWrapper::from (p);

        // Only index 0 exists, matching audioPortsCount; any other index, or a side without a bus,
        // reports failure.
        if (info == nullptr || index != 0 || w.processor == nullptr || w.processor->getBusCount (isInput) == 0)
            return false;

        // Describes the processor's first bus. Its current channel count becomes the port's
        // channel count.
        const auto* bus = w.processor->getBus (isInput, 0);
        const auto numChannels = bus->getNumberOfChannels();
        *info = {};
        info->id = 0;
        copyText (info->name, sizeof (info->name), bus->getName());
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = (uint32_t) numChannels;
        // Only 1 and 2 channels have a standard CLAP port type; other counts, such as 6, leave the
        // type null.
        info->port_type = numChannels == 1 ? CLAP_PORT_MONO : numChannels == 2 ? CLAP_PORT_STEREO : nullptr;
        // Both directions use port id 0, so this pairs each port with the opposite one for
        // in-place processing, which process relies on.
        info->in_place_pair = 0;
        return true;
    }

    static uint32_t portsConfigCount (const clap_plugin_t*)
    {
        // The count is fixed by the table, not by the processor's current layout.
        return (uint32_t) std::size (portsConfigs);
    }

    static bool portsConfigGet (const clap_plugin_t*, uint32_t index, clap_audio_ports_config_t* config)
    {
        // The index is bounds-checked against the table before use; a null destination also fails.
        if (config == nullptr || index >= std::size (portsConfigs))
            return false;

        const auto& c = portsConfigs[index];
        *config = {};
        config->id = c.id;
        copyText (config->name, sizeof (config->name), c.name);
        // Every configuration is one input and one output, both main, with identical channel
        // counts and types.
        config->input_port_count = 1;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = c.numChannels;
        config->main_input_port_type = c.portType;
        config->has_main_output = true;
        config->main_output_channel_count = c.numChannels;
        config->main_output_port_type = c.portType;
        return true;
    }

    // The host selects by id, not by index, so the table is searched for a matching id.
    static bool portsConfigSelect (const clap_plugin_t* p, clap_id configId)
    {
        auto& w = ClapJuceWrapper::from (p);

        // Refused while active, since the processor's buses may only change while it is
        // deactivated.
        if (w.processor == nullptr || w.active.load())
            return false;

        for (const auto& c : portsConfigs)
            if (c.id == configId)
                return w.processor->setBusesLayout (w.layoutFor ((int) c.numChannels));

        return false;
    }

    //==============================================================================
    static uint32_t paramsCount (const clap_plugin_t* p)
    {
        // One CLAP parameter per framework parameter, in the order init found them.
        return (uint32_t) ClapJuceWrapper::from (p).parameters.size();
    }

    static bool paramsGetInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto& w = ClapJuceWrapper::from (p);

        // The index is the position in the parameters vector, not the CLAP id.
        if (info == nullptr || index >= w.parameters.size())
            return false;

        const auto& slot = *w.parameters[index];
        auto& parameter = *slot.parameter;
        *info = {};
        info->id = slot.id;
        // Stepped means numSteps above 1, which init allows only for discrete parameters with
        // fewer than 65536 steps.
        info->flags = (parameter.isAutomatable() ? (uint32_t) CLAP_PARAM_IS_AUTOMATABLE : 0u)
                    | (slot.numSteps > 1 ? (uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
        info->cookie = nullptr;
        // Asks the framework for at most CLAP_NAME_SIZE - 1 characters so that the name and its
        // terminator fit.
        copyText (info->name, sizeof (info->name), parameter.getName (CLAP_NAME_SIZE - 1));
        info->module[0] = 0;
        info->min_value = 0.0;
        // Stepped parameters are exposed as whole step numbers: with 5 steps the range is 0 to 4.
        // Continuous ones keep the 0 to 1 normalised range.
        info->max_value = slot.numSteps > 1 ? (double) (slot.numSteps - 1) : 1.0;
        // The default is converted the same way as live values, so with 5 steps a normalised
        // default of 0.5 becomes 2.
        info->default_value = w.toPlain (slot, parameter.getDefaultValue());
        return true;
    }

    static bool paramsGetValue (const clap_plugin_t* p, clap_id id, double* value)
    {
        auto& w = ClapJuceWrapper::from (p);
        auto* slot = w.findParameter (id);

        if (slot == nullptr || value == nullptr)
            return false;

        *value = w.toPlain (*slot, slot->parameter->getValue());
        return true;
    }

    static bool paramsValueToText (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        return ClapJuceWrapper::from (p).valueToText (id, value, display, size);
    }

    static bool paramsTextToValue (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        return ClapJuceWrapper::from (p).textToValue (id, display, value);
    }

    static void paramsFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        // Host events come in and queued processor changes go out, even when no audio is being
        // processed.
        ClapJuceWrapper::from (p).flushParameters (in, out);
    }

    //==============================================================================
    static bool stateSave (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        // A null stream fails before the wrapper is asked to write anything.
        return stream != nullptr && ClapJuceWrapper::from (p).saveState (*stream);
    }

    static bool stateLoad (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        return stream != nullptr && ClapJuceWrapper::from (p).loadState (*stream);
    }

    static uint32_t latencyGet (const clap_plugin_t* p)
    {
        auto& w = ClapJuceWrapper::from (p);
        // Negative latency from the processor is clamped to zero before the unsigned cast.
        return w.processor != nullptr ? (uint32_t) juce::jmax (0, w.processor->getLatencySamples()) : 0;
    }

    //==============================================================================
    static bool guiIsApiSupported (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        return ClapJuceWrapper::from (p).isGuiApiSupported (api, isFloating);
    }

    static bool guiGetPreferredApi (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        // Both out-pointers must be writable before anything is reported.
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    }

    static bool guiCreate (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        return ClapJuceWrapper::from (p).createGui (api, isFloating);
    }

    static void guiDestroy (const clap_plugin_t* p)
    {
        auto& w = ClapJuceWrapper::from (p);
        // Dropping the editor host tears the editor down, so it must happen on the main thread.
        jassert (w.isMainThread());
        w.editorHost.reset();
    }

    static bool guiSetScale (const clap_plugin_t*, double)
    {
        // The framework follows the display's scale itself.
        return false;
    }

    static bool guiGetSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& w = ClapJuceWrapper::from (p);

        // No size exists until createGui has made the editor host.
        if (w.editorHost == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = (uint32_t) w.editorHost->getWidth();
        *height = (uint32_t) w.editorHost->getHeight();
        return true;
    }

    static bool guiCanResize (const clap_plugin_t* p)
    {
        auto& w = ClapJuceWrapper::from (p);
        // Resizing is offered only when the editor exists and declares itself resizable.
        return w.editorHost != nullptr && w.editorHost->isEditorResizable();
    }

    static bool guiGetResizeHints (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        // Hints exist only for a resizable editor; otherwise the host is told there are none.
        if (hints == nullptr || ! guiCanResize (p))
            return false;

        *hints = {};
        // Width and height are independent, with no fixed aspect ratio.
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        hints->preserve_aspect_ratio = false;
        return true;
    }

    static bool guiAdjustSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& w = ClapJuceWrapper::from (p);

        if (w.editorHost == nullptr || width == nullptr || height == nullptr)
            return false;

        // Requests are capped at 65536 before the int cast, so a huge unsigned width such as
        // 4294967295 cannot turn negative.
        const auto size = w.editorHost->adjustedSize ((int) juce::jmin (*width, (uint32_t) 1 << 16),
                                                      (int) juce::jmin (*height, (uint32_t) 1 << 16));
        *width = (uint32_t) size.getWidth();
        *height = (uint32_t) size.getHeight();
        return true;
    }

    static bool guiSetSize (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        auto& w = ClapJuceWrapper::from (p);

        if (w.editorHost == nullptr)
            return false;

        // The requested size passes through the same adjustment as guiAdjustSize, so the editor
        // may end up smaller or larger than asked. The call still reports success.
        const auto size = w.editorHost->adjustedSize ((int) juce::jmin (width, (uint32_t) 1 << 16),
                                                      (int) juce::jmin (height, (uint32_t) 1 << 16));
        w.editorHost->setSize (size.getWidth(), size.getHeight());
        return true;
    }

    static bool guiSetParent (const clap_plugin_t* p, const clap_window_t* window)
    {
        // A null window fails without reaching setGuiParent.
        return window != nullptr && ClapJuceWrapper::from (p).setGuiParent (*window);
    }

    // Floating windows are never supported, so there is nothing to be transient for, and a
    // suggested title has no window to go on.
    static bool guiSetTransient (const clap_plugin_t*, const clap_window_t*)   { return false; }
    static void guiSuggestTitle (const clap_plugin_t*, const char*)            {}

    static bool setGuiVisible (const clap_plugin_t* p, bool visible)
    {
        auto& w = ClapJuceWrapper::from (p);

        // Show and hide fail until createGui has made the editor host.
        if (w.editorHost == nullptr)
            return false;

        w.editorHost->setVisible (visible);
        return true;
    }

    static bool guiShow (const clap_plugin_t* p)   { return setGuiVisible (p, true); }
    static bool guiHide (const clap_plugin_t* p)   { return setGuiVisible (p, false); }

    //==============================================================================
    static void onTimer (const clap_plugin_t* p, clap_id timerId)
    {
        auto& w = ClapJuceWrapper::from (p);

        // Timers may fire before init or after the event loop is reset; such ticks are dropped.
        if (w.eventLoop != nullptr)
            w.eventLoop->onTimer (timerId);
    }

    static void onFd (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags)
    {
        auto& w = ClapJuceWrapper::from (p);

        // File-descriptor events are treated like timers: forwarded only while the event loop
        // exists.
        if (w.eventLoop != nullptr)
            w.eventLoop->onFd (fd, flags);
    }

    //==============================================================================
    static constexpr clap_plugin_audio_ports_t audioPorts { audioPortsCount, audioPortsGet };
    // These tables are static and constexpr, so all instances share them, and getExtension hands
    // out their addresses, which stay valid for the program's life.
    static constexpr clap_plugin_audio_ports_config_t audioPortsConfig { portsConfigCount, portsConfigGet, portsConfigSelect };
    static constexpr clap_plugin_params_t params { paramsCount, paramsGetInfo, paramsGetValue,
                                                   paramsValueToText, paramsTextToValue, paramsFlush };
    static constexpr clap_plugin_state_t state { stateSave, stateLoad };
    static constexpr clap_plugin_latency_t latency { latencyGet };
    static constexpr clap_plugin_gui_t gui { guiIsApiSupported, guiGetPreferredApi, guiCreate, guiDestroy,
                                             guiSetScale, guiGetSize, guiCanResize, guiGetResizeHints,
                                             guiAdjustSize, guiSetSize, guiSetParent, guiSetTransient,
                                             guiSuggestTitle, guiShow, guiHide };
    static constexpr clap_plugin_timer_support_t timerSupport { onTimer };
    static constexpr clap_plugin_posix_fd_support_t posixFdSupport { onFd };
};

//==============================================================================
ClapJuceWrapper::ClapJuceWrapper (const clap_host_t& hostToUse, const clap_plugin_descriptor_t& descriptor)
    : host (hostToUse)
{
    // The descriptor is stored by address, so it must outlive the wrapper.
    plugin.desc = &descriptor;
    // plugin_data is how every trampoline finds this instance again through from().
    plugin.plugin_data = this;
    plugin.init = ClapJuceWrapperCallbacks::init;
    plugin.destroy = ClapJuceWrapperCallbacks::destroy;
    plugin.activate = ClapJuceWrapperCallbacks::activate;
    plugin.deactivate = ClapJuceWrapperCallbacks::deactivate;
    plugin.start_processing = ClapJuceWrapperCallbacks::startProcessing;
    plugin.stop_processing = ClapJuceWrapperCallbacks::stopProcessing;
    plugin.reset = ClapJuceWrapperCallbacks::reset;
    plugin.process = ClapJuceWrapperCallbacks::process;
    plugin.get_extension = ClapJuceWrapperCallbacks::getExtension;
    plugin.on_main_thread = ClapJuceWrapperCallbacks::onMainThread;
}

// The order matters: the event loop is detached first, then the editor, then the processor, and
// the event loop itself is reset last.
ClapJuceWrapper::~ClapJuceWrapper()
{
    // Timers and descriptors go first, so no host callback can reach what follows.
    if (eventLoop != nullptr)
        eventLoop->detach();

    // The editor is built on the processor, so it is destroyed before the processor.
    editorHost.reset();

    if (processor != nullptr)
    {
        // Unregistering first stops the processor from calling back into a wrapper that is being
        // torn down.
        processor->removeListener (this);
        // The play head is a member of the wrapper, so the processor must stop referring to it
        // before the wrapper goes.
        processor->setPlayHead (nullptr);
        processor.reset();
    }

    eventLoop.reset();
}

// Asserts in debug builds only; a release build dereferences plugin_data unchecked.
ClapJuceWrapper& ClapJuceWrapper::from (const clap_plugin_t* p) noexcept
{
    jassert (p != nullptr && p->plugin_data != nullptr);
    return *static_cast<ClapJuceWrapper*> (p->plugin_data);
}

bool ClapJuceWrapper::isMainThread() const noexcept
{
    // Without the host's thread-check extension every thread counts as the main thread, so the
    // asserts that use this pass.
    return hostThreadCheck == nullptr || hostThreadCheck->is_main_thread == nullptr
        || hostThreadCheck->is_main_thread (&host);
}

//==============================================================================
bool ClapJuceWrapper::init()
{
    // A second init after a successful one does nothing and succeeds again.
    if (processor != nullptr)
        return true;

    // Extension pointers are queried once here and kept. Each is null when the host lacks it, and
    // every later use checks for null.
    auto extension = [this] (const char* id) { return host.get_extension != nullptr ? host.get_extension (&host, id) : nullptr; };
    hostThreadCheck = static_cast<const clap_host_thread_check_t*> (extension (CLAP_EXT_THREAD_CHECK));
    hostParams = static_cast<const clap_host_params_t*> (extension (CLAP_EXT_PARAMS));
    hostState = static_cast<const clap_host_state_t*> (extension (CLAP_EXT_STATE));
    hostGui = static_cast<const clap_host_gui_t*> (extension (CLAP_EXT_GUI));
    hostLatency = static_cast<const clap_host_latency_t*> (extension (CLAP_EXT_LATENCY));
    // Placed after the thread-check query, because isMainThread needs hostThreadCheck to actually
    // test anything.
    jassert (isMainThread());

    // The framework starts here rather than at creation, which CLAP allows on any thread (two
    // at once, or on a loader thread that would otherwise become the message thread for good).
    if (juceInitialiser == nullptr)
    {
        // Runs once per wrapper, guarded by juceInitialiser.
        varrow::WindowManagerAtoms::ensureExist();
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // The thread running init becomes the framework's message thread, which
        // audioProcessorChanged later tests for.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    // The framework's events run from the host's loop before the processor exists: constructing
    // it may already show a message.
    eventLoop = std::make_unique<ClapEventLoop> (host);
    // Attached before the processor is created, per the note above.
    eventLoop->attach();

    // The processor is told no specific wrapper type, since CLAP is not one the framework names.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    {
        // A window this host can never serve is not shown: the processor keeps its first-start
        // folder request for an editor, which it only gets from a host that can serve it.
        std::optional<FolderRequestAtFirstEditor> requestAtFirstEditor;

        // The request object exists only while the processor is being constructed, and only for
        // hosts whose event loop cannot run events.
        if (! eventLoop->canDriveEvents())
            requestAtFirstEditor.emplace();

        processor.reset (createPluginFilter());
    }

    // A factory returning null makes init fail, and every callback guarded on processor then stays
    // inert.
    if (processor == nullptr)
        return false;

    // The processor reads the host's transport through this member, which process updates at the
    // start of each block.
    processor->setPlayHead (&playHead);
    // Gives the processor a rate and block size before the host's first activate supplies the real
    // ones.
    processor->setRateAndBufferSizeDetails (44100.0, 512);

    // The framework cannot name a CLAP host; the host names itself. Written into the capture's
    // file at the first activation, so that a recovered capture tells where it came from.
    if (auto* quorvel = dynamic_cast<AudioPluginAudioProcessor*> (processor.get()); quorvel != nullptr && host.name != nullptr)
        quorvel->hostName = juce::String::fromUTF8 (host.name).substring (0, 100);

    // Slots are pushed in this order, so a slot's position in parameters matches the index the
    // listener callbacks receive.
    const auto& all = processor->getParameters();

    for (auto* parameter : all)
    {
        auto slot = std::make_unique<Parameter>();
        slot->parameter = parameter;
        // Only discrete parameters with 2 to 65535 steps are stepped; all others get 0 and use the
        // continuous 0 to 1 range.
        slot->numSteps = parameter->isDiscrete() && parameter->getNumSteps() > 1
                             && parameter->getNumSteps() < 0x10000 ? parameter->getNumSteps() : 0;

        // Ids follow the framework's parameter id, so automation survives parameters added later.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            slot->id = (clap_id) hosted->getParameterID().hashCode();
        else
            slot->id = (clap_id) parameter->getParameterIndex();

        // CLAP_INVALID_ID means no parameter, so a hash that lands on it is moved one below.
        if (slot->id == CLAP_INVALID_ID)
            --slot->id;

        // Two parameters hashing to the same id are caught in debug builds only.
        jassert (findParameter (slot->id) == nullptr);
        parameters.push_back (std::move (slot));
    }

    // Registered last, so the listener callbacks only see a fully built parameters list.
    processor->addListener (this);
    return true;
}

void ClapJuceWrapper::destroy()
{
    // The wrapper owns itself once handed to the host; the destructor's teardown runs from here.
    delete this;
}

bool ClapJuceWrapper::activate (double sampleRate, uint32_t maxFrames)
{
    jassert (isMainThread());

    // Rejects non-positive rates and a zero maximum. Also rejects maxima that would overflow the
    // int block size the framework uses.
    if (processor == nullptr || sampleRate <= 0.0 || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    // Active stays false while preparing, so a process or flush in that window does not treat the
    // processor as running.
    active = false;
    maxBlockSize = maxFrames;
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    // Reserves MIDI storage up front. processSubBlock only clears the buffer, so a process call
    // does not need to allocate here.
    midi.ensureSize (256);
    active = true;
    return true;
}

void ClapJuceWrapper::deactivate()
{
    jassert (isMainThread());

    // exchange clears the flag and reports its old value, so releaseResources runs once per
    // activation and never without one.
    if (processor == nullptr || ! active.exchange (false))
        return;

    processor->releaseResources();
}

void ClapJuceWrapper::reset()
{
    if (processor != nullptr)
        processor->reset();
}

void ClapJuceWrapper::onMainThread()
{
    // The host calls here after a request_callback, so changes set on the audio thread reach the
    // listeners on the main thread.
    announceHostChanges();
}

const void* ClapJuceWrapper::getExtension (const char* id) const
{
    using C = ClapJuceWrapperCallbacks;

    // Matches by exact string, and the returned tables are the static ones shared by all
    // instances.
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)           return &C::audioPorts;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS_CONFIG) == 0)    return &C::audioPortsConfig;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)                return &C::params;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)                 return &C::state;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)               return &C::latency;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)         return &C::timerSupport;
    if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)      return &C::posixFdSupport;

    // Offered even to a host that cannot run the framework's events: hosts such as Qtractor
    // decide whether a plug-in has an editor while scanning, with a host that offers nothing.
    // Creating the editor is what such a host is refused.
    if (std::strcmp (id, CLAP_EXT_GUI) == 0 && (processor == nullptr || processor->hasEditor()))
        return &C::gui;

    // Any extension not listed, including GUI for a processor without an editor, is unsupported.
    return nullptr;
}

//==============================================================================
clap_process_status ClapJuceWrapper::process (const clap_process_t& p) noexcept
{
    // Before activate or after deactivate no audio is processed, and the host is told so.
    if (! active.load() || processor == nullptr)
        return CLAP_PROCESS_ERROR;

    const juce::ScopedNoDenormals noDenormals;
    // The transport is taken before any sub-block runs, so the processor sees this block's
    // position.
    playHead.update (p.transport);

    if (p.out_events != nullptr)
        toHost.sendTo (*p.out_events);

    std::array<float*, maxChannels> channels {};
    int numChannels = 0;

    // Audio work happens only when the first output port has 32-bit buffers; otherwise numChannels
    // stays 0 and only events are handled.
    if (p.audio_outputs_count > 0 && p.audio_outputs != nullptr && p.audio_outputs[0].data32 != nullptr)
    {
        const auto& out = p.audio_outputs[0];
        const auto* in = p.audio_inputs_count > 0 && p.audio_inputs != nullptr ? &p.audio_inputs[0] : nullptr;
        const auto inChannels = in != nullptr && in->data32 != nullptr ? in->channel_count : 0u;
        // Takes the smallest of the host's channels, the processor's outputs and the channel array
        // capacity. With a 2-channel output and a mono processor, only channel 0 is used.
        numChannels = juce::jmin ((int) out.channel_count, processor->getTotalNumOutputChannels(), maxChannels);

        // The processor works in place on the output, so a separate input is copied there first.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            channels[(size_t) ch] = out.data32[ch];
            // Output channels beyond the input's count have no source and are silenced instead.
            const float* source = (uint32_t) ch < inChannels ? in->data32[ch] : nullptr;

            if (source == nullptr)
                juce::FloatVectorOperations::clear (channels[(size_t) ch], (int) p.frames_count);
            else if (source != channels[(size_t) ch])
                std::memmove (channels[(size_t) ch], source, sizeof (float) * p.frames_count);
        }
    }

    // Split the block at each parameter change, so that it acts from its own sample on.
    uint32_t done = 0;
    // A host without an event list, or without a size function, yields no events, and the whole
    // block is processed in one go.
    const auto numEvents = p.in_events != nullptr && p.in_events->size != nullptr ? p.in_events->size (p.in_events) : 0u;

    for (uint32_t i = 0; i < numEvents; ++i)
    {
        // Non-parameter events, such as notes, are skipped here.
        const auto* event = asParameterValue (p.in_events->get (p.in_events, i));

        if (event == nullptr)
            continue;

        // Event times beyond the block are clamped to its end. With 512 frames and events at 100
        // and 300, sub-blocks of 100, 200 and 212 frames run, with each value applied between
        // them.
        const auto at = juce::jmin (event->header.time, p.frames_count);

        // An event at or before the current point is applied without running audio first, so
        // several changes on one sample all take effect before it.
        if (at > done)
        {
            processSubBlock (channels, numChannels, done, at - done);
            done = at;
        }

        applyHostValue (*event);
    }

    if (done < p.frames_count)
        processSubBlock (channels, numChannels, done, p.frames_count - done);

    // Host changes applied above are announced only on the main thread, so the host is asked to
    // call onMainThread.
    if (hostChangesPending.load() && host.request_callback != nullptr)
        host.request_callback (&host);

    return CLAP_PROCESS_CONTINUE;
}

void ClapJuceWrapper::processSubBlock (std::array<float*, maxChannels>& channels, int numChannels,
                                       uint32_t start, uint32_t length) noexcept
{
    // With no audio to give (a host that sends events only) the processor is not called.
    if (numChannels == 0)
        return;

    // Blocks beyond the prepared size (a host mistake) are taken in prepared-size pieces.
    while (length > 0)
    {
        // With a 512-frame prepared size, a 1000-frame span runs as 512 and then 488.
        const auto piece = juce::jmin (length, maxBlockSize);
        // The buffer refers to the host's channel pointers from the start offset, so the processor
        // writes straight into the host's output.
        juce::AudioBuffer<float> buffer (channels.data(), numChannels, (int) start, (int) piece);
        // MIDI is cleared before every piece, so output from one piece never becomes input to the
        // next.
        midi.clear();
        processor->processBlock (buffer, midi);
        start += piece;
        length -= piece;
    }
}

void ClapJuceWrapper::applyHostValue (const clap_event_param_value_t& event) noexcept
{
    auto* slot = findParameter (event.param_id);

    // Unknown ids and NaN or infinite values are ignored, so a bad event cannot push a non-finite
    // value into the processor.
    if (slot == nullptr || ! std::isfinite (event.value))
        return;

    // The value is set directly, without notifying listeners; the two flags below defer that
    // notice to announceHostChanges.
    slot->parameter->setValue (toNormalised (*slot, event.value));
    slot->changedByHost.store (true);
    hostChangesPending.store (true);
}

void ClapJuceWrapper::applyInputEvents (const clap_input_events_t* in) noexcept
{
    // Missing event list functions are treated as no events.
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return;

    const auto numEvents = in->size (in);

    for (uint32_t i = 0; i < numEvents; ++i)
        if (const auto* event = asParameterValue (in->get (in, i)))
            applyHostValue (*event);
}

juce::AudioProcessor::BusesLayout ClapJuceWrapper::layoutFor (int numChannels) const
{
    // The canonical set for 1 is mono and for 2 is stereo, so each ports configuration maps to one
    // matching layout.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

//==============================================================================
ClapJuceWrapper::Parameter* ClapJuceWrapper::findParameter (clap_id id) noexcept
{
    // A linear search over all slots; ids are unique in practice because init asserts it.
    for (auto& slot : parameters)
        if (slot->id == id)
            return slot.get();

    return nullptr;
}

double ClapJuceWrapper::toPlain (const Parameter& p, float normalised) const noexcept
{
    // Stepped values become whole step numbers: with 5 steps, 0.6 becomes round(2.4) = 2.
    if (p.numSteps > 1)
        return std::round ((double) normalised * (p.numSteps - 1));

    return (double) normalised;
}

float ClapJuceWrapper::toNormalised (const Parameter& p, double plain) const noexcept
{
    // Plain values are rounded, clamped to the step range and divided back. With 5 steps, 2.6
    // becomes round(2.6) = 3, then 3 / 4 = 0.75, and 7 clamps to 4, giving 1.0.
    if (p.numSteps > 1)
        return (float) (juce::jlimit (0.0, (double) (p.numSteps - 1), std::round (plain)) / (p.numSteps - 1));

    // Continuous values outside 0 to 1 are clamped, not rejected.
    return (float) juce::jlimit (0.0, 1.0, plain);
}

void ClapJuceWrapper::announceHostChanges()
{
    // Clearing the pending flag first means a host change arriving during the loop sets it again
    // and is announced on the next call.
    if (! hostChangesPending.exchange (false))
        return;

    // While set, the listener callbacks below return at once, so these notices are not echoed back
    // to the host.
    const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);

    // Each slot's flag is cleared as it is read, so a slot's change is announced once even if it
    // was set several times.
    for (auto& slot : parameters)
        if (slot->changedByHost.exchange (false))
            slot->parameter->sendValueChangedMessageToListeners (slot->parameter->getValue());
}

void ClapJuceWrapper::queueForHost (const ClapParameterQueue::Change& change)
{
    // The change waits in toHost until the next process call or parameter flush drains it.
    toHost.push (change);

    // Asks the host to flush soon, so changes reach it even when no audio is running.
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);
}

bool ClapJuceWrapper::valueToText (clap_id id, double value, char* display, uint32_t size)
{
    auto* slot = findParameter (id);

    // A zero-size buffer fails here, before size - 1 would give a negative length.
    if (slot == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    // Text is limited to size - 1 characters, and copyText guarantees the terminator.
    copyText (display, size, slot->parameter->getText (toNormalised (*slot, value), (int) size - 1));
    return true;
}

bool ClapJuceWrapper::textToValue (clap_id id, const char* display, double* value)
{
    auto* slot = findParameter (id);

    if (slot == nullptr || display == nullptr || value == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (display);
    const auto normalised = slot->parameter->getValueForText (text);

    // The framework maps unknown text to some value; only text that reads back as itself counts.
    if (slot->numSteps > 1 && slot->parameter->getText (normalised, 1024) != text)
        return false;

    *value = toPlain (*slot, normalised);
    return true;
}

void ClapJuceWrapper::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out)
{
    applyInputEvents (in);

    // Queued processor changes are delivered on every flush, whether or not the plugin is active.
    if (out != nullptr)
        toHost.sendTo (*out);

    // While active the flush runs on the audio thread: the listeners hear of it on the main one.
    if (! active.load())
        announceHostChanges();
    else if (hostChangesPending.load() && host.request_callback != nullptr)
        host.request_callback (&host);
}

//==============================================================================
bool ClapJuceWrapper::saveState (const clap_ostream_t& stream)
{
    jassert (isMainThread());

    if (processor == nullptr)
        return false;

    // Pending host changes reach the listeners before the processor serialises its state.
    announceHostChanges();
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // An empty state is reported as failure instead of being written.
    return block.getSize() > 0 && ClapStreams::writeAll (stream, block.getData(), block.getSize());
}

bool ClapJuceWrapper::loadState (const clap_istream_t& stream)
{
    jassert (isMainThread());
    juce::MemoryBlock block;

    // The checks run in order: read, non-empty, well-formed tree, same root type. The processor is
    // given the data only if every check passes.
    if (processor == nullptr || ! ClapStreams::readAll (stream, block) || block.getSize() == 0
        || ! ValueTreeStreamCheck::isWellFormed (block.getData(), block.getSize()) || ! isStateOfOurs (block))
        return false;

    {
        // The processor's own parameter notices while loading are not sent back to the host as
        // automation.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

bool ClapJuceWrapper::isStateOfOurs (const juce::MemoryBlock& block) const
{
    // The processor ignores a tree of another type (another plug-in's state) without saying
    // so; what it takes is a tree of the type it writes itself.
    juce::MemoryBlock own;
    // Uses the processor's current state only to learn the tree type it writes.
    processor->getStateInformation (own);

    const auto typeOf = [] (const juce::MemoryBlock& b) { return juce::ValueTree::readFromData (b.getData(), b.getSize()).getType(); };
    const auto ownType = typeOf (own);
    // An invalid own type makes every state foreign, so loading fails rather than guessing.
    return ownType.isValid() && typeOf (block) == ownType;
}

//==============================================================================
bool ClapJuceWrapper::isGuiApiSupported (const char* api, bool isFloating) const
{
    // Only embedded X11 windows, and only for a processor that has an editor.
    return api != nullptr && ! isFloating && std::strcmp (api, CLAP_WINDOW_API_X11) == 0
        && processor != nullptr && processor->hasEditor();
}

bool ClapJuceWrapper::createGui (const char* api, bool isFloating)
{
    jassert (isMainThread());

    // An editor needs the host to run the framework's events (timer or file descriptor support).
    if (editorHost != nullptr || ! isGuiApiSupported (api, isFloating)
        || eventLoop == nullptr || ! eventLoop->canDriveEvents())
        return false;

    // The editor reaches the host through requestHostResize when it wants a new size.
    editorHost = std::make_unique<ClapEditorHost> (*processor, [this] (int w, int h) { return requestHostResize (w, h); });
    return true;
}

bool ClapJuceWrapper::setGuiParent (const clap_window_t& window)
{
    jassert (isMainThread());

    // Only an X11 parent with a non-zero window id is accepted.
    if (editorHost == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0
        || window.x11 == 0)
        return false;

    editorHost->attachTo (window.x11);
    return true;
}

bool ClapJuceWrapper::requestHostResize (int width, int height)
{
    // Without the host's GUI extension or its request_resize entry, a resize request simply fails.
    return hostGui != nullptr && hostGui->request_resize != nullptr
        && hostGui->request_resize (&host, (uint32_t) width, (uint32_t) height);
}

//==============================================================================
void ClapJuceWrapper::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // Ignores changes the wrapper applied itself, and indices outside the slot list.
    if (applyingHostChange || ! juce::isPositiveAndBelow (index, (int) parameters.size()))
        return;

    auto& slot = *parameters[(size_t) index];
    const auto plain = toPlain (slot, value);

    // A change with no gesture of its own is sent as a complete gesture.
    if (slot.gestureOpen)
    {
        // Inside an open gesture only the value is queued.
        queueForHost ({ ClapParameterQueue::Kind::value, slot.id, plain });
        return;
    }

    // The first two pushes skip the flush request; the final queueForHost requests one flush for
    // all three.
    toHost.push ({ ClapParameterQueue::Kind::gestureBegin, slot.id, 0.0 });
    toHost.push ({ ClapParameterQueue::Kind::value, slot.id, plain });
    queueForHost ({ ClapParameterQueue::Kind::gestureEnd, slot.id, 0.0 });
}

void ClapJuceWrapper::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (applyingHostChange || ! juce::isPositiveAndBelow (index, (int) parameters.size()))
        return;

    auto& slot = *parameters[(size_t) index];

    // A begin while a gesture is already open is not repeated to the host.
    if (! slot.gestureOpen)
    {
        slot.gestureOpen = true;
        queueForHost ({ ClapParameterQueue::Kind::gestureBegin, slot.id, 0.0 });
    }
}

void ClapJuceWrapper::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (applyingHostChange || ! juce::isPositiveAndBelow (index, (int) parameters.size()))
        return;

    auto& slot = *parameters[(size_t) index];

    // An end without a matching begin is dropped, so the host always sees paired gestures.
    if (slot.gestureOpen)
    {
        slot.gestureOpen = false;
        queueForHost ({ ClapParameterQueue::Kind::gestureEnd, slot.id, 0.0 });
    }
}

void ClapJuceWrapper::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Only the main thread may talk to the host here.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // The host hears of latency changes only while active.
    if (details.latencyChanged && hostLatency != nullptr && hostLatency->changed != nullptr && active.load())
        hostLatency->changed (&host);

    // Changes outside parameters mark the host's project as needing a save.
    if (details.nonParameterStateChanged && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (&host);
}
