/*
 * Builds the double mapping on Linux: the block's pages live in an anonymous memory file, a
 * PROT_NONE reservation of twice the rounded size fixes the address range, and two shared fixed
 * mappings of that file fill its halves. On other systems Allocate always fails.
 */
#include "util/mirroredring.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

bool MirroredRing::Allocate(size_t bytes) {
  Release();
#if defined(__linux__)
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || bytes == 0 || bytes > (size_t(1) << 40)) return false;
  // Rounds up to whole pages because both mappings must be page-aligned: with 4096-byte pages,
  // 5000 bytes gives 8192.
  const size_t period = (bytes + size_t(page) - 1) / size_t(page) * size_t(page);
  // The pages live in an anonymous file, so that two mappings can share them.
  const int fd = memfd_create("magnora-window", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool mapped = false;
  void* reserved = MAP_FAILED;
  if (ftruncate(fd, off_t(period)) == 0) {
    // Address space for both copies first, then each copy over its half.
    reserved = mmap(nullptr, 2 * period, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved != MAP_FAILED) {
      uint8_t* base = static_cast<uint8_t*>(reserved);
      mapped = mmap(base, period, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == base &&
               mmap(base + period, period, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == base + period;
    }
  }
  // The mappings keep the file's pages alive, so the descriptor is closed on success and failure
  // alike.
  close(fd);
  if (!mapped) {
    if (reserved != MAP_FAILED) munmap(reserved, 2 * period);
    return false;
  }
  m_base = static_cast<uint8_t*>(reserved);
  m_period = period;
  return true;
#else
  (void)bytes;
  return false;
#endif
}

void MirroredRing::Release() {
#if defined(__linux__)
  if (m_base) munmap(m_base, 2 * m_period);
#endif
  m_base = nullptr;
  m_period = 0;
}
