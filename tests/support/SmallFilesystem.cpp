/*
 * Mounts a size-limited tmpfs on a fresh folder under /tmp, so a test can fill a disk or turn it
 * read-only. A failed setup leaves its reason in mWhyNot and mMounted false, after which the other
 * methods do nothing and return false or 0. Fill takes up the space with one filler file, which
 * Free deletes.
 */
#include "tests/support/SmallFilesystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velk_test {

namespace {

const char* const kFiller = "/filler";
constexpr unsigned long kFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

}  // namespace

SmallFilesystem::SmallFilesystem(size_t bytes) {
    char folder[] = "/tmp/velk-smallfs-XXXXXX";
    if (!mkdtemp(folder)) {
        mWhyNot = std::string("no folder for a small filesystem: ") + std::strerror(errno);
        return;
    }
    mPath = folder;
    // Kept in a member because SetReadOnly passes the same options again.
    mOptions = "size=" + std::to_string(bytes) + ",mode=1777";
    if (mount("tmpfs", mPath.c_str(), "tmpfs", kFlags, mOptions.c_str()) != 0) {
        mWhyNot = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
                  "): a full disk needs root and a machine that allows mounts";
        rmdir(mPath.c_str());
        return;
    }
    mMounted = true;
}

SmallFilesystem::~SmallFilesystem() {
    if (mMounted) {
        Free();
        // Lazily: a server that still holds a file open lets go later.
        umount2(mPath.c_str(), MNT_DETACH);
    }
    // Works even after a lazy unmount, which takes the mount off the folder at once.
    if (!mPath.empty()) rmdir(mPath.c_str());
}

// Compares device numbers, so both paths must exist.
bool SmallFilesystem::Holds(const std::string& path) const {
    struct stat mine {}, file {};
    return mMounted && stat(mPath.c_str(), &mine) == 0 && stat(path.c_str(), &file) == 0 &&
           mine.st_dev == file.st_dev;
}

bool SmallFilesystem::Fill(size_t leave) {
    if (!mMounted) return false;
    // Appending without truncating lets a repeated Fill add to the filler already there.
    const int fd = open((mPath + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(64 * 1024, 0);
    // Whole blocks, then ever smaller ones: every byte goes.
    for (size_t size = block.size(); size > 0;) {
        const ssize_t n = write(fd, block.data(), size);
        if (n < 0 && errno == EINTR) continue;
        // A failed write halves the size, from 65536 down to 1 and then 0, which ends the loop.
        if (n <= 0) size /= 2;
    }
    bool left = true;
    if (leave > 0) {
        const long page = sysconf(_SC_PAGESIZE);
        // Rounded up to whole pages, the unit tmpfs frees: with 4096-byte pages, leave = 5000
        // gives back 8192.
        const off_t give = static_cast<off_t>((leave + page - 1) / page * page);
        struct stat st {};
        left = fstat(fd, &st) == 0 && st.st_size >= give && ftruncate(fd, st.st_size - give) == 0;
    }
    close(fd);
    return left && (leave == 0 ? FreeBytes() == 0 : FreeBytes() >= leave);
}

void SmallFilesystem::Free() {
    if (mMounted) unlink((mPath + kFiller).c_str());
}

size_t SmallFilesystem::FreeBytes() const {
    struct statvfs s {};
    if (!mMounted || statvfs(mPath.c_str(), &s) != 0) return 0;
    return static_cast<size_t>(s.f_bavail) * s.f_frsize;
}

bool SmallFilesystem::SetReadOnly(bool readOnly) {
    // A remount replaces the mount's flags, so kFlags is repeated. Turning read-only fails while a
    // file is open for writing.
    return mMounted && mount(nullptr, mPath.c_str(), nullptr, MS_REMOUNT | kFlags | (readOnly ? MS_RDONLY : 0),
                             mOptions.c_str()) == 0;
}

}  // namespace velk_test
