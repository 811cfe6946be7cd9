/*
 * Forks child processes that take fcntl write locks, since classic locks never conflict within one
 * process. A ChildHold child reports over one pipe, then blocks on a second until the parent
 * closes its end; LockHolder builds on this, while OtherProcessCanLock uses a one-shot child and
 * its exit status.
 */
#include "support/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace joinbul3::testing {

namespace {

bool TakeWriteLock(int fd, LockKind kind, off_t start, off_t length) {
  // The empty braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, kind == LockKind::kOfd ? F_OFD_SETLK : F_SETLK, &lock) == 0;
}

}  // namespace

const char* LockKindName(LockKind kind) { return kind == LockKind::kOfd ? "OFD" : "classic"; }

ChildHold::ChildHold(const Hold& hold) {
  int report[2];
  int release[2];
  if (::pipe(report) != 0) return;
  if (::pipe(release) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    hold(release[0], [fd = report[1]] {
      const char ok = '1';
      (void)!::write(fd, &ok, 1);
    });
    ::close(report[1]);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  report_fd_ = report[0];
}

bool ChildHold::Held() {
  char ok = '0';
  // Blocks until the child writes or ends; the parent has closed its own write end, so a child
  // that ends silently gives end of file.
  return pid_ > 0 && report_fd_ >= 0 && ::read(report_fd_, &ok, 1) == 1 && ok == '1';
}

void ChildHold::Release() {
  // Must come before waitpid: the child exits only once this end is closed, so waiting first would
  // hang.
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
  if (report_fd_ >= 0) ::close(report_fd_);
  report_fd_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

LockHolder::LockHolder(const std::filesystem::path& file, LockKind kind, off_t start,
                       off_t length)
    : child_([&file, kind, start, length](int, const std::function<void()>& report) {
        // Left open on purpose, as closing it would drop the lock.
        const int fd = ::open(file.c_str(), O_RDWR);
        if (fd >= 0 && TakeWriteLock(fd, kind, start, length)) report();
      }) {
  held_ = child_.Held();
}

bool OtherProcessCanLock(const std::filesystem::path& file, LockKind kind, off_t start,
                         off_t length) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    ::_exit(fd >= 0 && TakeWriteLock(fd, kind, start, length) ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "lock probe process failed";
    return false;
  }
  return WEXITSTATUS(status) == 0;
}

}  // namespace joinbul3::testing
