/*
 * Implements popup() as one static presenter that shows every menu through the framework's
 * asynchronous pop-up with default options, whichever menu was asked for.
 */
#include "MenuPresenter.h"

namespace varrow
{

namespace
{

class PopupPresenter final : public MenuPresenter
{
public:
    void show (Menu, juce::PopupMenu& menu, std::function<void (int)> onChosen) override
    {
        menu.showMenuAsync (juce::PopupMenu::Options(), std::move (onChosen));
    }
};

} // namespace

MenuPresenter& MenuPresenter::popup()
{
    static PopupPresenter presenter;
    return presenter;
}

} // namespace varrow
