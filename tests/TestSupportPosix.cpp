// The test support that works on the system's own sockets and network, on
// Linux: the free ports, the plain peer, the full listener, the private
// network namespaces (TestSupport.h).
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace testing_support {

namespace {

// Where freePort() looks: below the kernel's range for the local ends of
// outgoing connections, so that no connection made by a test running beside
// this one can be given the port between the pick and the listen.
std::pair<int, int> testPortRange()
{
    // These values stand when the kernel's range cannot be opened.
    int low = 32768;
    int high = 60999;
    if (std::FILE *range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // fscanf may have stored the first number before failing on the second, so both are set
        // back together.
        if (std::fscanf(range, "%d %d", &low, &high) != 2) {
            low = 32768;
            high = 60999;
        }
        std::fclose(range);
    }
    // With the range starting at 32768 this gives 24767 to 32767, just below it; the lower bound
    // keeps clear of the privileged ports under 1024.
    if (low - 1 - 8000 >= 1024)
        return {low - 1 - 8000, low - 1};
    // Taken when there is no room below. A kernel range of 1024 to 50000, for example, gives 50001
    // to 58001.
    if (high + 1 + 8000 <= 65535)
        return {high + 1, high + 1 + 8000};
    return {1024, 65535};
}

// One lock file a port, shared by every test process of this user: the one
// that holds a port's lock owns the port until it ends, so two suites running
// at once never pick the same one.
std::string portLockDirectory()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp ? tmp : "/tmp");
    dir += "/lanchat-test-ports-" + std::to_string(::getuid());
    // An existing directory is the normal case, since an earlier or parallel test process made it.
    // An empty result makes freePort() work without locks.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

} // namespace

bool underWine() { return false; }

quint16 freePort()
{
    // The range, the directory and the generator are set up once per process; the random seed
    // makes parallel processes start at different ports.
    static const std::pair<int, int> range = testPortRange();
    static const std::string lockDirectory = portLockDirectory();
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(range.first, range.second);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<quint16>(pick(random));
        int lock = -1;
        if (!lockDirectory.empty()) {
            const std::string path = lockDirectory + "/" + std::to_string(port);
            // O_CLOEXEC keeps the descriptor out of programs the tests start. One that inherited
            // it would go on holding the lock after this process ended.
            lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0)
                continue;
            // The lock belongs to this open file: a second pick of the same
            // port in this process fails here too.
            if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
                ::close(lock);
                continue;
            }
        }
        // The lock only keeps out other tests, so listening shows whether any other program has
        // the port. The probe closes on return, leaving the port free for the caller while the
        // lock stays.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port; // the lock stays held until the process ends
        if (lock >= 0)
            ::close(lock);
    }
    ADD_FAILURE() << "no free port on 127.0.0.1 in " << range.first << "-" << range.second;
    return 0;
}

int socketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

FullListener::FullListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(m_fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length), 0);
    // Linux accepts connections until the queue is longer than its limit, so a backlog of 1 is
    // full with two connections waiting.
    EXPECT_EQ(::listen(m_fd, 1), 0);
    // The address was bound with port 0, so the port chosen by the system has to be read back.
    EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue.
    while (!full() && m_fillers.size() < 8) {
        auto *filler = new QTcpSocket;
        m_fillers.emplace_back(filler);
        filler->connectToHost(QHostAddress::LocalHost, m_port);
        const std::size_t wanted = m_fillers.size();
        // Each filler must reach the queue before the next is started, or full() would be judged
        // on a queue that lags behind. The bound of 8 fillers ends the loop if the queue never
        // fills.
        EXPECT_TRUE(waitUntil([&] { return queued() >= wanted || full(); }));
    }
    EXPECT_TRUE(full()) << "the accept queue of 127.0.0.1:" << m_port << " did not fill";
}

FullListener::~FullListener()
{
    // Members are destroyed after this body, which would be after the listening socket is closed;
    // clearing here lets the fillers go first.
    m_fillers.clear();
    if (m_fd >= 0)
        ::close(m_fd);
}

// For a listening socket, TCP_INFO gives the accept queue's length (unacked)
// and its limit (sacked).
static tcp_info acceptQueueOf(int listener)
{
    // Zeroed, so that a failed query reads as an empty queue that is not full.
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

std::size_t FullListener::queued() const { return acceptQueueOf(m_fd).tcpi_unacked; }

bool FullListener::full() const
{
    const tcp_info queue = acceptQueueOf(m_fd);
    return queue.tcpi_unacked > queue.tcpi_sacked;
}

PrivateNetwork::PrivateNetwork()
{
    // A network namespace belongs to a thread, so the path names this thread and not the process.
    // The descriptor is the way back for the destructor.
    m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_original < 0) {
        m_why = std::string("no network namespace to return to: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        m_why = std::string("no network namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Set before lo is brought up, so that the destructor returns to the old namespace even when
    // that step fails.
    m_entered = true;
    // A new namespace has lo, down.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the present flags, adds IFF_UP and writes them back; writing IFF_UP alone would clear
    // the others.
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &request) != 0 ||
        (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) != 0))
        ADD_FAILURE() << "cannot bring lo up in the namespace: " << std::strerror(errno);
    if (control >= 0)
        ::close(control);
}

PrivateNetwork::~PrivateNetwork()
{
    // Has to run on the thread that built the object, because setns() moves only its caller.
    if (m_entered && ::setns(m_original, CLONE_NEWNET) != 0)
        ADD_FAILURE() << "cannot return to the machine's network: " << std::strerror(errno);
    if (m_original >= 0)
        ::close(m_original);
}

// The buffer and segment sizes are set before connect() because the handshake announces the window
// scaling and the segment size to the server. The connect blocks, so connected() is settled once
// the constructor returns.
PlainPeer::PlainPeer(quint16 port, int segment, quint32 peerAddress, int receiveBuffer,
                     quint32 source)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The source port is left at 0, so the system picks one and only the address is fixed.
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
    }
    if (segment > 0)
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(peerAddress);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

bool PlainPeer::send(std::string_view bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process.
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

quint16 PlainPeer::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

void PlainPeer::shutdownSending() { ::shutdown(m_fd, SHUT_WR); }

void PlainPeer::reset()
{
    // Lingering switched on with a time of 0 makes close() discard unsent data and send a reset.
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void PlainPeer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the socket as gone, so that the destructor, or a second close(), does not close a
    // descriptor number the system may have reused.
    m_fd = -1;
}

bool PlainPeer::readAvailable()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_arrived.take(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == ECONNRESET)
            m_wasReset = true;
        // An empty queue is the one good way out of the loop. The sign of n is tested first
        // because recv() returning 0, the orderly end, leaves errno with an older value.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool PlainPeer::readSome(std::size_t most)
{
    std::string buffer(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n = ::recv(m_fd, buffer.data() + got, most - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == ECONNRESET)
            m_wasReset = true;
        // Bytes read before the end or error are still handed on, so a false result does not mean
        // that nothing arrived.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            m_arrived.take(std::string_view(buffer.data(), got));
            return false;
        }
        break;
    }
    m_arrived.take(std::string_view(buffer.data(), got));
    return true;
}

long PlainPeer::readOnce(int ms)
{
    pollfd ready{m_fd, POLLIN, 0};
    // A time-out and a failed poll both give -1. A reset or hang-up also wakes the poll, although
    // only POLLIN is asked for, and recv() then tells which it was.
    if (::poll(&ready, 1, ms) <= 0)
        return -1;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        m_arrived.take(std::string_view(buffer, static_cast<std::size_t>(n)));
    else if (n < 0 && errno == ECONNRESET)
        m_wasReset = true;
    return static_cast<long>(n);
}

bool waitReadable(int fd, int ms)
{
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, ms) > 0;
}

void setReceiveBuffer(int fd, int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// m_near is built before this body runs, so the thread is already in the near namespace. It then
// steps into a second new one, keeps a descriptor to it and steps back.
VethLink::VethLink()
{
    if (!m_near.available()) {
        m_why = m_near.why();
        return;
    }
    m_nearFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNET) != 0) {
        m_why = std::string("no second network namespace: ") + std::strerror(errno);
        return;
    }
    // No thread stays in the far namespace, so this descriptor is what keeps it alive.
    m_farFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::setns(m_nearFd, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot return to the near namespace: " << std::strerror(errno);
        return;
    }
    // The path names this process by its id because the commands run in processes of their own,
    // where /proc/self would mean them.
    const std::string far = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_farFd);
    // The peer end is created directly in the far namespace, so the second command, run there,
    // finds lcfar waiting. The near command needs no nsenter, since a child process inherits the
    // namespace of the thread that starts it.
    if (!run("ip link add lcnear type veth peer name lcfar netns " + far +
             " && ip addr add 10.77.0.1/24 dev lcnear && ip link set lcnear up") ||
        !run("ip link set lo up && ip addr add 10.77.0.2/24 dev lcfar && ip link set lcfar up",
             true)) {
        m_why = "cannot make the veth link (ip, nsenter)";
        return;
    }
    m_ready = true;
}

VethLink::~VethLink()
{
    // Only the descriptors are closed here; m_near is destroyed after this body and takes the
    // thread back to the machine's own network.
    for (int fd : {m_nearFd, m_farFd})
        if (fd >= 0)
            ::close(fd);
}

bool VethLink::run(const std::string &command, bool far)
{
    std::string line = command;
    // The command is wrapped in single quotes for the inner shell, so it must not contain any
    // itself.
    if (far)
        line = "nsenter --net=/proc/" + std::to_string(::getpid()) + "/fd/" +
               std::to_string(m_farFd) + " sh -c '" + command + "'";
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

void VethLink::onFarSide(const std::function<void()> &make)
{
    // A failed assertion returns at once, so `make` never runs in the wrong namespace. A socket
    // stays in the namespace it was created in and can be used after the switch back.
    ASSERT_EQ(::setns(m_farFd, CLONE_NEWNET), 0) << std::strerror(errno);
    make();
    ASSERT_EQ(::setns(m_nearFd, CLONE_NEWNET), 0) << std::strerror(errno);
}

// Has to run on the far side, because lcfar is visible only there.
bool VethLink::farEndDown() { return run("ip link set lcfar down", true); }

} // namespace testing_support
