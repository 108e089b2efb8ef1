#pragma once

#include <string>
#include <string_view>

#include "mail/net/ConnectionFailure.h"

namespace harbolinth {

// The user's words for a mail login that did not get through, beside the general message
// ("网络有问题，请查看设置是否正确！", "用户名或者密码错误，请重试！"): which server, and what
// happened there. Shared by the command line and the window program.
class ConnectionFailureText {
public:
    enum class Server { Pop3, Smtp };

    // One line, e.g. "收信服务器 mail.example.org:995：连接被拒绝"; empty without a cause.
    static std::string Describe(const ConnectionFailure& failure, Server server);

    // The cause alone: 连接被拒绝, 找不到服务器, 连接超时, 证书未通过验证, ...
    static std::string CauseWords(ConnectionFailure::Cause cause, Server server);

    // What to do about a refused login at a provider that no longer takes the account's own
    // password over POP3/SMTP (Gmail, Outlook/Hotmail/Live, Yahoo, QQ, 163, 126): use an
    // app password or authorization code. Empty for any other server.
    static std::string LoginAdvice(std::string_view serverHost);
};

}  // namespace harbolinth
