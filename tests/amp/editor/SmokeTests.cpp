/*
 * Builds a processor and its editor and checks the opening width.
 */
#include <gtest/gtest.h>
#include "amp/PluginEditor.h"
TEST (EditorSmoke, Opens)
{
    KestruneProcessor processor;
    KestruneEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), 1056);
}
