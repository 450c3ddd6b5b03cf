/*
 * Ties three buttons to one parameter through a parameter attachment. Arrow clicks and menu picks
 * all end in choose(), which sets the parameter; the face is redrawn from the attachment's
 * callback, so changes made elsewhere show as well. The menu opens asynchronously and may outlast
 * the control, which is why its items check a shared flag.
 */
#include "kit/ChoiceControl.h"

ChoiceControl::ChoiceControl (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID,
                              juce::String caption, HostAutomationMenu& menu)
    : parameter (tree.getParameter (parameterID))
{
    face.setComponentID (parameterID + "Face");
    prev.setComponentID (parameterID + "Prev");
    next.setComponentID (parameterID + "Next");
    // Leaves the attachment null, which is what makes choose() do nothing later.
    if (parameter == nullptr)
        return;

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this, caption] (float) {
            face.text = parameter->getCurrentValueAsText();
            face.caption = caption;
            face.repaint();
        },
        nullptr);
    // Runs the callback once now, so the face shows the present value before anything changes.
    attachment->sendInitialUpdate();

    prev.onClick = [this] { step (-1); };
    next.onClick = [this] { step (1); };
    face.onClick = [this] {
        makeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&face).withMinimumWidth (face.getWidth()));
    };
    menu.attach (face, parameter);
}

ChoiceControl::~ChoiceControl() { *alive = false; }

int ChoiceControl::current() const
{
    return parameter != nullptr ? juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue())) : 0;
}

void ChoiceControl::choose (int index)
{
    if (attachment == nullptr)
        return;
    const int n = std::max (parameter->getNumSteps(), 1);
    // Adding n before the second remainder handles negative indices: with 4 choices, -1 becomes 3
    // and 4 becomes 0.
    attachment->setValueAsCompleteGesture ((float) ((index % n + n) % n));
}

void ChoiceControl::step (int delta) { choose (current() + delta); }

juce::PopupMenu ChoiceControl::makeMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (face.findParentComponentOfClass<juce::AudioProcessorEditor>() != nullptr
                             ? &face.getLookAndFeel()
                             : nullptr);
    if (parameter != nullptr)
    {
        const auto choices = parameter->getAllValueStrings();
        const int now = current();
        auto* self = const_cast<ChoiceControl*> (this);
        std::weak_ptr<bool> living = alive;
        for (int i = 0; i < choices.size(); ++i)
            menu.addItem (choices[i], true, i == now, [self, living, i] {
                // The flag is tested before self is touched, because self may dangle once the
                // control is destroyed. The item holds it weakly and so does not keep it alive.
                if (const auto on = living.lock(); on != nullptr && *on)
                    self->choose (i);
            });
    }
    if (extraItems != nullptr)
    {
        menu.addSeparator();
        extraItems (menu);
    }
    return menu;
}
