#include "TakeFlow.h"

TakeFlow::TakeFlow (Instance i, const varrow::InstanceCalls& calls, const PreferencesStore& p, varrow::UserMessages& m,
                    bool& pathSet, const juce::String& name)
    : instance (std::move (i)), preferences (p), messages (m), recordingPathSet (pathSet), productName (name),
      timer (calls, [this] { readSettingsNow(); })
{
    // The outcome comes on the take thread; the user hears of it on the message thread, and
    // only while the instance lives.
    recorder = TakeRecorder::create (instance.source, [post = instance.post, this] (const TakeRecorder::Outcome& o)
                                     {
                                         post ([this, o] { outcome (o); });
                                     },
                                     productName);
}

TakeFlow::~TakeFlow()
{
    timer.stop();
    recorder->shutdown (shutdownWaitMs);
}

void TakeFlow::startThread()
{
    // The settings are read on the message thread; a host may make the instance on another.
    if (juce::MessageManager::existsAndIsCurrentThread())
        readSettingsNow();

    timer.start (readMilliseconds);
    recorder->startThread();
}

void TakeFlow::start (std::int64_t from, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    recorder->start (from, instance.settingsFor (folder));
}

void TakeFlow::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD
    recorder->stop (instance.source.ring->snapshot().clock());
}

void TakeFlow::ringGoes()
{
    if (recorder->isRunning())
        recorder->stop (instance.source.ring->snapshot().clock());
}

void TakeFlow::readSettingsNow()
{
    recorder->setSettings (automaticSettings());
}

void TakeFlow::setReadByOthers (bool others)
{
    readMilliseconds = others ? watchReadMilliseconds : ownReadMilliseconds;

    if (timer.isRunning())
        timer.start (readMilliseconds);
}

TakeRecorder::Settings TakeFlow::automaticSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The folder is read from the preferences file only while an automatic take may need it,
    // and then every two seconds: another instance may choose another one, and a drive that was
    // not there may be mounted since.
    if (! instance.wantsAutomaticTakes())
    {
        automaticFolder = juce::File();
        automaticFolderReadAt = 0;
    }
    else if (automaticFolderReadAt == 0 || juce::Time::getMillisecondCounter() - automaticFolderReadAt >= folderReadMilliseconds)
    {
        const auto path = preferences.recordingPath();
        const auto stored = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        automaticFolder = stored.isDirectory() ? stored : juce::File();
        automaticFolderReadAt = std::max<juce::uint32> (1, juce::Time::getMillisecondCounter());

        if (automaticFolder != juce::File())
        {
            recordingPathSet = true;   // back again: the view's reminder goes
        }
        else if (path != PreferencesStore::noRecordingFolder)
        {
            // Stored, but not there (a drive not mounted): the view reminds, and the user is told
            // once; the takes start once it is back.
            recordingPathSet = false;

            if (! std::exchange (toldFolderMissing, true))
                messages.show (juce::MessageBoxIconType::InfoIcon, "Keep Recording - Error",
                               productName + " cannot start automatic takes: the recording folder " + path
                                   + " is not there. They start as soon as it is back.");
        }
    }

    return instance.settingsFor (automaticFolder);
}

void TakeFlow::outcome (const TakeRecorder::Outcome& o)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (o.file != juce::File() && instance.fileWritten)
        instance.fileWritten (o.file);

    if (o.message.exists())
        messages.show (juce::MessageBoxIconType::InfoIcon, o.message.title, o.message.text);
}

void TakeFlow::recoverLeftTakes (const juce::String& path)
{
    // The files are finished on the take thread, which tells the user.
    if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
        recorder->recover (juce::File (path));
}
