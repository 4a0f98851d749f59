// Keeps the process-wide notification state from leaking from one test into
// the next, for every suite of the binary: a request notification in one
// test counts against the rate of the next, and a batch thread started in a
// test would otherwise wake 20 seconds later and reach that test's Core and
// app handle after they are gone. Before each test, batch sleeps are parked;
// after it, parked batch threads are retired and the state is emptied.
#include <gtest/gtest.h>

#include <memory>

#include "notify/notify_fixture.h"

namespace velmora::test {
namespace {

class NotifyIsolation : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    parked_ = std::make_shared<GatedSleeper>();
    auto parked = parked_;
    set_sleeper_for_test([parked](int64_t ms) { parked->sleep(ms); });
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    set_sleeper_for_test(nullptr);
    reset_notify_state_for_test();
    if (parked_) parked_->open();
    parked_.reset();
  }

 private:
  std::shared_ptr<GatedSleeper> parked_;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new NotifyIsolation);
  return true;
}();

}  // namespace
}  // namespace velmora::test
