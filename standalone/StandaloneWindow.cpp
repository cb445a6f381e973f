/*
 * Replaces the framework window's Options menu: item 1 opens the program's audio settings through
 * the installed shell, and every other item goes to the framework's own handler.
 */
#include "StandaloneWindow.h"
#include "varrow/platform/StandaloneShell.h"

void StandaloneWindow::menuChosen (int result, StandaloneWindow* window)
{
    // The callback is tied to the window, so it arrives with null when the window was deleted
    // while the menu was open.
    if (window == nullptr)
        return;

    if (result == 1 && window->getContentComponent() != nullptr)
        varrow::StandaloneShell::current().showAudioSettings (*window->getContentComponent());
    else
        window->handleMenuResult (result);
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    // The framework's menu, item for item.
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (2, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (4, TRANS ("Reset to default state"));

    // The ids reach handleMenuResult unchanged, so they keep the framework's numbering.
    menu.showMenuAsync (juce::PopupMenu::Options(), juce::ModalCallbackFunction::forComponent (menuChosen, this));
}
