// The TLS channel over a socket pair: what a read leaves inside TLS is
// reported, since the socket will not become readable for it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestCerts.h"
#include "TestEnv.h"
#include "wire/TlsChannel.h"

namespace {
using velto::TlsStep;
using velto::TTlsChannel;

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(TlsChannel, BytesLeftInsideTlsAreReportedWhileTheSocketIsQuiet)
{
    TempDir dir;
    TestCertFiles certs = MakeTestCerts(dir.path());
    std::string error;
    auto serverContext = velto::TlsServerContext(certs.cert, certs.key, error);
    auto clientContext = velto::TlsClientContext(certs.caCert, error);
    ASSERT_TRUE(serverContext && clientContext) << error;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    {
        TTlsChannel server(serverContext.get(), fds[0]);
        TTlsChannel client(clientContext.get(), fds[1], "127.0.0.1");
        for (int i = 0; i < 20 && !(server.Established() && client.Established()); ++i) {
            client.Handshake();
            server.Handshake();
        }
        ASSERT_TRUE(server.Established() && client.Established()) << server.Error() << client.Error();

        // One record of 3000 bytes read 1000 at a time: the rest waits in TLS.
        const std::string sent(3000, 'x');
        TlsStep step;
        ASSERT_EQ(client.Write(sent.data(), sent.size(), step), sent.size());
        EXPECT_EQ(step, TlsStep::Done);
        char buffer[1000];
        std::string got;
        got.append(buffer, server.Read(buffer, sizeof buffer, step));
        EXPECT_EQ(step, TlsStep::Done);
        EXPECT_FALSE(Readable(fds[0]));
        EXPECT_TRUE(server.HasBuffered());
        while (server.HasBuffered())
            got.append(buffer, server.Read(buffer, sizeof buffer, step));
        EXPECT_EQ(got, sent);
        EXPECT_EQ(server.Read(buffer, sizeof buffer, step), 0u);
        EXPECT_EQ(step, TlsStep::WantRead);

        // The closing alert ends the other side's reads for good.
        client.Close();
        EXPECT_EQ(server.Read(buffer, sizeof buffer, step), 0u);
        EXPECT_EQ(step, TlsStep::Closed);
        EXPECT_EQ(server.Read(buffer, sizeof buffer, step), 0u);
        EXPECT_EQ(step, TlsStep::Closed);
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace
