#include "sh_sdl/remotesendlink.h"

#include <cerrno>
#include <utility>

#include "sh_aux/hpslib.h"
#include "sh_sdl/sdlremote.h"

CRemoteSendLink::CRemoteSendLink(std::string strHost, int nPort, std::string strChannel)
    : m_strHost(std::move(strHost)),
      m_nPort(nPort),
      m_strChannel(std::move(strChannel)),
      m_strPeer(Format("%s:%d", m_strHost.c_str(), nPort)) {}

CRemoteSendLink::~CRemoteSendLink() {
    // A channel that goes with its link held (an instance's copy): the
    // link ends in order all the same.
    if (m_pLink && m_pLinks) {
        m_pLinks->LetGo(*m_pLink);
    }
}

void CRemoteSendLink::Lost(CSDLRemoteLinks& links, const char* pszSignal,
                           const std::string& strWhy) const {
    links.ReportLoss(m_strPeer, 1, [&] {
        return Format(
            "Warning: the signal %s could not be sent through channel %s to %s%s; it is "
            "lost.",
            pszSignal, m_strChannel.c_str(), m_strPeer.c_str(), strWhy.c_str());
    });
}

void CRemoteSendLink::LoseAfterStop(const char* pszSignal) {
    if (m_nLostAfterStop++ == 0) {
        m_strFirstLostAfterStop = pszSignal;
    }
}

bool CRemoteSendLink::Send(CSDLRemoteLinks& links, const SRemoteOpening& opening,
                           const std::string& strMessage, const char* pszSignal) {
    m_pLinks = &links;
    if (links.AreSendsCancelled()) {
        LoseAfterStop(pszSignal);
        return false;
    }
    for (;;) {
        if (!m_pLink) {
            // A peer that did not answer loses what is sent to it at once,
            // but for an attempt now and then: a run is not held a minute a
            // signal.
            std::chrono::milliseconds tPatience(kRemoteConnectPatienceMs);
            if (!links.MayConnect(m_strPeer, tPatience)) {
                Lost(links, pszSignal,
                     Format(": that instance does not answer (it is tried again every %d s)",
                            kRemoteRetryConnectMs / 1000));
                return false;
            }
            auto pLink = std::make_unique<CRemoteLinkOut>(m_strHost, m_nPort, m_strChannel);
            SRemoteOpening withToken = opening;
            withToken.strToken = NewRemoteToken();
            int nError = 0;
            const bool bOpen = pLink->Open(links, withToken, tPatience, &nError);
            if (nError != ECANCELED) {
                links.NoteConnect(m_strPeer, nError != ETIMEDOUT);
            }
            if (!bOpen) {
                if (nError == ECANCELED) {
                    LoseAfterStop(pszSignal);
                } else {
                    Lost(links, pszSignal,
                         nError == ETIMEDOUT ? ": that instance does not answer"
                                             : ": no link could be made");
                }
                return false;
            }
            m_pLink = links.Adopt(std::move(pLink));
        }
        // The send waits while the receiver takes nothing; only a Stop, or
        // a link that breaks, ends it.
        const CSDLRemoteLinks::LinkSendResult eSent = links.SendOn(*m_pLink, strMessage, pszSignal);
        if (eSent == CSDLRemoteLinks::LS_SENT) {
            return true;
        }
        // The link takes no more: it ends in order (after the message a
        // Stop cut), and is kept until its receiver has read it.
        links.LetGo(*m_pLink);
        m_pLink = nullptr;
        switch (eSent) {
            case CSDLRemoteLinks::LS_CUT:
                return true;
            case CSDLRemoteLinks::LS_ENDED:
                continue;  // its receiver asked to end it: a new one
            case CSDLRemoteLinks::LS_STOPPED:
                LoseAfterStop(pszSignal);
                return false;
            default:
                return false;  // counted with the link's loss
        }
    }
}

void CRemoteSendLink::Close(CSDLRemoteLinks& links) {
    if (m_pLink) {
        links.LetGo(*m_pLink);
        m_pLink = nullptr;
    }
    if (m_nLostAfterStop == 0) {
        return;
    }
    const long long nLost = std::exchange(m_nLostAfterStop, 0);
    const std::string strFirst = std::move(m_strFirstLostAfterStop);
    links.ReportLoss(m_strPeer, nLost, [&] {
        return nLost == 1 ? Format(
                                "Warning: the signal %s could not be sent through channel %s to %s "
                                "before the run was stopped; it is lost.",
                                strFirst.c_str(), m_strChannel.c_str(), m_strPeer.c_str())
                          : Format(
                                "Warning: %lld signals (the first %s) could not be sent through "
                                "channel %s to %s before the run was stopped; they are lost.",
                                nLost, strFirst.c_str(), m_strChannel.c_str(), m_strPeer.c_str());
    });
}
