#include "audio/input_mixer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace audio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `frames` stereo frames whose left and right values are both `v`.
std::vector<std::int16_t> frames_of(std::size_t frames, std::int16_t v) {
  return std::vector<std::int16_t>(frames * 2, v);
}

TEST(InputMixer, MixesOnlyWhatEveryInputReached) {
  InputMixer m;
  m.push(1, frames_of(3, 100));
  m.push(2, frames_of(1, 10));
  EXPECT_THAT(m.mix(), ElementsAre(110, 110));
  m.push(2, frames_of(3, 10));
  // Input 1's two waiting frames meet input 2's next two; input 2's last frame waits.
  EXPECT_THAT(m.mix(), ElementsAre(110, 110, 110, 110));
  m.push(1, frames_of(1, 100));
  EXPECT_THAT(m.mix(), ElementsAre(110, 110));
}

TEST(InputMixer, SumsSaturate) {
  InputMixer m;
  const std::vector<std::int16_t> loud = {30000, -30000};
  m.push(1, loud);
  m.push(2, loud);
  EXPECT_THAT(m.mix(), ElementsAre(32767, -32768));
}

TEST(InputMixer, ANewInputJoinsWhereTheOthersHadReached) {
  InputMixer m;
  m.push(1, frames_of(4, 1));
  EXPECT_EQ(m.mix().size(), 8u);
  m.push(1, frames_of(2, 1));
  // Input 2 joins at frame 4, the end of input 1 at the previous mix: aligned with its new frames.
  m.push(2, frames_of(2, 5));
  EXPECT_THAT(m.mix(), ElementsAre(6, 6, 6, 6));
}

TEST(InputMixer, ARemovedInputIsFlushedThenForgotten) {
  InputMixer m;
  m.push(1, frames_of(1, 1));
  m.push(2, frames_of(3, 2));
  EXPECT_THAT(m.mix(), ElementsAre(3, 3));
  m.remove(1);
  // Nothing holds input 2 back any more.
  EXPECT_THAT(m.mix(), ElementsAre(2, 2, 2, 2));
  EXPECT_EQ(m.inputs(), 1u);
  m.remove(2);
  EXPECT_THAT(m.mix(), IsEmpty());
  EXPECT_EQ(m.inputs(), 0u);
}

TEST(InputMixer, HolesAreSilenceAndAStalledInputStopsHoldingTheOthers) {
  InputMixer m;
  m.push(1, frames_of(1, 7));
  m.push_silence(2, 1);
  EXPECT_THAT(m.mix(), ElementsAre(7, 7));
  m.push(1, frames_of(InputMixer::kMaxSkew + 10, 7));
  // Input 2 sent nothing for more than the buffer: the first 10 frames go out without it.
  EXPECT_EQ(m.mix().size(), 10u * 2);
  m.push(2, frames_of(1, 1));
  const auto next = m.mix();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0], 8);
}

TEST(InputMixer, PartialFrameIsDropped) {
  InputMixer m;
  const std::vector<std::int16_t> odd = {1, 2, 3};
  m.push(1, odd);
  EXPECT_THAT(m.mix(), ElementsAre(1, 2));
}

}  // namespace
}  // namespace audio
