// One message far larger than the rest: the driver reads it without holding copies of it,
// gives its buffer back once it is consumed, and a message that does not fit in memory
// fails its query alone while the session goes on.
#include "pg/connection.h"
#include "pg_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

using namespace ovrin;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // ASan keeps freed memory in quarantine and maps its own
#else
constexpr bool sanitized = false;
#endif

constexpr size_t mib = size_t{1} << 20;

// A figure of /proc/self/status in bytes (given there in kB).
size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// The peak resident size starts again from the present one.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

std::string big_cell_sql(size_t bytes) { return "SELECT repeat('x', " + std::to_string(bytes) + ") AS big"; }

class PgBigMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SERVER();
    auto c = pg::connect(pgtest::scram());
    ASSERT_TRUE(c) << c.error().message;
    conn = std::move(c).value();
  }
  std::shared_ptr<pg::Connection> conn;
};

}  // namespace

TEST_F(PgBigMessage, ABigCellPeaksNearTwiceItsSizeAndLeavesNothingBehind) {
  if (sanitized) GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
  constexpr size_t cell = 96 * mib;
  // A first small query, so the session's own buffers are in place.
  ASSERT_TRUE(pg::query(*conn, "SELECT 1", 10));
  const size_t before = status_bytes("VmRSS");
  if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  {
    auto r = pg::query(*conn, big_cell_sql(cell), 10);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r.value()->cell(0, 0)->size(), cell);
  }
  const size_t peak = status_bytes("VmHWM") - before;
  const size_t after = status_bytes("VmRSS");
  // The message as it arrives and the result store it becomes; nothing more of that size.
  EXPECT_LT(peak, cell * 9 / 4) << "peak " << peak / mib << " MiB for a " << cell / mib << " MiB cell";
  EXPECT_LT(after, before + 16 * mib) << "still held after the result was freed: " << (after - before) / mib << " MiB";
  auto small = pg::query(*conn, "SELECT 2", 10);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small.value()->cell(0, 0), "2");
}

TEST_F(PgBigMessage, AMessageThatDoesNotFitInMemoryFailsItsQueryAlone) {
  if (sanitized) GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
  constexpr size_t cell = 256 * mib;
  ASSERT_TRUE(pg::query(*conn, "SELECT 1", 10));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // Room for everything else the process does, not for the message.
  rlimit tight = saved;
  tight.rlim_cur = status_bytes("VmSize") + 128 * mib;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto r = pg::query(*conn, big_cell_sql(cell) + ", 'after' AS tail", 10);
  setrlimit(RLIMIT_AS, &saved);
  ASSERT_FALSE(r) << "the cell fit after all";
  EXPECT_EQ(r.error().code, code::internal) << r.error().message;
  EXPECT_NE(r.error().message.find("out of memory"), std::string::npos) << r.error().message;

  // The rest of that reply was passed over: the next query reads its own answer.
  auto next = pg::query(*conn, "SELECT 'next' AS n", 10);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next.value()->cell(0, 0), "next");
}
