// A file system that fails on cue: while an OpenatFault is alive, every
// openat() of the test program first asks it what to do. The store reaches
// its folders and files only through openat(), so a test can make a file
// vanish, grow a folder or hand back an unreadable descriptor at the moment
// the store opens it.
#pragma once

#include <functional>

namespace storagetest {

class OpenatFault {
public:
    // What onOpen returns to let the real openat() run.
    static constexpr int kPassThrough = -2;

    // onOpen(folder, name, flags): kPassThrough, or the descriptor (or -1 with
    // errno set) that the openat() call returns instead. Calls made from
    // inside onOpen go straight through.
    explicit OpenatFault(std::function<int(int folder, const char *name, int flags)> onOpen);
    ~OpenatFault();
    OpenatFault(const OpenatFault &) = delete;
    OpenatFault &operator=(const OpenatFault &) = delete;

private:
    std::function<int(int folder, const char *name, int flags)> m_onOpen;
};

}  // namespace storagetest
