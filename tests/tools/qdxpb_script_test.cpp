// The play script of the example host: the items it takes and refuses, and the control call each
// step makes, with the audio/video bits the host keeps between calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qdxpb/play_script.h"

namespace {

using qdxpb_tool::PlayStep;

// Records the calls of the three controls a script uses; answers nResult.
struct FakeControl : IQDXPBControl {
    // Arguments of different widths are all stored as uint32_t, so one defaulted comparison covers
    // operation and arguments, and whole call lists can be compared in one expectation.
    struct Call {
        std::string strOp;
        std::vector<uint32_t> args;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // 1 stands for an accepted call and 0 for a refused one. Tests change it between steps to see
    // which state survives a refusal.
    int32_t nResult = 1;

    int32_t QDXPB_PlayControl(BYTE ch, BYTE c, BYTE d, BYTE s) override { return Note("play", {ch, c, d, s}); }
    int32_t QDXPB_AVControl(BYTE ch, BYTE f) override { return Note("av", {ch, f}); }
    // The last two arguments are dropped, so no expectation in these tests covers them.
    int32_t QDXPB_ExtraControl(BYTE ch, DWORD cmd, DWORD v, DWORD, DWORD) override {
        return Note("extra", {ch, cmd, v});
    }
    // The call is stored before the result is returned, so refused calls show up in the list too.
    int32_t Note(const char* sz, std::vector<uint32_t> args) {
        calls.push_back({sz, std::move(args)});
        return nResult;
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The fake lives on the test's stack, so the reference count is a constant and Release deletes
    // nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    int32_t Initial(QDXPB_CALLBACK*) override { return 0; }
    int32_t Add(DWORD*, QDXPB_ADD*, DWORD, QDXPB_CALLBACK*) override { return 0; }
    int32_t Stop(BYTE) override { return 0; }
    int32_t Exit() override { return 0; }
    int32_t Resize(BYTE, BYTE, BYTE*, WORD, WORD, BYTE*, WORD, WORD, int32_t, int32_t) override { return 0; }
    int32_t Reserved9(DWORD, DWORD) override { return 0; }
    int32_t GetFrame(BYTE, DWORD, DWORD) override { return 0; }
    int32_t PostProcess(BYTE, DWORD) override { return 0; }
    int32_t SetLogFlag(BYTE) override { return 0; }
    int32_t Repair(DWORD, const char*, DWORD, DWORD) override { return 0; }
    int32_t QDXPB_Repair_Stop(DWORD) override { return 0; }
    int32_t Reserved16(DWORD, DWORD) override { return 0; }
    int32_t Reserved17(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    int32_t QDXPB_DL_Add(DWORD*, tagQDXPB_DL*, DWORD, DWORD) override { return 0; }
    int32_t QDXPB_DL_PlayControl(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    int32_t QDXPB_DL_Stop(DWORD) override { return 0; }
    int32_t QDXPB_DL_ExtraControl(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    int32_t QDXPB_DL_AVControl(DWORD, BYTE, DWORD, DWORD) override { return 0; }
};

TEST(PlayScript, EachActionCallsItsControl) {
    struct Row {
        const char* szItem;
        uint32_t dwAt;
        FakeControl::Call call;
    };
    // In the play control, 255 fills each field that the step does not concern. "1:forward"
    // therefore gives {3, 255, 0, 255}: channel 3, no command, direction 0, no speed. Seek and the
    // options go through the extra control instead, with the command number second and the value
    // third, so "80:seek=50" gives {3, 0, 50}.
    const Row rows[] = {
        {"0:play", 0, {"play", {3, 0, 255, 255}}},
        {"40:pause", 40, {"play", {3, 1, 255, 255}}},
        {"60:step", 60, {"play", {3, 2, 255, 255}}},
        {"7:first", 7, {"play", {3, 3, 255, 255}}},
        {"1:forward", 1, {"play", {3, 255, 0, 255}}},
        {"1:backward", 1, {"play", {3, 255, 1, 255}}},
        {"100:speed=3", 100, {"play", {3, 255, 255, 3}}},
        {"100:speed=7", 100, {"play", {3, 255, 255, 7}}},  // passed on; the control refuses it
        {"80:seek=50", 80, {"extra", {3, 0, 50}}},
        {"80:seek=250", 80, {"extra", {3, 0, 250}}},
        {"9:option1=1", 9, {"extra", {3, 1, 1}}},
        {"9:option2=0", 9, {"extra", {3, 2, 0}}},
        {"9:option3=1", 9, {"extra", {3, 3, 1}}},
        {"4294967295:play", 4294967295u, {"play", {3, 0, 255, 255}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szItem);
        PlayStep step;
        std::string strError;
        ASSERT_TRUE(qdxpb_tool::ParsePlayStep(row.szItem, &step, &strError)) << strError;
        EXPECT_EQ(step.dwAt, row.dwAt);
        EXPECT_EQ(step.strText, row.szItem);
        // A new fake and state for each row, so that exactly one call can be demanded and no row
        // depends on the one before.
        FakeControl fake;
        qdxpb_tool::ScriptControlState state;
        EXPECT_EQ(qdxpb_tool::ApplyPlayStep(&fake, 3, step, &state), 1);
        // Fatal, because the next line reads calls[0], which does not exist if the step made no
        // call.
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0], row.call);
    }
}

// Several items sit just past a limit: speed=256 does not fit a byte, and seek=4294967296 is one
// more than 32 bits hold. Channels 0 and 17 are refused here while 1 and 16 are accepted in the
// channel test, which fixes the range at 1 to 16. "5:pause=1" and "5:speed" check that a value is
// refused where none belongs and required where one does.
TEST(PlayScript, BadItemsAreRefusedNamingTheItem) {
    for (const char* sz : {"",
                           "5",
                           "pause",
                           ":pause",
                           "-1:pause",
                           "x:pause",
                           "5:paws",
                           "5:pause=1",
                           "5:speed",
                           "5:speed=",
                           "5:speed=256",
                           "5:speed=fast",
                           "5:seek=4294967296",
                           "5:audio=1",
                           "5:video=",
                           "5:option4=1",
                           "5:option1=300",
                           "99999999999:play",
                           "5:0:pause",
                           "5:17:pause",
                           "5:x:pause",
                           "5::pause",
                           "5:2:3:pause"}) {
        PlayStep step;
        std::string strError;
        EXPECT_FALSE(qdxpb_tool::ParsePlayStep(sz, &step, &strError)) << sz;
        // The quotes are part of what is searched for. Without them the empty item would be found
        // in any message; with them the message must contain a literal "".
        EXPECT_NE(strError.find(std::string("\"") + sz + "\""), std::string::npos) << strError;
    }
}

// An item without a channel parses to channel 0, which cannot be written out, since "5:0:pause" is
// refused. That lets a caller tell "none given" from a real channel. The stored text stays the
// complete item, channel included.
TEST(PlayScript, AChannelMayStandBetweenTheClockAndTheAction) {
    struct Row {
        const char* szItem;
        uint32_t dwAt;
        int channel;
    };
    for (const Row& row :
         {Row{"40:pause", 40, 0}, Row{"40:2:pause", 40, 2}, Row{"0:16:seek=50", 0, 16}, Row{"7:1:speed=2", 7, 1}}) {
        SCOPED_TRACE(row.szItem);
        PlayStep step;
        std::string strError;
        ASSERT_TRUE(qdxpb_tool::ParsePlayStep(row.szItem, &step, &strError)) << strError;
        EXPECT_EQ(step.dwAt, row.dwAt);
        EXPECT_EQ(step.channel, row.channel);
        EXPECT_EQ(step.strText, row.szItem);
    }
}

// Audio is bit 1 and video is bit 2, and each call sends both. Starting with audio on, video=off
// sends 1 and audio=off sends 0. The refused video=on sends 2 but is not remembered, so the final
// audio=on sends 1; had the refusal been stored, it would send 3.
TEST(PlayScript, AudioAndVideoBitsTravelTogetherAndOnlyAcceptedChangesStick) {
    auto parse = [](const char* sz) {
        PlayStep step;
        std::string strError;
        EXPECT_TRUE(qdxpb_tool::ParsePlayStep(sz, &step, &strError)) << strError;
        return step;
    };
    FakeControl fake;
    qdxpb_tool::ScriptControlState state;
    state.bAudioOn = true;
    qdxpb_tool::ApplyPlayStep(&fake, 1, parse("1:video=off"), &state);
    qdxpb_tool::ApplyPlayStep(&fake, 1, parse("2:audio=off"), &state);
    fake.nResult = 0;  // refused: the host's idea of the state stays
    qdxpb_tool::ApplyPlayStep(&fake, 1, parse("3:video=on"), &state);
    fake.nResult = 1;
    qdxpb_tool::ApplyPlayStep(&fake, 1, parse("4:audio=on"), &state);
    const std::vector<FakeControl::Call> expected = {{"av", {1, 1}}, {"av", {1, 0}}, {"av", {1, 2}}, {"av", {1, 1}}};
    EXPECT_EQ(fake.calls, expected);
    EXPECT_TRUE(state.bAudioOn);
    EXPECT_FALSE(state.bVideoOn);
}

// Each row gives the hold before, the step, the control's answer and the hold after. Pause, step
// and first set the hold and play clears it, in both directions only when the control answers 1.
// Speed and seek leave it as it was, even when accepted.
TEST(PlayScript, PauseStepAndFirstHoldTheClockUntilPlay) {
    struct Row {
        bool bHeldBefore;
        const char* szItem;
        int32_t nResult;
        bool bHeldAfter;
    };
    const Row rows[] = {
        {false, "1:pause", 1, true},  {false, "1:step", 1, true},     {false, "1:first", 1, true},
        {false, "1:pause", 0, false}, {true, "1:play", 1, false},     {true, "1:play", 0, true},
        {true, "1:speed=2", 1, true}, {false, "1:seek=10", 1, false}, {true, "1:seek=10", 1, true},
    };
    for (const Row& row : rows) {
        // The same item occurs with both starting states, so the trace has to name the state as
        // well for a failure to be traced to its row.
        SCOPED_TRACE(std::string(row.szItem) + (row.bHeldBefore ? " held" : " free"));
        PlayStep step;
        std::string strError;
        ASSERT_TRUE(qdxpb_tool::ParsePlayStep(row.szItem, &step, &strError));
        FakeControl fake;
        fake.nResult = row.nResult;
        qdxpb_tool::ScriptControlState state;
        state.bHeld = row.bHeldBefore;
        EXPECT_EQ(qdxpb_tool::ApplyPlayStep(&fake, 1, step, &state), row.nResult);
        EXPECT_EQ(state.bHeld, row.bHeldAfter);
    }
}

}  // namespace
