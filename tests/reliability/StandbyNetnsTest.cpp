// The standby behind one address, on network namespaces the test makes: two
// server hosts and a partners' host on a bridge (loopback-range addresses,
// routed inside the namespaces only), keepalived on each server host with the
// shipped example's configuration, a VeltoServer of one exchange on each, the
// database reached over its Unix socket. The leader's host is killed (its
// processes, then its link): the virtual address moves, partners trade again
// through it, nothing acknowledged is lost and no order is taken twice.
// Skipped with a message where namespaces or keepalived are missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "FaultSupport.h"
#include "LoadSupport.h"

namespace {
using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const std::string kNet = "127.50.0.";
const std::string kVip = kNet + "10";
const std::string kDocs = std::string(VELTO_SOURCE_DIR) + "/docs/";

// A pattern that does not occur leaves the text as it was, with no error, so the literals passed
// by StartKeepalived must match the shipped configuration character for character. An empty
// pattern would match forever.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern, as
    // with script_user below, is not replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// This thread's sockets are made in the named namespace while it lives.
class InNetns {
public:
    explicit InNetns(const std::string& name)
    {
        // setns moves only the calling thread, so the way back is taken from thread-self;
        // /proc/self would name the main thread's namespace.
        back_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int ns = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = back_ >= 0 && ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0)
            ::close(ns);
    }
    ~InNetns()
    {
        // Goes back only if the constructor really switched. The object must die on the thread
        // that made it, or another thread would be moved.
        if (ok_)
            (void)::setns(back_, CLONE_NEWNET);
        if (back_ >= 0)
            ::close(back_);
    }
    bool ok() const { return ok_; }

private:
    int back_ = -1;
    bool ok_ = false;
};

// The namespaces (a bridge, host 1 and 2 for the servers, 3 for the
// partners), their links and the keepalived processes; all removed at the end.
class Hosts {
public:
    // The tag is at most eight characters, so a name such as v5012345h1 stays under Linux's limit
    // of 15 for interface names, and concurrent runs normally get different names.
    Hosts() : tag_("v50" + std::to_string(::getpid() % 100000)) {}
    ~Hosts()
    {
        for (pid_t& group : keepalived_)
            StopKeepalived(group);
        // Errors are dropped because Create may have stopped halfway and left some of these names
        // unmade. Deleting a namespace takes its veth ends along.
        for (const char* n : {"br", "1", "2", "3"})
            (void)std::system(("ip netns del " + tag_ + n + " 2>/dev/null").c_str());
    }
    std::string Name(int host) const { return tag_ + std::to_string(host); }
    std::string Link(int host) const { return tag_ + "h" + std::to_string(host); }
    static std::string Address(int host) { return kNet + std::to_string(10 + host); }

    // Returns true only if every command succeeded: set -e ends the script at the first failure
    // and pclose hands over its status. The log collects both output streams, for the skip
    // message.
    bool Create(std::string& log)
    {
        std::string script = "set -e\nip netns add " + tag_ + "br\nip -n " + tag_ +
                             "br link add br0 type bridge\nip -n " + tag_ + "br link set br0 up\n";
        for (int h = 1; h <= 3; ++h) {
            // Both ends of a veth pair are first made in the test's own namespace and then moved,
            // so their names must be unique there too.
            const std::string ns = Name(h), in = Link(h), out = tag_ + "b" + std::to_string(h);
            script += "ip netns add " + ns + "\nip link add " + in + " type veth peer name " + out + "\nip link set " +
                      in + " netns " + ns + "\nip link set " + out + " netns " + tag_ + "br\nip -n " + tag_ +
                      "br link set " + out + " master br0 up\n" +
                      // 127/8 leaves a namespace only with route_localnet.
                      "ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf." + in +
                      ".route_localnet=1\nip -n " + ns + " link set lo up\nip -n " + ns + " addr add " + Address(h) +
                      "/24 dev " + in + "\nip -n " + ns + " link set " + in + " up\n";
        }
        // The script is passed inside single quotes, so no command added to it may contain one.
        const std::string cmd = "bash -c '" + script + "' 2>&1";
        FILE* out = ::popen(cmd.c_str(), "r");
        char buf[256];
        while (out && std::fgets(buf, sizeof buf, out))
            log += buf;
        return out && ::pclose(out) == 0;
    }

    // keepalived on a server host with the example's configuration, its
    // addresses and check (against the host's metrics port) put in.
    bool StartKeepalived(int host, int metricsPort, const TempDir& dir)
    {
        const int peer = host == 1 ? 2 : 1;
        std::string conf = ReadWholeFile(kDocs + "keepalived/keepalived.conf");
        // This must run before the general eth0 replacement, which would otherwise change the
        // interface name and leave this longer pattern unmatched.
        conf = Replaced(conf, "10.0.0.10/24 dev eth0", kVip + "/24 dev " + Link(host) + " scope host");
        conf = Replaced(conf, "eth0", Link(host));
        conf = Replaced(conf, "unicast_src_ip 10.0.0.11", "unicast_src_ip " + Address(host));
        conf = Replaced(conf, "        10.0.0.12", "        " + Address(peer));
        conf = Replaced(conf, "/usr/local/sbin/velto-leader-check 127.0.0.1:9100",
                        kDocs + "keepalived/velto-leader-check 127.0.0.1:" + std::to_string(metricsPort));
        conf = Replaced(conf, "enable_script_security\n", "enable_script_security\n    script_user root\n");
        const std::string base = dir.file("keepalived" + std::to_string(host));
        WriteWholeFile(base + ".conf", conf);
        // The child leads its own process group, so that StopKeepalived can signal keepalived
        // together with its children. A true result means only that the fork worked: a failed
        // setns or exec ends the child with 126 or 127 and shows later as an address that never
        // appears.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int log = ::open((base + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const int ns = ::open(("/run/netns/" + Name(host)).c_str(), O_RDONLY);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
            ::execl("/usr/sbin/keepalived", "keepalived", "-n", "-l", "-D", "-f", (base + ".conf").c_str(), "-p",
                    (base + ".pid").c_str(), "-r", (base + ".vrrp.pid").c_str(), "-c", (base + ".chk.pid").c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return false;
        keepalived_[host - 1] = pid;
        return true;
    }

    // Its processes at once (no goodbye advertisement), as a dying host.
    void StopKeepalived(pid_t& group)
    {
        // Without this guard a value of -1 would become kill(1) and 0 would signal the test's own
        // group. Resetting to -1 below lets the destructor run safely after KillHost.
        if (group <= 0)
            return;
        ::kill(-group, SIGKILL);
        ::waitpid(group, nullptr, 0);
        group = -1;
    }
    // A killed keepalived cannot remove the virtual address from its interface, so the link goes
    // down too; otherwise the dead host would still answer for the address beside the new holder.
    void KillHost(int host, ServerProcess& server)
    {
        server.Kill();
        StopKeepalived(keepalived_[host - 1]);
        (void)std::system(("ip -n " + Name(host) + " link set " + Link(host) + " down").c_str());
    }

    bool HasVip(int host) const
    {
        const std::string cmd = "ip -n " + Name(host) + " -4 addr show | grep -q ' " + kVip + "/'";
        return std::system(cmd.c_str()) == 0;
    }

private:
    std::string tag_;
    // Process group ids, indexed by host number minus one; -1 means not running.
    pid_t keepalived_[2] = {-1, -1};
};

// The exchange as partners see it: the virtual address, from their host.
struct ThroughVip {
    const Hosts& hosts;
    int port;
    std::unique_ptr<velto::TVeltoClient> Login(const std::string& login, const std::string& password,
                                               int timeoutMs = 5000) const
    {
        // Needed only while the socket is made: a socket stays in the namespace of its creation,
        // so the returned client works after this guard has gone.
        InNetns partners(hosts.Name(3));
        auto c = std::make_unique<velto::TVeltoClient>();
        if (!partners.ok() || !c->Connect(kVip, port, timeoutMs) || c->Login(login, password, timeoutMs) <= 0)
            return nullptr;
        return c;
    }
};

// The condition is tested before the time limit, so it is tried at least once; a slow condition is
// not interrupted and can overrun the limit.
bool WaitFor(const std::function<bool()>& done, double seconds)
{
    const Clock::time_point begin = Clock::now();
    while (!done()) {
        if (Since(begin) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(StandbyNetns, TheVirtualAddressFollowsTheLeadWhenTheLeadersHostDies)
{
    REQUIRE_TEST_DB();
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (std::system("test -x /usr/sbin/keepalived && command -v curl >/dev/null && command -v ip >/dev/null") != 0)
        GTEST_SKIP() << "keepalived (Debian's package), curl or ip is missing";
    const std::string socketDir = EnvOr("VELTO_TEST_PGDIR", "");
    if (socketDir.empty())
        GTEST_SKIP() << "no VELTO_TEST_PGDIR: the namespaced servers reach the database by its Unix socket";
    // Declared before the servers, so it is destroyed after them and the namespaces outlast the
    // processes inside.
    Hosts hosts;
    std::string setup;
    if (!hosts.Create(setup))
        GTEST_SKIP() << "network namespaces cannot be made here: " << setup;

    TestDatabase db;
    db.LoadDemo();
    PgParams bySocket = db.params();
    // Socket files are found through the file system, so a server in a namespace without a route
    // to the database still reaches it.
    bySocket.host = socketDir;
    // Both servers can use the same port because each has its own namespace, and partners keep one
    // address and port across the move.
    const int port = FreeLocalPort();
    TempDir dir;
    std::unique_ptr<ServerProcess> servers[2];
    int metricsPorts[2];
    for (int i = 0; i < 2; ++i) {
        metricsPorts[i] = FreeLocalPort();
        servers[i] = std::make_unique<ServerProcess>(
            bySocket, "LeaderLock=1\nExchangeName=h50\nMetricsPort=" + std::to_string(metricsPorts[i]) + "\n", port);
        servers[i]->SetNetns(hosts.Name(i + 1));
        ASSERT_TRUE(hosts.StartKeepalived(i + 1, metricsPorts[i], dir));
    }
    servers[0]->Launch();
    // The second server starts only once the first is up, which makes host 1 the leader that is
    // killed below.
    ASSERT_TRUE(servers[0]->WaitForLog("PROGRAM: starting... Version", 40000)) << servers[0]->Log();
    servers[1]->Launch();
    ASSERT_TRUE(servers[1]->WaitForLog("LEAD: standby: exchange h50 has another leader", 30000)) << servers[1]->Log();
    ASSERT_TRUE(WaitFor([&] { return hosts.HasVip(1) && !hosts.HasVip(2); }, 15))
        << ReadWholeFile(dir.file("keepalived1.log")) << ReadWholeFile(dir.file("keepalived2.log"));

    const ThroughVip vip{hosts, port};
    auto before = StartDemoLoad(vip);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Clock::time_point lostAt = Clock::now();
    hosts.KillHost(1, *servers[0]);
    before->Stop();

    // A partner's program reconnects to the one address until a publication is acknowledged.
    LoadReply first{1, 0, kTaxi2.id, "<no reply>", 0, 1};
    double firstOk = -1;
    while (firstOk < 0 && Since(lostAt) < 30) {
        // The short timeout keeps an attempt against the dead host from adding seconds to the
        // measured time.
        auto c = vip.Login(kTaxi2.login, kTaxi2.password, 300);
        if (!c)
            continue;
        velto::OrderRequest o;
        o.CityIdFrom = o.CityIdTo = 1;
        o.StreetFrom = "ул. Переезда, 1";
        o.StreetTo = "ул. Мира, 5";
        o.ClientPhone = "+79001234567";
        o.Price = 250;
        o.UniKey = 900001;
        if (auto r = c->Publish(o, 5000); r && (*r)["ErrorString"].asString() == "Ok") {
            firstOk = Since(lostAt);
            first.orderId = (*r)["Num"].asInt();
            first.text = "Ok";
        }
    }
    std::printf("from the loss of the leader's host to the first publication acknowledged through %s: %.2f s\n",
                kVip.c_str(), firstOk);
    // The loop allows 30 seconds although the bound is 5, so a slow takeover is still measured and
    // printed before the test fails.
    ASSERT_GE(firstOk, 0) << servers[1]->Log() << ReadWholeFile(dir.file("keepalived2.log"));
    EXPECT_LT(firstOk, 5.0);
    EXPECT_TRUE(hosts.HasVip(2));

    auto after = StartDemoLoad(vip);
    // The first publication was made outside both loads, so it is handed over separately to be
    // checked with them.
    ExpectTradeSurvived(db.params(), *before, *after, {first});
}

} // namespace
