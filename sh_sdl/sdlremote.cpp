#include "sh_sdl/sdlremote.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "sh_aux/customexception.h"
#include "sh_aux/hpslib.h"

using Clock = std::chrono::steady_clock;

namespace {

// How much of a message that is no signal its report quotes.
constexpr size_t kQuotedBytes = 60;
// The longest pause of a listener that cannot take a link for now.
constexpr int kMaxAcceptBackOffMs = 1000;

// Errors of accept that pass: a lack of descriptors or memory, and a
// connection that failed before it was taken.
bool IsPassingAcceptError(int nError) {
    switch (nError) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// Adds nCount to strAddress's count; past kMaxReportedAddresses addresses,
// to the others' ("").
void AddPerAddress(std::map<std::string, long long>& mapCounts, const std::string& strAddress,
                   long long nCount) {
    if (nCount <= 0) {
        return;
    }
    const bool bRoom = mapCounts.size() < kMaxReportedAddresses || mapCounts.count(strAddress);
    mapCounts[bRoom ? strAddress : std::string()] += nCount;
}

}  // namespace

// ---- The ports -------------------------------------------------------------------------------

struct CSDLRemoteLinks::SListener {
    unsigned int nPort = 0;
    size_t nServed = 0;  // connections served at once
    CBidirecSocket socket;
    // A lack of descriptors or memory: the port is not looked at until then.
    Clock::time_point tBackOffUntil{};
    int nBackOffMs = 0;
    size_t nPlace = SIZE_MAX;  // in the poll
};

// ---- Life ----------------------------------------------------------------------------------

CSDLRemoteLinks::CSDLRemoteLinks(std::function<void(const std::string&)> fnReport)
    : m_fnReport(std::move(fnReport)),
      m_reports(m_fnReport),
      m_pWake(std::make_shared<CSocketWake>()),
      m_pGate(std::make_shared<CRemoteDeliveryGate>(m_pWake)) {}

CSDLRemoteLinks::~CSDLRemoteLinks() {
    CancelSends();
    EndRun();
    // Once the owner has given the wait up, it is not taken up again here.
    CloseLingering(std::chrono::milliseconds(m_bWaitGivenUp ? 0 : kRemoteCloseWaitMs),
                   "when the program ended");
    {
        // A moment after the run's end for the senders that end their links
        // in order to answer the last counts, so that what was not handled
        // is counted once, by them; also when the wait for the readers was
        // given up (a window that waited has let that moment pass).
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvIo.wait_until(lock,
                          m_tRunEnded + std::chrono::milliseconds(m_nAnswerWaitAtEndMs.load()),
                          [this] { return m_nAwaitingSenders == 0 || !m_bIoAlive; });
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_pWake->Wake();
    // It ends every link at once, counting each as its table says.
    if (m_threadIo.joinable()) {
        m_threadIo.join();
    }
    m_reports.Summarise();
}

void CSDLRemoteLinks::StartIoThread() {
    if (m_bIoAlive || m_bQuit) {
        return;
    }
    if (m_threadIo.joinable()) {
        m_threadIo.join();  // one that failed: it has left the lock for good
    }
    m_bIoAlive = true;
    m_threadIo = std::thread([this] { RunIo(); });
}

void CSDLRemoteLinks::RunIo() {
    try {
        for (;;) {
            bool bQuit = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                TakeRequests(lock);
                bQuit = m_bQuit;
            }
            IoTurn(bQuit);
            if (bQuit) {
                break;
            }
        }
    } catch (...) {
        // No memory: what is left is counted when the program ends.
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bIoAlive = false;
    m_cvIo.notify_all();
}

// ---- Runs ----------------------------------------------------------------------------------

bool CSDLRemoteLinks::Start(const SRemoteModel& model, const std::string& strAddress,
                            std::string& strError) {
    EndRun();
    std::vector<std::unique_ptr<SListener>> vecListeners;
    std::vector<unsigned int> vecPorts;
    for (const auto& [nPort, nEnds] : model.mapPorts) {
        auto pListener = std::make_unique<SListener>();
        pListener->nPort = nPort;
        // A link and its count link for each output end.
        pListener->nServed = 2 * nEnds + kMaxRemoteConnections;
        // The own address when it is one of this machine's (two instances on
        // one machine may then share a port number), else every address (an
        // Internet address seen from outside is often no local one).
        const bool bBound =
            (!strAddress.empty() && pListener->socket.CreateServer(nPort, strAddress)) ||
            pListener->socket.CreateServer(nPort);
        if (!bBound || !pListener->socket.Listen(128)) {
            strError = Format(
                "the port %u for remote signals cannot be bound; another program (or another "
                "simulator instance on this address) may be using it",
                nPort);
            return false;  // the sockets made so far close here
        }
        vecPorts.push_back(nPort);
        vecListeners.push_back(std::move(pListener));
    }
    std::deque<SRemoteSignal> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone = TakeInbox();
        m_model = model;
        m_vecNewListeners = std::move(vecListeners);
        m_vecPorts = std::move(vecPorts);
        m_bRunActive = true;
        m_bRunToEnd = true;
        m_vecRetiredTallies.clear();
        m_nRetiredKept = 0;
        m_mapRetiredUnhandled.clear();
        StartIoThread();
    }
    m_pWake->Wake();
    return true;
}

void CSDLRemoteLinks::Stop() {
    std::deque<SRemoteSignal> gone;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bRunActive) {
            m_bRunActive = false;
            const long long nStop = ++m_nStopsAsked;
            m_pWake->Wake();
            // Quick: the I/O thread closes the ports at once, and the
            // strangers' links within kRemoteStopDrainMs.
            m_cvIo.wait(lock, [&] { return m_nStopsDone >= nStop || !m_bIoAlive; });
            m_vecPorts.clear();
        }
        gone = TakeInbox();
    }
    // gone goes here: its signals count as not handled, their run is over.
}

void CSDLRemoteLinks::EndRun() {
    Stop();
    std::vector<std::shared_ptr<SRemoteLinkTally>> vecTallies;
    std::map<std::string, long long> mapUntold;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::exchange(m_bRunToEnd, false)) {
            m_tRunEnded = Clock::now();
        }
        vecTallies.swap(m_vecRetiredTallies);
        m_nRetiredKept = 0;
        mapUntold.swap(m_mapRetiredUnhandled);
    }
    // What strangers' links did not handle, per address: they are told no
    // counts.
    for (const auto& pTally : vecTallies) {
        AddPerAddress(mapUntold, pTally->strAddress, pTally->nUnhandled.load());
    }
    for (const auto& [strAddress, nCount] : mapUntold) {
        if (nCount > 0 && m_reports.Admit(strAddress, RR_UNHANDLED, nCount)) {
            Report(UnhandledSignalsLine(nCount, strAddress, RR_UNHANDLED));
        }
    }
    m_reports.Summarise();
}

std::deque<SRemoteSignal> CSDLRemoteLinks::TakeInbox() {
    std::deque<SRemoteSignal> gone;
    gone.swap(m_inbox);
    return gone;
}

std::vector<unsigned int> CSDLRemoteLinks::GetListeningPorts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecPorts;
}

size_t CSDLRemoteLinks::GetConnectionCount(bool bWithClosing) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nConnections + (bWithClosing ? m_nConnectionsClosing : 0);
}

size_t CSDLRemoteLinks::CountLinksTakingSignals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_listOut.begin(), m_listOut.end(),
                      [](const auto& pLink) { return pLink->IsHeld() && pLink->TakesSignals(); }));
}

void CSDLRemoteLinks::SetDrainAfterRun(std::chrono::milliseconds tDrain) {
    m_nDrainAfterRunMs = static_cast<int>(tDrain.count());
    m_pWake->Wake();
}

bool CSDLRemoteLinks::AwaitsSenders() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAwaitingSenders > 0 && m_bIoAlive;
}

void CSDLRemoteLinks::SetAnswerWaitAtEnd(std::chrono::milliseconds tWait) {
    m_nAnswerWaitAtEndMs = static_cast<int>(tWait.count());
}

void CSDLRemoteLinks::SetCeiling(size_t nBytes) {
    m_pGate->SetCeiling(nBytes);
    m_pWake->Wake();
}

// ---- Inbox ------------------------------------------------------------------------------------

void CSDLRemoteLinks::MarkUnhandled(CSDLEvent& event) {
    CRemoteDeliveryGate::MarkUnhandled(event);
}

bool CSDLRemoteLinks::TakeSignals(std::deque<SRemoteSignal>& rSignals) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inbox.empty()) {
        return false;
    }
    rSignals.swap(m_inbox);
    return true;
}

bool CSDLRemoteLinks::WaitForSignal(std::chrono::milliseconds tWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvInbox.wait_for(lock, tWait, [this] { return !m_inbox.empty(); });
}

// ---- Sends --------------------------------------------------------------------------------------

bool CSDLRemoteLinks::BeginSend(CBidirecSocket& rSocket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bSendsCancelled) {
        return false;
    }
    m_pSending = &rSocket;
    return true;
}

void CSDLRemoteLinks::EndSend() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSending = nullptr;
}

void CSDLRemoteLinks::SetSendWaits(bool bWaits, const std::string& strPeer) {
    // Called within the socket's send: the gate's lock is taken last.
    m_pGate->SetSendWaits(bWaits, strPeer);
    if (bWaits) {
        m_pWake->Wake();  // the instances' links may take more now
    }
}

void CSDLRemoteLinks::CancelSends() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSendsCancelled = true;
    if (m_pSending) {
        // Not shut down: what went out whole is still the receiver's.
        m_pSending->StopWaiting();
    }
}

void CSDLRemoteLinks::AllowSends() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSendsCancelled = false;
}

CRemoteLinkOut* CSDLRemoteLinks::Adopt(std::unique_ptr<CRemoteLinkOut> pLink) {
    CRemoteLinkOut* pAdopted = pLink.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pLink->MarkSending();
        m_listOut.push_back(std::move(pLink));
        StartIoThread();
    }
    m_pWake->Wake();
    return pAdopted;
}

CSDLRemoteLinks::LinkSendResult CSDLRemoteLinks::SendOn(CRemoteLinkOut& rLink,
                                                        const std::string& strMessage,
                                                        const char* pszSignal) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bSendsCancelled) {
            rLink.AbortSend();
            return LS_STOPPED;
        }
        if (!rLink.IsSending() && !rLink.BeginSend()) {
            return LS_ENDED;
        }
        m_pSending = &rLink.SignalSocket();
    }
    const SocketSendResult eResult = rLink.SignalSocket().SendMessage(strMessage);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSending = nullptr;
    const CRemoteLinkOut::State eBefore = rLink.GetState();
    rLink.EndSend(eResult, pszSignal);
    if (rLink.GetState() != eBefore) {
        m_pWake->Wake();
    }
    return eResult == SS_FAILED ? LS_FAILED : eResult == SS_STOPPED ? LS_CUT : LS_SENT;
}

void CSDLRemoteLinks::LetGo(CRemoteLinkOut& rLink) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rLink.LetGo();
    }
    NoteProgress();  // the wait for it begins now
    m_pWake->Wake();
}

bool CSDLRemoteLinks::MayConnect(const std::string& strPeer,
                                 std::chrono::milliseconds& rtPatience) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_mapUnanswering.find(strPeer);
    if (it == m_mapUnanswering.end()) {
        return true;
    }
    const auto tNow = Clock::now();
    if (tNow - it->second < std::chrono::milliseconds(kRemoteRetryConnectMs)) {
        return false;
    }
    it->second = tNow;
    rtPatience = std::chrono::milliseconds(kRemoteConnectAttemptMs);
    return true;
}

void CSDLRemoteLinks::NoteConnect(const std::string& strPeer, bool bAnswered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bAnswered) {
        m_mapUnanswering.erase(strPeer);
    } else if (m_mapUnanswering.size() < kMaxReportedAddresses) {
        m_mapUnanswering.try_emplace(strPeer, Clock::now());
    }
}

void CSDLRemoteLinks::ReportLoss(const std::string& strPeer, long long nSignals,
                                 const std::string& strLine, bool bUpTo) {
    if (m_reports.Admit(strPeer, bUpTo ? RR_LOST_UP_TO : RR_LOST, nSignals)) {
        Report(strLine);
    }
}

void CSDLRemoteLinks::ReportLoss(const SRemoteLoss& loss, const std::string& strPeer) {
    if (loss.nSignals <= 0) {
        return;
    }
    const RemoteReportKind eKind = loss.bBothSides ? RR_COUNTED_TWICE
                                   : loss.bUpTo    ? RR_LOST_UP_TO
                                                   : RR_LOST;
    if (m_reports.Admit(strPeer, eKind, loss.nSignals)) {
        Report(loss.strLine);
    }
}

void CSDLRemoteLinks::ReportLoss(const std::string& strPeer, long long nSignals,
                                 const std::function<std::string()>& fnLine) {
    if (m_reports.Admit(strPeer, RR_LOST, nSignals)) {
        Report(fnLine());
    }
}

// ---- Links let go ---------------------------------------------------------------------------

void CSDLRemoteLinks::NoteProgress() {
    m_nLastProgress = Clock::now().time_since_epoch().count();
    m_cvIo.notify_all();
}

std::string CSDLRemoteLinks::DescribeUnread() const {
    std::map<std::string, long long> mapUnread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& pLink : m_listOut) {
            const long long nUnread = pLink->IsHeld() ? 0 : pLink->GetUnread();
            if (nUnread > 0) {
                mapUnread[pLink->GetPeer()] += nUnread;
            }
        }
    }
    std::string strText;
    for (const auto& [strPeer, nUnread] : mapUnread) {
        strText +=
            Format("%s%s (%lld signals)", strText.empty() ? "" : ", ", strPeer.c_str(), nUnread);
    }
    return strText;
}

Clock::time_point CSDLRemoteLinks::GetLastProgress() const {
    return Clock::time_point(Clock::duration(m_nLastProgress.load()));
}

namespace {

// A wait's length as the lines say it: whole seconds, or milliseconds.
std::string WaitText(std::chrono::milliseconds tWait) {
    const long long nMs = tWait.count();
    return nMs % 1000 == 0 ? Format("%lld s", nMs / 1000) : Format("%lld ms", nMs);
}

}  // namespace

long long CSDLRemoteLinks::CloseLingering(std::chrono::milliseconds tNoProgress,
                                          const char* pszWhen,
                                          const std::function<bool()>& fnGiveUp,
                                          std::string strWhy) {
    std::vector<std::pair<SRemoteLoss, std::string>> vecLosses;
    {
        const auto tStart = Clock::now();
        // However often its receivers tell a little progress.
        const auto tAtMost = tNoProgress * (kRemoteCloseWaitAtMostMs / kRemoteCloseWaitMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (tNoProgress.count() > 0 && m_bIoAlive) {
            // The links let go whose end is not yet known.
            const bool bLeft = std::any_of(m_listOut.begin(), m_listOut.end(), [](const auto& p) {
                return !p->IsHeld() && p->GetState() != CRemoteLinkOut::LO_OVER;
            });
            const auto tNow = Clock::now();
            if (!bLeft) {
                break;
            }
            if (tNow - std::max(tStart, GetLastProgress()) >= tNoProgress) {
                strWhy = "nothing changed for " + WaitText(tNoProgress);
                break;
            }
            if (tNow - tStart >= tAtMost) {
                strWhy = "it had lasted " + WaitText(tAtMost) +
                         ", the longest it waits, while they told a little progress now and then";
                break;
            }
            lock.unlock();
            const bool bGiveUp = fnGiveUp && fnGiveUp();
            lock.lock();
            if (bGiveUp) {
                strWhy = "it was stopped";
                break;
            }
            m_cvIo.wait_for(lock, std::min<Clock::duration>(std::chrono::milliseconds(100),
                                                            tStart + tAtMost - tNow));
        }
        m_bWaitGivenUp = m_bWaitGivenUp || tNoProgress.count() == 0;
        // Counted here; their sockets go on the I/O thread.
        for (auto& pLink : m_listOut) {
            if (!pLink->IsHeld() && !pLink->IsCounted()) {
                pLink->Abandon();
                pLink->MarkCounted();
                vecLosses.emplace_back(pLink->CountLoss(pszWhen), pLink->GetPeer());
            }
        }
    }
    m_pWake->Wake();
    if (!vecLosses.empty() && !strWhy.empty()) {
        Report(Format(
            "Warning: the wait for other instances to read what was sent to them was given up "
            "%s: %s.",
            pszWhen, strWhy.c_str()));
    }
    long long nLost = 0;
    for (const auto& [loss, strPeer] : vecLosses) {
        ReportLoss(loss, strPeer);
        nLost += loss.nSignals;
    }
    m_reports.SummariseLost();
    return nLost;
}

// ---- The I/O thread ----------------------------------------------------------------------

namespace {

// Connections a port takes per turn.
constexpr int kAcceptsPerTurn = 64;

// Milliseconds from tNow until tWhen, at least 0, rounded up.
long long MillisecondsUntil(Clock::time_point tWhen, Clock::time_point tNow) {
    return tWhen <= tNow ? 0 : std::chrono::ceil<std::chrono::milliseconds>(tWhen - tNow).count();
}

}  // namespace

void CSDLRemoteLinks::TakeRequests(std::unique_lock<std::mutex>& /*lock*/) {
    if (!m_vecNewListeners.empty()) {
        m_modelIo = m_model;
        for (auto& pListener : m_vecNewListeners) {
            m_vecListeners.push_back(std::move(pListener));
        }
        m_vecNewListeners.clear();
    }
    if (m_nStopsAsked > m_nStopsTaken) {
        m_nStopsTaken = m_nStopsAsked;
        StopLinksIn();
    }
}

void CSDLRemoteLinks::StopLinksIn() {
    const auto tNow = Clock::now();
    for (auto& pLink : m_listIn) {
        pLink->OnRunOver(tNow, DrainAfterRun());
    }
    // Connects are refused from now on.
    m_vecListeners.clear();
}

void CSDLRemoteLinks::IoTurn(bool bQuitting) {
    auto tNow = Clock::now();
    // The links this instance sends on take their receivers' progress on
    // a tick; each link it receives keeps its own deadlines.
    const bool bTick = tNow >= m_tNextTell || bQuitting;
    SOutPlaces out;
    if (!bQuitting) {
        tNow = WaitForWork(tNow, bTick, out);
        for (auto& pListener : m_vecListeners) {
            if (pListener->nPlace != SIZE_MAX && m_poller.IsReadable(pListener->nPlace)) {
                Accept(*pListener);
            }
        }
        for (auto& pLink : m_listIn) {
            pLink->Serve(*this, m_poller, tNow);
        }
    }
    bool bReported = false;
    for (auto& pLink : m_listIn) {
        if (bQuitting ? pLink->Quit(*this, tNow) : pLink->KeepDeadlines(*this, tNow)) {
            bReported = true;
        }
    }
    PassSignalsOn(bQuitting);
    std::vector<std::pair<SRemoteLoss, std::string>> vecLosses;
    bool bLingering = false;
    const bool bProgress = ServeLinksOut(out, bQuitting, bTick, vecLosses, bLingering);
    for (const auto& [loss, strPeer] : vecLosses) {
        ReportLoss(loss, strPeer);
    }
    const bool bKept = PruneLinksIn();
    // What was not reported line by line is said once the links kept past
    // their run have all ended, not only at the next run's end.
    if ((bReported && !bKept) || (!vecLosses.empty() && !bLingering)) {
        m_reports.SummariseLost();
    }
    if (bProgress) {
        NoteProgress();
    }
}

Clock::time_point CSDLRemoteLinks::WaitForWork(Clock::time_point tNow, bool bTick,
                                               SOutPlaces& rOut) {
    m_poller.Clear();
    auto tWake = Clock::time_point::max();
    const auto Until = [&](Clock::time_point tWhen) { tWake = std::min(tWake, tWhen); };
    for (auto& pListener : m_vecListeners) {
        SListener& rListener = *pListener;
        rListener.nPlace = SIZE_MAX;
        if (tNow < rListener.tBackOffUntil) {
            Until(rListener.tBackOffUntil);
        } else if (MayAccept(rListener)) {
            rListener.nPlace = m_poller.Add(rListener.socket, true, false);
        }
    }
    for (auto& pLink : m_listIn) {
        pLink->AddToPoll(m_poller);
        Until(pLink->NextDeadline(tNow).t);
    }
    bool bTelling = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A stop taken is done at this turn's end, once the strangers' links
        // have ended: no wait before that.
        if (m_nStopsDone < m_nStopsTaken) {
            Until(tNow);
        }
        for (auto& pLink : m_listOut) {
            CRemoteLinkOut& rLink = *pLink;
            rOut.vecLinks.push_back(&rLink);
            rOut.vecPlaces.emplace_back(
                m_poller.Add(rLink.SignalSocket(), !rLink.IsSignalsEnded(), rLink.WantsWrite()),
                m_poller.Add(rLink.CountSocket(), !rLink.IsCountsEnded(), false));
            bTelling = bTelling || !rLink.IsHeld();
        }
    }
    if (bTelling) {
        if (bTick) {
            m_tNextTell = tNow + std::chrono::milliseconds(kRemoteCountEveryMs);
        }
        Until(m_tNextTell);
    }
    m_poller.Wait(tWake == Clock::time_point::max() ? -1
                                                    : static_cast<int>(std::min<long long>(
                                                          MillisecondsUntil(tWake, tNow), INT_MAX)),
                  *m_pWake);
    return Clock::now();
}

void CSDLRemoteLinks::PassSignalsOn(bool bQuitting) {
    std::vector<std::unique_ptr<CSDLEvent>> vecDropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool bWasEmpty = m_inbox.empty();
        for (SRemoteSignal& signal : m_vecBatch) {
            // Once the inbox has closed, a signal goes, not handled.
            if (bQuitting || CRemoteDeliveryGate::IsRunOver(*signal.pEvent)) {
                MarkUnhandled(*signal.pEvent);
                vecDropped.push_back(std::move(signal.pEvent));
            } else {
                m_inbox.push_back(std::move(signal));
            }
        }
        m_vecBatch.clear();
        if (bWasEmpty && !m_inbox.empty()) {
            m_cvInbox.notify_one();
        }
    }
    // vecDropped goes here, once the lock is released.
}

bool CSDLRemoteLinks::ServeLinksOut(const SOutPlaces& out, bool bQuitting, bool bTick,
                                    std::vector<std::pair<SRemoteLoss, std::string>>& rLosses,
                                    bool& rbLingering) {
    bool bProgress = false;
    // What their receivers wrote is read without the lock: a receiver that
    // floods its counts holds back neither the sends nor a Stop.
    for (size_t i = 0; i < out.vecLinks.size(); ++i) {
        out.vecLinks[i]->ReadReplies(m_poller.IsReadable(out.vecPlaces[i].first),
                                     m_poller.IsReadable(out.vecPlaces[i].second));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CRemoteLinkOut* pLink : out.vecLinks) {
        if (pLink->TakeReplies()) {
            bProgress = true;
        }
        SRemoteLoss both = pLink->TakeCountedOnBothSides();
        if (both.nSignals > 0) {
            rLosses.emplace_back(std::move(both), pLink->GetPeer());
        }
    }
    const auto tNow = Clock::now();
    for (auto it = m_listOut.begin(); it != m_listOut.end();) {
        CRemoteLinkOut& rLink = **it;
        rLink.Advance();
        if (bQuitting) {
            rLink.Abandon();
        } else if (bTick && !rLink.IsHeld() && rLink.TookMore()) {
            bProgress = true;  // its receiver's system takes what was sent
        }
        if (rLink.GetState() == CRemoteLinkOut::LO_OVER) {
            if (!rLink.IsCounted()) {
                rLink.MarkCounted();
                rLosses.emplace_back(rLink.CountLoss("when the program ended"), rLink.GetPeer());
                bProgress = true;
            }
            rLink.Answer();
            if (bQuitting || (!rLink.IsHeld() && !rLink.AwaitsReceiverEnd(tNow))) {
                rLink.Finish();
                it = m_listOut.erase(it);
                continue;
            }
        }
        rbLingering = rbLingering || !rLink.IsHeld();
        ++it;
    }
    return bProgress;
}

bool CSDLRemoteLinks::PruneLinksIn() {
    size_t nConnections = 0;
    size_t nClosing = 0;
    size_t nAwaitingSenders = 0;
    bool bStrangersDraining = false;
    bool bKept = false;
    for (auto it = m_listIn.begin(); it != m_listIn.end();) {
        CRemoteLinkIn& rLink = **it;
        if (rLink.GetState() == CRemoteLinkIn::LI_GONE) {
            const auto itToken = m_mapTokens.find(rLink.GetToken());
            if (itToken != m_mapTokens.end() && itToken->second == &rLink) {
                m_mapTokens.erase(itToken);
            }
            it = m_listIn.erase(it);
            continue;
        }
        const bool bThisRun = rLink.IsThisRun();
        if (bThisRun && rLink.TakesPlace()) {
            (rLink.IsEvicted() ? nClosing : nConnections) += 1;
        }
        bStrangersDraining = bStrangersDraining || rLink.IsDraining();
        const bool bKeptLink = !bThisRun && rLink.GetKind() == CRemoteLinkIn::LK_PROTOCOL;
        bKept = bKept || bKeptLink;
        nAwaitingSenders += bKeptLink ? 1 : 0;
        ++it;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nConnections = nConnections;
    m_nConnectionsClosing = nClosing;
    m_nAwaitingSenders = nAwaitingSenders;
    if (m_nStopsDone < m_nStopsTaken && !bStrangersDraining) {
        m_nStopsDone = m_nStopsTaken;
    }
    m_cvIo.notify_all();
    return bKept;
}

// ---- Taking links -------------------------------------------------------------------------

bool CSDLRemoteLinks::MayAccept(SListener& rListener) {
    size_t nClosing = 0;
    CRemoteLinkIn* pOldest = nullptr;
    for (auto& pLink : m_listIn) {
        CRemoteLinkIn& rLink = *pLink;
        if (rLink.GetPort() == rListener.nPort && rLink.IsEvicted() && rLink.IsThisRun()) {
            ++nClosing;
            if (!pOldest || rLink.EvictedSince() < pOldest->EvictedSince()) {
                pOldest = &rLink;
            }
        }
    }
    if (nClosing < kMaxRemoteConnections) {
        return true;
    }
    // Its reader has had the time to read whatever it was sent before its
    // end: it is read no longer. Until then the senders that wait wait in
    // the queue, with what they send kept by TCP.
    if (Clock::now() - pOldest->EvictedSince() < std::chrono::milliseconds(kRemoteDrainMs)) {
        return false;
    }
    if (m_reports.Admit(pOldest->GetAddress(), RR_CUT)) {
        Report(
            Format("Warning: a link from %s on port %u still sends %d s after it was closed to "
                   "make room; it is cut, and what it sends is lost.",
                   pOldest->GetAddress().c_str(), rListener.nPort, kRemoteDrainMs / 1000));
    }
    pOldest->End(*this, RE_CUT);
    return true;
}

void CSDLRemoteLinks::Accept(SListener& rListener) {
    for (int nTaken = 0; nTaken < kAcceptsPerTurn && MayAccept(rListener); ++nTaken) {
        auto pSocket = std::make_unique<CBidirecSocket>();
        int nError = 0;
        if (!rListener.socket.AcceptWaiting(*pSocket, &nError)) {
            if (nError == EAGAIN) {
                rListener.nBackOffMs = 0;
                return;
            }
            if (IsPassingAcceptError(nError)) {
                // The connection waits in the queue meanwhile.
                if (rListener.nBackOffMs == 0) {
                    Report(
                        Format("Warning: the listener on port %u cannot take a link for now "
                               "(%s); it tries again.",
                               rListener.nPort, std::generic_category().message(nError).c_str()));
                }
                rListener.nBackOffMs =
                    std::min(std::max(2 * rListener.nBackOffMs, 10), kMaxAcceptBackOffMs);
                rListener.tBackOffUntil =
                    Clock::now() + std::chrono::milliseconds(rListener.nBackOffMs);
                return;
            }
            // No port stays open that nobody reads: senders learn at once
            // that their signals cannot go there.
            rListener.socket.Close();
            rListener.tBackOffUntil = Clock::time_point::max();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vecPorts.erase(std::remove(m_vecPorts.begin(), m_vecPorts.end(), rListener.nPort),
                                 m_vecPorts.end());
            }
            Report(Format(
                "The listener on port %u failed (%s); the port is closed, and signals sent to it "
                "are refused until the next run.",
                rListener.nPort, std::generic_category().message(nError).c_str()));
            return;
        }
        rListener.nBackOffMs = 0;
        m_listIn.push_back(
            std::make_unique<CRemoteLinkIn>(rListener.nPort, std::move(pSocket), Clock::now()));
        MakeRoom(rListener, *m_listIn.back());
    }
}

void CSDLRemoteLinks::MakeRoom(SListener& rListener, CRemoteLinkIn& rNew) {
    // A link of an instance takes its count link's place too, whether that
    // one is open or not.
    std::vector<CRemoteLinkIn*> vecServed;
    size_t nTaken = 0;
    for (auto& pLink : m_listIn) {
        CRemoteLinkIn& rLink = *pLink;
        if (rLink.GetPort() == rListener.nPort && rLink.TakesPlace() && !rLink.IsEvicted() &&
            rLink.IsThisRun()) {
            vecServed.push_back(&rLink);
            nTaken +=
                rLink.GetKind() == CRemoteLinkIn::LK_PROTOCOL && rLink.IsFromInstance() ? 2 : 1;
        }
    }
    if (nTaken <= rListener.nServed) {
        return;
    }
    // The one silent longest, among strangers' links if any, then among
    // those that never sent a signal; never one that waits for room, for its
    // sender waits on it. When every other one is busy, the newcomer.
    const auto Rank = [](const CRemoteLinkIn& rLink) {
        return (rLink.IsFromInstance() ? 2 : 0) + (rLink.HasSentSignal() ? 1 : 0);
    };
    CRemoteLinkIn* pSilent = nullptr;
    for (CRemoteLinkIn* pLink : vecServed) {
        if (pLink == &rNew || pLink->IsWaitingForRoom()) {
            continue;
        }
        if (!pSilent || Rank(*pLink) < Rank(*pSilent) ||
            (Rank(*pLink) == Rank(*pSilent) && pLink->GetLastHeard() < pSilent->GetLastHeard())) {
            pSilent = pLink;
        }
    }
    if (!pSilent) {
        pSilent = &rNew;
    }
    if (m_reports.Admit(pSilent->GetAddress(), RR_EVICTED)) {
        Report(
            Format("Warning: port %u already serves %zu links; a silent one from %s is "
                   "closed to make room for another.",
                   rListener.nPort, rListener.nServed, pSilent->GetAddress().c_str()));
    }
    pSilent->AskToMakeRoom(*this, Clock::now());
}

// ---- What the links this instance receives need of it ---------------------------------------

bool CSDLRemoteLinks::ClaimToken(CRemoteLinkIn& rLink) {
    if (!m_mapTokens.emplace(rLink.GetToken(), &rLink).second) {
        return false;
    }
    // Its count link may have come first.
    for (auto& pLink : m_listIn) {
        if (pLink->GetState() == CRemoteLinkIn::LI_PAIRING &&
            pLink->GetToken() == rLink.GetToken()) {
            rLink.AdoptCounts(*pLink);
            break;
        }
    }
    return true;
}

void CSDLRemoteLinks::PairCounts(CRemoteLinkIn& rCounts) {
    const auto it = m_mapTokens.find(rCounts.GetToken());
    if (it == m_mapTokens.end() || it->second->HasCounts() ||
        it->second->GetState() == CRemoteLinkIn::LI_GONE) {
        return;  // its signal link may come later, within kRemotePairingMs
    }
    it->second->AdoptCounts(rCounts);
}

void CSDLRemoteLinks::RetireTally(std::shared_ptr<SRemoteLinkTally> pTally) {
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepRetiredTally(std::move(pTally));
}

void CSDLRemoteLinks::KeepRetiredTally(std::shared_ptr<SRemoteLinkTally> pTally) {
    // Its link has ended: what it did not handle is counted by address
    // once no signal of it waits any more, so that ever new links cost no
    // memory.
    m_vecRetiredTallies.push_back(std::move(pTally));
    if (m_vecRetiredTallies.size() < 2 * m_nRetiredKept + 64) {
        return;
    }
    auto itKept = m_vecRetiredTallies.begin();
    for (auto& pRetired : m_vecRetiredTallies) {
        if (pRetired->nHeld.load() == 0) {
            AddPerAddress(m_mapRetiredUnhandled, pRetired->strAddress, pRetired->nUnhandled.load());
        } else {
            *itKept++ = std::move(pRetired);
        }
    }
    m_vecRetiredTallies.erase(itKept, m_vecRetiredTallies.end());
    m_nRetiredKept = m_vecRetiredTallies.size();
}

bool CSDLRemoteLinks::IsInstanceOpening(unsigned int nPort, const std::string& strAddress,
                                        const SRemoteOpening& opening) {
    const auto itChannels = m_modelIo.mapChannels.find(nPort);
    if (opening.strSystem == m_modelIo.strSystem &&
        m_modelIo.setInstances.count(opening.strInstance) &&
        itChannels != m_modelIo.mapChannels.end() && itChannels->second.count(opening.strChannel)) {
        return true;
    }
    if (m_reports.Admit(strAddress, RR_NOT_INSTANCE)) {
        const std::string strSays = ShortenedPeerText(
            Format("channel %s of the instance at %s of system %s", opening.strChannel.c_str(),
                   opening.strInstance.c_str(), opening.strSystem.c_str()),
            kQuotedBytes * 3);
        Report(
            Format("Warning: a link from %s on port %u says it is %s, which this model does not "
                   "have; it is served as another program's.",
                   strAddress.c_str(), nPort, strSays.c_str()));
    }
    return false;
}
