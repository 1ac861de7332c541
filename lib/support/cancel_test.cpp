/*
 * Checks that cancellation runs from a token down to its descendants but not to its parent or
 * siblings, and that another thread sees it.
 */
#include "lib/support/cancel.h"

#include <gtest/gtest.h>

#include <thread>

namespace support {
namespace {

TEST(CancelToken, FiresForEveryCopyAndEveryChild) {
  CancelToken never;
  never.Cancel();
  EXPECT_FALSE(never.Cancelled());

  CancelToken root = CancelToken::New();
  CancelToken copy = root;
  CancelToken child = root.Child();
  CancelToken grandchild = child.Child();
  CancelToken sibling = root.Child();
  EXPECT_FALSE(grandchild.Cancelled());

  // A child's own cancellation stays below it.
  child.Cancel();
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(root.Cancelled());
  EXPECT_FALSE(sibling.Cancelled());

  // Firing the copy fires the root, because both share one state.
  copy.Cancel();
  EXPECT_TRUE(root.Cancelled());
  EXPECT_TRUE(sibling.Cancelled());
  // A child of a default token fires only on its own.
  CancelToken orphan = never.Child();
  EXPECT_FALSE(orphan.Cancelled());
  orphan.Cancel();
  EXPECT_TRUE(orphan.Cancelled());
}

TEST(CancelToken, SeenFromAnotherThread) {
  CancelToken root = CancelToken::New();
  CancelToken call = root.Child();
  // The lambda holds its own copy of the child token. If the root's cancellation did not reach it,
  // the loop would not end and join() would hang.
  std::thread waiter([call] {
    while (!call.Cancelled()) std::this_thread::yield();
  });
  root.Cancel();
  waiter.join();
  EXPECT_TRUE(call.Cancelled());
}

}  // namespace
}  // namespace support
