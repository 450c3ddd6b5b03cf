// Mouse gestures on the kit's controls, sent through a real window (the test runs under Xvfb):
// pop-up clicks open the automation menu and nothing else, plain clicks and drags work as usual,
// and the menu's attachments survive any order of destruction.

#include "support/PlainProcessor.h"
#include "kit/HostAutomationMenu.h"
#include "kit/ParameterKnob.h"
#include "kit/TruneButton.h"
#include "kit/TruneKnob.h"
#include "kit/TruneLookAndFeel.h"

#include <functional>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// The processor behind the gesture tests, with one continuous and one on/off parameter. Gain
// starts at 0 in the middle of its range and the delay starts off, so a stray drag or click shows
// as a change from these values.
class TestProcessor : public testing_support::PlainProcessor
{
public:
    TestProcessor()
    {
        // addParameter hands ownership to the processor. The raw pointers are kept for the tests
        // and are valid only as long as the processor lives.
        addParameter (gain = new juce::AudioParameterFloat ({ "gain", 1 }, "Input Gain", -24.0f, 24.0f, 0.0f));
        addParameter (delayOn = new juce::AudioParameterBool ({ "delayOn", 1 }, "Delay On", false));
    }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterBool* delayOn = nullptr;
};

// Counts how often a parameter's gesture begins and ends, the signal by which a host knows that
// the user is holding a control. It must be removed from the parameter before it goes out of
// scope, since the processor in these tests outlives it.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // begun or ended.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    int begun = 0, ended = 0;
};

// An editor with a knob, a toggle and a read-out, laid out side by side.
class TestEditor : public juce::AudioProcessorEditor
{
public:
    explicit TestEditor (TestProcessor& p) : juce::AudioProcessorEditor (p)
    {
        // Set on the editor only; the child controls find it through their parent.
        setLookAndFeel (&lookAndFeel);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        toggle.text = "DELAY";
        display.text = "Preset";
        for (auto* c : std::initializer_list<juce::Component*> { &knob, &toggle, &display })
            addAndMakeVisible (c);
        // The attachments tie the controls to the parameters in both directions, and the knob
        // takes its range from the gain. That is why no setRange call is needed here.
        knobAttachment = std::make_unique<juce::SliderParameterAttachment> (*p.gain, knob);
        toggleAttachment = std::make_unique<juce::ButtonParameterAttachment> (*p.delayOn, toggle);
        // The callbacks only count. A click and a change of toggle state can thus be checked
        // separately.
        toggle.onClick = [this] { ++toggleClicks; };
        display.onClick = [this] { ++displayClicks; };
        menu = std::make_unique<HostAutomationMenu> (*this);
        menu->attach (knob, p.gain);
        menu->attach (toggle, p.delayOn);
        menu->attach (display, nullptr); // a read-out bound to no parameter
        // Last, because setSize calls resized, which lays out the finished controls.
        setSize (300, 100);
    }

    // The look-and-feel is a member, so it is gone before the base class destructor runs. The
    // editor has to let go of it first.
    ~TestEditor() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        // The control centres are (50, 50), (150, 50) and (250, 50). The tests press at or near
        // these points, so a new layout means new coordinates there.
        knob.setBounds (0, 0, 100, 100);
        toggle.setBounds (100, 30, 100, 40);
        display.setBounds (200, 30, 100, 40);
    }

    // Members are destroyed from the bottom up: first the menu, then the attachments, then the
    // controls they refer to, and the look-and-feel last. Keep this order when adding members.
    TruneLookAndFeel lookAndFeel;
    TruneKnob knob;
    TruneButton toggle { TruneButton::Kind::Toggle };
    TruneButton display { TruneButton::Kind::Display };
    std::unique_ptr<juce::SliderParameterAttachment> knobAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> toggleAttachment;
    std::unique_ptr<HostAutomationMenu> menu;
    int toggleClicks = 0, displayClicks = 0;
};

// Shows a component in a window of its own and plays mouse events into that window's peer.
// Construct it after the component and call press only while the component is alive. Building it
// and every wait run the real message loop, so callbacks and repaints arrive as they would in use.
class OnScreen
{
public:
    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
        // The peer exists only once the component is on the desktop, so it can't be fetched any
        // earlier.
        peer = component.getPeer();
        pump();
    }

    // Touches neither the component nor the peer, so it may run after the component has been
    // deleted. Dismissing open menus here keeps one test's menu from being counted by the next,
    // and the pump lets the closing finish.
    ~OnScreen()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
    }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    /** Runs the message loop until `done` is true, at most `limitMs`: a repaint reaches the window
        when the window system says so, later on a busy machine. */
    static bool pumpUntil (const std::function<bool()>& done, int limitMs = 5000)
    {
        // The condition is tested before the clock, so one that already holds returns at once
        // without running the loop. Otherwise messages are handled in slices of 5 ms, and false
        // means that the time ran out.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    // Moves in, presses with `mods`, drags by `drag` and checks `whilePressed`, then releases.
    void press (juce::Point<float> at, juce::ModifierKeys mods, juce::Point<float> drag = {},
                const std::function<void()>& whilePressed = {})
    {
        // A fatal assertion returns from press alone. The calling test goes on, and its own checks
        // then fail as well.
        ASSERT_NE (peer, nullptr);
        // A move without buttons comes first, so the control is already under the mouse when the
        // button goes down.
        send (at, {});
        send (at, mods);
        // The drag arrives in quarters: a drag of (0, -40) gives offsets of -10, -20, -30 and -40.
        // With no drag given, the same four events repeat the press position.
        for (int i = 1; i <= 4; ++i)
            send (at + drag * ((float) i / 4.0f), mods);
        // Runs between the last drag and the release, the only moment at which a pressed look
        // could be seen.
        if (whilePressed)
            whilePressed();
        // Only the buttons are lifted; a held ctrl key stays in the modifiers. The move to (-50,
        // -50) that follows leaves the window, so no control is left hovered.
        send (at + drag, mods.withoutMouseButtons());
        send ({ -50.0f, -50.0f }, {});
    }

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        // Event times come from a counter, not the clock, so they are evenly spaced however slow
        // the machine is. One press sends eight events and takes 240 ms of this time.
        time += 30;
        juce::ModifierKeys::currentModifiers = mods; // the keys held; the event's mods carry the buttons
        // The framework asks the window system where the pointer is ("is the mouse over this?"),
        // so the real pointer goes where the event says.
        juce::Desktop::setMousePosition (component.localPointToGlobal (at).roundToInt());
        // The component is itself the window, so its local coordinates serve as the peer's.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time);
    }

    juce::Component& component;
    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// The right button and ctrl with the left button are the two pop-up clicks that must behave alike;
// the plain left button is the contrast.
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);
const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys controlLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

struct PopupCase
{
    const char* name;
    juce::ModifierKeys mods;
    // GoogleTest finds this function by argument type and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo (const PopupCase& c, std::ostream* os) { *os << c.name; }
};

// Adds no set-up of its own. It exists so that each TEST_P below runs once for every PopupCase.
class PopupClick : public testing::TestWithParam<PopupCase>
{
};

TEST_P (PopupClick, OnAToggleOpensTheMenuAndNeitherTogglesNorClicksNorLooksPressed)
{
    TestProcessor processor;
    TestEditor editor (processor);
    OnScreen screen (editor);

    // Starts as true, so the test fails if the check during the press never runs. The drag of (3,
    // 2) keeps the pointer on the toggle.
    bool pressedLook = true;
    screen.press ({ 150.0f, 50.0f }, GetParam().mods, { 3.0f, 2.0f },
                  [&] { pressedLook = editor.toggle.getState() == juce::Button::buttonDown; });

    EXPECT_FALSE (pressedLook) << "drawn pressed while the menu is being opened";
    EXPECT_NE (editor.toggle.getState(), juce::Button::buttonDown);
    EXPECT_FALSE (editor.toggle.getToggleState());
    EXPECT_FALSE (processor.delayOn->get());
    EXPECT_EQ (editor.toggleClicks, 0);
    // dismissAllActiveMenus returns true only if a menu was open, so this line both proves that
    // the menu appeared and closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no automation menu opened";
}

TEST_P (PopupClick, OnAKnobStartsNoDragAndNoHostGesture)
{
    TestProcessor processor;
    GestureCounter gestures;
    // Registered before the editor exists, so a gesture begun while the controls are being
    // attached would be counted too.
    processor.gain->addListener (&gestures);
    {
        TestEditor editor (processor);
        OnScreen screen (editor);

        // The same upward drag with the left button raises the gain in the PlainClicks test below,
        // so a value still at 0 here means that the drag was ignored, not that it was too short.
        screen.press ({ 50.0f, 50.0f }, GetParam().mods, { 0.0f, -40.0f });

        EXPECT_FLOAT_EQ (processor.gain->get(), 0.0f);
        EXPECT_EQ (gestures.begun, 0);
        EXPECT_EQ (gestures.ended, 0);
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no automation menu opened";
    }
    // The counter is declared after the processor and dies first, so it has to be unregistered
    // while both exist.
    processor.gain->removeListener (&gestures);
}

// The case names become part of the test names, so they must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P (Buttons, PopupClick,
                          testing::Values (PopupCase { "right", rightButton }, PopupCase { "controlLeft", controlLeft }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

// The counterpart of the pop-up tests: it shows that the same presses do work with the left
// button, without which the checks for "nothing happened" would prove little.
TEST (PlainClicks, ToggleTogglesKnobDragsInOneGestureDisplayOnlyClicks)
{
    TestProcessor processor;
    GestureCounter gestures;
    processor.gain->addListener (&gestures);
    {
        TestEditor editor (processor);
        OnScreen screen (editor);

        screen.press ({ 150.0f, 50.0f }, leftButton);
        EXPECT_TRUE (processor.delayOn->get());
        EXPECT_EQ (editor.toggleClicks, 1);

        screen.press ({ 50.0f, 50.0f }, leftButton, { 0.0f, -40.0f });
        EXPECT_GT (processor.gain->get(), 0.0f);
        // Four drag steps must still form one gesture, begun once on the press and ended once on
        // the release.
        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 1);

        screen.press ({ 250.0f, 50.0f }, leftButton);
        EXPECT_EQ (editor.displayClicks, 1);
        EXPECT_FALSE (editor.display.getToggleState());

        // A right click (and drag) on the read-out attached without a parameter opens nothing,
        // clicks nothing and, with no menu taking the mouse, still never looks pressed.
        for (const auto& mods : { rightButton, controlLeft })
        {
            bool pressedLook = true;
            screen.press ({ 250.0f, 50.0f }, mods, { 3.0f, 2.0f },
                          [&] { pressedLook = editor.display.getState() == juce::Button::buttonDown; });
            EXPECT_FALSE (pressedLook);
            EXPECT_NE (editor.display.getState(), juce::Button::buttonDown);
            // Still 1 from the left click above; neither pop-up click may add to it.
            EXPECT_EQ (editor.displayClicks, 1);
            EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
        }
    }
    processor.gain->removeListener (&gestures);
}

// The host's own menu, when it offers one, instead of the hint menu.
struct FakeHostMenu : juce::HostProvidedContextMenu
{
    explicit FakeHostMenu (std::vector<juce::Point<int>>& s) : shown (s) {}
    juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
    // Records the position instead of showing anything. The list belongs to the host context,
    // because the menu object is handed over to the caller and may be gone by the time the test
    // looks.
    void showNativeMenu (juce::Point<int> pos) const override { shown.push_back (pos); }
    std::vector<juce::Point<int>>& shown;
};

struct FakeHostContext : juce::AudioProcessorEditorHostContext
{
    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (
        const juce::AudioProcessorParameter* p) const override
    {
        // Noted before the choice is made, so a request that is answered with no menu counts as
        // well. The lists are mutable because the framework declares this function const.
        asked.push_back (p);
        return offersMenu ? std::make_unique<FakeHostMenu> (shown) : nullptr;
    }
    bool offersMenu = true;
    mutable std::vector<const juce::AudioProcessorParameter*> asked;
    mutable std::vector<juce::Point<int>> shown;
};

TEST (HostAutomationMenu, PrefersTheHostsMenuAtTheClickAndFallsBackToTheHints)
{
    TestProcessor processor;
    TestEditor editor (processor);
    FakeHostContext host;
    editor.setHostContext (&host);
    OnScreen screen (editor);

    // Off the toggle's centre on purpose. The toggle starts at (100, 30), so a position reported
    // in its own coordinates would be (60, 15) and not the expected (160, 45).
    screen.press ({ 160.0f, 45.0f }, rightButton);
    ASSERT_EQ (host.asked.size(), 1u);
    EXPECT_EQ (host.asked[0], processor.delayOn);
    ASSERT_EQ (host.shown.size(), 1u);
    EXPECT_EQ (host.shown[0], juce::Point<int> (160, 45)); // in the editor's coordinates
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    // From here the host returns null. It must still be asked, now about the gain, and the hint
    // menu opens in its place.
    host.offersMenu = false;
    screen.press ({ 50.0f, 50.0f }, rightButton);
    EXPECT_EQ (host.asked.size(), 2u);
    EXPECT_EQ (host.asked[1], processor.gain);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The host context is declared after the editor and is destroyed before it, so the editor must
    // not keep the pointer.
    editor.setHostContext (nullptr);
}

TEST (HostAutomationMenu, HintMenuNamesTheParameterAndTheRunningHost)
{
    // Twelve times seven characters make a name of 84, longer than the 64 that the header may
    // show.
    juce::AudioParameterFloat longName ({ "long", 1 }, juce::String::repeatedString ("Reverb ", 12), 0.0f, 1.0f, 0.5f);
    struct Case
    {
        juce::PluginHostType::HostType type;
        const char* hint;
    };
    const Case cases[] = {
        { juce::PluginHostType::FruityLoops, "FL Studio: move it, then Tools > Last tweaked > Create automation clip" },
        { juce::PluginHostType::AbletonLive9,
          "Ableton Live: unfold the device (triangle in its title bar) and automate the control there" },
        { juce::PluginHostType::AbletonLiveGeneric,
          "Ableton Live: unfold the device (triangle in its title bar) and automate the control there" },
        { juce::PluginHostType::Reaper, "Use your host's automation for this parameter" },
        { juce::PluginHostType::UnknownHost, "Use your host's automation for this parameter" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hint);
        // The constructor detects the program the test runs in; the type is then overwritten to
        // stand for each host in turn.
        juce::PluginHostType host;
        host.type = c.type;
        const auto menu = HostAutomationMenu::makeHintMenu (longName, host);

        // The pointers lead into the menu's own items, so the menu has to stay alive until the
        // checks are done.
        std::vector<const juce::PopupMenu::Item*> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back (&it.getItem());
        // Fatal, because the lines below index the three items.
        ASSERT_EQ (items.size(), 3u);
        EXPECT_TRUE (items[0]->isSectionHeader);
        EXPECT_EQ (items[0]->text, longName.getName (64));
        EXPECT_EQ (items[0]->text.length(), 64);
        EXPECT_EQ (items[1]->text, "This control can be automated and recorded.");
        EXPECT_EQ (items[2]->text, c.hint);
        // Both lines are information only, so they must not be selectable.
        EXPECT_FALSE (items[1]->isEnabled);
        EXPECT_FALSE (items[2]->isEnabled);
    }
}

TEST (HostAutomationMenu, AttachmentsSurviveAnyOrderOfDestruction)
{
    TestProcessor processor;

    // Controls destroyed first: the menu's destructor skips them.
    {
        auto editor = std::make_unique<TestEditor> (processor);
        auto knob = std::make_unique<TruneKnob>();
        // The extra knob is attached to the same parameter as the editor's own and deleted while
        // the menu still lists it. Resetting the editor then runs the menu's destructor over that
        // dead entry.
        editor->menu->attach (*knob, processor.gain);
        knob.reset();
        editor.reset();
    }

    // The menu destroyed first: a later right click on its controls must not reach it.
    {
        TestEditor editor (processor);
        OnScreen screen (editor);
        // The controls outlive the menu here, so whatever the menu registered with them must have
        // been withdrawn by its destructor.
        editor.menu.reset();
        screen.press ({ 150.0f, 50.0f }, rightButton);
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_FALSE (processor.delayOn->get());
    }

    // The editor closed while its hint menu is open.
    {
        auto editor = std::make_unique<TestEditor> (processor);
        auto screen = std::make_unique<OnScreen> (*editor);
        screen->press ({ 50.0f, 50.0f }, rightButton);
        editor.reset();
        // Delivers the messages still queued by the open menu. A callback that still reached for
        // the deleted editor would run here.
        OnScreen::pump();
        screen.reset(); // only dismisses menus and pumps messages
    }
}
} // namespace

namespace
{
// Adds a parameter tree with a "level" from 0 to 10, default 5. The base constructor runs first,
// so gain and delayOn are registered before it.
class TreeProcessor : public TestProcessor
{
public:
    juce::AudioProcessorValueTreeState tree { *this, nullptr, "T", { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level", 0.0f, 10.0f, 5.0f) } };
};

// A window of 640 x 400 design units at s = 1 with one bound knob; counts the paints that reach
// the knob's read-out.
class ReadOutWindow : public juce::AudioProcessorEditor
{
public:
    explicit ReadOutWindow (TreeProcessor& p) : juce::AudioProcessorEditor (p), knob (p.tree, rows, { "level", "LEVEL", place.knob }, place, menu)
    {
        setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (knob);
        setSize (640, 400);
    }
    ~ReadOutWindow() override { setLookAndFeel (nullptr); }

    // The knob covers only its own square. Both text rectangles start below y = 160, where that
    // square ends, so the window has to paint the read-out itself.
    void resized() override { knob.setBounds (place.knob.toNearestInt()); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        // Only a paint whose clip touches the value's rectangle counts; a repaint of the knob
        // alone does not.
        if (g.getClipBounds().intersects (place.value.toNearestInt()))
            ++readOutPaints;
        knob.paintReadOut (g, 1.0f);
    }

    const KnobPlace place { { 100, 100, 60, 60 }, { 90, 162, 80, 12 }, { 80, 172, 100, 12 } };
    static constexpr std::array<params::Row, 1> rows { params::number ("level", "Level", params::linear (0.0f, 10.0f), 0.01f, 5.0f,
                                                                       { params::Text::Number::oneDecimal, "" }) };
    TruneLookAndFeel lookAndFeel;
    HostAutomationMenu menu { *this };
    // Declared after place and menu, which its constructor arguments use; members are initialised
    // in this order, not in that of the initialiser list. It is also destroyed before the menu and
    // the look-and-feel.
    ParameterKnob knob;
    int readOutPaints = 0;
};
} // namespace

TEST (ParameterKnobReadOut, RepaintsWhenTheMouseComesGoesAndADragEnds)
{
    TreeProcessor processor;
    ReadOutWindow window (processor);
    OnScreen screen (window);
    EXPECT_EQ (window.knob.getComponentID(), "level");
    // The default of 5 shown with one decimal, before any mouse event.
    EXPECT_EQ (window.knob.readOutText(), "5.0");

    // Moving in and out, with no value change, repaints the read-out (its colour follows the hover).
    const auto hoverOnly = [&] (auto&& send) {
        // Paints still pending from earlier are flushed before the counter is cleared, so what is
        // counted afterwards comes from send. If none arrives in time, 0 is returned and the
        // expectation fails.
        OnScreen::pump();
        window.readOutPaints = 0;
        send();
        OnScreen::pumpUntil ([&] { return window.readOutPaints > 0; });
        return window.readOutPaints;
    };
    // The handlers are called directly with a made-up event at the knob's centre, (30, 30) of 60 x
    // 60, with no button held. No drag or value change can cause the repaint.
    const auto event = [&] {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 30.0f, 30.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &window.knob,
                                 &window.knob, juce::Time::getCurrentTime(), { 30.0f, 30.0f }, juce::Time::getCurrentTime(), 1, false);
    };
    EXPECT_GT (hoverOnly ([&] { window.knob.mouseEnter (event()); }), 0);
    EXPECT_GT (hoverOnly ([&] { window.knob.mouseExit (event()); }), 0);
    EXPECT_GT (hoverOnly ([&] { window.knob.mouseUp (event()); }), 0) << "a drag that ended leaves no stale colour";
}
