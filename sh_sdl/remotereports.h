#pragma once

// What the links between instances report: problems of a peer and signals
// lost or not handled, told line by line up to a bound per address and kind,
// and counted beyond it into one line per address.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

// Problems of one kind reported line by line per address, and in all per
// run; the rest are counted into one line per address at the end of the
// run. The addresses told apart; the others are counted together.
inline constexpr int kRemoteReportsPerKind = 5;
inline constexpr int kRemoteReportLinesPerRun = 100;
inline constexpr size_t kMaxReportedAddresses = 64;
// The kinds of problem the links of an address report.
enum RemoteReportKind {
    RR_MALFORMED,       // a message that is no signal
    RR_TOO_LONG,        // a message longer than kMaxRemoteMessageLength
    RR_NO_CHANNEL,      // a signal for a channel no single agent here receives
    RR_BAD_CELL,        // a signal for a cell its agent does not have
    RR_LATE,            // a signal earlier than its agent's clock
    RR_LINK_FAILED,     // a receive failed
    RR_LINK_GARBAGE,    // a link closed after kMaxMalformedInARow
    RR_EVICTED,         // a silent link closed to make room
    RR_CUT,             // a link that went on sending long after it was closed
    RR_NOT_INSTANCE,    // an opening that names no instance of this model
    RR_CEILING,         // a link of an instance waits at the ceiling
    RR_SLOW,            // a message that did not arrive whole in time
    RR_STOPPED,         // a link whose sender stopped working
    RR_INVALID,         // a link whose message claimed more than any link carries
    RR_LOST,            // signals sent to an address that were lost
    RR_LOST_UP_TO,      // the same, as up to so many
    RR_UNHANDLED,       // signals from an address not handled, sender not told
    RR_UNHANDLED_TOLD,  // the same, their sender told (it counts them)
    RR_UNANSWERED,      // the same, their sender told but it did not answer
    RR_COUNTED_TWICE,   // signals sent there that their receiver counts too
    RR_KIND_COUNT
};

// The reports of one run, counted per address: the first
// kRemoteReportsPerKind of each kind, up to kRemoteReportLinesPerRun in all,
// are given line by line, the others counted; Summarise gives one line per
// address with the counts of those not given. Safe from any thread.
class CRemoteReports {
public:
    explicit CRemoteReports(std::function<void(const std::string&)> fnReport);
    CRemoteReports(const CRemoteReports&) = delete;
    CRemoteReports& operator=(const CRemoteReports&) = delete;

    // Counts nCount problems of eKind with strAddress (signals, for
    // RR_LOST and the kinds after it); true when they are to be reported in
    // one line (then through Report).
    bool Admit(const std::string& strAddress, RemoteReportKind eKind, long long nCount = 1);
    void Report(const std::string& strLine) const { m_fnReport(strLine); }
    // One line per address for what was not reported line by line; the
    // counts start again.
    void Summarise();
    // The same for the signals lost or not handled only: those counted after
    // a run's summary, by the links kept past its end, are said when those
    // end.
    void SummariseLost();

private:
    struct SAddress {
        int anGiven[RR_KIND_COUNT] = {};
        long long anNotGiven[RR_KIND_COUNT] = {};
    };

    // The line for nCount signals of eKind (RR_LOST or after) not given.
    void ReportSignals(const std::string& strFrom, RemoteReportKind eKind, long long nCount) const;

    std::function<void(const std::string&)> m_fnReport;
    std::mutex m_mutex;
    std::map<std::string, SAddress> m_mapAddresses;  // "" for the others
    int m_nLinesGiven = 0;
};

// A peer's text as the Errors tab shows it: control characters, bytes that
// are no UTF-8 and the characters that change a line's direction or end it
// are written "\xNN" or "\u{N}", so that a peer cannot write lines that
// look like this program's own.
std::string EscapePeerText(std::string_view text);

// A peer's text cut to nBytes (with "..." when it was longer), escaped.
std::string ShortenedPeerText(std::string strText, size_t nBytes);

// The line that says that nCount signals from strAddress ("" for the others)
// were not handled, and what their sender knows of it: eKind is
// RR_UNHANDLED, RR_UNHANDLED_TOLD or RR_UNANSWERED.
std::string UnhandledSignalsLine(long long nCount, const std::string& strAddress,
                                 RemoteReportKind eKind);
