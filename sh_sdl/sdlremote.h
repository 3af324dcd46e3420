#pragma once

// Signals between simulator instances that run one model together. Each
// instance steps only the processes whose IP text is its own address; a
// signal to an agent of another instance leaves through its channel's link
// (CSDLChannelOut::Send, CRemoteSendLink) and comes in through the listener
// of the receiving agent's port. The link protocol is in sdlremotelink.h.
//
// Threads, and what each touches.
//   The simulation thread (the engine's run): Start, Stop, EndRun,
//     TakeSignals, WaitForSignal, and every send. It makes a link's two
//     connections itself (a connect waits; Stop cuts it short), writes the
//     signals on the signal connection while its channel end holds the
//     link, and lets the link go when its sending ends. It never reads a
//     socket.
//   The I/O thread, one per instance (this object), from the first run or
//     link on: polls every socket of the instance, the ports' listeners,
//     the connections they took (signal links, count links, strangers') and
//     both connections of the links this instance sends on. It accepts,
//     reads and parses signals into the inbox, tells and takes counts, ends
//     links, and counts and reports what each end loses. It never touches
//     the model, never waits but in its poll, and alone closes a socket
//     (once no other thread can use it).
//   Any thread: CancelSends (a Stop), the holds of received signals that go
//     with their events (CRemoteDeliveryGate), the window's DescribeUnread,
//     GetLastProgress and CloseLingering, which never wait for the I/O
//     thread (CloseLingering with no wait only counts and marks).
// They meet under one lock, m_mutex, at one queue each way: the inbox of
// received signals (I/O thread to simulation thread, bounded by the
// undelivered bounds below) and the links handed over (simulation thread to
// I/O thread: a link made, one held by each channel end, and those let go
// until they end), together with each sending link's state and counts, the
// run's start and stop and the connect bracket. The simulation thread's
// signals go straight from it to their link's socket, whose buffer is their
// bound: no copy, and no wake-up of another thread, for a signal. The room
// the holds give back and the signals they count handled are atomics, so
// that handling a signal takes no lock.
//
// Lock order: m_mutex, then the reports' lock (CRemoteReports), then a
// socket's own locks, then the gate's lock of the peer a send waits on
// (taken within a socket's send, by its wait notice). No line is reported
// with m_mutex held, and m_mutex is never held while a connect or a send
// waits, nor in the poll.
//
// Where to find a link's life: a link this instance receives is a
// CRemoteLinkIn (remotelinkin.h), one it sends on a CRemoteLinkOut
// (sdlremotelink.h, with the protocol and the tables of how each end of a
// link ends and what it then counts). Each owns its state, its moves and
// what it waits for; this object accepts, polls and serves them.
//
// Each socket has one writer at a time: a sending link's signal connection
// is written by the simulation thread while a channel end holds the link and
// sends, by the I/O thread once the link is let go (or its receiver asked to
// end it and no send is under way); every other socket by the I/O thread.
//
// Every signal a sender sends is handled by its receiver's model or counted
// as lost: by the sender, with the receiver's host and port, from the
// receiver's counts of what its model handled; by the receiver, for signals
// it took and did not handle when the sender did not answer its last count,
// and for the signal a sender that stopped working was sending.
//
// A link tells what it is when it opens: a link from another instance of
// the model (an opening that names one of its instances, a channel this
// port receives and the model's system) is that instance's, whatever
// address it comes from; any other link is a stranger's. Readers take room
// for each piece of a message as it arrives, and no more while the signals
// taken and not yet handled reach a bound (the sender then waits; what it
// sent is not lost): for strangers 10,000 signals or 64 MiB of the memory
// they take, and the same for the instances, which however, while this
// instance's simulation thread waits on a send, may take up to a ceiling of
// 960 MiB, so that two instances that send to each other both go on. A link
// of an instance with no signal waiting here may always take one more, so
// that links that claim to be an instance cannot hold a genuine one back. At
// the ceiling, both instances that wait on each other say so.
//
// After its run a link of an instance is read on, what comes counted as not
// handled, until its sender ends it (it is asked to, and ends it at once
// unless its send is under way), kRemoteDrainAfterRunMs pass, or the
// program ends.
//
// A port accepts connections from anyone who can reach it, so what a link
// may cost is bounded: a message's length and the time it takes once begun,
// the memory of the signals received and not yet handled, the connections
// served at once, and the lines each address adds to the Errors tab.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sh_aux/bidirecsocket.h"
#include "sh_sdl/remotedeliverygate.h"
#include "sh_sdl/remotelinkin.h"
#include "sh_sdl/remotereports.h"
#include "sh_sdl/sdlevent.h"
#include "sh_sdl/sdlremotelink.h"

// How long a remote send may wait for its connection. Once connected, a
// send waits as long as its receiver takes nothing (only Stop ends it).
inline constexpr int kRemoteConnectTimeoutMs = 5000;
// Connections a listener serves for strangers, beside one for each output
// end of the model that sends to its port. When one more comes, one silent
// link is closed in order to make room. While this many links of a port are
// being closed so, the port takes no new one (it waits in the queue) until
// one has ended, or has been closed kRemoteDrainMs: that one, which goes on
// sending after its end, is cut.
inline constexpr size_t kMaxRemoteConnections = 64;
// How long, without progress, the end of the program (or the close of the
// model) waits for the instances that have not read what was sent to them,
// and how long it waits at most: a peer that tells a little progress now and
// then, or lies, does not keep a program from ending.
inline constexpr int kRemoteCloseWaitMs = 30000;
inline constexpr int kRemoteCloseWaitAtMostMs = 2 * kRemoteCloseWaitMs;
// How long the end of the program (or the close of the model) waits, after
// the run, for the senders of the links this instance received to end them
// and answer their last counts: an instance that goes at once counts itself
// what it did not handle, not knowing that their senders count it too.
inline constexpr int kRemoteAnswerAtEndMs = 250;

// The text a remote send returns when nothing could be sent.
inline constexpr const char* kRemoteSendError = "ERROR SOCKET";

// What a run's remote links need of the model: the ports of this
// instance's agents with the number of output ends of the model that send to
// each and the input channels each receives remote signals on, the IP texts
// of the model's agents (where its instances run) and its system's name.
struct SRemoteModel {
    std::map<unsigned int, size_t> mapPorts;
    std::map<unsigned int, std::set<std::string>> mapChannels;
    std::set<std::string> setInstances;
    std::string strSystem;
};

class CSDLRemoteLinks final : public CRemoteSendBracket, private CRemoteLinkInHost {
public:
    // fnReport receives each problem as one line for the Errors tab, from
    // any of the threads above; it must not block.
    explicit CSDLRemoteLinks(std::function<void(const std::string&)> fnReport);
    // Waits, as CloseLingering does, for the instances that have not read
    // what was sent to them, and, as AwaitsSenders says, for the senders of
    // the links it received (unless a CloseLingering that did not wait came
    // before: the window has waited); then ends at once every link still
    // open, each counted by its table: a receiver's last count goes to its
    // sender, but is not waited for.
    ~CSDLRemoteLinks();
    CSDLRemoteLinks(const CSDLRemoteLinks&) = delete;
    CSDLRemoteLinks& operator=(const CSDLRemoteLinks&) = delete;

    // Binds one listener per port of model, on strAddress when it can (else
    // on every local address), which the I/O thread serves from now on:
    // each takes the model's senders to it and kMaxRemoteConnections more.
    // False when a port cannot be bound: strError says which, and nothing
    // stays bound.
    bool Start(const SRemoteModel& model, const std::string& strAddress, std::string& strError);
    // At the end of the run: closes the ports; from now on what is read is
    // not handled. Strangers' links are read on for a moment, then end; the
    // links of other instances are asked to end, and read until they do.
    // The inbox is emptied. Returns once the ports are closed and the
    // strangers' links have ended.
    void Stop();
    // Once the run's signals are gone (handled, or dropped with the model's
    // queues): reports what the strangers' links did not handle, and what
    // was counted. Stop first, if it was not called.
    void EndRun();
    // The ports bound now.
    std::vector<unsigned int> GetListeningPorts() const;
    // The connections served now, over every port; those being closed (read
    // to their sender's end) only with bWithClosing.
    size_t GetConnectionCount(bool bWithClosing = false) const;
    // The links this instance sends on that take signals now: held by a
    // channel end, open, and not asked to end by their receiver (which the
    // I/O thread learns as it reads).
    size_t CountLinksTakingSignals() const;
    // How long a link of another instance is read after its run has ended
    // before it is cut (kRemoteDrainAfterRunMs unless set); for tools that
    // try a shorter one.
    void SetDrainAfterRun(std::chrono::milliseconds tDrain);
    // Whether links of other instances that this one received in a run that
    // has ended wait for their senders to end them or to answer their last
    // counts; what the end of the program waits for, kRemoteAnswerAtEndMs
    // at most unless set (for tools that try another).
    bool AwaitsSenders() const;
    void SetAnswerWaitAtEnd(std::chrono::milliseconds tWait);
    // The memory the instances' links may take while this instance's
    // simulation thread waits on a send (kMaxInstanceBytesWhileSending
    // unless set); for tools that try a smaller one.
    void SetCeiling(size_t nBytes);

    // ---- Inbox (simulation thread) ------------------------------------------------
    // The signals received since the last call, in the order they came,
    // swapped into rSignals (empty); false when none came. Each counts as
    // undelivered until its agent takes it; one the caller drops
    // (MarkUnhandled first) counts as not handled.
    bool TakeSignals(std::deque<SRemoteSignal>& rSignals);
    // Waits at most tWait for a signal; true when one waits.
    bool WaitForSignal(std::chrono::milliseconds tWait);
    // A received event that goes without being handled.
    static void MarkUnhandled(CSDLEvent& event);
    // The reports, for what delivery finds.
    CRemoteReports& Reports() override { return m_reports; }

    // ---- Sends (simulation thread, but CancelSends) ----------------------------------
    // Brackets a connect on rSocket. BeginSend is false, and nothing is to
    // be sent, once CancelSends has come.
    bool BeginSend(CBidirecSocket& rSocket) override;
    void EndSend() override;
    // Whether the sends are cancelled (a Stop came): then a signal is lost
    // at once, with nothing built.
    bool AreSendsCancelled() const { return m_bSendsCancelled.load(std::memory_order_relaxed); }
    // From any thread: cuts a connect or send in progress short, leaving
    // what was sent whole to its receiver, and refuses the later ones until
    // AllowSends.
    void CancelSends();
    void AllowSends();
    // Whether the send in progress, to strPeer ("host:port"), waits for its
    // receiver (the socket's wait notice).
    void SetSendWaits(bool bWaits, const std::string& strPeer) override;
    // A link made by the simulation thread, which the I/O thread serves
    // from now on; the caller holds it until LetGo.
    CRemoteLinkOut* Adopt(std::unique_ptr<CRemoteLinkOut> pLink);
    // What SendOn did.
    enum LinkSendResult {
        LS_SENT,     // the message went
        LS_CUT,      // it counts as sent, and goes once the receiver reads: a
                     // Stop cut it, and the link ends
        LS_ENDED,    // nothing sent: the link takes no more (its receiver
                     // asked to end it, or it broke)
        LS_STOPPED,  // nothing sent: a Stop came
        LS_FAILED,   // the link broke while sending: the loss is counted
                     // with the link's, pszSignal among it
    };
    // Sends one message on a link held, waiting while the receiver takes
    // nothing (only a Stop, or a link that breaks, ends the wait).
    LinkSendResult SendOn(CRemoteLinkOut& rLink, const std::string& strMessage,
                          const char* pszSignal);
    // The holder lets go of rLink: it ends in order and is kept until its
    // receiver has read it.
    void LetGo(CRemoteLinkOut& rLink);
    // Whether a link to strPeer may be tried now: not while it does not
    // answer, but for one attempt (rtPatience shortened to it) each
    // kRemoteRetryConnectMs.
    bool MayConnect(const std::string& strPeer, std::chrono::milliseconds& rtPatience);
    // What a connect to strPeer found: whether it answered.
    void NoteConnect(const std::string& strPeer, bool bAnswered);
    // nSignals sent to strPeer ("host:port") are lost: strLine says how, or,
    // past the lines given per peer, the end of the run counts them.
    // With bUpTo, as up to so many.
    void ReportLoss(const std::string& strPeer, long long nSignals, const std::string& strLine,
                    bool bUpTo = false);
    void ReportLoss(const SRemoteLoss& loss, const std::string& strPeer) {
        if (loss.nSignals > 0) {
            ReportLoss(strPeer, loss.nSignals, loss.strLine, loss.bUpTo);
        }
    }
    // The same, with the line made only when it is given.
    void ReportLoss(const std::string& strPeer, long long nSignals,
                    const std::function<std::string()>& fnLine);

    // ---- Links let go (any thread) ----------------------------------------------------
    // The peers that have not read all that was sent to them, with the
    // signals they have not: "" when none.
    std::string DescribeUnread() const;
    // Since when no such peer has read anything (or a link ended).
    std::chrono::steady_clock::time_point GetLastProgress() const;
    // Waits while the links let go end, until every one has, nothing
    // changed for tNoProgress, twice that has passed in all, or fnGiveUp
    // (asked every tenth of a second) says so; then gives up what is left:
    // its loss is reported, "when" pszWhen says, with a line that says why
    // the wait was given up. With tNoProgress 0 it does not wait (the
    // window's thread, which waits itself): strWhy, when given, says why.
    // Returns the signals so given up.
    long long CloseLingering(std::chrono::milliseconds tNoProgress, const char* pszWhen,
                             const std::function<bool()>& fnGiveUp = {}, std::string strWhy = {});

    void Report(const std::string& strLine) const { m_fnReport(strLine); }

private:
    struct SListener;

    // ---- I/O thread ----------------------------------------------------------------
    void StartIoThread();  // hold m_mutex
    void RunIo();
    // One turn: waits for what is ready (but when bQuitting), serves it,
    // keeps each link's deadlines; when bQuitting, ends every link.
    void IoTurn(bool bQuitting);
    // The places in the poll of the links this instance sends on.
    struct SOutPlaces {
        std::vector<CRemoteLinkOut*> vecLinks;
        std::vector<std::pair<size_t, size_t>> vecPlaces;  // signals, counts
    };
    // Sets the poll up with what every port and link waits for, and until
    // when the first of them waits (each link says); waits; returns when.
    std::chrono::steady_clock::time_point WaitForWork(std::chrono::steady_clock::time_point tNow,
                                                      bool bTick, SOutPlaces& rOut);
    // The signals read this turn go to the inbox (or, once it has closed,
    // go unhandled).
    void PassSignalsOn(bool bQuitting);
    // The links this instance sends on: what their receivers said, and
    // those whose end is known counted (rLosses); rbLingering when some are
    // let go and not yet over. True when some made progress.
    bool ServeLinksOut(const SOutPlaces& out, bool bQuitting, bool bTick,
                       std::vector<std::pair<SRemoteLoss, std::string>>& rLosses,
                       bool& rbLingering);
    // The links received that have gone go; what the others make of the
    // ports is published. True when links of an ended run are kept.
    bool PruneLinksIn();
    // Takes the listeners and the stop handed over (hold m_mutex).
    void TakeRequests(std::unique_lock<std::mutex>& lock);
    // The run has ended: its ports close, its links are asked to end.
    void StopLinksIn();
    // Whether rListener may take a link now: fewer than
    // kMaxRemoteConnections of its links are being closed (one closed
    // kRemoteDrainMs ago is cut to make it so).
    bool MayAccept(SListener& rListener);
    void Accept(SListener& rListener);
    // Makes room for one more connection on rListener: closes one silent
    // link in order, or rNew when every other is busy.
    void MakeRoom(SListener& rListener, CRemoteLinkIn& rNew);

    // ---- What the links this instance receives need of it (I/O thread) ---------------
    CRemoteDeliveryGate& Gate() override { return *m_pGate; }
    std::chrono::milliseconds DrainAfterRun() const override {
        return std::chrono::milliseconds(m_nDrainAfterRunMs.load());
    }
    bool IsInstanceOpening(unsigned int nPort, const std::string& strAddress,
                           const SRemoteOpening& opening) override;
    bool ClaimToken(CRemoteLinkIn& rLink) override;
    void PairCounts(CRemoteLinkIn& rCounts) override;
    void Deliver(SRemoteSignal signal) override { m_vecBatch.push_back(std::move(signal)); }
    void RetireTally(std::shared_ptr<SRemoteLinkTally> pTally) override;
    // Keeps what an ended stranger's link's tally counts (hold m_mutex).
    void KeepRetiredTally(std::shared_ptr<SRemoteLinkTally> pTally);
    // Empties the inbox; its signals go once the lock is released (hold
    // m_mutex).
    std::deque<SRemoteSignal> TakeInbox();
    // Something changed for the links let go: a close's wait goes on.
    void NoteProgress();

    std::function<void(const std::string&)> m_fnReport;
    CRemoteReports m_reports;
    std::shared_ptr<CSocketWake> m_pWake;
    // Shared with the events that hold a part, which may outlive this
    // object.
    std::shared_ptr<CRemoteDeliveryGate> m_pGate;

    // ---- Under m_mutex ---------------------------------------------------------------
    mutable std::mutex m_mutex;
    std::condition_variable m_cvInbox;  // the simulation thread waits for a signal
    std::condition_variable m_cvIo;     // a request done; a link let go changed
    std::thread m_threadIo;
    bool m_bIoAlive = false;
    bool m_bQuit = false;
    bool m_bRunActive = false;
    SRemoteModel m_model;
    std::vector<std::unique_ptr<SListener>> m_vecNewListeners;
    std::vector<unsigned int> m_vecPorts;  // bound now
    long long m_nStopsAsked = 0;
    long long m_nStopsDone = 0;
    std::deque<SRemoteSignal> m_inbox;
    size_t m_nConnections = 0;
    size_t m_nConnectionsClosing = 0;
    size_t m_nAwaitingSenders = 0;
    // The links this instance sends on, held or let go and not yet over.
    std::list<std::unique_ptr<CRemoteLinkOut>> m_listOut;
    // The send or connect in progress, and the peers that did not answer
    // (when they were last tried).
    CBidirecSocket* m_pSending = nullptr;
    std::map<std::string, std::chrono::steady_clock::time_point> m_mapUnanswering;

    // The tallies of the run's ended strangers' links that signals may
    // still hold, and what the others did not handle, by address.
    std::vector<std::shared_ptr<SRemoteLinkTally>> m_vecRetiredTallies;
    size_t m_nRetiredKept = 0;
    std::map<std::string, long long> m_mapRetiredUnhandled;
    // A CloseLingering that did not wait came: the end does not wait either.
    bool m_bWaitGivenUp = false;

    std::atomic<bool> m_bSendsCancelled{false};
    std::atomic<int> m_nDrainAfterRunMs{kRemoteDrainAfterRunMs};
    std::atomic<int> m_nAnswerWaitAtEndMs{kRemoteAnswerAtEndMs};
    std::atomic<std::chrono::steady_clock::rep> m_nLastProgress{0};

    // ---- The I/O thread's own ------------------------------------------------------
    std::vector<std::unique_ptr<SListener>> m_vecListeners;
    SRemoteModel m_modelIo;
    long long m_nStopsTaken = 0;
    std::list<std::unique_ptr<CRemoteLinkIn>> m_listIn;
    // The links of the protocol by token, from their opening until they go.
    std::map<std::string, CRemoteLinkIn*> m_mapTokens;
    CSocketPoller m_poller;
    // When the links this instance sends on next take their counts.
    std::chrono::steady_clock::time_point m_tNextTell{};
    std::vector<SRemoteSignal> m_vecBatch;  // parsed, to go to the inbox
};
