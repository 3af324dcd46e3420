#pragma once

// The protocol of a link between two instances of a distributed run, and its
// sending side. Every message is one string of the socket channel. A link is
// two connections to the receiver's port, both made by the sender.
//
// The signal link carries messages from the sender only:
//   "VELKO link 4" TAB <token> TAB <IP text of the sending instance> TAB
//   <channel> TAB <system name>,
// then one message per signal ("channel,event text"); a sender that ends the
// link in order sends "VELKO end" and half-closes. The receiver never writes
// on it: a sender that is killed has nothing unread in it, so its system
// closes the link in order after delivering all it had written (unread data
// would make it reset the link and drop what it had not delivered). A link
// that ends without "VELKO end" tells the receiver that its sender stopped
// working; one that ends inside a message, that the signal it was sending is
// lost. A sender stopped during a send finishes that message later, so that
// its end comes after it. The receiver asks its sender to end the link by
// half-closing it (its run ended, or it makes room for another link).
//
// The count link opens with "VELKO counts 4" TAB <token>; then the receiver
// tells, for the signal link of that token:
//   "<h>"              while its run goes on: h signals handled by its model
//                      so far;
//   "<n> <k>"          once its run has ended: n messages read in all, k of
//                      them not handled, those still waiting in its model
//                      included (after its run they can only go unhandled),
//                      so that each such count is exact whenever the
//                      receiver dies; repeated as n grows;
//   "<n> <k> last"     once the signal link has ended and all its signals are
//                      settled: the last count, whose answer it waits for;
//   "<n> <k> counted"  it counts its k not handled itself: the answer did not
//                      come within kRemoteAnswerWaitMs (its sender hangs), or
//                      its program ends without it. Then it closes.
// The sender answers a count of the run over with "<n> <k>" (the last it
// has) once it has counted that loss, then reads the count link until the
// receiver closes it (it closes once the answer came): a "counted" that
// crossed its answer says that both sides count those k, and the sender says
// so. A receiver takes any such answer: after its run every count of the run
// over makes its sender count all it did not handle, since nothing is handled
// any more (the sender counts sent - n + k, and n - k, what was handled,
// stands). A sender that reads "counted" before it has counted leaves those
// k to the receiver. A count link that ends without "last" ends the counts
// as "last" would: its receiver died, or closed it.
//
// The sender counts as lost: with the latest "<n> <k>", sent - n + k (sent -
// n when the receiver counts its k); without one, up to sent - h (the
// receiver may have handled some of what it had not yet told), whether the
// link broke or was given up (a receiver that hangs for good, or cannot be
// reached, is never heard from again). A receiver of another kind, which
// tells no counts, leaves its sender to count up to all it sent. A link is
// made with both connections or not at all.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "sh_aux/bidirecsocket.h"

// The marks the openings and the sender's end begin with.
inline constexpr const char* kRemoteLinkMark = "VELKO link 4";
inline constexpr const char* kRemoteCountsMark = "VELKO counts 4";
inline constexpr const char* kRemoteEndMark = "VELKO end";
// Longest opening a receiver reads as one; a longer first message is none.
inline constexpr size_t kMaxRemoteOpeningLength = 1024;
// Longest message a count link carries (a count, or its answer).
inline constexpr size_t kMaxRemoteCountLength = 64;
// Each connect attempt, and how long a sender keeps trying while its
// attempts time out (the port's queue is full) before the signal is lost. A
// refused connect is not tried again.
inline constexpr int kRemoteConnectAttemptMs = 1000;
inline constexpr int kRemoteConnectPatienceMs = 60000;
// Once a peer has not answered for that long, signals to it are lost at
// once; one attempt is made again after this long.
inline constexpr int kRemoteRetryConnectMs = 10000;

// What an opening says of its link.
struct SRemoteOpening {
    std::string strToken;     // pairs the signal link with its count link
    std::string strInstance;  // the sending instance's IP text
    std::string strChannel;
    std::string strSystem;
};
std::string MakeRemoteOpening(const SRemoteOpening& opening);
// False when strMessage is no opening; true, with the fields as they are,
// when it begins with the mark.
bool ParseRemoteOpening(const std::string& strMessage, SRemoteOpening& rOpening);
std::string MakeRemoteCountsOpening(const std::string& strToken);
bool ParseRemoteCountsOpening(const std::string& strMessage, std::string& rstrToken);
// A token no one can guess: 128 bits of a generator seeded once per process
// from the system's randomness.
std::string NewRemoteToken();
// What a count says besides its numbers.
enum RemoteCountKind {
    RC_RUNNING,   // "<h>"
    RC_RUN_OVER,  // "<n> <k>"
    RC_LAST,      // "<n> <k> last"
    RC_COUNTED,   // "<n> <k> counted"
};
// A count; with nUnhandled at 0 or above, one of a run that has ended, of
// kind eKind.
std::string MakeRemoteCount(long long nRead, long long nUnhandled = -1,
                            RemoteCountKind eKind = RC_RUN_OVER);
// False when strMessage is no count; rnUnhandled is -1 for a running count.
bool ParseRemoteCount(const std::string& strMessage, long long& rnRead, long long& rnUnhandled,
                      RemoteCountKind* peKind = nullptr);
// How long a receiver waits for its sender's answer to the last count, and
// how long a sender that answered reads its count link for a "counted" that
// crossed the answer.
inline constexpr int kRemoteAnswerWaitMs = 10000;

// What a link that ended lost: the signals and the line that says so (empty
// when none).
struct SRemoteLoss {
    long long nSignals = 0;
    std::string strLine;
    bool bUpTo = false;  // at most so many: the line says "up to"
    // No loss of its own: those the other side counts too, counted before.
    bool bBothSides = false;
};

// How a link this instance sends on ends, and what its sender then counts
// as lost (CRemoteLinkOut::CountLoss; "h" the receiver's last count of what
// it handled, the signal whose send failed counted once more):
//   SE_TOLD       a count of the receiver's run over came (n read, k not
//                 handled), before the link ended or was given up:
//                 sent - n + k, exactly (sent - n when the receiver said it
//                 counts its k itself);
//   SE_BROKEN     the link failed (a send failed, a reset) before it:
//                 up to sent - h;
//   SE_ABANDONED  given up before it: the wait of a close or of the
//                 program's end found no progress (a receiver frozen or cut
//                 off for good), or was not waited: up to sent - h;
//   SE_UNTOLD     the receiver ended the link and never told a count (it is
//                 of another kind): up to sent.
enum RemoteSendEnd { SE_TOLD, SE_BROKEN, SE_ABANDONED, SE_UNTOLD };

// How a link this instance receives ends (CRemoteLinkIn), and what the
// receiver then counts itself, beyond the signals it took and did not handle
// (those only when its sender did not answer its last count):
//   RE_ENDED    its sender's end, then the end of the stream: nothing more;
//   RE_STOPPED  the end of the stream between two messages, without the
//               sender's end: that sender stopped working, up to 1 more (the
//               signal it may have been about to send);
//   RE_BROKEN   the end of the stream inside a message, without the sender's
//               end: the signal it was sending, 1;
//   RE_RESET    reset by its sender: what it had not delivered, its sender
//               counts;
//   RE_INVALID  a message that claims more than any link carries: closed;
//   RE_SLOW     a message not whole within its time: closed;
//   RE_GARBAGE  too many messages in a row that are no signal: closed;
//   RE_CUT      asked to end (to make room, or at the end of its run) and
//               still not ended long after (a sender that goes on, or that
//               hangs for good): closed here, what it sends later its sender
//               counts; at the end of its run, inside a signal, that 1 signal
//               (a sender that hangs for good cannot count it);
//   RE_CLOSED   closed here in order: a stranger's at the end of its run, a
//               drain that found its sender silent, the end of the program.
// Each says so whichever side dies.
enum RemoteReceiveEnd {
    RE_OPEN,  // not ended
    RE_ENDED,
    RE_STOPPED,
    RE_BROKEN,
    RE_RESET,
    RE_INVALID,
    RE_SLOW,
    RE_GARBAGE,
    RE_CUT,
    RE_CLOSED,
};

// What a link's connect needs of the links of its instance: a bracket around
// each attempt, which a Stop cuts short (BeginSend is false once a Stop
// came), and the notice that a send waits for its receiver.
class CRemoteSendBracket {
public:
    virtual bool BeginSend(CBidirecSocket& rSocket) = 0;
    virtual void EndSend() = 0;
    virtual void SetSendWaits(bool bWaits, const std::string& strPeer) = 0;

protected:
    ~CRemoteSendBracket() = default;
};

// One link this instance sends on: its two connections and its whole
// state, from the connect to the end it counts. The simulation thread makes
// it (Open) and, while a channel end holds it, writes its signals; the
// I/O thread of the links then takes its counts and ends it. Everything but
// Open and ReadReplies is called by CSDLRemoteLinks with its lock held
// (sdlremote.h says who touches what).
class CRemoteLinkOut {
public:
    enum State {
        LO_OPEN,    // a channel end sends on it
        LO_ENDING,  // no more signals: what a Stop cut, the end mark and the
                    // half-close go out as the receiver takes them
        LO_ENDED,   // ended here: the receiver's last count is awaited
        LO_OVER,    // its end is counted (m_eEnd)
    };

    CRemoteLinkOut(std::string strHost, int nPort, std::string strChannel);
    CRemoteLinkOut(const CRemoteLinkOut&) = delete;
    CRemoteLinkOut& operator=(const CRemoteLinkOut&) = delete;

    // "host:port", as losses are counted.
    const std::string& GetPeer() const { return m_strPeer; }
    // Simulation thread, before the link is shared: connects both
    // connections and sends their openings, within the bracket of sends (a
    // Stop cuts it short). Attempts that time out are repeated for
    // tPatience. False when no link was made; *pnError says why (ECANCELED
    // for a Stop, ETIMEDOUT when the peer did not answer).
    bool Open(CRemoteSendBracket& bracket, const SRemoteOpening& opening,
              std::chrono::milliseconds tPatience, int* pnError);

    // ---- With the links' lock held --------------------------------------------------
    State GetState() const { return m_eState; }
    // Whether a channel end may send on it now; if so, it is marked as sent
    // on until EndSend (the send itself goes without the lock). A link just
    // made is marked so from the start (MarkSending): its first message goes
    // whatever its receiver says meanwhile, and is read.
    bool BeginSend();
    bool TakesSignals() const { return m_eState == LO_OPEN && !m_bAskedToEnd && !m_bBroken; }
    void MarkSending() { SetSending(true); }
    bool IsSending() const { return m_bSending; }
    // A send marked that sent nothing.
    void AbortSend() { SetSending(false); }
    CBidirecSocket& SignalSocket() { return m_signals; }
    CBidirecSocket& CountSocket() { return m_counts; }
    bool IsSignalsEnded() const { return m_bSignalsEnded; }
    bool IsCountsEnded() const { return m_bCountsEnded; }
    // What the send found: SS_FAILED breaks the link, pszSignal lost with
    // it; a message a Stop cut (SS_STOPPED) counts as sent and ends the link.
    void EndSend(SocketSendResult eResult, const char* pszSignal);
    // The channel end lets go: the link ends in order.
    void LetGo();
    bool IsHeld() const { return m_bHeld; }
    // I/O thread: what to wait for; and what came, read by ReadReplies,
    // taken into its state: true when a count said more (which is progress)
    // or the count link ended.
    bool WantsWrite() const;
    bool TakeReplies();
    // I/O thread: ends what it can without waiting; true once it is over.
    bool Advance();
    // Given up now (its end not yet known): over, as SE_ABANDONED; its
    // signal connection is reset when it goes.
    void Abandon();
    // Once over: the loss of its end, as the line says ("when" pszWhen for
    // SE_ABANDONED); once that is counted, the answer to the receiver's last
    // count, at once (a channel end may still hold the link: its receiver
    // learns now that its sender counts what it did not handle); then the
    // close (I/O thread, both).
    SRemoteLoss CountLoss(const char* pszWhen) const;
    void Answer();
    // Answered, it reads its count link until its receiver closes it, or
    // kRemoteAnswerWaitMs have passed: a receiver that stopped waiting for
    // the answer says so.
    bool AwaitsReceiverEnd(std::chrono::steady_clock::time_point tNow) const;
    // Once, when the receiver said that it counts what it did not handle
    // after this end had counted those too: the line that says so (no loss
    // of its own).
    SRemoteLoss TakeCountedOnBothSides();
    void Finish();
    // Signals the receiver has neither said it handled nor read after its
    // run: what a close waits for.
    long long GetUnread() const;
    // Its loss has been reported (by the I/O thread, or by a close that
    // gave it up): CountLoss says what it counted then.
    bool IsCounted() const { return m_bCounted; }
    void MarkCounted();
    // Whether its receiver's system took anything since the last look.
    bool TookMore();
    // The bytes its receiver's system has not yet taken (progress of a
    // receiver that reads without handling), -1 when unknown.
    long long GetUnacknowledged() const { return m_signals.GetUnacknowledgedBytes(); }

    // ---- I/O thread, without the lock ----------------------------------------------
    // Reads what the receiver wrote on each connection (bSignals, bCounts:
    // the poll found it readable), a bounded amount a turn, for TakeReplies.
    // Only this thread reads these sockets, and a receiver that floods them
    // holds no lock that the simulation thread's sends or a Stop need.
    void ReadReplies(bool bSignals, bool bCounts);

private:
    void SetSending(bool bSending);
    void TakeCount(const std::string& strCount);
    void Break(const char* pszSignal);
    // The receiver has said its last count, or ended its count link.
    bool CountsOver() const { return m_bCountsEnded || m_bLastCount; }

    std::string m_strHost;
    int m_nPort = 0;
    std::string m_strChannel;
    std::string m_strPeer;
    CBidirecSocket m_signals;
    CBidirecSocket m_counts;
    CSocketStreamReader m_countsReader{kMaxRemoteCountLength};
    State m_eState = LO_OPEN;
    RemoteSendEnd m_eEnd = SE_TOLD;
    // A channel end holds it; the simulation thread writes on it now.
    bool m_bHeld = true;
    bool m_bSending = false;
    // The receiver asked to end it; it broke (the signal whose send failed).
    bool m_bAskedToEnd = false;
    bool m_bBroken = false;
    std::string m_strBrokenSignal;
    bool m_bEndQueued = false;
    bool m_bAbandoned = false;
    bool m_bCounted = false;
    bool m_bAnswered = false;
    std::chrono::steady_clock::time_point m_tAnswered{};
    // Of the receiver's not handled, those counted here (with its count of
    // the run over, unless it counts them itself), and whether it said later
    // that it counts them too.
    long long m_nCountedUnhandled = 0;
    bool m_bBothSidesSaid = false;
    // The receiver said its last count; it counts its not handled itself.
    bool m_bLastCount = false;
    bool m_bReceiverCounts = false;
    long long m_nLastUnacknowledged = -1;
    // The receiver ended the signal link (read side); the count link has
    // ended (the receiver closed or reset it).
    bool m_bSignalsEnded = false;
    bool m_bCountsEnded = false;
    // Messages sent (the opening aside; a message a Stop cut included), the
    // last running count told (-1: none) and the last count of a run over
    // (-1: none).
    long long m_nSent = 0;
    long long m_nHandled = -1;
    long long m_nRead = -1;
    long long m_nUnhandled = -1;
    // The most a genuine count may say: m_nSent, and the message being sent
    // (its receiver may tell of it before the send returns). Written with
    // the lock held, read by ReadReplies without it.
    std::atomic<long long> m_nCountBound{0};
    // What ReadReplies read and TakeReplies takes (the I/O thread's alone):
    // how the signal link's stream ended (IO_NONE: it goes on), whether the
    // count link ended, and the counts as they now stand.
    struct SReplies {
        SocketIoResult eSignalsEnd = IO_NONE;
        bool bCountsEnded = false;
        long long nHandled = -1;
        long long nRead = -1;
        long long nUnhandled = -1;
        bool bLast = false;
        bool bReceiverCounts = false;
    } m_replies;
};
