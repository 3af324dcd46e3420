#pragma once

// The sending end of a channel to another instance (CRemoteSendLink): the
// link it sends on, made when a signal is to go, and the signals it cannot
// send, counted lost.

#include <string>

#include "sh_sdl/sdlremotelink.h"

class CSDLRemoteLinks;

// The sending end of a channel to another instance: its link's life, from
// the connect through each send to its end, and the signals it does not
// send. On the simulation thread.
class CRemoteSendLink {
public:
    CRemoteSendLink(std::string strHost, int nPort, std::string strChannel);
    ~CRemoteSendLink();
    CRemoteSendLink(const CRemoteSendLink&) = delete;
    CRemoteSendLink& operator=(const CRemoteSendLink&) = delete;

    const std::string& GetPeer() const { return m_strPeer; }
    // Sends one signal's message, connecting first when there is no link,
    // with opening (its token is made here); every signal it cannot send is
    // reported lost. True when the message went (or, cut by a Stop, goes
    // once the receiver reads).
    bool Send(CSDLRemoteLinks& links, const SRemoteOpening& opening, const std::string& strMessage,
              const char* pszSignal);
    // A signal accepted once the run is stopping: counted lost, without a
    // link or a message; said when the link closes.
    void LoseAfterStop(const char* pszSignal);
    // Ends the link in order; links keeps it until its receiver has read
    // it. The next send connects again. Says what was lost after a Stop.
    void Close(CSDLRemoteLinks& links);

private:
    // Reports one signal not sent: ": " pszWhy or " before ...".
    void Lost(CSDLRemoteLinks& links, const char* pszSignal, const std::string& strWhy) const;

    std::string m_strHost;
    int m_nPort = 0;
    std::string m_strChannel;
    std::string m_strPeer;
    // The link it sends on: owned by the links, held until let go.
    CSDLRemoteLinks* m_pLinks = nullptr;
    CRemoteLinkOut* m_pLink = nullptr;
    long long m_nLostAfterStop = 0;
    std::string m_strFirstLostAfterStop;
};
