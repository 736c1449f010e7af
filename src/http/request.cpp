/*
 * Turns a parsed URL into the parts of one GET: the Host value, the request target and a bare URL
 * that says where to connect. The host is worked out twice: for the header nearly as written,
 * without an IPv6 zone, and for the connection as an ASCII name with an explicit port and the zone
 * kept. Both ways share one IDNA conversion, and the first failure ends the build with its error.
 * A proxy is applied afterwards to a finished form, because it builds on the Host value and target
 * already there.
 */
#include "http/request.h"

#include <cstdlib>
#include <idn2.h>

#include "cli/quote.h"

namespace dlrate {
namespace {

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Empty text passes; buildRequestForm has turned away empty hosts before this runs. A percent sign
// passes too, but a space, slash, double quote, at sign, control byte or non-ASCII byte does not.
bool validHostHeader(std::string_view h) {
    for (unsigned char c : h) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        switch (c) {
        case '!': case '$': case '%': case '&': case '(': case ')': case '*': case '+': case ',':
        case '-': case '.': case ':': case ';': case '=': case '[': case '\'': case ']': case '_':
        case '~':
            continue;
        }
        return false;
    }
    return true;
}

// Host header text: the written host with an empty trailing port dropped, in ASCII form, without
// any IPv6 zone (a zone means something only on this machine).
Result<std::string> hostHeaderValue(const URL& url) {
    std::string host = url.host;
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    // A colon starts a port only when it follows the closing bracket: "[::1]:8080" has its last
    // colon at 5 and the bracket at 4, while the last colon of "[::1]", at 2, belongs to the
    // address.
    bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (hasPort && host.back() == ':') host.pop_back();

    if (!isASCII(host)) {
        std::string name = host, port;
        splitHostPort(host, name, port);
        auto ascii = asciiHostname(name);
        if (!ascii) return ascii.error();
        bool literal = ascii->find(':') != std::string::npos;
        host = literal ? "[" + *ascii + "]" : *ascii;
        if (!port.empty()) host += ":" + port;
    }

    if (host.size() > 0 && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close != std::string::npos) {
            size_t pct = host.substr(0, close).rfind('%');
            // "[fe80::1%eth0]:80" becomes "[fe80::1]:80". The cut comes before the character
            // check, so the zone's own characters cannot make the header invalid.
            if (pct != std::string::npos) host = host.substr(0, pct) + host.substr(close);
        }
    }
    if (!validHostHeader(host)) return Error{"http: invalid Host header"};
    return host;
}

} // namespace

Result<std::string> asciiHostname(const std::string& host) {
    if (isASCII(host)) return host;
    char* out = nullptr;
    // For example, "bücher.de" becomes "xn--bcher-kva.de". Nontransitional processing keeps
    // letters such as "ß" distinct instead of mapping them to "ss". The result is allocated by
    // libidn2, hence the copy before it is freed.
    int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return Error{std::string("idna: ") + idn2_strerror(rc)};
    std::string ascii(out);
    idn2_free(out);
    // Compatibility mapping can turn some characters into ASCII punctuation or spaces (a
    // no-break space becomes a space) or into nothing (soft hyphens): no host name either way.
    if (ascii.empty()) return Error{"idna: invalid host name " + quoteText(host)};
    for (unsigned char c : ascii) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return Error{"idna: invalid host name " + quoteText(host)};
    }
    return ascii;
}

Result<RequestForm> buildRequestForm(const URL& url) {
    if (url.scheme != "http" && url.scheme != "https")
        return Error{"unsupported protocol scheme " + quoteText(url.scheme)};
    // A host of only a port (":80") names no host either.
    if (url.host.empty() || urlHostname(url).empty()) return Error{"http: no Host in request URL"};

    RequestForm form;
    form.https = url.scheme == "https";
    auto host = hostHeaderValue(url);
    if (!host) return host.error();
    form.hostHeader = std::move(*host);
    form.target = requestTarget(url);

    auto name = asciiHostname(urlHostname(url));
    if (!name) return name.error();
    std::string port = urlPort(url);
    // The default port is spelled out for the connection alone; the Host value was made above and
    // still shows a port only if the URL did.
    if (port.empty()) port = form.https ? "443" : "80";
    std::string connectHost = *name;
    if (url.host[0] == '[') {
        // An IPv6 literal; its zone, if any, goes percent-encoded after "%25" inside the brackets.
        size_t pct = connectHost.find('%');
        // The zone is kept here, unlike in the Host value, since a link-local address may need it
        // to connect: "fe80::1%en 0" gives "[fe80::1%25en%200]".
        if (pct != std::string::npos) {
            static const char hex[] = "0123456789ABCDEF";
            std::string zone = "%25";
            for (unsigned char c : connectHost.substr(pct + 1)) {
                bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_' || c == '~';
                if (plain) {
                    zone.push_back(static_cast<char>(c));
                } else {
                    zone.push_back('%');
                    zone.push_back(hex[c >> 4]);
                    zone.push_back(hex[c & 15]);
                }
            }
            connectHost = connectHost.substr(0, pct) + zone;
        }
        connectHost = "[" + connectHost + "]";
    }
    form.connectURL = url.scheme + "://" + connectHost + ":" + port + "/";
    return form;
}

void routeThroughProxy(RequestForm& form, const std::string& scheme, const Proxy& proxy) {
    if (!form.https && proxy.scheme != "socks5")
        form.target = scheme + "://" + form.hostHeader + form.target;
    form.proxy = proxy;
}

} // namespace dlrate
