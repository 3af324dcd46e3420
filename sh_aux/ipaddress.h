#pragma once

// The machine's IPv4 addresses as text. Each function returns an address
// list: every address preceded by "|" ("|10.0.0.2|127.0.0.1"); empty when
// there is none. Callers take the last address after the last "|".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every local IPv4 address that is not 0, in ascending order.
std::string GetLocalIPList();

// The public addresses as a what-is-my-address web service sees this
// machine: one HTTP GET on "/"; every dotted address in the first 1024 bytes
// of the answer's body. A proxy that asks for authentication (407) is asked
// once more with the proxy's user and password. Empty when the service
// cannot be reached or answers with a failure. Returns within about five
// seconds per request; never throws.
std::string GetExternalIP();
// The local list followed by the public addresses.
std::string GetLocalAndExternalIP();

// The service: host and port (by default a public echo service on port 80).
void SetExternalIPService(const std::string& strHost, unsigned int nPort);
// The HTTP proxy as a URL, "http://user:password@host:port/" (user, password
// and port optional; port 80 by default); empty for none. Until set, the
// http_proxy environment variable.
void SetExternalIPProxy(const std::string& strProxyUrl);

// One request, with strHeaders (complete header lines) added; appends the
// addresses found to strResult. The HTTP status, 0 when the request failed.
unsigned int QueryExternalIP(const std::string& strHeaders, std::string& strResult);

// Reads the dotted quad at rnPos in strText (which stands on a digit) and
// moves rnPos past what it read. The address in network byte order; 0 for
// none (a run of digits and dots that is no address of four groups of 0-255,
// or a quad followed by a further dot).
uint32_t ScanDottedQuad(std::string_view strText, size_t& rnPos);

// "Proxy-Authorization: Basic <Base64 of user:password>\r\n"
std::string BuildProxyAuthorization(const std::string& strUser, const std::string& strPassword);
// Base64 (RFC 4648, with "=" padding) of the bytes.
std::string Base64Encode(std::string_view bytes);
