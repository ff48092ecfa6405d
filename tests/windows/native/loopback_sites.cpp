// The loopback sites of the WinHTTP tests, run as a Linux program beside Wine:
// the HttpClient contract's site (support/contract_site.h), as the Linux
// client tests run it, plus an HTTPS server whose certificate the Windows test
// trusts in its prefix.
//
// Usage: loopback_sites <ports file>. Writes "plain other silent refused
// untrusted trusted" ports to the file once every server listens, then serves
// until the file "<ports file>.stop" appears (Wine hands a Unix child no pipe
// to watch).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/contract_site.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loopback_sites <ports file>\n");
        return 2;
    }
    plivora::test::ContractSite site;
    httplib::SSLServer trusted(PLIVORA_TRUSTED_TLS_DIR "/cert.pem",
                               PLIVORA_TRUSTED_TLS_DIR "/key.pem");
    site.add_routes(trusted);
    const int trusted_port = trusted.bind_to_any_port("127.0.0.1");
    std::thread trusted_thread([&trusted] { trusted.listen_after_bind(); });
    while (!trusted.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string path = argv[1];
    {
        std::ofstream out(path + ".tmp", std::ios::trunc);
        const plivora::test::ContractPorts ports = site.ports();
        out << ports.plain << ' ' << ports.other << ' ' << ports.silent << ' ' << ports.refused
            << ' ' << ports.untrusted << ' ' << trusted_port << '\n';
    }
    std::rename((path + ".tmp").c_str(), path.c_str());

    // Serve until the test asks to stop (the stop file), its process is gone
    // (this one is handed to another parent), or three minutes have passed.
    const pid_t parent = ::getppid();
    const std::string stop_file = path + ".stop";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(stop_file.c_str(), F_OK) == 0) break;
        if (parent != 1 && ::getppid() != parent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::remove(stop_file.c_str());
    trusted.stop();
    trusted_thread.join();
    return 0;
}
