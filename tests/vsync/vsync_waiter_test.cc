// The baton state machine with a fake clock and a fake display: when it asks
// for vblanks, what each answer carries, the fall-back to the timer, and the
// end of the run.
#include "shell/vsync/vsync_waiter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::vsync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kPeriod = 6'944'444;  // 144 Hz
constexpr uint64_t kT0 = 1'000'000'000'000;

struct Answer {
  intptr_t baton;
  uint64_t start;
  uint64_t target;
  friend bool operator==(const Answer&, const Answer&) = default;
};

class VsyncWaiterTest : public ::testing::Test {
 protected:
  VsyncWaiter& Make(Pacing pacing) {
    waiter_.emplace(VsyncWaiter::Hooks{
                        .answer = [this](intptr_t baton, uint64_t start,
                                         uint64_t target) { answers_.push_back(Answer{baton, start, target}); },
                        .askForVblank = [this](uint64_t afterMsc) { asks_.push_back(afterMsc); },
                        .wake = [this] { ++wakes_; },
                        .now = [this] { return now_; },
                    },
                    pacing, kPeriod);
    return *waiter_;
  }

  std::optional<VsyncWaiter> waiter_;
  uint64_t now_ = kT0;
  std::vector<Answer> answers_;
  std::vector<uint64_t> asks_;
  std::atomic<int> wakes_ = 0;
};

TEST_F(VsyncWaiterTest, AVsyncIsAskedForOnlyWhileABatonWaitsAndAnsweredWithTheVblanksTime) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.Service();
  EXPECT_THAT(asks_, IsEmpty()) << "an idle app asks the display for nothing";

  waiter.RequestVsync(7);
  EXPECT_EQ(wakes_, 1);
  EXPECT_TRUE(waiter.HasNewBatons());
  waiter.Service();
  waiter.Service();
  EXPECT_THAT(asks_, ElementsAre(0)) << "one request for the next vblank, whatever its number";
  EXPECT_THAT(answers_, IsEmpty());
  EXPECT_EQ(waiter.Deadline(), kT0 + 2 * kPeriod);

  const uint64_t ust = kT0 / 1000 + 3000;
  now_ = ust * 1000 + 200'000;
  waiter.OnVblank(ust, 500);
  EXPECT_THAT(answers_, ElementsAre(Answer{7, ust * 1000, ust * 1000 + kPeriod}));
}

TEST_F(VsyncWaiterTest, AfterAFrameTheNextTwoVblanksStillAheadAreAskedForByNumber) {
  struct Case {
    uint64_t readAfter;  // how long after the vblank its event was read
    std::vector<uint64_t> asked;
  };
  const Case cases[] = {
      {0, {0, 501, 502}},
      {kPeriod / 2, {0, 501, 502}},
      {kPeriod * 3 / 4, {0, 502}},  // 501 may have passed, with the display's jitter
      {3 * kPeriod, {0, 504}},      // long late: one ask, past the ones that went by
  };
  for (const Case& c : cases) {
    asks_.clear();
    answers_.clear();
    VsyncWaiter& waiter = Make(Pacing::Vblank);
    waiter.RequestVsync(1);
    waiter.Service();
    const uint64_t ust = (kT0 + kPeriod) / 1000;
    now_ = ust * 1000 + c.readAfter;
    waiter.OnVblank(ust, 500);
    EXPECT_EQ(asks_, c.asked) << c.readAfter;
    EXPECT_EQ(answers_.size(), 1U);
  }
  // The next frame asks only for the one number not asked yet.
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.Service();
  waiter.OnVblank(now_ / 1000, 500);
  asks_.clear();
  waiter.RequestVsync(2);
  now_ += kPeriod;
  waiter.OnVblank(now_ / 1000, 501);
  EXPECT_THAT(asks_, ElementsAre(503));
}

TEST_F(VsyncWaiterTest, ABatonHandedOverBeforeTheEventIsReadBelongsToThatVblank) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.Service();
  waiter.OnVblank(kT0 / 1000, 10);
  // The engine asked again before the main thread read the next event.
  waiter.RequestVsync(2);
  waiter.OnVblank(kT0 / 1000 + 6944, 11);
  ASSERT_EQ(answers_.size(), 2U);
  EXPECT_EQ(answers_[1], (Answer{2, (kT0 / 1000 + 6944) * 1000, (kT0 / 1000 + 6944) * 1000 + kPeriod}));
  // A vblank that finds no baton ends the asking.
  const size_t asked = asks_.size();
  waiter.OnVblank(kT0 / 1000 + 2 * 6944, 12);
  waiter.Service();
  EXPECT_EQ(asks_.size(), asked);
  EXPECT_EQ(answers_.size(), 2U);
  EXPECT_EQ(waiter.Deadline(), std::nullopt);
}

TEST_F(VsyncWaiterTest, BatonsWaitingTogetherShareOneFrame) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.RequestVsync(2);
  waiter.Service();
  waiter.OnVblank(kT0 / 1000, 1);
  EXPECT_THAT(answers_, ElementsAre(Answer{1, kT0, kT0 + kPeriod}, Answer{2, kT0, kT0 + kPeriod}));
}

TEST_F(VsyncWaiterTest, AVblankTwoPeriodsOverdueHandsTheBatonToTheTimerUntilTheDisplayReportsAgain) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.Service();
  waiter.OnVblank(kT0 / 1000, 1);  // a first frame: the timer keeps its phase
  waiter.RequestVsync(2);
  now_ = kT0 + 2 * kPeriod - 1;
  waiter.Service();
  EXPECT_EQ(answers_.size(), 1U) << "not overdue yet";
  now_ = kT0 + 2 * kPeriod + 5;  // asked at kT0, so two periods have passed
  waiter.Service();
  ASSERT_EQ(answers_.size(), 2U);
  EXPECT_EQ(answers_[1], (Answer{2, kT0 + 2 * kPeriod, kT0 + 3 * kPeriod})) << "the latest tick already past";

  // Still silent: the next baton waits for the next tick.
  waiter.RequestVsync(3);
  now_ = kT0 + 2 * kPeriod + 100;
  waiter.Service();
  EXPECT_EQ(waiter.Deadline(), kT0 + 3 * kPeriod);
  EXPECT_EQ(answers_.size(), 2U);
  now_ = kT0 + 3 * kPeriod;
  waiter.Service();
  ASSERT_EQ(answers_.size(), 3U);
  EXPECT_EQ(answers_[2].start, kT0 + 3 * kPeriod);

  // The display's event ends the silence; one older than the last frame, or
  // less than half a frame after it, answers nothing.
  waiter.RequestVsync(4);
  for (uint64_t late : {kT0 + 3 * kPeriod - 1000, kT0 + 3 * kPeriod + kPeriod / 2 - 1000}) {
    waiter.Service();
    waiter.OnVblank(late / 1000, 4);
    EXPECT_EQ(answers_.size(), 3U) << late;
  }
  waiter.Service();
  now_ = kT0 + 4 * kPeriod;
  waiter.OnVblank((kT0 + 4 * kPeriod) / 1000, 5);
  ASSERT_EQ(answers_.size(), 4U);
  EXPECT_EQ(answers_[3].start, (kT0 + 4 * kPeriod) / 1000 * 1000);
  EXPECT_EQ(waiter.CurrentPacing(), Pacing::Vblank);
}

TEST_F(VsyncWaiterTest, TheTimerAnswersAtTheDisplaysRateInPhaseAndNeverAsksTheDisplay) {
  VsyncWaiter& waiter = Make(Pacing::Timer);
  waiter.RequestVsync(1);
  waiter.Service();
  EXPECT_THAT(answers_, ElementsAre(Answer{1, kT0, kT0 + kPeriod})) << "the first frame at once";
  waiter.RequestVsync(2);
  now_ = kT0 + 1000;
  waiter.Service();
  EXPECT_EQ(waiter.Deadline(), kT0 + kPeriod);
  now_ = kT0 + kPeriod;
  waiter.Service();
  EXPECT_EQ(answers_.back(), (Answer{2, kT0 + kPeriod, kT0 + 2 * kPeriod}));
  // After an idle second the frame starts at once, on the grid.
  waiter.RequestVsync(3);
  now_ = kT0 + 150 * kPeriod + 77;
  waiter.Service();
  EXPECT_EQ(answers_.back(), (Answer{3, kT0 + 150 * kPeriod, kT0 + 151 * kPeriod}));
  EXPECT_THAT(asks_, IsEmpty());

  // A new monitor's period takes over from the next frame.
  waiter.SetPeriod(16'666'667);
  waiter.RequestVsync(4);
  waiter.Service();
  EXPECT_EQ(waiter.Deadline(), kT0 + 150 * kPeriod + 16'666'667);
}

TEST_F(VsyncWaiterTest, UseTimerTakesOverFromTheDisplay) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.Service();
  waiter.UseTimer();
  waiter.Service();
  EXPECT_THAT(answers_, ElementsAre(Answer{1, kT0, kT0 + kPeriod}));
  EXPECT_EQ(waiter.CurrentPacing(), Pacing::Timer);
}

TEST_F(VsyncWaiterTest, AnswerAllLeavesNoBatonBehind) {
  VsyncWaiter& waiter = Make(Pacing::Vblank);
  waiter.RequestVsync(1);
  waiter.Service();
  waiter.RequestVsync(2);  // handed over, not yet taken
  waiter.AnswerAll();
  EXPECT_THAT(answers_, ElementsAre(Answer{1, kT0, kT0 + kPeriod}, Answer{2, kT0, kT0 + kPeriod}));
  waiter.AnswerAll();
  EXPECT_EQ(answers_.size(), 2U);
}

TEST_F(VsyncWaiterTest, BatonsFromManyThreadsAreEachAnsweredOnce) {
  VsyncWaiter& waiter = Make(Pacing::Timer);
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&waiter, t] {
      for (int i = 0; i < kEach; ++i) waiter.RequestVsync(t * kEach + i + 1);
    });
  }
  while (answers_.size() < kThreads * kEach) {
    now_ += kPeriod;
    waiter.Service();
    if (answers_.size() < kThreads * kEach) std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<intptr_t> batons;
  for (const Answer& answer : answers_) batons.push_back(answer.baton);
  std::sort(batons.begin(), batons.end());
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(batons[static_cast<size_t>(i)], i + 1);
}

}  // namespace
}  // namespace tarnwick::vsync
