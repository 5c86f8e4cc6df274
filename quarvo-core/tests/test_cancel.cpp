#include <gtest/gtest.h>

#include <thread>

#include "quarvo/cancel.hpp"
#include "support.hpp"

using namespace quarvo;
using quarvo::testing::CountingCancel;

TEST(RunCancellation, TheFlagStaysRaisedAndGivesTheCancellationError) {
  EXPECT_TRUE(check_cancelled(nullptr));
  RunCancellation flag;
  EXPECT_FALSE(flag.check());
  EXPECT_TRUE(check_cancelled(&flag));
  std::thread([&] { flag.cancel(); }).join();
  EXPECT_TRUE(flag.check());
  auto st = check_cancelled(&flag);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().cancelled);
  EXPECT_EQ(st.error().message, "run cancelled");
  // A cancellation wrapped in another error is still one; other errors are not.
  EXPECT_TRUE(Error("outer", st.error()).cancelled);
  EXPECT_FALSE(Error("outer", Error("inner")).cancelled);
}

TEST(RunCancellation, ThePollRunsOnlyOnTheOwningThreadUntilItCancels) {
  CountingCancel c(2);
  // Another thread reads the flag only.
  bool elsewhere = true;
  std::thread([&] { elsewhere = c.token.check(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(c.polls(), 0u);

  EXPECT_FALSE(c.token.check());
  EXPECT_TRUE(c.token.check());
  EXPECT_TRUE(c.token.cancelled());
  // Once cancelled the poll is not asked again; other threads see the flag.
  EXPECT_TRUE(c.token.check());
  std::thread([&] { elsewhere = c.token.check(); }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(c.polls(), 2u);
  EXPECT_EQ(c.poll_threads(), std::set{std::this_thread::get_id()});
}
