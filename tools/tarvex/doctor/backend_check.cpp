#include <curl/curl.h>

#include <array>
#include <ctime>
#include <string_view>
#include <utility>

#include "counted.h"
#include "doctor/checks.h"
#include "platform/shared/handle.h"

namespace tarvex::tool {
namespace {

using Easy = platform::Handle<CURL, curl_easy_cleanup>;
using List = platform::Handle<curl_slist, curl_slist_free_all>;

constexpr int fewDays = 14;

/// The proxy that the environment names.
struct Proxy {
    std::string variable;
    bool isSocks = false;
};

struct Handshake {
    CURLcode result = CURLE_FAILED_INIT;
    std::string text;  ///< curl's, of a failure
    std::optional<Proxy> proxy;
    long proxyAnswer = 0;               ///< an HTTP proxy's status; 0 without one
    std::optional<std::time_t> expiry;  ///< of the server's own certificate
};

std::optional<std::time_t> expiryOf(CURL* handle) {
    curl_certinfo* chain = nullptr;
    constexpr std::string_view field = "Expire date:";
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr || chain->num_of_certs < 1)
        return std::nullopt;
    for (const curl_slist* line = chain->certinfo[0]; line != nullptr; line = line->next) {
        const std::string_view text = line->data;
        if (!text.starts_with(field)) continue;
        std::tm parts{};
        const std::string date(text.substr(field.size()));
        if (::strptime(date.c_str(), " %b %d %H:%M:%S %Y", &parts) != nullptr) return ::timegm(&parts);
    }
    return std::nullopt;
}

/// curl alone knows which proxy it takes, and says so; the value may hold a password, and is not kept.
int noticeProxy(CURL* /*handle*/, curl_infotype kind, char* data, std::size_t size, void* handshake) {
    constexpr std::string_view begin = "Uses proxy env variable ";
    std::string_view text(data, size);
    if (kind != CURLINFO_TEXT || !text.starts_with(begin)) return 0;
    text.remove_prefix(begin.size());
    Proxy proxy{.variable = std::string(text.substr(0, text.find(' '))),
                .isSocks = text.find("'socks") != std::string_view::npos};
    if (proxy.variable != "no_proxy" && proxy.variable != "NO_PROXY")
        static_cast<Handshake*>(handshake)->proxy = std::move(proxy);
    return 0;
}

/// Trusts what an upload trusts, and goes the same way. Ends once hands are shaken.
Handshake shakeHands(const Backend& backend) {
    Handshake result;
    const Easy easy(curl_easy_init());
    if (!easy) return result;
    CURL* handle = easy.get();
    std::array<char, CURL_ERROR_SIZE> text{};
    curl_easy_setopt(handle, CURLOPT_URL, ("https://" + backend.host + "/").c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(backend.limit.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, text.data());
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &noticeProxy);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &result);
    List redirection;
    if (const auto& pem = backend.transport.trustedCertificatesPem) {
        curl_blob blob{.data = const_cast<char*>(pem->data()), .len = pem->size(), .flags = CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
    if (const auto& to = backend.transport.connectTo) {
        const std::string line =
            to->host + ":" + std::to_string(to->port) + ":" + to->targetHost + ":" + std::to_string(to->targetPort);
        redirection.reset(curl_slist_append(nullptr, line.c_str()));
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, redirection.get());
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }
    result.result = curl_easy_perform(handle);
    result.text = text.front() != '\0' ? text.data() : curl_easy_strerror(result.result);
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &result.proxyAnswer);
    if (result.result == CURLE_OK) result.expiry = expiryOf(handle);
    return result;
}

Finding nameFinding(const Backend& backend, const Handshake& handshake) {
    const std::string what = "backend's name " + backend.host;
    if (handshake.result == CURLE_COULDNT_RESOLVE_HOST)
        return bad(what, handshake.text, "is the device online? See: getent hosts " + backend.host);
    if (handshake.result == CURLE_OPERATION_TIMEDOUT && handshake.text.find("Resolving") != std::string::npos)
        return bad(what, "no name server answers: " + handshake.text,
                   "see which are asked: cat /etc/resolv.conf, and whether one answers: getent hosts " + backend.host);
    return good(what, "it resolves");
}

/// True when the connection through the proxy has got as far as the backend.
bool isPastProxy(const Proxy& proxy, const Handshake& handshake) {
    const CURLcode result = handshake.result;
    if (!proxy.isSocks) return handshake.proxyAnswer / 100 == 2;
    return result != CURLE_COULDNT_CONNECT && result != CURLE_COULDNT_RESOLVE_PROXY && result != CURLE_PROXY &&
           result != CURLE_OPERATION_TIMEDOUT;
}

Finding proxyFinding(const Backend& backend, const Proxy& proxy, const Handshake& handshake) {
    const std::string& variable = proxy.variable;
    const std::string what = "proxy of the environment's " + variable;
    constexpr long unknownUser = 407;
    if (isPastProxy(proxy, handshake)) return good(what, "it connects to the backend");
    if (handshake.proxyAnswer == unknownUser)
        return bad(what, "it wants a user: " + handshake.text,
                   "name one, here and where the host starts: " + variable + "=http://USER:PASSWORD@PROXY:PORT");
    return bad(what, handshake.text,
               "is it the right one: printenv " + variable + "? It must let through to " + backend.host +
                   ":443; to go past it, here and where the host starts: no_proxy=" + backend.host);
}

Finding connectionFinding(const Handshake& handshake) {
    constexpr const char* what = "connection to the backend";
    if (handshake.result == CURLE_COULDNT_CONNECT || handshake.result == CURLE_OPERATION_TIMEDOUT)
        return bad(what, handshake.text, "let the network through to port 443, or name its proxy: https_proxy=…");
    return good(what, "it connects");
}

Finding certificateFinding(const Backend& backend, const Handshake& handshake) {
    constexpr const char* what = "backend's certificate";
    const std::string look = "openssl s_client -connect " + backend.host + ":443 -servername " + backend.host;
    if (handshake.result == CURLE_SSL_CACERT_BADFILE)
        return bad(what, handshake.text, "sudo apt install --reinstall ca-certificates");
    if (handshake.result != CURLE_OK)
        return bad(
            what, handshake.text,
            "is this device's date right (timedatectl), are its certificates (sudo apt install ca-certificates)? "
            "Else the backend's must be mended: " +
                look);
    if (!handshake.expiry) return good(what, "it is trusted");
    const auto days = (*handshake.expiry - std::time(nullptr)) / (24L * 60 * 60);
    const std::string detail = "it is trusted, for " + counted(days, "more day");
    if (days < fewDays) return note(what, detail, "have the backend's certificate renewed: " + look);
    return good(what, detail);
}

}  // namespace

std::string Backend::defaultHost() {
    return TARVEX_BACKEND_HOST;
}

Findings checkBackend(const Backend& backend) {
    const Handshake handshake = shakeHands(backend);
    Findings findings;
    const auto goesOn = [&findings](Finding finding) {
        findings.push_back(std::move(finding));
        return findings.back().state == Finding::State::good;
    };
    if (const auto& proxy = handshake.proxy) {  // the backend's name is the proxy's to know
        const bool hasTrust = handshake.result != CURLE_SSL_CACERT_BADFILE;
        if (hasTrust && !goesOn(proxyFinding(backend, *proxy, handshake))) return findings;
    } else if (!goesOn(nameFinding(backend, handshake)) || !goesOn(connectionFinding(handshake))) {
        return findings;
    }
    findings.push_back(certificateFinding(backend, handshake));
    return findings;
}

}  // namespace tarvex::tool
