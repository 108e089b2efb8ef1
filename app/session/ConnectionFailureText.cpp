/*
 * Turns a ConnectionFailure into one line for the user: the server's role, host:port, a proxy mark
 * and the cause's words. A refused login at a listed provider also gets a hint about the
 * credential that provider wants. Matching lowercases the host, drops a trailing dot and needs a
 * table domain to end the host at a label boundary; the first matching entry wins.
 */
#include "app/session/ConnectionFailureText.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace harbolinth {
namespace {

enum class Credential { AppPassword, AuthorizationCode };

struct Provider {
    std::string_view domain;  // the server's name ends in it, at a label boundary
    std::string_view name;
    Credential credential;
};

// The large providers whose POP3 and SMTP refuse the password the user logs in with on
// the web: they want an app password (Google, Microsoft, Yahoo) or an authorization code
// (Tencent, NetEase).
constexpr std::array<Provider, 10> kProviders = {{
    {"gmail.com", "Gmail", Credential::AppPassword},
    {"googlemail.com", "Gmail", Credential::AppPassword},
    {"outlook.com", "Outlook", Credential::AppPassword},
    {"office365.com", "Outlook", Credential::AppPassword},
    {"hotmail.com", "Hotmail", Credential::AppPassword},
    {"live.com", "Live", Credential::AppPassword},
    {"yahoo.com", "Yahoo", Credential::AppPassword},
    {"qq.com", "QQ 邮箱", Credential::AuthorizationCode},
    {"163.com", "163 邮箱", Credential::AuthorizationCode},
    {"126.com", "126 邮箱", Credential::AuthorizationCode},
}};

// Lowercases byte by byte through unsigned char, so tolower never sees a negative value and
// non-ASCII bytes pass unchanged. For example, "Pop.QQ.com." becomes "pop.qq.com".
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A fully qualified name may end in a dot.
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    return lower;
}

// The boundary test rejects look-alikes. "notqq.com" ends in "qq.com", but the byte before the
// match is 't', so it fails. "pop.qq.com" passes, and "qq.com" itself matches because the lengths
// are equal.
bool EndsWithDomain(std::string_view host, std::string_view domain) {
    if (host.size() < domain.size() || host.substr(host.size() - domain.size()) != domain) {
        return false;
    }
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

const char* ServerName(ConnectionFailureText::Server server) {
    return server == ConnectionFailureText::Server::Pop3 ? "收信服务器" : "发信服务器";
}

}  // namespace

std::string ConnectionFailureText::CauseWords(ConnectionFailure::Cause cause, Server server) {
    using Cause = ConnectionFailure::Cause;
    switch (cause) {
        case Cause::None: return {};
        case Cause::Refused: return "连接被拒绝";
        case Cause::HostNotFound: return "找不到服务器";
        case Cause::TimedOut: return "连接超时";
        case Cause::Unreachable: return "网络不通";
        case Cause::CertificateUntrusted: return "证书未通过验证";
        case Cause::TlsFailed: return "无法建立加密连接";
        case Cause::TlsUnavailable:
            // Names the protocol's in-band upgrade command: STLS for POP3, STARTTLS for SMTP.
            return std::string("服务器不提供加密连接（") +
                   (server == Server::Pop3 ? "STLS" : "STARTTLS") +
                   "），为了不以明文发送密码，没有登录。可以改用 SSL 连接，"
                   "或在确认网络可信时允许不加密的登录";
        case Cause::ProxyFailed: return "代理服务器没有接通";
        case Cause::ProxyUnreachable: return "无法连接代理服务器";
        case Cause::ProxyRefused: return "代理服务器没有接通邮件服务器";
        case Cause::ProxyLoginRefused: return "代理服务器的用户名或密码不对";
        case Cause::NoGreeting: return "服务器没有应答";
        case Cause::LoginRefused: return "用户名或密码被拒绝";
        case Cause::Other: return "连接失败";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it gives the same words as Other.
    return "连接失败";
}

std::string ConnectionFailureText::Describe(const ConnectionFailure& failure, Server server) {
    // An unset failure gives an empty line, so callers can show the result without checking first.
    if (!failure.IsSet()) return {};
    std::string text = std::string(ServerName(server)) + " " + failure.host + ":" +
                       std::to_string(failure.port);
    if (failure.throughProxy) text += "（经代理）";
    text += "：" + CauseWords(failure.cause, server);
    // Advice is added only for a refused login. A failed connection to the same host gets the
    // cause alone.
    if (failure.cause == ConnectionFailure::Cause::LoginRefused) {
        const std::string advice = LoginAdvice(failure.host);
        if (!advice.empty()) text += "。" + advice;
    }
    return text;
}

std::string ConnectionFailureText::LoginAdvice(std::string_view serverHost) {
    const std::string host = Lower(serverHost);
    // The first entry whose domain ends the host decides both the shown name and which of the two
    // advice texts is returned.
    for (const Provider& provider : kProviders) {
        if (!EndsWithDomain(host, provider.domain)) continue;
        const std::string name(provider.name);
        if (provider.credential == Credential::AuthorizationCode) {
            return name + "的 POP3/SMTP 不接受网页登录的密码：请在网页版邮箱的设置中开启 "
                          "POP3/SMTP 服务并获取授权码，用授权码代替密码";
        }
        return name + " 的 POP3/SMTP 不接受账号的登录密码：请在账号的安全设置中生成"
                      "应用专用密码（App Password），用它代替密码";
    }
    return {};
}

}  // namespace harbolinth
