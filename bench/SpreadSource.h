// Load from many peers on one machine: the server bounds the connections not
// yet logged in per peer address, so a generator that opens thousands at once
// spreads them over loopback source addresses (127.0.x.y), as that many
// dispatch services would come from that many addresses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// Binds the socket to the n-th source address when the target is a loopback
// address; true when bound or nothing was to be done.
inline bool BindSpreadSource(int fd, unsigned n, const std::string& targetHost = "127.0.0.1")
{
    if (targetHost.rfind("127.", 0) != 0)
        return true;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | ((1 + (n / 250) % 250) << 8) | (1 + n % 250));
    return bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
}
