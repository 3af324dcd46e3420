#include "sh_sdl/remotelinkin.h"

#include <algorithm>
#include <cstring>

#include "sh_aux/hpslib.h"

namespace {

using Clock = std::chrono::steady_clock;

// How much of a message that is no signal its report quotes.
constexpr size_t kQuotedBytes = 60;
// Reads of one link per turn of the I/O thread, so that each gets its turn.
constexpr int kReadsPerTurn = 16;
// A read of this much or more is of a burst (see Serve).
constexpr size_t kBurstBytes = 8 * 1024;
// How often a link that waits for room looks again, whatever wakes it.
constexpr auto kRoomLookEvery = std::chrono::milliseconds(100);

const char* const kReceiveFailure = "Error in the incomming socket. Are some VELKO's down?";

}  // namespace

CRemoteLinkIn::CRemoteLinkIn(unsigned int nPort, std::unique_ptr<CBidirecSocket> pSocket,
                             Clock::time_point tNow)
    : m_nPort(nPort),
      m_pSocket(std::move(pSocket)),
      m_pReader(std::make_unique<CSocketStreamReader>(kMaxRemoteMessageLength)),
      m_strAddress(m_pSocket->GetPeerAddress()),
      m_pTally(std::make_shared<SRemoteLinkTally>()),
      m_tLastHeard(tNow) {
    m_pTally->strAddress = m_strAddress;
    m_pTally->nPort = nPort;
    m_pSocket->AttachArchives();
}

// ---- The I/O turn ------------------------------------------------------------------------

void CRemoteLinkIn::AddToPoll(CSocketPoller& rPoller) {
    m_nPlace = SIZE_MAX;
    m_nCountPlace = SIZE_MAX;
    if (IsReading() && !m_bWaitingForRoom && m_eStreamEnd == IO_DONE) {
        m_nPlace = rPoller.Add(*m_pSocket, true, false);
    }
    if (m_pCountSocket && m_bCountsOpen) {
        m_nCountPlace = rPoller.Add(*m_pCountSocket, true, false);
    }
}

CRemoteLinkIn::SDeadline CRemoteLinkIn::NextDeadline(Clock::time_point tNow) const {
    SDeadline next;
    const auto Consider = [&](Clock::time_point t, Due eDue) {
        if (t < next.t) {
            next = {t, eDue};
        }
    };
    if (IsReading()) {
        if (m_bWaitingForRoom) {
            // Its message's time stands while it waits.
            Consider(tNow + kRoomLookEvery, DUE_LOOK_FOR_ROOM);
        } else if (m_bInMessage) {
            Consider(m_tMessageBegun + m_tWaited + std::chrono::milliseconds(kRemoteMessageTimeMs),
                     DUE_SLOW);
        }
        Consider(m_tDrainUntil, DUE_DRAINED);
        if (m_tEvicted != Clock::time_point::max()) {
            Consider(std::max(m_tEvicted, m_tLastHeard) + std::chrono::milliseconds(kRemoteDrainMs),
                     DUE_SILENT);
        }
        if (m_tAskedAtRunEnd != Clock::time_point::max()) {
            Consider(m_tAskedAtRunEnd + m_tCutAfter, DUE_CUT);
        }
        if (m_eState == LI_PAIRING) {
            Consider(m_tPairUntil, DUE_UNPAIRED);
        }
    }
    if (m_eKind == LK_PROTOCOL && m_eState != LI_GONE) {
        Consider(m_tNextTell, DUE_TELL);
    }
    return next;
}

bool CRemoteLinkIn::KeepDeadlines(CRemoteLinkInHost& host, Clock::time_point tNow) {
    CRemoteReports& reports = host.Reports();
    for (;;) {
        const SDeadline due = NextDeadline(tNow);
        if (due.t > tNow) {
            return false;
        }
        switch (due.eDue) {
            case DUE_SLOW:
                if (reports.Admit(m_strAddress, RR_SLOW)) {
                    reports.Report(
                        Format("Warning: a message from %s on port %u did not arrive whole "
                               "within %d s of its first byte; its link is closed.",
                               m_strAddress.c_str(), m_nPort, kRemoteMessageTimeMs / 1000));
                }
                End(host, RE_SLOW);
                break;
            case DUE_DRAINED:
            case DUE_UNPAIRED:
                End(host, RE_CLOSED);
                break;
            case DUE_SILENT:
                End(host, RE_CLOSED);  // its sender is silent: closed in order
                break;
            case DUE_CUT: {
                // Its sender goes on after it was asked to end, or hangs. One
                // that hangs inside a signal, for good, cannot count that one.
                const bool bInside = m_pReader->IsInsideMessage();
                if (reports.Admit(m_strAddress, bInside ? RR_UNHANDLED : RR_CUT, 1)) {
                    reports.Report(Format(
                        "Warning: the link of %s was asked to end when the run ended and has "
                        "not ended %.0f s later; it is cut (its sender counts what was not "
                        "read)%s.",
                        Describe().c_str(), std::chrono::duration<double>(m_tCutAfter).count(),
                        bInside ? ", and the signal it was sending is lost" : ""));
                }
                End(host, RE_CUT);
                break;
            }
            case DUE_TELL:
                m_tNextTell = tNow + std::chrono::milliseconds(kRemoteCountEveryMs);
                if (Tell(host, tNow, false)) {
                    return true;
                }
                break;
            case DUE_LOOK_FOR_ROOM:
            case DUE_NONE:
                return false;
        }
    }
}

// ---- Moves ---------------------------------------------------------------------------------

void CRemoteLinkIn::Serve(CRemoteLinkInHost& host, const CSocketPoller& poller,
                          Clock::time_point tNow) {
    if (m_eState == LI_GONE) {
        return;  // it may have gone into another link this turn
    }
    if (m_pCountSocket) {
        ServeCounts(m_nCountPlace != SIZE_MAX && poller.IsReadable(m_nCountPlace));
    }
    bool bReadable = m_nPlace != SIZE_MAX && poller.IsReadable(m_nPlace);
    if (!bReadable && !m_bWaitingForRoom && m_pReader->CanRead() && m_eStreamEnd == IO_DONE) {
        return;  // nothing came, and nothing waits
    }
    CRemoteReports& reports = host.Reports();
    for (int nReads = 0; IsReading();) {
        std::string strMessage;
        for (bool bMore = true; bMore && IsReading();) {
            const CSocketStreamReader::Step eStep = m_pReader->Next(strMessage);
            switch (eStep) {
                case CSocketStreamReader::RS_NEED_MORE:
                    bMore = false;
                    break;
                case CSocketStreamReader::RS_ROOM:
                    if (!TakeRoom(host, tNow)) {
                        return;  // it waits for room
                    }
                    break;
                case CSocketStreamReader::RS_INVALID:
                    if (m_eKind == LK_PROTOCOL && reports.Admit(m_strAddress, RR_INVALID)) {
                        reports.Report(Format(
                            "Warning: a message on the link of %s claims %llu characters, more "
                            "than any link carries; the link is closed (its sender counts what "
                            "was not read).",
                            Describe().c_str(),
                            static_cast<unsigned long long>(m_pReader->ClaimedLength())));
                    }
                    End(host, RE_INVALID);
                    return;
                default:
                    m_bInMessage = false;
                    TakeMessage(host, eStep, strMessage, tNow);
                    break;
            }
        }
        if (!IsReading()) {
            return;
        }
        if (m_pReader->IsInsideMessage() && !m_bInMessage) {
            // A message has begun: its time runs, save while it waits for
            // room.
            m_bInMessage = true;
            m_tMessageBegun = tNow;
            m_tWaited = {};
        }
        if (m_eStreamEnd != IO_DONE) {
            // All that came is taken: the link ends as its stream did.
            const bool bInside = m_pReader->IsInsideMessage();
            if (m_eKind == LK_COUNTS) {
                End(host, RE_CLOSED);
            } else if (m_bEndMark && !bInside) {
                End(host, RE_ENDED);
            } else if (m_eStreamEnd == IO_RESET) {
                End(host, RE_RESET);
            } else {
                End(host, bInside ? RE_BROKEN : RE_STOPPED);
            }
            return;
        }
        if (!m_pReader->CanRead()) {
            continue;  // take what the buffer holds first
        }
        if (!bReadable || nReads++ >= kReadsPerTurn) {
            return;
        }
        // A read that takes all there was is the last of this turn: the poll
        // says when more comes (reading on would take a few signals a call).
        bool bAll = false;
        size_t nGot = 0;
        const SocketIoResult eRead = m_pReader->ReadFrom(*m_pSocket, &nGot, &bAll);
        if (eRead == IO_NONE) {
            return;
        }
        // Signals that come in a burst are acknowledged a batch at a time:
        // their sender's system then sends them in large pieces, not each
        // alone (nothing goes back on a signal link to carry the
        // acknowledgements). One that comes alone is acknowledged at once,
        // so that a sender who waits for its answer is not held back.
        if (nGot >= kBurstBytes) {
            m_pSocket->DelayAcknowledgements();
        }
        if (eRead != IO_DONE) {
            m_eStreamEnd = eRead;
        }
        bReadable = bReadable && !bAll;
    }
}

void CRemoteLinkIn::ServeCounts(bool bReadable) {
    // The sender writes only its answer to the last count here: a reader of
    // a few messages a turn, whatever a peer that floods it sends.
    for (int nReads = 0; m_bCountsOpen;) {
        std::string strMessage;
        for (bool bMore = true; bMore;) {
            switch (m_pCountReader->Next(strMessage)) {
                case CSocketStreamReader::RS_NEED_MORE:
                    bMore = false;
                    break;
                case CSocketStreamReader::RS_ROOM:
                    m_pCountReader->Admit(true);  // read to its end, not kept
                    break;
                case CSocketStreamReader::RS_INVALID:
                    m_bCountsOpen = false;
                    return;
                case CSocketStreamReader::RS_MESSAGE: {
                    // The sender's answer to a count of the run over, the
                    // last or one before it (a sender that gave the link
                    // up): it counts all this end did not handle.
                    long long nRead = 0;
                    long long nUnhandled = -1;
                    RemoteCountKind eKind = RC_RUNNING;
                    if (ParseRemoteCount(strMessage, nRead, nUnhandled, &eKind) &&
                        eKind == RC_RUN_OVER && nRead <= m_pTally->nRead.load()) {
                        m_bAnswered = true;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (!m_pCountReader->CanRead()) {
            continue;
        }
        if (!bReadable || nReads++ >= kReadsPerTurn) {
            return;
        }
        bool bAll = false;
        const SocketIoResult eRead = m_pCountReader->ReadFrom(*m_pCountSocket, nullptr, &bAll);
        if (eRead == IO_NONE) {
            return;
        }
        if (eRead != IO_DONE) {
            m_bCountsOpen = false;  // closed or reset by its sender
        }
        bReadable = bReadable && !bAll;
    }
}

void CRemoteLinkIn::TakeMessage(CRemoteLinkInHost& host, CSocketStreamReader::Step eStep,
                                std::string& strMessage, Clock::time_point tNow) {
    SRemoteLinkTally& tally = *m_pTally;
    CRemoteReports& reports = host.Reports();
    if (m_eKind == LK_NEW) {
        if (eStep == CSocketStreamReader::RS_MESSAGE && TakeOpening(host, strMessage, tNow)) {
            GiveBack(host);
            m_tLastHeard = tNow;
            return;
        }
        m_eKind = LK_STRANGER;  // its first message is one
    }
    if (m_eKind == LK_COUNTS) {
        return;  // nothing to take before its pair comes
    }
    m_tLastHeard = tNow;
    if (eStep == CSocketStreamReader::RS_MESSAGE && strMessage.empty()) {
        return;  // nothing
    }
    if (eStep == CSocketStreamReader::RS_MESSAGE && m_eKind == LK_PROTOCOL &&
        strMessage == kRemoteEndMark) {
        GiveBack(host);
        m_bEndMark = true;
        return;
    }
    m_bEndMark = false;
    // What comes once the run has ended, or is refused, is read and not
    // handled; a message that is no signal is not counted read, so that its
    // sender counts it lost.
    SRemoteSignal signal;
    if (eStep == CSocketStreamReader::RS_SKIPPED ||
        (eStep == CSocketStreamReader::RS_MESSAGE && tally.bRunOver)) {
        GiveBack(host);
        ++tally.nRead;
        ++tally.nUnhandled;
    } else if (eStep == CSocketStreamReader::RS_MESSAGE && ParseMessage(host, strMessage, signal)) {
        ++tally.nRead;
        m_nMalformedInARow = 0;
        m_bSentSignal = true;
        CRemoteDeliveryGate& gate = host.Gate();
        if (m_nPool < 0) {
            // A first message, taken as an opening might have been, takes
            // its room now.
            m_nPool = m_bFromInstance ? CRemoteDeliveryGate::POOL_INSTANCES
                                      : CRemoteDeliveryGate::POOL_STRANGERS;
            m_nTaken = CRemoteDeliveryGate::MessageCost(m_pReader->ClaimedLength(),
                                                        kMaxRemoteMessageLength);
            gate.Take(static_cast<CRemoteDeliveryGate::Pool>(m_nPool), m_nTaken, true);
        }
        // The room is given back when the hold goes with the event.
        gate.Hold(*signal.pEvent, static_cast<CRemoteDeliveryGate::Pool>(m_nPool), m_nTaken,
                  m_pTally);
        m_nPool = -1;
        m_nTaken = 0;
        host.Deliver(std::move(signal));
    } else {
        GiveBack(host);
        if (eStep == CSocketStreamReader::RS_TOO_LONG && reports.Admit(m_strAddress, RR_TOO_LONG)) {
            reports.Report(
                Format("Warning: a message of %llu characters from %s on port %u is longer "
                       "than a remote signal may be (%zu) and is dropped.",
                       static_cast<unsigned long long>(m_pReader->ClaimedLength()),
                       m_strAddress.c_str(), m_nPort, kMaxRemoteMessageLength));
        }
        if (++m_nMalformedInARow >= kMaxMalformedInARow) {
            if (reports.Admit(m_strAddress, RR_LINK_GARBAGE)) {
                reports.Report(
                    Format("Warning: a link from %s on port %u sent %d messages in a row "
                           "that are no remote signals; it is closed.",
                           m_strAddress.c_str(), m_nPort, kMaxMalformedInARow));
            }
            End(host, RE_GARBAGE);
        }
    }
}

bool CRemoteLinkIn::TakeOpening(CRemoteLinkInHost& host, const std::string& strMessage,
                                Clock::time_point tNow) {
    SRemoteOpening opening;
    std::string strToken;
    if (ParseRemoteOpening(strMessage, opening)) {
        m_bFromInstance = host.IsInstanceOpening(m_nPort, m_strAddress, opening);
        m_pTally->strInstance = opening.strInstance;
        m_pTally->strChannel = opening.strChannel;
        // A token taken is no link's: that link is served as a stranger's.
        m_eKind = LK_STRANGER;
        m_strToken = opening.strToken;
        if (m_strToken.empty() || !host.ClaimToken(*this)) {
            m_strToken.clear();
            return true;
        }
        m_eKind = LK_PROTOCOL;
        m_tPairUntil = tNow + std::chrono::milliseconds(kRemotePairingMs);
        m_tNextTell = tNow;
        if (!IsThisRun()) {
            // Its run ended before it said what it is: asked to end now.
            AskToEndAfterRun(tNow, host.DrainAfterRun());
        }
        return true;
    }
    if (ParseRemoteCountsOpening(strMessage, strToken)) {
        m_eKind = LK_COUNTS;
        m_eState = LI_PAIRING;
        m_strToken = strToken;
        m_tDrainUntil = Clock::time_point::max();
        m_tPairUntil = tNow + std::chrono::milliseconds(kRemotePairingMs);
        host.PairCounts(*this);
        return true;
    }
    // An older sender's opening: its link is served as a stranger's.
    if (strMessage.empty() || strMessage.rfind("VELKO link ", 0) == 0) {
        m_eKind = LK_STRANGER;
        return true;
    }
    return false;
}

void CRemoteLinkIn::AdoptCounts(CRemoteLinkIn& rCounts) {
    m_pCountSocket = std::move(rCounts.m_pSocket);
    m_pCountReader = std::move(rCounts.m_pReader);
    m_bCountsOpen = rCounts.m_eStreamEnd == IO_DONE;
    m_pCountSocket->SetNoDelay();
    // What it read of its stream is this link's now; it goes.
    rCounts.m_eEnd = RE_CLOSED;
    rCounts.m_eState = LI_GONE;
    rCounts.m_bInMessage = false;
    rCounts.m_bWaitingForRoom = false;
}

bool CRemoteLinkIn::TakeRoom(CRemoteLinkInHost& host, Clock::time_point tNow) {
    CSocketStreamReader& reader = *m_pReader;
    const auto GoOn = [&](bool bKeep) {
        if (m_bWaitingForRoom) {
            m_bWaitingForRoom = false;
            m_tWaited += tNow - m_tWaitSince;
        }
        reader.Admit(bKeep);
        return true;
    };
    // An opening, a message as short as the sender's end (no signal is),
    // and what a count link carries, cost their link only.
    const uint64_t nClaimed = reader.ClaimedLength();
    if ((m_eKind == LK_NEW && nClaimed <= kMaxRemoteOpeningLength) ||
        nClaimed <= std::strlen(kRemoteEndMark) || m_eKind == LK_COUNTS) {
        return GoOn(true);
    }
    // What comes once the run has ended is not kept.
    if (!IsThisRun()) {
        GiveBack(host);
        return GoOn(false);
    }
    const auto ePool =
        m_bFromInstance ? CRemoteDeliveryGate::POOL_INSTANCES : CRemoteDeliveryGate::POOL_STRANGERS;
    const size_t nCost = CRemoteDeliveryGate::PieceCost(reader.PieceBytes(), reader.IsFirstPiece());
    CRemoteDeliveryGate& gate = host.Gate();
    if (!gate.HasRoom(ePool, nCost, m_pTally->nHeld.load())) {
        // Waiting at the ceiling while this instance's own send waits too,
        // whenever it comes to that: said once a link, naming the peer of
        // that one look at the wait.
        if (ePool == CRemoteDeliveryGate::POOL_INSTANCES && !m_bCeilingSaid) {
            const std::string strWaitsOn = gate.SendWaitsOn();
            if (!strWaitsOn.empty() && gate.IsAtCeiling(nCost, m_pTally->nHeld.load())) {
                m_bCeilingSaid = true;
                ReportCeiling(host, strWaitsOn);
            }
        }
        // Marked before the second look: room given back after it wakes.
        gate.MarkWaiting(ePool);
        if (!gate.HasRoom(ePool, nCost, m_pTally->nHeld.load())) {
            if (!m_bWaitingForRoom) {
                m_bWaitingForRoom = true;
                m_tWaitSince = tNow;
            }
            return false;
        }
    }
    gate.Take(ePool, nCost, m_nPool < 0);
    m_nPool = ePool;
    m_nTaken += nCost;
    return GoOn(true);
}

void CRemoteLinkIn::GiveBack(CRemoteLinkInHost& host) {
    if (m_nPool >= 0) {
        host.Gate().GiveBack(static_cast<CRemoteDeliveryGate::Pool>(m_nPool), m_nTaken);
    }
    m_nPool = -1;
    m_nTaken = 0;
}

void CRemoteLinkIn::AskToMakeRoom(CRemoteLinkInHost& host, Clock::time_point tNow) {
    if (m_eKind == LK_COUNTS) {
        // A count link not yet paired is none any more: its signal link
        // goes without counts.
        End(host, RE_CLOSED);
        return;
    }
    // In order: its sender reads the end of the link, connects again before
    // its next send, and what it wrote meanwhile is still read here.
    m_eState = LI_ASKED;
    m_tEvicted = tNow;
    m_pSocket->HalfClose(0);
}

void CRemoteLinkIn::OnRunOver(Clock::time_point tNow, std::chrono::milliseconds tCutAfter) {
    if (!IsThisRun()) {
        return;  // of an earlier run
    }
    // From now on a signal given back was not handled.
    m_pTally->bRunOver = true;
    if (!IsReading() || m_eKind == LK_COUNTS) {
        return;
    }
    if (m_eKind == LK_PROTOCOL) {
        // Asked to end: its sender does so at once, and what comes
        // meanwhile is read and counted.
        AskToEndAfterRun(tNow, tCutAfter);
    } else {
        // What has come is read on for a moment, not kept.
        m_eState = LI_DRAINING;
        m_tDrainUntil = tNow + std::chrono::milliseconds(kRemoteStopDrainMs);
    }
}

void CRemoteLinkIn::AskToEndAfterRun(Clock::time_point tNow, std::chrono::milliseconds tCutAfter) {
    m_eState = LI_ASKED;
    m_tCutAfter = tCutAfter;
    m_tDrainUntil = Clock::time_point::max();
    m_tAskedAtRunEnd = tNow;
    m_pSocket->HalfClose(0);
}

void CRemoteLinkIn::End(CRemoteLinkInHost& host, RemoteReceiveEnd eEnd) {
    if (!IsReading()) {
        return;
    }
    GiveBack(host);
    m_eEnd = eEnd;
    m_bInMessage = false;
    m_bWaitingForRoom = false;
    // Closed here, not when the list is next pruned: the peer learns it
    // now, and the descriptor is free.
    m_pSocket->Close();
    switch (m_eKind) {
        case LK_PROTOCOL:
            m_eState = LI_ENDED;  // it says how it ended once its counts are settled
            break;
        case LK_COUNTS:
            m_eState = LI_GONE;
            break;
        default: {
            // A stranger's link that broke is reported as such; an orderly
            // close is no fault.
            const bool bFailed = eEnd == RE_BROKEN || eEnd == RE_RESET || eEnd == RE_INVALID;
            CRemoteReports& reports = host.Reports();
            if (bFailed && IsThisRun() && reports.Admit(m_strAddress, RR_LINK_FAILED)) {
                reports.Report(Format("%s (port %u, from %s)", kReceiveFailure, m_nPort,
                                      m_strAddress.c_str()));
            }
            host.RetireTally(m_pTally);
            m_eState = LI_GONE;
            break;
        }
    }
}

bool CRemoteLinkIn::Quit(CRemoteLinkInHost& host, Clock::time_point tNow) {
    End(host, RE_CLOSED);
    const bool bReported = m_eKind == LK_PROTOCOL && m_eState != LI_GONE && Tell(host, tNow, true);
    Gone();
    return bReported;
}

void CRemoteLinkIn::Gone() {
    if (m_pCountSocket) {
        m_pCountSocket->Close();
    }
    m_bCountsOpen = false;
    m_eState = LI_GONE;
}

// ---- Counts told to the sender -------------------------------------------------------------

bool CRemoteLinkIn::Tell(CRemoteLinkInHost& host, Clock::time_point tNow, bool bQuitting) {
    SRemoteLinkTally& tally = *m_pTally;
    if (m_pCountSocket && m_bCountsOpen && !m_bAnswered && (bQuitting || m_eState == LI_TOLD)) {
        ServeCounts(true);  // an answer that came since the poll is taken
    }
    const bool bCountsOpen = m_pCountSocket && m_bCountsOpen;
    // The held first: once none is, the counts read are final.
    const long long nHeld = tally.nHeld.load();
    const long long nHandled = tally.nHandled.load();
    const long long nUnhandled = tally.nUnhandled.load();
    const long long nRead = tally.nRead.load();
    // Without its sender's answer this end counts what it did not handle,
    // and tells its sender so, which then counts none of them (unless it
    // counted them before it read this: then it says so).
    const auto SayCounted = [&] {
        if (!m_bAnswered && bCountsOpen &&
            m_pCountSocket->TrySendMessage(MakeRemoteCount(nRead, nRead - nHandled, RC_COUNTED))) {
            m_pCountSocket->FlushUnsent();
        }
    };
    bool bReport = false;
    if (bQuitting) {
        // The end of the program: the last count goes, not waited for; what
        // still waits here is lost with it.
        SayCounted();
        ReportEnd(host, m_bAnswered ? nUnhandled : nUnhandled + nHeld);
        bReport = true;
    } else if (m_eState == LI_TOLD) {
        // The sender's answer is waited for as long as its count link lasts,
        // kRemoteAnswerWaitMs at most.
        bReport = m_bAnswered || !bCountsOpen ||
                  tNow - m_tFinal >= std::chrono::milliseconds(kRemoteAnswerWaitMs);
        if (bReport) {
            SayCounted();
        }
    } else {
        const bool bSettled = !IsReading() && nHeld == 0;
        if (bCountsOpen) {
            // Handled so far while the run goes on; read and not handled
            // once it has ended or the link's signals are settled, the last
            // once they are. After the run, what still waits in the model
            // can only go unhandled, and is counted so at once: a receiver
            // that dies before it has dropped them leaves its sender an
            // exact count all the same.
            const std::string strCount = bSettled
                                             ? MakeRemoteCount(nRead, nRead - nHandled, RC_LAST)
                                         : !IsThisRun() ? MakeRemoteCount(nRead, nRead - nHandled)
                                                        : MakeRemoteCount(nHandled);
            if (strCount != m_strTold && m_pCountSocket->TrySendMessage(strCount)) {
                m_strTold = strCount;
            }
            if (m_pCountSocket->FlushUnsent() && bSettled && m_strTold == strCount) {
                m_tFinal = tNow;
                m_eState = LI_TOLD;
            }
        } else {
            // No count link (it never came, or went): nobody is told, or its
            // sender ended it.
            bReport = bSettled && (m_pCountSocket || tNow >= m_tPairUntil);
        }
    }
    if (!bReport) {
        return false;
    }
    if (!bQuitting) {
        ReportEnd(host, nUnhandled);
    }
    Gone();
    return true;
}

std::string CRemoteLinkIn::Describe() const {
    const SRemoteLinkTally& tally = *m_pTally;
    if (m_bFromInstance) {
        return Format("channel %s from the instance at %s (%s)",
                      EscapePeerText(tally.strChannel).c_str(),
                      EscapePeerText(tally.strInstance).c_str(), m_strAddress.c_str());
    }
    // Its opening named no instance of this model: it is no instance's.
    return Format("channel %s from %s", ShortenedPeerText(tally.strChannel, kQuotedBytes).c_str(),
                  m_strAddress.c_str());
}

void CRemoteLinkIn::ReportEnd(CRemoteLinkInHost& host, long long nUnhandled) const {
    CRemoteReports& reports = host.Reports();
    const std::string strLink = Describe();
    // Who stopped working: an instance of the model, or whoever sent on a
    // link that named none.
    const char* pszWho = m_bFromInstance ? "that instance" : "its sender";
    switch (m_eEnd) {
        case RE_BROKEN:
            // The sender stopped working while it sent: only this end can
            // count that signal.
            if (reports.Admit(m_strAddress, RR_UNHANDLED, 1)) {
                reports.Report(
                    Format("Warning: the link of %s ended inside a signal, without its "
                           "sender's end: %s stopped working, and the signal it was sending is "
                           "lost.",
                           strLink.c_str(), pszWho));
            }
            break;
        case RE_STOPPED:
            if (reports.Admit(m_strAddress, RR_UNHANDLED, 1)) {
                reports.Report(
                    Format("Warning: the link of %s ended without its sender's end: %s stopped "
                           "working; what it sent came whole, but for up to 1 signal it may "
                           "have been about to send, which is lost.",
                           strLink.c_str(), pszWho));
            }
            break;
        case RE_RESET:
            if (reports.Admit(m_strAddress, RR_STOPPED)) {
                reports.Report(
                    Format("Warning: the link of %s was reset by its sender after %lld "
                           "signals; what it sent and had not delivered its sender counts, "
                           "if it still runs.",
                           strLink.c_str(), m_pTally->nRead.load()));
            }
            break;
        default:
            break;  // ended in order, or closed here (said then)
    }
    // Its sender counts them once it answered; one that was told counts but
    // did not answer may count them too.
    const RemoteReportKind eKind = m_bAnswered      ? RR_UNHANDLED_TOLD
                                   : m_pCountSocket ? RR_UNANSWERED
                                                    : RR_UNHANDLED;
    if (nUnhandled > 0 && reports.Admit(m_strAddress, eKind, nUnhandled)) {
        reports.Report(UnhandledSignalsLine(nUnhandled, m_strAddress, eKind));
    }
}

void CRemoteLinkIn::ReportCeiling(CRemoteLinkInHost& host, const std::string& strWaitsOn) const {
    CRemoteReports& reports = host.Reports();
    if (!reports.Admit(m_strAddress, RR_CEILING)) {
        return;
    }
    const CRemoteDeliveryGate& gate = host.Gate();
    const size_t nHeld = gate.BytesTaken(CRemoteDeliveryGate::POOL_INSTANCES);
    reports.Report(
        Format("Warning: the signals of other instances waiting here to be handled have reached "
               "their bound (%zu MiB) while this instance's own send to %s waits; the link from %s "
               "(instance %s) "
               "waits until some are handled. If that instance waits on this one in turn (as two "
               "instances that send bursts to each other do), both wait until one is stopped.",
               nHeld / (1024 * 1024), strWaitsOn.c_str(), m_strAddress.c_str(),
               EscapePeerText(m_pTally->strInstance).c_str()));
}

bool CRemoteLinkIn::ParseMessage(CRemoteLinkInHost& host, const std::string& strMessage,
                                 SRemoteSignal& rSignal) const {
    const size_t nComma = strMessage.find(',');
    const std::string_view channel =
        TrimView(std::string_view(strMessage).substr(0, std::min(nComma, strMessage.size())));
    auto pEvent = std::make_unique<CSDLEvent>();
    if (nComma == std::string::npos || channel.empty() ||
        !pEvent->ParseRemoteText(std::string_view(strMessage).substr(nComma + 1))) {
        CRemoteReports& reports = host.Reports();
        if (reports.Admit(m_strAddress, RR_MALFORMED)) {
            const std::string strQuoted = ShortenedPeerText(strMessage, kQuotedBytes);
            reports.Report(
                Format("Warning: a message from %s on port %u is no remote signal and is "
                       "dropped: \"%s\"",
                       m_strAddress.c_str(), m_nPort, strQuoted.c_str()));
        }
        return false;
    }
    rSignal.nPort = m_nPort;
    rSignal.strChannel = channel;
    rSignal.pEvent = std::move(pEvent);
    rSignal.strAddress = m_strAddress;
    return true;
}
