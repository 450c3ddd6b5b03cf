// One rule for programs in both plug-ins, in-process (one executable per plug-in): a program chosen
// on the message thread is applied at once, one chosen on a host's own thread when the message
// thread gets its turn, the program in force asked for again by the host changes nothing, and the
// editor's choice brings its values back. Whichever way it came, a parameter the host sets after
// the program keeps its value: nothing applied later overwrites it.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if KESTRUNE_TEST_GUITAR
#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/PlayingStyle.h"
#define PROGRAM_RULE GuitarPrograms
#else
#include "amp/plugin/FactoryRigs.h"
#include "amp/plugin/PluginProcessor.h"
#define PROGRAM_RULE EffectPrograms
#endif

namespace
{
/** What the table needs of a plug-in: a parameter every program sets, and another program than the
    first, which a fresh instance has in force. */
struct ProgramPlugin
{
    std::function<std::unique_ptr<juce::AudioProcessor>()> make;
    /** The plug-in's own choice of a program (its editor). Message thread. */
    std::function<void (juce::AudioProcessor&, int)> choose;
    const char* parameter;
    std::function<float (int)> valueIn; // the parameter's value in a program
    int other;
    float before, after; // values of the parameter in no program
};

#if KESTRUNE_TEST_GUITAR
const ProgramPlugin programPlugin { [] { return std::make_unique<GuitarProcessor>(); },
                                    [] (juce::AudioProcessor& p, int index) { dynamic_cast<GuitarProcessor&> (p).applyStyle (index); },
                                    "bendTime",
                                    [] (int index) { return guitar::styles[(size_t) index].bendTime; },
                                    6,
                                    333.0f,
                                    250.0f };
#else
const ProgramPlugin programPlugin { [] { return std::make_unique<KestruneProcessor>(); },
                                    [] (juce::AudioProcessor& p, int index) { dynamic_cast<KestruneProcessor&> (p).applyFactoryRig (index); },
                                    "input",
                                    [] (int index) { return getFactoryRigs()[(size_t) index].input; },
                                    15,
                                    -5.0f,
                                    7.0f };
#endif

void runMessageLoop()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

juce::RangedAudioParameter& parameterOf (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID == programPlugin.parameter)
            return *ranged;
    throw std::runtime_error ("no parameter " + std::string (programPlugin.parameter));
}

float valueOf (juce::AudioProcessor& processor)
{
    auto& parameter = parameterOf (processor);
    return parameter.convertFrom0to1 (parameter.getValue());
}

/** As a host sets it: normalised, with the listeners told. */
void setValue (juce::AudioProcessor& processor, float plain)
{
    auto& parameter = parameterOf (processor);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
}

enum class Thread
{
    message,
    host
};
enum class Who
{
    host, // setCurrentProgram
    editor
};

void onThread (Thread thread, const std::function<void()>& call)
{
    if (thread == Thread::message)
        call();
    else
        std::thread (call).join();
}
} // namespace

TEST (PROGRAM_RULE, AParameterSetAfterAProgramKeepsItsValue)
{
    const struct
    {
        const char* what;
        Thread thread;
        Who who;
        bool programInForce;
    } rows[] = {
        { "host on the message thread, another program", Thread::message, Who::host, false },
        { "host on its own thread, another program", Thread::host, Who::host, false },
        { "host on the message thread, the program in force", Thread::message, Who::host, true },
        { "host on its own thread, the program in force", Thread::host, Who::host, true },
        { "editor, another program", Thread::message, Who::editor, false },
        { "editor, the program in force", Thread::message, Who::editor, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto processor = programPlugin.make();
        runMessageLoop();
        setValue (*processor, programPlugin.before);

        const int program = row.programInForce ? processor->getCurrentProgram() : programPlugin.other;
        onThread (row.thread, [&] {
            if (row.who == Who::host)
                processor->setCurrentProgram (program);
            else
                programPlugin.choose (*processor, program);
        });
        EXPECT_EQ (processor->getCurrentProgram(), program) << "the host sees the program at once";
        if (row.thread == Thread::host)
            runMessageLoop(); // the message thread gets its turn, as it does between a host's calls

        // A host asking for the program in force changes nothing; any other choice applies it.
        const bool applied = ! (row.programInForce && row.who == Who::host);
        EXPECT_NEAR (valueOf (*processor), applied ? programPlugin.valueIn (program) : programPlugin.before, 1e-3f) << "after the program";

        onThread (row.thread, [&] { setValue (*processor, programPlugin.after); });
        runMessageLoop();
        EXPECT_NEAR (valueOf (*processor), programPlugin.after, 1e-3f) << "the parameter set after the program";
        EXPECT_EQ (processor->getCurrentProgram(), program);
    }
}
