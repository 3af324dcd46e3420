#include "sh_sdl/remotereports.h"

#include <climits>

#include "sh_aux/hpslib.h"

namespace {

// What the count of each kind not reported line by line stands for, after
// the count.
const char* const kNotGiven[RR_KIND_COUNT] = {
    "more messages that were no remote signals",
    "more messages too long for a remote signal",
    "more signals for a channel that no single agent of this instance receives",
    "more signals for a cell their agent does not have",
    "more signals that came after their agent's clock (handled at that clock)",
    "more links that failed",
    "more links closed for sending only messages that were no remote signals",
    "more silent links closed to make room",
    "more links cut for sending long after they were closed",
    "more links whose opening named no instance of this model",
    "more times a link of another instance waited at the ceiling",
    "more messages that did not arrive whole in time",
    "more links whose sender stopped working",
    "more links whose message claimed more than any link carries",
    "more signals sent there lost",
    "more signals sent there lost at most",
    "more signals from there not handled, their sender not told",
    "more signals from there not handled (their sender was told, and counts them too)",
    "more signals from there not handled, their sender did not answer and may count them too",
    "more signals sent there counted on both sides",
};

}  // namespace

std::string ShortenedPeerText(std::string strText, size_t nBytes) {
    const bool bLonger = strText.size() > nBytes;
    if (bLonger) {
        TruncateUtf8(strText, nBytes);
    }
    return EscapePeerText(strText) + (bLonger ? "..." : "");
}

std::string UnhandledSignalsLine(long long nCount, const std::string& strAddress,
                                 RemoteReportKind eKind) {
    return Format(
        "Warning: %lld signals from %s were not handled: the run ended before they were%s.", nCount,
        strAddress.empty() ? "other addresses" : strAddress.c_str(),
        eKind == RR_UNHANDLED_TOLD ? " (their sender was told, and counts them too)"
        : eKind == RR_UNANSWERED
            ? ", or no agent took them; their sender did not answer and may count them too"
            : ", or no agent took them, and their sender was not told");
}

std::string EscapePeerText(std::string_view text) {
    std::string strOut;
    strOut.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t nStart = i;
        const char32_t cp = DecodeUtf8(text, i);
        const std::string_view bytes = text.substr(nStart, i - nStart);
        if (cp == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            for (const char ch : bytes) {
                strOut += Format("\\x%02X", static_cast<unsigned char>(ch));
            }
        } else if (cp < 0x20 || cp == 0x7F || cp == '\\') {
            strOut +=
                cp == '\\' ? std::string("\\\\") : Format("\\x%02X", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 ||
                   (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                   (cp >= 0x2066 && cp <= 0x2069)) {
            strOut += Format("\\u{%X}", static_cast<unsigned>(cp));
        } else {
            strOut += bytes;
        }
    }
    return strOut;
}

// ---- Reports ------------------------------------------------------------------------------

CRemoteReports::CRemoteReports(std::function<void(const std::string&)> fnReport)
    : m_fnReport(std::move(fnReport)) {}

bool CRemoteReports::Admit(const std::string& strAddress, RemoteReportKind eKind,
                           long long nCount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapAddresses.find(strAddress);
    if (it == m_mapAddresses.end()) {
        // Addresses past the first few are counted together: a peer that
        // comes from ever new addresses adds no memory.
        const bool bRoom = m_mapAddresses.size() < kMaxReportedAddresses;
        it = m_mapAddresses.try_emplace(bRoom ? strAddress : std::string()).first;
    }
    SAddress& address = it->second;
    // The signals this instance lost or did not handle are its own: only
    // the per-address bound holds them back.
    const bool bOwn = eKind >= RR_LOST;
    if (address.anGiven[eKind] < kRemoteReportsPerKind &&
        (bOwn || m_nLinesGiven < kRemoteReportLinesPerRun)) {
        ++address.anGiven[eKind];
        m_nLinesGiven += bOwn ? 0 : 1;
        return true;
    }
    if (address.anNotGiven[eKind] < LLONG_MAX - nCount) {
        address.anNotGiven[eKind] += nCount;
    }
    return false;
}

void CRemoteReports::Summarise() {
    std::map<std::string, SAddress> mapAddresses;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        mapAddresses.swap(m_mapAddresses);
        m_nLinesGiven = 0;
    }
    for (const auto& [strAddress, address] : mapAddresses) {
        const std::string strFrom = strAddress.empty() ? "other addresses" : strAddress;
        std::string strCounts;
        for (int nKind = 0; nKind < RR_LOST; ++nKind) {
            if (address.anNotGiven[nKind] > 0) {
                strCounts += Format("%s%lld %s", strCounts.empty() ? "" : ", ",
                                    address.anNotGiven[nKind], kNotGiven[nKind]);
            }
        }
        if (!strCounts.empty()) {
            m_fnReport(Format("Warning: from %s, %s were not reported one by one.", strFrom.c_str(),
                              strCounts.c_str()));
        }
        for (int nKind = RR_LOST; nKind < RR_KIND_COUNT; ++nKind) {
            ReportSignals(strFrom, static_cast<RemoteReportKind>(nKind), address.anNotGiven[nKind]);
        }
    }
}

void CRemoteReports::SummariseLost() {
    std::map<std::string, SAddress> mapSignals;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [strAddress, address] : m_mapAddresses) {
            for (int nKind = RR_LOST; nKind < RR_KIND_COUNT; ++nKind) {
                auto& nCount = address.anNotGiven[nKind];
                mapSignals[strAddress.empty() ? "other addresses" : strAddress].anNotGiven[nKind] =
                    nCount;
                nCount = 0;
            }
        }
    }
    for (const auto& [strFrom, address] : mapSignals) {
        for (int nKind = RR_LOST; nKind < RR_KIND_COUNT; ++nKind) {
            ReportSignals(strFrom, static_cast<RemoteReportKind>(nKind), address.anNotGiven[nKind]);
        }
    }
}

void CRemoteReports::ReportSignals(const std::string& strFrom, RemoteReportKind eKind,
                                   long long nCount) const {
    if (nCount <= 0) {
        return;
    }
    const char* pszFrom = strFrom.c_str();
    if (eKind == RR_LOST || eKind == RR_LOST_UP_TO) {
        m_fnReport(
            Format("Warning: %s%lld more signals sent to %s were lost (not reported one "
                   "by one).",
                   eKind == RR_LOST_UP_TO ? "up to " : "", nCount, pszFrom));
    } else if (eKind == RR_UNHANDLED) {
        m_fnReport(
            Format("Warning: %lld more signals from %s were not handled, and their sender "
                   "was not told (not reported one by one).",
                   nCount, pszFrom));
    } else if (eKind == RR_UNANSWERED) {
        m_fnReport(
            Format("Warning: %lld more signals from %s were not handled; their sender did not "
                   "answer and may count them too (not reported one by one).",
                   nCount, pszFrom));
    } else if (eKind == RR_COUNTED_TWICE) {
        m_fnReport(
            Format("Warning: %lld more signals sent to %s, counted lost here, are counted on both "
                   "sides (not reported one by one).",
                   nCount, pszFrom));
    } else {
        m_fnReport(
            Format("Warning: %lld more signals from %s were not handled (their sender was "
                   "told, and counts them too; not reported one by one).",
                   nCount, pszFrom));
    }
}
