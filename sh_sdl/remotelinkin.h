#pragma once

// A link this instance receives: one connection a port of it took, told
// apart by its first message (the signal link of a link of the protocol, a
// count link, or a stranger's), and, for a link of the protocol, its count
// link once paired. The object owns its whole life: what it reads, the room
// the signals it keeps take, the counts it tells their sender, its
// deadlines, and how it ends and what it then counts (the table of
// RemoteReceiveEnd in sdlremotelink.h, beside the sending link's).
//
// How to find a link's life: its State below; the moves that change it (the
// methods under "Moves"), each of which says from which states it goes
// where; and NextDeadline, the one place that says what it waits for on its
// own, which KeepDeadlines then does. CSDLRemoteLinks (sdlremote.h) serves
// every link on its I/O thread: it accepts, polls, lets each link read what
// came, keeps each link's deadlines, and tells each of the end of a run and
// of the program. Only that thread touches a link, but for the tally that
// its signals' holds count in.
//
// States:
//   LI_OPEN      read: what comes is kept for the model (once its run is
//                over, read and counted not handled).
//   LI_PAIRING   a count link, waiting for the signal link of its token for
//                kRemotePairingMs; paired, it goes into that link (LI_GONE).
//   LI_ASKED     asked to end, half-closed here, and read until its sender
//                ends it: to make room (closed once it has been silent for
//                kRemoteDrainMs), or, a link of the protocol, at the end of
//                its run (cut once the drain after the run has passed).
//   LI_DRAINING  a stranger's link (or one that said nothing yet) at the end
//                of its run: read for kRemoteStopDrainMs, nothing kept, then
//                closed.
//   LI_ENDED     its stream is over, or was closed here (m_eEnd says how): a
//                link of the protocol tells its counts until its signals are
//                settled (none waits in the model any more).
//   LI_TOLD      its last count told: the sender's answer is awaited,
//                kRemoteAnswerWaitMs at most; without it, this end counts
//                what it did not handle, and tells the sender so.
//   LI_GONE      its end is reported (or it went into another link): it goes.
// A link of the protocol goes OPEN -> (ASKED) -> ENDED -> (TOLD) -> GONE, a
// stranger's OPEN -> (ASKED or DRAINING) -> ENDED, reported and GONE at
// once, a count link PAIRING -> GONE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sh_aux/bidirecsocket.h"
#include "sh_sdl/remotedeliverygate.h"
#include "sh_sdl/remotereports.h"
#include "sh_sdl/sdlevent.h"
#include "sh_sdl/sdlremotelink.h"

// Longest message a link takes, in characters: far more than a signal
// needs, and little enough for a stranger's message to be read and parsed
// at once. A longer one is read past, reported and dropped.
inline constexpr size_t kMaxRemoteMessageLength = 1024 * 1024;
// A link asked to end to make room is read on until its sender ends it, or
// until no whole message has come for this long.
inline constexpr int kRemoteDrainMs = 5000;
// How often a link tells its counts.
inline constexpr int kRemoteCountEveryMs = 50;
// A message whose first byte has come must arrive whole within this time
// (waits for room aside), else its link is closed.
inline constexpr int kRemoteMessageTimeMs = 30000;
// A count link waits this long for the signal link its token names.
inline constexpr int kRemotePairingMs = 10000;
// A link of an instance that still sends this long after its run ended
// (it was asked to end) is cut.
inline constexpr int kRemoteDrainAfterRunMs = 30000;
// How long a stopping run's strangers' links are read on.
inline constexpr int kRemoteStopDrainMs = 200;
// A link that sends this many messages in a row that are no signal is
// closed.
inline constexpr int kMaxMalformedInARow = 100;

// One received signal waiting for the simulation thread.
struct SRemoteSignal {
    unsigned int nPort = 0;  // the listener it came through
    std::string strChannel;  // the input channel it names
    std::unique_ptr<CSDLEvent> pEvent;
    std::string strAddress;  // where it came from, for what delivery finds
};

class CRemoteLinkIn;

// What a receiving link needs of the links of its instance (on the I/O
// thread).
class CRemoteLinkInHost {
public:
    virtual CRemoteReports& Reports() = 0;
    virtual CRemoteDeliveryGate& Gate() = 0;
    // How long a link of the protocol is read after its run before it is
    // cut.
    virtual std::chrono::milliseconds DrainAfterRun() const = 0;
    // Whether an opening on port nPort from strAddress names an instance of
    // the model and a channel that port receives; reported when it does not.
    virtual bool IsInstanceOpening(unsigned int nPort, const std::string& strAddress,
                                   const SRemoteOpening& opening) = 0;
    // rLink's opening names its token: true when no other link has it (rLink
    // then does, and takes the count link that waits for it, if any).
    virtual bool ClaimToken(CRemoteLinkIn& rLink) = 0;
    // A count link said its token: it goes into that token's link, if that
    // one is there and has none.
    virtual void PairCounts(CRemoteLinkIn& rCounts) = 0;
    // A signal read, for the inbox.
    virtual void Deliver(SRemoteSignal signal) = 0;
    // What an ended stranger's link did not handle is counted by address.
    virtual void RetireTally(std::shared_ptr<SRemoteLinkTally> pTally) = 0;

protected:
    ~CRemoteLinkInHost() = default;
};

class CRemoteLinkIn {
public:
    using Clock = std::chrono::steady_clock;

    enum Kind {
        LK_NEW,       // nothing read yet
        LK_STRANGER,  // signals of a stranger (or of an older kind of sender)
        LK_PROTOCOL,  // the signal link of a link of the protocol
        LK_COUNTS,    // a count link not yet paired
    };
    enum State { LI_OPEN, LI_PAIRING, LI_ASKED, LI_DRAINING, LI_ENDED, LI_TOLD, LI_GONE };

    // A connection port nPort took, from its peer at its address, at tNow.
    CRemoteLinkIn(unsigned int nPort, std::unique_ptr<CBidirecSocket> pSocket,
                  Clock::time_point tNow);
    CRemoteLinkIn(const CRemoteLinkIn&) = delete;
    CRemoteLinkIn& operator=(const CRemoteLinkIn&) = delete;

    // ---- What it is --------------------------------------------------------------
    State GetState() const { return m_eState; }
    Kind GetKind() const { return m_eKind; }
    unsigned int GetPort() const { return m_nPort; }
    const std::string& GetAddress() const { return m_strAddress; }
    const std::string& GetToken() const { return m_strToken; }
    bool IsFromInstance() const { return m_bFromInstance; }
    bool HasSentSignal() const { return m_bSentSignal; }
    // Its stream is read (not yet ended).
    bool IsReading() const { return m_eEnd == RE_OPEN; }
    // Of the run under way (not one that ended).
    bool IsThisRun() const { return !m_pTally->bRunOver.load(); }
    // Asked to end to make room, and still read.
    bool IsEvicted() const { return IsReading() && m_tEvicted != Clock::time_point::max(); }
    Clock::time_point EvictedSince() const { return m_tEvicted; }
    bool IsDraining() const { return IsReading() && m_eState == LI_DRAINING; }
    // Takes one of its port's places (a count link paired takes none).
    bool TakesPlace() const { return IsReading(); }
    // Its sender waits on it: a piece of its message waits for room.
    bool IsWaitingForRoom() const { return m_bWaitingForRoom; }
    Clock::time_point GetLastHeard() const { return m_tLastHeard; }
    bool HasCounts() const { return m_pCountSocket != nullptr; }

    // ---- The I/O turn --------------------------------------------------------------
    // What it waits for in the poll.
    void AddToPoll(CSocketPoller& rPoller);
    // When it has something to do on its own (the poll's timeout), and what.
    enum Due {
        DUE_NONE,
        DUE_LOOK_FOR_ROOM,
        DUE_SLOW,
        DUE_DRAINED,
        DUE_SILENT,
        DUE_CUT,
        DUE_UNPAIRED,
        DUE_TELL
    };
    struct SDeadline {
        Clock::time_point t = Clock::time_point::max();
        Due eDue = DUE_NONE;
    };
    SDeadline NextDeadline(Clock::time_point tNow) const;

    // ---- Moves -----------------------------------------------------------------------
    // Reads what came (the poll's answer for its connections, at tNow) and
    // takes it: an opening makes it LK_PROTOCOL, LK_COUNTS (LI_PAIRING) or a
    // stranger's; the end of its stream, or a peer that breaks the rules,
    // ends it (LI_ENDED).
    void Serve(CRemoteLinkInHost& host, const CSocketPoller& poller, Clock::time_point tNow);
    // Does what its deadlines due at tNow ask (NextDeadline): ends it, or
    // tells its counts (and reports its end once they are settled: LI_TOLD,
    // then LI_GONE). True when it reported its end.
    bool KeepDeadlines(CRemoteLinkInHost& host, Clock::time_point tNow);
    // LI_OPEN -> LI_ASKED: closed in order to make room (a count link not yet
    // paired is none any more: LI_GONE).
    void AskToMakeRoom(CRemoteLinkInHost& host, Clock::time_point tNow);
    // Its run has ended: what it reads, or gives back, from now on is not
    // handled; a link of the protocol is asked to end (LI_ASKED, cut
    // tCutAfter later), a stranger's read for a moment (LI_DRAINING).
    void OnRunOver(Clock::time_point tNow, std::chrono::milliseconds tCutAfter);
    // A reading state -> LI_ENDED (a stranger's, and a count link: LI_GONE):
    // closed here, or its stream ended, as eEnd says.
    void End(CRemoteLinkInHost& host, RemoteReceiveEnd eEnd);
    // The program ends: its last count goes to its sender, not waited for,
    // and it counts what it did not handle itself (LI_GONE). True when it
    // reported its end.
    bool Quit(CRemoteLinkInHost& host, Clock::time_point tNow);
    // A link of the protocol takes rCounts' connection as its count link;
    // rCounts goes (LI_GONE).
    void AdoptCounts(CRemoteLinkIn& rCounts);

private:
    // Reading the signal connection.
    void TakeMessage(CRemoteLinkInHost& host, CSocketStreamReader::Step eStep,
                     std::string& strMessage, Clock::time_point tNow);
    bool TakeOpening(CRemoteLinkInHost& host, const std::string& strMessage,
                     Clock::time_point tNow);
    // The one place that takes room: for the next piece of its message.
    // False while the bounds hold it back (it waits for room); a piece that
    // is not to be kept is refused (read past).
    bool TakeRoom(CRemoteLinkInHost& host, Clock::time_point tNow);
    // Gives back the room of a message that is not kept.
    void GiveBack(CRemoteLinkInHost& host);
    // Splits one message ("channel,event text") into a signal; false, with
    // a report, when it is not one.
    bool ParseMessage(CRemoteLinkInHost& host, const std::string& strMessage,
                      SRemoteSignal& rSignal) const;
    void AskToEndAfterRun(Clock::time_point tNow, std::chrono::milliseconds tCutAfter);
    // Reading its count link: the sender's answer, or its end.
    void ServeCounts(bool bReadable);
    // Tells its counts; reports its end once they are settled and answered
    // (or can be no more): true then.
    bool Tell(CRemoteLinkInHost& host, Clock::time_point tNow, bool bQuitting);
    void Gone();
    std::string Describe() const;
    void ReportEnd(CRemoteLinkInHost& host, long long nUnhandled) const;
    void ReportCeiling(CRemoteLinkInHost& host, const std::string& strWaitsOn) const;

    const unsigned int m_nPort;
    std::unique_ptr<CBidirecSocket> m_pSocket;
    std::unique_ptr<CSocketStreamReader> m_pReader;
    std::string m_strAddress;
    std::shared_ptr<SRemoteLinkTally> m_pTally;
    Kind m_eKind = LK_NEW;
    State m_eState = LI_OPEN;
    RemoteReceiveEnd m_eEnd = RE_OPEN;
    bool m_bFromInstance = false;
    bool m_bEndMark = false;
    bool m_bSentSignal = false;
    int m_nMalformedInARow = 0;
    Clock::time_point m_tLastHeard;
    // Since when it is asked to end: to make room, at the end of its run;
    // until when it is read (LI_DRAINING).
    Clock::time_point m_tEvicted = Clock::time_point::max();
    Clock::time_point m_tAskedAtRunEnd = Clock::time_point::max();
    std::chrono::milliseconds m_tCutAfter{kRemoteDrainAfterRunMs};
    Clock::time_point m_tDrainUntil = Clock::time_point::max();
    // The message being read: its pool and the room it took; since when it
    // began, and how long it waited for room.
    int m_nPool = -1;
    size_t m_nTaken = 0;
    bool m_bInMessage = false;
    Clock::time_point m_tMessageBegun{};
    Clock::duration m_tWaited{};
    bool m_bWaitingForRoom = false;
    Clock::time_point m_tWaitSince{};
    bool m_bCeilingSaid = false;
    // The stream has ended (IO_CLOSED or IO_RESET): what is held is taken,
    // then the link ends.
    SocketIoResult m_eStreamEnd = IO_DONE;
    // A link of the protocol, or a count link: its token, and until when it
    // waits for its pair.
    std::string m_strToken;
    Clock::time_point m_tPairUntil{};
    // Its count link, once paired, and whether it is still read.
    std::unique_ptr<CBidirecSocket> m_pCountSocket;
    std::unique_ptr<CSocketStreamReader> m_pCountReader;
    bool m_bCountsOpen = false;
    // The counts told: when next, the last one, when the last of all went,
    // and whether its sender answered one of the run over.
    Clock::time_point m_tNextTell{};
    std::string m_strTold;
    Clock::time_point m_tFinal{};
    bool m_bAnswered = false;
    // Its places in this turn's poll.
    size_t m_nPlace = SIZE_MAX;
    size_t m_nCountPlace = SIZE_MAX;
};
