#pragma once

// The room that signals received from other instances and strangers take
// until their agent has handled them: readers take a piece of a message only
// while there is room, so that a peer that sends faster than this instance
// handles its signals is held back by TCP rather than by this instance's
// memory. Each signal kept holds its room (and counts into its link's tally)
// until its event goes, wherever that happens.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sh_aux/bidirecsocket.h"

class CSDLEvent;

// Signals received and not yet handled by their agent (in the inbox or
// queued in an input channel), and the memory they take, for strangers and
// for the model's instances: at either bound readers take no more messages.
// While this instance's simulation thread waits on a send, readers of the
// instances' links take signals up to the ceiling instead. A message of n
// characters takes 5n bytes and kRemoteSignalCost more while it is read and
// held.
inline constexpr size_t kMaxUndeliveredSignals = 10000;
inline constexpr size_t kMaxUndeliveredBytes = 64u * 1024u * 1024u;
inline constexpr size_t kMaxInstanceBytesWhileSending = 960u * 1024u * 1024u;
inline constexpr size_t kRemoteSignalCost = 1024;
// Readers held back go on once a batch of places or of memory is free, or
// none is taken.
inline constexpr size_t kRemoteRoomBatch = kMaxUndeliveredSignals / 8;
inline constexpr size_t kRemoteBytesBatch = kMaxUndeliveredBytes / 8;

// What a link took: told its sender as counts, reported when its sender
// could not be told. Its counts are changed by the I/O thread (read) and by
// the holds of its signals (handled, not handled, held), wherever they go.
// Read, n = handled + not handled + held, as the I/O thread sees them.
struct SRemoteLinkTally {
    std::string strAddress;
    unsigned int nPort = 0;
    // What the opening of a link of the protocol said.
    std::string strInstance;
    std::string strChannel;
    // Messages read (the openings and the end aside), and of them the
    // signals taken by their agent and those not handled (dropped, no
    // signal, or read once the run had ended), and those still waiting.
    std::atomic<long long> nRead{0};
    std::atomic<long long> nHandled{0};
    std::atomic<long long> nUnhandled{0};
    std::atomic<long long> nHeld{0};
    // Its run has ended: what it reads, or gives back, from now on is not
    // handled.
    std::atomic<bool> bRunOver{false};
};

// The room of one instance's links, in two pools: strangers' and the
// instances'. Taken by the I/O thread, given back from any thread without a
// lock (atomics).
class CRemoteDeliveryGate : public std::enable_shared_from_this<CRemoteDeliveryGate> {
public:
    enum Pool { POOL_STRANGERS, POOL_INSTANCES, POOL_COUNT };

    explicit CRemoteDeliveryGate(std::shared_ptr<CSocketWake> pWake);
    CRemoteDeliveryGate(const CRemoteDeliveryGate&) = delete;
    CRemoteDeliveryGate& operator=(const CRemoteDeliveryGate&) = delete;

    // The room a piece of nBytes of a message takes while it is read and
    // held (bFirst: its first piece), and that of a whole message of
    // nLength characters (at most nMaxLength).
    static size_t PieceCost(size_t nBytes, bool bFirst);
    static size_t MessageCost(uint64_t nLength, uint64_t nMaxLength);

    // Whether nSize more bytes may be taken in ePool by a link that holds
    // nHeld signals waiting; and whether they may not even while this
    // instance's own send waits (the instances' links are at the ceiling).
    bool HasRoom(Pool ePool, size_t nSize, long long nHeld) const {
        return HasRoomIf(ePool, nSize, nHeld, m_bSendWaits.load());
    }
    bool IsAtCeiling(size_t nSize, long long nHeld) const {
        return !HasRoomIf(POOL_INSTANCES, nSize, nHeld, true);
    }
    // Takes nSize bytes in ePool, and a place when bFirst (the I/O thread).
    void Take(Pool ePool, size_t nSize, bool bFirst);
    // Gives back what a message not kept took.
    void GiveBack(Pool ePool, size_t nSize) { Release(ePool, nSize, nullptr, false); }
    // A link waits for room in ePool: it is woken (through the wake given)
    // once a batch is given back. Marked before a second look at the room.
    void MarkWaiting(Pool ePool) { m_aPools[ePool].bWaiting = true; }
    size_t BytesTaken(Pool ePool) const { return m_aPools[ePool].nBytes.load(); }

    // The signal of event, read on a link of tally, keeps nSize bytes of
    // ePool until the event goes; it counts into the tally then.
    void Hold(CSDLEvent& event, Pool ePool, size_t nSize, std::shared_ptr<SRemoteLinkTally> pTally);
    // An event held so that goes without being handled; whether its link's
    // run is over.
    static void MarkUnhandled(CSDLEvent& event);
    static bool IsRunOver(const CSDLEvent& event);

    // Whether this instance's own send waits for its receiver (strPeer,
    // "host:port"): the instances' links may then take up to the ceiling.
    // Set within the socket's send: a lock of its own, taken last.
    void SetSendWaits(bool bWaits, const std::string& strPeer);
    // The peer the send waits on, "" when none: one look at the wait.
    std::string SendWaitsOn() const;
    void SetCeiling(size_t nBytes) { m_nCeiling = nBytes; }

private:
    friend class CRemoteDeliveryHold;
    struct SPool {
        std::atomic<size_t> nSignals{0};
        std::atomic<size_t> nBytes{0};
        // Given back since a link that waits here for room was last woken.
        std::atomic<size_t> nFreedSignals{0};
        std::atomic<size_t> nFreedBytes{0};
        std::atomic<bool> bWaiting{false};
    };

    bool HasRoomIf(Pool ePool, size_t nSize, long long nHeld, bool bSendWaits) const;
    // Gives back what one signal took; with pTally, the signal was handled
    // unless bDropped or its link's run is over. From any thread.
    void Release(Pool ePool, size_t nSize, SRemoteLinkTally* pTally, bool bDropped);

    SPool m_aPools[POOL_COUNT];
    std::atomic<bool> m_bSendWaits{false};
    std::atomic<size_t> m_nCeiling{kMaxInstanceBytesWhileSending};
    // Wakes the I/O thread when room appears for a link that waits.
    std::shared_ptr<CSocketWake> m_pWake;
    mutable std::mutex m_mutexWaitsOn;
    std::string m_strSendWaitsOn;
};
