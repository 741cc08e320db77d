#include "dsp/Blend.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST (BlendFileName, ExtensionRuleTable)
{
    struct Row
    {
        std::optional<std::string> given;
        const char* expected;
    };
    const Row rows[] = {
        { std::nullopt, "Blend.wav" },
        { std::string ("MyBlend"), "MyBlend.wav" },
        { std::string ("My.WAV"), "My.WAV" },         // any letter case counts as the extension
        { std::string ("Room.Wav"), "Room.Wav" },
        { std::string (""), ".wav" },                 // given but empty
        { std::string (".wav"), ".wav" },             // exactly four characters
        { std::string ("wav"), "wav.wav" },           // too short to carry the extension
        { std::string ("take.wav.bak"), "take.wav.bak.wav" },
        { std::string ("Close and Room_Blend.wav"), "Close and Room_Blend.wav" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (dsp::blendFileName (row.given), row.expected) << row.given.value_or ("(absent)");
}
