// Tests of the card's lock run in a mount namespace of their own, with fresh tmpfs over /run and
// /tmp (and, where a test asks, its own /etc/group), and /var/lib without the card's state folder,
// so that the machine's lock folder, state folder and /tmp are never touched. The test is run
// again inside the namespace (as root, through unshare) and the outer run checks that inner run's
// result.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct CommandResult {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string output;
};

// Runs a shell command, its standard output and error captured together.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  if (FILE* p = popen(("(" + command + ") 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
    const int status = pclose(p);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  return result;
}

enum class LockFolders { kInside, kCheckedOutside, kSkippedInside, kUnavailable };

inline constexpr const char* kPrivateLockFoldersVariable = "QELBAS_TEST_PRIVATE_LOCK_FOLDERS";

// Inside the namespace: kInside, the test goes on. Outside: runs the current test inside and
// checks its result (kCheckedOutside), or kUnavailable where no namespace can be made.
inline LockFolders EnterPrivateLockFolders() {
  if (const char* inside = std::getenv(kPrivateLockFoldersVariable); inside && *inside == '1')
    return LockFolders::kInside;
  if (geteuid() != 0 || RunCommand("unshare -m true").status != 0)
    return LockFolders::kUnavailable;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  // A build (or a clean clone) under /tmp would vanish under the fresh /tmp: the folder holding
  // it is bound back in, at its own place, from the machine's /tmp seen through the fresh /run.
  std::string keep;
  if (self.starts_with("/tmp/")) keep = self.substr(0, self.find('/', 5));
  // unshare makes the new namespace's mounts private: nothing mounted here is seen outside.
  const CommandResult inner = RunCommand(
      std::string(kPrivateLockFoldersVariable) + "=1 QELBAS_TEST_KEEP='" + keep +
      "' unshare -m --propagation private sh -c '"
      "mount -t tmpfs -o mode=0755 qelbas-run /run && "
      "if [ -n \"$QELBAS_TEST_KEEP\" ]; then mkdir /run/qelbas-outer-tmp && "
      "mount --bind /tmp /run/qelbas-outer-tmp; fi && "
      "mount -t tmpfs -o mode=1777 qelbas-tmp /tmp && "
      // The card's state folder in /var/lib, which root's runs make and write, is hidden: /var/lib
      // becomes a fresh tmpfs with every other entry of the machine's bound back in.
      "mkdir /run/qelbas-outer-varlib && mount --bind /var/lib /run/qelbas-outer-varlib && "
      "mount -t tmpfs -o mode=0755 qelbas-varlib /var/lib && "
      "for e in /run/qelbas-outer-varlib/* /run/qelbas-outer-varlib/.??*; do n=${e##*/}; "
      "if [ -L \"$e\" ]; then cp -P \"$e\" \"/var/lib/$n\" || exit 1; "
      "elif [ -d \"$e\" ]; then [ \"$n\" = qelbas-spi ] || { mkdir \"/var/lib/$n\" && "
      "mount --bind \"$e\" \"/var/lib/$n\"; } || exit 1; "
      "elif [ -e \"$e\" ]; then { : >\"/var/lib/$n\" && mount --bind \"$e\" \"/var/lib/$n\"; } || exit 1; "
      "fi; done && "
      "if [ -n \"$QELBAS_TEST_KEEP\" ]; then mkdir -p \"$QELBAS_TEST_KEEP\" && "
      "mount --bind \"/run/qelbas-outer-tmp/${QELBAS_TEST_KEEP#/tmp/}\" \"$QELBAS_TEST_KEEP\"; fi && "
      "exec \"$0\" \"$@\"' '" +
      self + "' --gtest_filter=" + filter);
  EXPECT_EQ(inner.status, 0) << inner.output;
  if (inner.output.find("[  SKIPPED ] 1 test") != std::string::npos)
    return LockFolders::kSkippedInside;
  EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
  return LockFolders::kCheckedOutside;
}

#define QELBAS_IN_PRIVATE_LOCK_FOLDERS()                                                 \
  switch (EnterPrivateLockFolders()) {                                                   \
    case LockFolders::kInside:                                                           \
      break;                                                                             \
    case LockFolders::kCheckedOutside:                                                   \
      return;                                                                            \
    case LockFolders::kSkippedInside:                                                    \
      GTEST_SKIP() << "skipped in the private mount namespace";                          \
    case LockFolders::kUnavailable:                                                      \
      GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";           \
  }
