// The examples of the exchange server's standby in docs/high-availability.md
// and docs/keepalived/: the settings are ones the server knows, the check
// script succeeds exactly while /leader says the server leads, and
// keepalived's example asks the address and port the settings give.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>

#include "TestEnv.h"
#include "host/base/Settings.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsHttp.h"

namespace {
const std::string kDocs = std::string(VELTO_SOURCE_DIR) + "/docs/";

// The ini block that follows the line starting with after.
std::string IniBlockAfter(const std::string& text, const std::string& after)
{
    const size_t at = text.find(after);
    const size_t open = text.find("```ini\n", at);
    const size_t close = text.find("```", open + 7);
    return at == std::string::npos || open == std::string::npos ? "" : text.substr(open + 7, close - open - 7);
}

int RunCheck(const std::string& where)
{
    const std::string cmd = "sh '" + kDocs + "keepalived/velto-leader-check' " + where + " 2>/dev/null";
    return std::system(cmd.c_str());
}

TEST(LeaderCheckDoc, SettingsAreKnownAndTheScriptFollowsTheLead)
{
    const std::string ini = IniBlockAfter(ReadWholeFile(kDocs + "high-availability.md"),
                                          "Both exchange machines have the same");
    ASSERT_FALSE(ini.empty());
    std::set<std::string> known;
    for (const TSettingKey& key : SettingKeys())
        known.insert(key.Key);
    std::istringstream lines(ini);
    std::string metricsAddr, metricsPort;
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find('='));
        EXPECT_TRUE(known.count(key)) << line;
        if (key == "MetricsAddr")
            metricsAddr = line.substr(line.find('=') + 1);
        if (key == "MetricsPort")
            metricsPort = line.substr(line.find('=') + 1);
    }
    const std::string conf = ReadWholeFile(kDocs + "keepalived/keepalived.conf");
    EXPECT_NE(conf.find("script \"/usr/local/sbin/velto-leader-check " + metricsAddr + ":" + metricsPort + "\""),
              std::string::npos);
    EXPECT_NE(conf.find("unicast_peer"), std::string::npos);

    if (std::system("command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "no curl";
    metrics::Recorder recorder;
    metrics::TMetricsHttp http;
    std::atomic<bool> leads{false};
    http.SetLeaderQuery([&leads] { return leads.load(); });
    ASSERT_TRUE(http.Start("127.0.0.1", 0, recorder));
    const std::string where = "127.0.0.1:" + std::to_string(http.Port());
    EXPECT_NE(RunCheck(where), 0) << "a standby must fail the check";
    leads = true;
    EXPECT_EQ(RunCheck(where), 0);
    http.Stop();
    EXPECT_NE(RunCheck(where), 0) << "a stopped server must fail the check";
}

// keepalived's own parser on the example, where Debian's package is installed.
// The check's user of the example (keepalived_script) need not exist here, nor
// the installed script: the copy runs the one of docs/ as root.
TEST(LeaderCheckDoc, KeepalivedTakesTheExample)
{
    if (std::system("test -x /usr/sbin/keepalived") != 0)
        GTEST_SKIP() << "keepalived is not installed";
    TempDir dir;
    std::string conf = ReadWholeFile(kDocs + "keepalived/keepalived.conf");
    const size_t at = conf.find("enable_script_security\n");
    ASSERT_NE(at, std::string::npos);
    conf.insert(at, "script_user root\n    ");
    const std::string installed = "/usr/local/sbin/velto-leader-check";
    const size_t script = conf.find(installed);
    ASSERT_NE(script, std::string::npos);
    conf.replace(script, installed.size(), kDocs + "keepalived/velto-leader-check");
    WriteWholeFile(dir.file("keepalived.conf"), conf);
    const std::string cmd = "timeout 20 /usr/sbin/keepalived --config-test -f '" + dir.file("keepalived.conf") +
                            "' >'" + dir.file("out") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadWholeFile(dir.file("out"));
}

} // namespace
