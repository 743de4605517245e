// Local playback with its threads free-running: the worker's push loop, consumers taking
// frames as the pins' streaming threads do, and host threads adding and stopping channels.
// Waits of 15,000 ms are scaled down so a time-out costs milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/test_hooks.h"
#include "playback_builder.h"
#include "playback_fixture.h"

using namespace playback_test;

namespace {

// A consumer of one pin: takes a frame or a filler every millisecond while it runs; it can be
// held, like a streaming thread whose deliver blocks or whose graph stopped.
class Consumer {
public:
    long Failures() const { return m_nFailed.load(); }

public:
    // The thread starts in the body and not in the initialiser list, so the flags and counters
    // that Run reads at once are already set up.
    Consumer(CQDXPB_VOutPin& pin, HANDLE hClose) : m_pin(pin), m_hClose(hClose) {
        m_thread = std::thread([this] { Run(); });
    }
    // Joins the thread, so the pin must outlive its consumer. The tests get this by declaring the
    // FilterHolder first: locals are destroyed in reverse order.
    ~Consumer() {
        m_bQuit = true;
        m_thread.join();
    }
    // Takes effect at the next pass of Run; a take already under way is finished first.
    void Hold(bool bHold) { m_bHold = bHold; }
    long Frames() const { return m_nFrames.load(); }

private:
    void Run() {
        while (!m_bQuit) {
            // A held consumer makes no take at all, so it does not answer a lock request of the
            // ring either. That is what the time-out test uses.
            if (!m_bHold) {
                RingTake take = TakeOne(m_pin, m_hClose, nullptr);
                if (take == RingTake::kFrame) ++m_nFrames;
                if (take == RingTake::kFailed) ++m_nFailed;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    CQDXPB_VOutPin& m_pin;
    HANDLE m_hClose;
    // Atomic because the test's thread writes the flags and reads the counters while Run is
    // working with them.
    std::atomic<bool> m_bQuit{false}, m_bHold{false};
    std::atomic<long> m_nFrames{0}, m_nFailed{0};
    std::thread m_thread;
};

// Four host threads share one filter and its stream list, but each has four channels of its own,
// so every Add and Stop is expected to succeed. Three rounds of add, short play and stop run
// against sixteen consumers.
TEST(PlaybackThreads, AddAndStopOnSixteenChannelsAtOnceRepeatedWithConsumersRunning) {
    // Every wait here ends on its event; the scale only bounds a hang. Under ThreadSanitizer on a
    // loaded machine a pass of the push loop over sixteen streams can take a good part of a
    // second, so the bound stays at 3 s rather than a few hundred milliseconds.
    platform::ScopedWaitScale scale(1, 5);
    std::string dir = WorkDir("threads_16");
    BuiltFile jpeg = BuildRecording(dir + "/jpeg", std::vector<BuiltFrame>(60, BuiltFrame{3000}));
    RecordingResult mpeg4 = MakeRec(dir + "/mp4.qdx", VideoKind::kMpeg4, 40, 10);
    FilterHolder f;
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < CQDXPB_SF::kChannels; ++i)
        consumers.push_back(std::make_unique<Consumer>(*f->m_apPlayPin[i], f->m_hCloseEvent));
    // The hosts count their failures here, and the main thread checks the sum once they have been
    // joined.
    std::atomic<int> nFailures{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < 4; ++h) {
        hosts.emplace_back([&, h] {
            for (int round = 0; round < 3; ++round) {
                // Host h owns channels 1 + 4h to 4 + 4h: h = 0 takes 1 to 4, h = 2 takes 9 to 12.
                // No two hosts touch the same channel.
                for (DWORD ch = 1 + 4 * h; ch <= 4u + 4 * h; ++ch) {
                    // Odd channels play the JPEG recording and even ones the MPEG-4 file, so each
                    // host has both kinds open at once.
                    QDXPB_ADD add = AddRecord(ch % 2 ? jpeg.strMedia : mpeg4.mediaFiles[0]);
                    add.bPlaySpeed = static_cast<BYTE>(round % 3);
                    // Add gets the address of a copy, so nothing it may write there can disturb
                    // the loop counter.
                    DWORD dwCh = ch;
                    if (f->Add(&dwCh, &add, 0, nullptr) != 1) ++nFailures;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for (DWORD ch = 1 + 4 * h; ch <= 4u + 4 * h; ++ch)
                    if (f->Stop(static_cast<BYTE>(ch)) != 1) ++nFailures;
            }
        });
    }
    // The stream list is read directly below, so the hosts have to be finished with it first.
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(f->m_StreamList.dwCount, 0u);
    long nFrames = 0;
    for (auto& c : consumers) nFrames += c->Frames();
    // Just the sum is checked: a round plays for about 5 ms, and a single channel may be stopped
    // before its consumer gets a frame.
    EXPECT_GT(nFrames, 0);
    // Ends the consumers' threads while the filter and its pins still exist.
    consumers.clear();
}

TEST(PlaybackThreads, StopOfAChannelWhoseConsumerIsHeldAnswersWithinItsBoundedWait) {
    platform::ScopedWaitScale scale(1, 100);  // 15,000 ms -> 150 ms
    std::string dir = WorkDir("threads_held");
    BuiltFile file = BuildRecording(dir + "/rec", std::vector<BuiltFrame>(40, BuiltFrame{2000}));
    FilterHolder f;
    Consumer consumer(*f->m_apPlayPin[0], f->m_hCloseEvent);
    QDXPB_ADD add = AddRecord(file.strMedia);
    DWORD ch = 1;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    // Held after the Add has succeeded, so the Stop below is the call that meets a silent
    // consumer.
    consumer.Hold(true);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f->Stop(1), 0) << "no acknowledgement from a held consumer";
    auto dt = std::chrono::steady_clock::now() - t0;
    // Far above the scaled wait of 150 ms, to allow for a loaded machine, yet well below the
    // unscaled 15 s.
    EXPECT_LT(dt, std::chrono::seconds(3));
    // A Stop that fails must leave the stream in the list, or the second Stop would have nothing
    // to find.
    EXPECT_NE(f->m_StreamList.StreamOfSlot(1), nullptr) << "the stream was not marked";
    // A request left standing would make the consumer lock its ring on resuming, for a Stop that
    // has already given up.
    EXPECT_EQ(f->m_apPlayPin[0]->m_ring.m_bLockRequest.load(), 0) << "the timed-out request was withdrawn";
    consumer.Hold(false);
    // The consumer runs again and can acknowledge, so the same call now succeeds and removes the
    // stream.
    EXPECT_EQ(f->Stop(1), 1);
    EXPECT_EQ(f->m_StreamList.StreamOfSlot(1), nullptr);
    // The channel can be added again after a Stop.
    add = AddRecord(file.strMedia);
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_EQ(f->Stop(1), 1);
}

TEST(PlaybackThreads, TheEndOfAFileWithoutIndexReportsEndOfStreamOnce) {
    std::string dir = WorkDir("threads_end");
    RecordingResult rec = MakeRec(dir + "/rec.qdx", VideoKind::kJpeg, 25, 10);
    FilterHolder f;
    // Pins are numbered from 0 and channels from 1: pin 2 serves channel 3, the number expected in
    // the event.
    Consumer consumer(*f->m_apPlayPin[2], f->m_hCloseEvent);
    QDXPB_ADD add = AddRecord(rec.mediaFiles[0]);
    add.bEndKind = 1;
    DWORD ch = 3;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    // Polls for the first event, for 2,000 passes of at least 1 ms. The test relies on Take
    // leaving events in place, since the comparison below expects the same event again.
    for (int i = 0; i < 2000 && f.Events().Take().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a wrongly repeated end of stream time to arrive; the comparison with a list of one
    // would then fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::pair<int, int>> expected{{3, QDXPB_CALL_END_OF_STREAM}};
    EXPECT_EQ(f.Events().Take(), expected);
    // The event may come while the last frames are still in the ring, so the consumer is given its
    // own time to reach all 25.
    for (int i = 0; i < 2000 && consumer.Frames() < 25; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(consumer.Frames(), 25);
}

// A recording of equal frames in its own work folder.
BuiltFile RecordingIn(const char* name, size_t frames, DWORD size) {
    return BuildRecording(WorkDir(name) + "/rec", std::vector<BuiltFrame>(frames, BuiltFrame{size}));
}

// Returns the result of Add for the caller to assert. Channel 1 plays on pin 0, where these tests
// put their consumer.
auto AddOnChannelOne(FilterHolder& f, const BuiltFile& file) {
    QDXPB_ADD add = AddRecord(file.strMedia);
    DWORD ch = 1;
    return f->Add(&ch, &add, 0, nullptr);
}

TEST(PlaybackThreads, ALockOfARunningConsumerIsAnsweredAndTheNextTakeIsAFiller) {
    platform::ScopedWaitScale scale(1, 10);
    BuiltFile file = RecordingIn("threads_lock", 40, 500);
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    Consumer consumer(pin, f->m_hCloseEvent);
    ASSERT_EQ(AddOnChannelOne(f, file), 1);
    ASSERT_EQ(pin.m_ring.SendLockAndWait(f->m_hCloseEvent), 1);
    EXPECT_EQ(pin.m_ring.IsLocked(), 1);
    // Read after the lock has been answered; from here on the count must stand still.
    long nBefore = consumer.Frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(consumer.Frames(), nBefore) << "a locked pin takes only fillers";
    // The producer releases it after a reset; the consumer then takes frames again.
    pin.m_dwPosIndex = 1;
    ASSERT_EQ(pin.m_ring.LockAndReset(f->m_hCloseEvent), 1);
    for (int i = 0; i < 2000 && consumer.Frames() == nBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(consumer.Frames(), nBefore);
    EXPECT_EQ(f->Stop(1), 1);
}

// Two controllers reset the same ring in competition with each other, the push loop and the
// consumer. No take may fail and the loop must survive.
TEST(PlaybackThreads, RepeatedSeeksAgainstThePushLoopNeverPullTheRingFromUnderItsConsumer) {
    platform::ScopedWaitScale scale(1, 50);
    BuiltFile file = RecordingIn("threads_seek", 80, 4000);
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    Consumer consumer(pin, f->m_hCloseEvent);
    ASSERT_EQ(AddOnChannelOne(f, file), 1);
    std::vector<std::thread> controllers;
    for (int c = 0; c < 2; ++c) {
        controllers.emplace_back([&, c] {
            for (int i = 0; i < 25; ++i) {
                // The position is moved only after a reset that succeeded. The formula stays
                // within 1 to 80, the frames of the recording: i = 10 and c = 1 give 1 + 83 % 80 =
                // 4.
                if (pin.m_ring.LockAndReset(f->m_hCloseEvent) == 1) pin.m_dwPosIndex = 1 + (i * 7 + c * 13) % 80;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (std::thread& t : controllers) t.join();
    EXPECT_EQ(consumer.Failures(), 0);
    EXPECT_TRUE(f->m_pWorker->IsLoopRunning());
    EXPECT_EQ(f->Stop(1), 1);
}

TEST(PlaybackThreads, TwoProducersOnTheAudioRingNeverTakeOneSlot) {
    FilterHolder f;
    CQDXPB_AOutPin& pin = *f->m_pAudioPin;
    // No channel is added in this test, so it opens the audio ring itself.
    pin.m_ring.Unlock();
    constexpr DWORD kPerProducer = 400;
    std::atomic<bool> bDone{false};
    std::vector<DWORD> taken;
    std::thread consumer([&] {
        std::vector<TakenFrame> got;
        // Until bDone is set, only the body takes. Afterwards the condition takes too and ends the
        // loop at the first result that is not a frame. Both append to got, so the drain loses
        // nothing.
        while (!bDone || TakeOne(pin, f->m_hCloseEvent, &got) == RingTake::kFrame) {
            TakeOne(pin, f->m_hCloseEvent, &got);
            std::this_thread::yield();
        }
        for (const TakenFrame& t : got) taken.push_back(t.dwFrameNo);
    });
    std::vector<std::thread> producers;
    for (DWORD p = 0; p < 2; ++p) {
        producers.emplace_back([&, p] {
            // n advances only after a successful put; otherwise the same tag is tried again, so a
            // full ring costs time but no frame.
            for (DWORD n = 0; n < kPerProducer;) {
                // Producer in the high half, running number in the low half: producer 1 with n = 5
                // gives 0x10005. Numbers below 400 never reach the high half.
                DWORD dwTag = (p << 16) | n;
                RingPut put = pin.m_ring.Put(f->m_hCloseEvent, [dwTag](QDX_FRAME_SLOT& slot) {
                    slot.dwFrameNo = dwTag;
                    return CopyFrameIntoSlot(slot, reinterpret_cast<const BYTE*>(&dwTag), sizeof dwTag);
                });
                if (put == RingPut::kPut)
                    ++n;
                else
                    std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : producers) t.join();
    // Set after both producers have been joined, so an empty ring then really means that nothing
    // more will come.
    bDone = true;
    consumer.join();
    // Two producers writing to one slot would lose a frame and leave fewer than 800.
    ASSERT_EQ(taken.size(), 2 * kPerProducer);
    DWORD adwNext[2] = {0, 0};
    for (DWORD tag : taken) {
        DWORD p = tag >> 16;
        // An assertion that ends the test, because p is used as an index into adwNext right after
        // it.
        ASSERT_LT(p, 2u);
        // The two producers may interleave freely; within each one the numbers must run 0, 1, 2
        // and so on without gap or repeat.
        EXPECT_EQ(tag & 0xFFFF, adwNext[p]++) << "each producer's frames once and in order";
    }
}

TEST(PlaybackThreads, AnAudioAddWhileAnotherChannelsAudioIsProducedKeepsTheLoopRunning) {
    platform::ScopedWaitScale scale(1, 50);
    std::string dir = WorkDir("threads_audio");
    RecordingResult rec = MakeRec(dir + "/mp4a.qdx", VideoKind::kMpeg4, 60, 10, AudioKind::kAdpcm);
    FilterHolder f;
    // Both video pins need a running consumer, or a Stop would get no acknowledgement from them.
    Consumer video1(*f->m_apPlayPin[0], f->m_hCloseEvent), video2(*f->m_apPlayPin[1], f->m_hCloseEvent);
    std::atomic<bool> bQuit{false};
    std::atomic<long> nAudio{0};
    // A thread of its own, because Consumer is bound to the video pin type.
    std::thread audio([&] {
        while (!bQuit) {
            if (TakeOne(*f->m_pAudioPin, f->m_hCloseEvent, nullptr) == RingTake::kFrame) ++nAudio;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 3; ++round) {
        for (DWORD ch = 1; ch <= 2; ++ch) {
            QDXPB_ADD add = AddRecord(rec.mediaFiles[0]);
            add.bAudioMode = 1;
            DWORD dw = ch;
            ASSERT_EQ(f->Add(&dw, &add, 0, nullptr), 1);
            // Lets channel 1 produce audio for a moment before channel 2 is added and takes over
            // the audio pin.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        EXPECT_EQ(f->m_pAudioPin->m_bChannel.load(), 2) << "the audio pin follows the last channel added";
        EXPECT_TRUE(f->m_pWorker->IsLoopRunning());
        EXPECT_EQ(f->Stop(1), 1);
        EXPECT_EQ(f->Stop(2), 1);
    }
    bQuit = true;
    audio.join();
    EXPECT_GT(nAudio.load(), 0);
    EXPECT_TRUE(f->m_pWorker->IsLoopRunning());
}

}  // namespace
