#include "sh_aux/ipaddress.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sh_aux/bidirecsocket.h"
#include "support/progresswait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A web service on loopback. Each connection, in turn, gets the pieces of
// its script, one write each, a moment apart, and is then closed; an empty
// script never answers.
class CHttpStub {
public:
    explicit CHttpStub(std::vector<std::vector<std::string>> vecScripts)
        : m_vecScripts(std::move(vecScripts)) {
        EXPECT_NE(m_listener.CreateServer(0, "127.0.0.1"), 0);
        EXPECT_TRUE(m_listener.Listen());
        m_thread = std::thread([this] { Serve(); });
    }
    ~CHttpStub() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_cv.notify_all();
        m_listener.Cancel();
        m_thread.join();
    }

    unsigned int Port() const { return m_listener.GetBoundPort(); }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRequests;
    }

private:
    void Serve() {
        for (const auto& vecPieces : m_vecScripts) {
            CBidirecSocket peer;
            if (!m_listener.Accept(peer)) {
                return;
            }
            std::string strRequest;
            const auto tDeadline = Clock::now() + velkotest::ScaledWait(5s);
            char buffer[512];
            long nGot = 0;
            while (strRequest.find("\r\n\r\n") == std::string::npos &&
                   (nGot = peer.ReceiveBytes(buffer, sizeof(buffer), tDeadline)) > 0) {
                strRequest.append(buffer, static_cast<size_t>(nGot));
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_vecRequests.push_back(strRequest);
            if (vecPieces.empty()) {
                m_cv.wait(lock, [this] { return m_bQuit; });
                return;
            }
            lock.unlock();
            for (const std::string& strPiece : vecPieces) {
                std::this_thread::sleep_for(30ms);
                peer.SendBytes(strPiece.data(), strPiece.size());
            }
        }
    }

    std::vector<std::vector<std::string>> m_vecScripts;
    CBidirecSocket m_listener;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bQuit = false;
    std::vector<std::string> m_vecRequests;
    std::thread m_thread;
};

class AddressLookupTest : public ::testing::Test {
protected:
    void SetUp() override { SetExternalIPProxy(""); }
    void TearDown() override { SetExternalIPService("checkip.amazonaws.com", 80); }
};

TEST_F(AddressLookupTest, LocalListIsAscendingAndHoldsLoopback) {
    const std::string strList = GetLocalIPList();
    ASSERT_EQ(strList.substr(0, 1), "|");
    EXPECT_NE((strList + "|").find("|127.0.0.1|"), std::string::npos) << strList;
    uint32_t nPrevious = 0;
    for (size_t nPos = 1; nPos <= strList.size();) {
        const size_t nEnd = std::min(strList.find('|', nPos), strList.size());
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, strList.substr(nPos, nEnd - nPos).c_str(), &address), 1);
        EXPECT_GE(ntohl(address.s_addr), nPrevious);
        nPrevious = ntohl(address.s_addr);
        nPos = nEnd + 1;
    }
}

TEST_F(AddressLookupTest, AddressesOfTheBodyInOrder) {
    // Header and body arrive in separate writes. Not addresses: five groups,
    // a group above 255, three groups, anything beyond the body's first 1024
    // bytes.
    const std::string strBody1 = "Current IP Address: 203.0.113.7 and 1.2.3.4.5, 999.1.1.1, ";
    const std::string strBody2 = "10.20.30, 198.51.100.2<br>";
    CHttpStub stub({{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", strBody1,
                     strBody2 + std::string(1024, ' ') + "192.0.2.9\n"}});
    SetExternalIPService("127.0.0.1", stub.Port());
    EXPECT_EQ(GetExternalIP(), "|203.0.113.7|198.51.100.2");
    ASSERT_EQ(stub.Requests().size(), 1u);
    EXPECT_EQ(stub.Requests()[0],
              "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(stub.Port()) +
                  "\r\nUser-Agent: GetIPNr\r\n\r\n");

    // Local addresses first, then the public one.
    CHttpStub second({{"HTTP/1.1 200 OK\r\n\r\n198.51.100.3"}});
    SetExternalIPService("127.0.0.1", second.Port());
    EXPECT_EQ(GetLocalAndExternalIP(), GetLocalIPList() + "|198.51.100.3");
}

TEST_F(AddressLookupTest, FailuresGiveAnEmptyList) {
    CHttpStub failing({{"HTTP/1.0 500 Internal Server Error\r\n\r\n203.0.113.7"},
                       {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n203.0.113.7"},
                       {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n203.0.113.7"},
                       {"no status line\r\n\r\n203.0.113.7"}});
    SetExternalIPService("127.0.0.1", failing.Port());
    EXPECT_EQ(GetExternalIP(), "");
    EXPECT_EQ(GetExternalIP(), "");  // 407 twice
    EXPECT_EQ(GetExternalIP(), "");
    EXPECT_EQ(failing.Requests().size(), 4u);

    // A port where nothing listens.
    unsigned int nClosedPort = 0;
    {
        CBidirecSocket probe;
        ASSERT_NE(probe.CreateServer(0, "127.0.0.1"), 0);
        nClosedPort = probe.GetBoundPort();
    }
    SetExternalIPService("127.0.0.1", nClosedPort);
    std::string strResult = "|kept";
    EXPECT_EQ(QueryExternalIP("", strResult), 0u);
    EXPECT_EQ(strResult, "|kept");

    // A service that takes the request and never answers.
    CHttpStub silent(std::vector<std::vector<std::string>>(1));
    SetExternalIPService("127.0.0.1", silent.Port());
    const auto tStart = Clock::now();
    EXPECT_EQ(GetExternalIP(), "");
    // The lookup's own 5 s, and the rest as long as it takes here, never as
    // long as a second 5 s.
    EXPECT_LT(Clock::now() - tStart, 5s + velkotest::ScaledWait(3s, 4s));
}

TEST_F(AddressLookupTest, ProxyAsksForCredentialsOnce) {
    CHttpStub proxy(
        {{"HTTP/1.0 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: Basic\r\n\r\n"},
         {"HTTP/1.0 200 OK\r\n\r\n", "<p>198.51.100.7</p>"}});
    SetExternalIPProxy("http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()) + "/");
    SetExternalIPService("ip.example", 80);
    EXPECT_EQ(GetExternalIP(), "|198.51.100.7");
    const std::string strRequest =
        "GET http://ip.example/ HTTP/1.0\r\nHost: ip.example\r\n"
        "User-Agent: GetIPNr\r\n";
    EXPECT_EQ(
        proxy.Requests(),
        (std::vector<std::string>{strRequest + "\r\n",
                                  strRequest + "Proxy-Authorization: Basic dXNlcjpwQHNz\r\n\r\n"}));
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
}

}  // namespace
