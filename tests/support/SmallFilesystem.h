#pragma once
// A small filesystem of a test's own, for files that must meet a full disk
// (or a read-only one):
// a tmpfs mounted on a new folder under /tmp that everyone may write to as
// in /tmp itself (sticky: the database server's own user makes its files
// there, and only the owner removes one), filled up and freed again on
// demand, unmounted when it goes away. Mounting needs root and a machine that
// allows it; where it cannot be made, Mounted() is false and WhyNot() says
// why (a test skips with that reason).

#include <cstddef>
#include <string>

namespace velk_test {

class SmallFilesystem {
public:
    explicit SmallFilesystem(size_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool Mounted() const { return mMounted; }
    const std::string& WhyNot() const { return mWhyNot; }
    // The folder it is mounted on.
    const std::string& Path() const { return mPath; }
    // True when path is a file on it (one made by another process, say the
    // database server, which may not see this process's mounts).
    bool Holds(const std::string& path) const;

    // Takes every free byte with a filler file but `leave` (rounded up to
    // whole pages): the next write past them fails (ENOSPC). False when the
    // filler could not be made so.
    bool Fill(size_t leave = 0);
    // Removes the filler.
    void Free();
    // Bytes free now.
    size_t FreeBytes() const;
    // Mounts it again read-only, or writable again; true when done.
    bool SetReadOnly(bool readOnly);

private:
    std::string mOptions;
    std::string mPath;
    std::string mWhyNot;
    bool mMounted = false;
};

}  // namespace velk_test
