// bv-syslog-sink: a stand-in for the system logger. Listens on a Unix
// datagram socket (the end-to-end run binds it over /dev/log inside its mount
// namespace) and appends every message it receives, one line each, to a file.
//
//   bv-syslog-sink SOCKET FILE
//
// Prints "bv-syslog-sink: ready" on stderr once the socket is bound. Ends on
// SIGTERM, SIGINT or SIGHUP, and when its parent process ends.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One message as one line: trailing newlines and NULs dropped, inner line
// breaks turned into spaces so that a message never spans two lines.
std::string asLine(const char *data, size_t length) {
    while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\0')) --length;
    std::string line(data, length);
    for (char &c : line) {
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    }
    line.push_back('\n');
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: bv-syslog-sink SOCKET FILE\n", stderr);
        return 2;
    }
    const std::string socketPath = argv[1];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "bv-syslog-sink: socket path too long: %s\n", socketPath.c_str());
        return 2;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    sigset_t mask;
    sigemptyset(&mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, number);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // The run that started us may end without stopping us.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;

    Fd signals(signalfd(-1, &mask, SFD_CLOEXEC));
    Fd output(::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (signals.get() < 0 || output.get() < 0) {
        std::fprintf(stderr, "bv-syslog-sink: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    Fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        std::perror("bv-syslog-sink: socket");
        return 1;
    }
    ::unlink(socketPath.c_str());  // a socket left behind by an earlier run
    if (::bind(sock.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "bv-syslog-sink: bind %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    ::chmod(socketPath.c_str(), 0666);
    std::fputs("bv-syslog-sink: ready\n", stderr);

    std::vector<char> buffer(65536);
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{sock.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            status = 1;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                status = 1;
                break;
            }
            const std::string line = asLine(buffer.data(), static_cast<size_t>(n));
            if (!writeAll(output.get(), line.data(), line.size())) {
                status = 1;
                break;
            }
        }
    }
    ::unlink(socketPath.c_str());
    return status;
}
