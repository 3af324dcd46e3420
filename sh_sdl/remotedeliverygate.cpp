#include "sh_sdl/remotedeliverygate.h"

#include <algorithm>

#include "sh_sdl/sdlevent.h"

// An undelivered signal's room, given back when its agent takes it or when
// it goes unhandled.
class CRemoteDeliveryHold {
public:
    CRemoteDeliveryHold(std::shared_ptr<CRemoteDeliveryGate> pGate, CRemoteDeliveryGate::Pool ePool,
                        size_t nBytes, std::shared_ptr<SRemoteLinkTally> pTally)
        : m_pGate(std::move(pGate)), m_ePool(ePool), m_nBytes(nBytes), m_pTally(std::move(pTally)) {
        ++m_pTally->nHeld;
    }
    ~CRemoteDeliveryHold() { m_pGate->Release(m_ePool, m_nBytes, m_pTally.get(), m_bDropped); }
    CRemoteDeliveryHold(const CRemoteDeliveryHold&) = delete;
    CRemoteDeliveryHold& operator=(const CRemoteDeliveryHold&) = delete;
    // Its signal goes without being handled.
    void MarkDropped() { m_bDropped = true; }
    bool IsRunOver() const { return m_pTally->bRunOver.load(); }

private:
    std::shared_ptr<CRemoteDeliveryGate> m_pGate;
    CRemoteDeliveryGate::Pool m_ePool;
    size_t m_nBytes;
    std::shared_ptr<SRemoteLinkTally> m_pTally;
    bool m_bDropped = false;
};

CRemoteDeliveryGate::CRemoteDeliveryGate(std::shared_ptr<CSocketWake> pWake)
    : m_pWake(std::move(pWake)) {}

size_t CRemoteDeliveryGate::PieceCost(size_t nBytes, bool bFirst) {
    // A character (two bytes) takes five, and a signal kRemoteSignalCost
    // more.
    return nBytes * 5 / 2 + (bFirst ? kRemoteSignalCost : 0);
}

size_t CRemoteDeliveryGate::MessageCost(uint64_t nLength, uint64_t nMaxLength) {
    return PieceCost(static_cast<size_t>(std::min(nLength, nMaxLength)) * 2, true);
}

bool CRemoteDeliveryGate::HasRoomIf(Pool ePool, size_t nSize, long long nHeld,
                                    bool bSendWaits) const {
    const SPool& pool = m_aPools[ePool];
    const size_t nBytes = pool.nBytes.load();
    const bool bWithinBounds = pool.nSignals.load() < kMaxUndeliveredSignals &&
                               (nBytes == 0 || nBytes + nSize <= kMaxUndeliveredBytes);
    if (ePool == POOL_INSTANCES) {
        // A link of an instance with nothing waiting here may take its next
        // signal whatever the others took: links that only claim to be an
        // instance cannot hold a genuine one back.
        if (nHeld == 0) {
            return true;
        }
        if (bSendWaits) {
            return bWithinBounds || nBytes + nSize <= m_nCeiling.load();
        }
    }
    return bWithinBounds;
}

void CRemoteDeliveryGate::Take(Pool ePool, size_t nSize, bool bFirst) {
    SPool& pool = m_aPools[ePool];
    if (bFirst) {
        ++pool.nSignals;
    }
    pool.nBytes += nSize;
}

void CRemoteDeliveryGate::Release(Pool ePool, size_t nSize, SRemoteLinkTally* pTally,
                                  bool bDropped) {
    SPool& pool = m_aPools[ePool];
    const size_t nLeft = --pool.nSignals;
    pool.nBytes -= nSize;
    bool bNoneHeld = false;
    if (pTally) {
        // Counted before the hold goes: a link with none held has counted
        // all it read.
        if (bDropped || pTally->bRunOver.load()) {
            ++pTally->nUnhandled;
        } else {
            ++pTally->nHandled;
        }
        bNoneHeld = --pTally->nHeld == 0;
    }
    if (!pool.bWaiting.load()) {
        return;
    }
    // Woken for each signal handled, links would take turns at the pace of
    // single signals: a batch, an empty pool, or a link of an instance that
    // has nothing left waiting here, wakes them.
    const size_t nFreed = ++pool.nFreedSignals;
    const size_t nFreedBytes = pool.nFreedBytes += nSize;
    if (nFreed >= kRemoteRoomBatch || nFreedBytes >= kRemoteBytesBatch || nLeft == 0 ||
        (ePool == POOL_INSTANCES && bNoneHeld)) {
        if (pool.bWaiting.exchange(false)) {
            pool.nFreedSignals = 0;
            pool.nFreedBytes = 0;
            m_pWake->Wake();
        }
    }
}

void CRemoteDeliveryGate::Hold(CSDLEvent& event, Pool ePool, size_t nSize,
                               std::shared_ptr<SRemoteLinkTally> pTally) {
    event.m_pDeliveryHold =
        std::make_shared<CRemoteDeliveryHold>(shared_from_this(), ePool, nSize, std::move(pTally));
}

void CRemoteDeliveryGate::MarkUnhandled(CSDLEvent& event) {
    if (auto* pHold = static_cast<CRemoteDeliveryHold*>(event.m_pDeliveryHold.get())) {
        pHold->MarkDropped();
    }
}

bool CRemoteDeliveryGate::IsRunOver(const CSDLEvent& event) {
    const auto* pHold = static_cast<const CRemoteDeliveryHold*>(event.m_pDeliveryHold.get());
    return pHold && pHold->IsRunOver();
}

void CRemoteDeliveryGate::SetSendWaits(bool bWaits, const std::string& strPeer) {
    {
        std::lock_guard<std::mutex> lock(m_mutexWaitsOn);
        m_strSendWaitsOn = bWaits ? strPeer : std::string();
    }
    m_bSendWaits = bWaits;
}

std::string CRemoteDeliveryGate::SendWaitsOn() const {
    std::lock_guard<std::mutex> lock(m_mutexWaitsOn);
    return m_strSendWaitsOn;
}
