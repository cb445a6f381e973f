#include "UserMessages.h"
#include "InstanceCalls.h"

namespace varrow
{

namespace
{

class AlertWindowMessages final : public UserMessages
{
public:
    ~AlertWindowMessages() override
    {
        // No box calls back once we have gone. Those still open go with us, on the message
        // thread that owns them: a host may remove the instance (and stop the framework) from
        // a thread of its own, where they cannot be touched. Deleting them touches nothing of
        // ours, so it may come after we have gone.
        calls.close();

        if (openBoxes.isEmpty())
            return;

        auto left = std::make_unique<OpenBoxes>();
        left->boxes.swapWith (openBoxes);
        InstanceCalls::destroyOnMessageThread (std::move (left));
    }

    void show (juce::MessageBoxIconType icon, const juce::String& title,
               const juce::String& text, std::function<void()> onDismissed) override
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (icon)
                                 .withTitle (title)
                                 .withMessage (text)
                                 .withButton ("OK");

        open (options, [callback = std::move (onDismissed)] (int)
        {
            if (callback)
                callback();
        });
    }

    void ask (const juce::String& title, const juce::String& text, const juce::String& yesText,
              const juce::String& noText, std::function<void (bool)> onAnswer) override
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                 .withTitle (title)
                                 .withMessage (text)
                                 .withButton (yesText)
                                 .withButton (noText);

        // Without a display nothing can be asked: the answer is no.
        if (! open (options, [callback = onAnswer] (int button) { if (callback) callback (button == 1); }) && onAnswer)
            onAnswer (false);
    }

private:
    /** Shows a box; false when there is no display to show it on. */
    bool open (const juce::MessageBoxOptions& options, std::function<void (int)> onClosed)
    {
        // A host without a display (a scanner, a validator, a build step) can show nothing;
        // a window there would have no screen to be placed on.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return false;

        // Tests of the real program read what its boxes say from the file this names: the
        // text of a box is drawn, and no other program can read it from the display.
        if (const auto log = juce::SystemStats::getEnvironmentVariable ("QUORVEL_MESSAGE_LOG", {});
            juce::File::isAbsolutePath (log))
            juce::File (log).appendText (options.getTitle() + "\n" + options.getMessage() + "\n\n", false, false, "\n");

        juce::AlertWindow::showAsync (options, calls.guard ([callback = std::move (onClosed)] (int button)
        {
            callback (button);
        }));

        // On the message thread the box is made and made modal at once: the topmost modal
        // component is the one just shown.
        openBoxes.removeIf ([] (const auto& box) { return box == nullptr; });

        if (auto* box = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            openBoxes.add (box);

        return true;
    }

    /** Boxes left open, deleted with this on the message thread. */
    struct OpenBoxes
    {
        ~OpenBoxes()
        {
            for (const auto& box : boxes)
                delete box.getComponent();
        }

        juce::Array<juce::Component::SafePointer<juce::Component>> boxes;
    };

    juce::Array<juce::Component::SafePointer<juce::Component>> openBoxes;
    InstanceCalls calls;
};

} // namespace

void UserMessages::ask (const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                        std::function<void (bool)> onAnswer)
{
    if (onAnswer)
        onAnswer (false);
}

std::unique_ptr<UserMessages> UserMessages::createDefault()
{
    return std::make_unique<AlertWindowMessages>();
}

} // namespace varrow
