/*
 * Maps each StringId to its UTF-8 text and fills in the printf-style placeholders those texts
 * carry. Text walks kEntries front to back. Format fetches a text and hands it to FormatText,
 * which copies the format one character at a time. At each '%' it asks ReadPlaceholder what
 * follows and FillPlaceholder what to put there, taking the arguments in order. Shortened cuts a
 * text by characters for display.
 */
#include "app/dialogs/StringTable.h"

#include <array>
#include <utility>

#include "config/ArchivePasswordRule.h"

namespace harbolinth {

namespace {

// One table row: an id and its text. The text points at a string that lives for the whole program
// (a literal or one of ArchivePasswordRule's constants), so the table keeps no copy.
struct Entry {
    StringId id;
    const char* text;  // UTF-8
};

// Every text the window program shows. Numbered texts first, in the order of their numbers.
constexpr std::array kEntries{
    Entry{StringId::kProgressColumn, "进度"},
    Entry{StringId::kSizeColumn, "大小"},
    Entry{StringId::kMailboxLocationColumn, "邮箱位置"},
    Entry{StringId::kLocalLocationColumn, "本地位置"},
    Entry{StringId::kDesktop, "桌面"},
    Entry{StringId::kTypeColumn, "类型"},
    Entry{StringId::kNameColumn, "名称"},
    Entry{StringId::kBadNameCharacters, "文件名不能包含如下字符:\n\\ / : * ? \" > < |"},
    Entry{StringId::kCompleted, "已完成"},
    Entry{StringId::kConfirmDeleteTitle, "确认文件删除"},
    Entry{StringId::kConfirmDeleteOne, "您确认要删除 \"%s\" 吗？"},
    Entry{StringId::kConfirmDeleteMany, "您确认要删除这 %d 项 吗？"},
    Entry{StringId::kCalculatingSize, "正在计算大小"},
    Entry{StringId::kModifiedColumn, "修改时间"},
    Entry{StringId::kFileTypeSuffix, " 文件"},
    Entry{StringId::kNewFolderName, "新建文件夹"},
    Entry{StringId::kNameRequired, "必须键入文件名"},
    Entry{StringId::kRenameTitle, "重命名"},
    Entry{StringId::kNewFolderTitle, "新建文件夹"},
    Entry{StringId::kExtensionChange, "如果改变文件扩展名，可能会导致文件不可用。\n确实要更改吗？"},
    Entry{StringId::kSizeLimitDownload, "文件大小超过限额，无法下载:\n路径:\t%s\n大小:\t%s"},
    Entry{StringId::kSizeLimitUpload, "文件大小超过限额，无法上传:\n路径:\t%s\n大小:\t%s"},
    Entry{StringId::kSizeLimitTitle, "文件大小超限"},
    Entry{StringId::kFileInUse, "文件 \"%s\" 正在被使用，无法删除"},
    Entry{StringId::kFolderInUse, "目录 \"%s\" 正在被使用，无法删除"},
    Entry{StringId::kDeleteFileTitle, "删除文件"},
    Entry{StringId::kDeleteFolderTitle, "删除目录"},
    Entry{StringId::kMissingInMailbox, "邮箱中找不到文件 \"%s\" ，无法下载。"},
    Entry{StringId::kMissingLocally, "找不到文件 \"%s\" ，无法上传。"},
    Entry{StringId::kMissingTitle, "文件找不到"},
    Entry{StringId::kDuplicateDownload, "相同的下载任务已经存在。\n从:\t%s\n到:\t%s"},
    Entry{StringId::kDuplicateUpload, "相同的上传任务已经存在。\n从:\t%s\n到:\t%s"},
    Entry{StringId::kDuplicateTitle, "重复任务"},
    Entry{StringId::kNameClashTitle, "文件或目录重名"},
    Entry{StringId::kNameClash, "目录 \"%s\" 中已经存在名为 \"%s\" 的文件或子目录"},
    Entry{StringId::kAboutTitle, "关于"},
    Entry{StringId::kActionColumn, "操作"},
    Entry{StringId::kMySpace, "我的空间"},
    Entry{StringId::kFolderType, "文件夹"},
    Entry{StringId::kStateColumn, "状态"},
    Entry{StringId::kTrayTooltip, "Harbolinth系统"},
    Entry{StringId::kOverwriteTitle, "文件覆盖确认"},
    Entry{StringId::kOverwriteContains, "%s文件夹 \"%s\" 已经包含名为 “%s” 的文件。"},
    Entry{StringId::kMailboxWord, "邮箱"},
    Entry{StringId::kLocalWord, "本地"},
    Entry{StringId::kOverwriteQuestion, "是否将现有文件"},
    Entry{StringId::kReplaceWith, "替换为"},
    Entry{StringId::kModifiedAt, "修改时间: %04d-%02d-%02d %02d:%02d"},
    Entry{StringId::kAboutVersion, "V %d.%d.%d.%d"},
    Entry{StringId::kProductLine, "邮箱云存储管理系统"},
    Entry{StringId::kWelcomeVisit, "欢迎访问:"},
    Entry{StringId::kMakerLine, "Harbolinth 开发组"},

    Entry{StringId::kPromptTitle, "提示"},
    Entry{StringId::kOk, "确定"},
    Entry{StringId::kCancel, "取消"},
    Entry{StringId::kCancelAccel, "取消(&C)"},
    Entry{StringId::kYesAccel, "是(&Y)"},
    Entry{StringId::kNoAccel, "否(&N)"},

    // 7-Zip does the packing on this platform, so the user is told to install it.
    Entry{StringId::kArchiverMissing, "请确认已经安装了7-Zip！"},
    Entry{StringId::kLoginFieldsEmpty, "请输入用户名和密码！"},
    Entry{StringId::kWrongPassword, "用户名或者密码错误，请重试！"},
    Entry{StringId::kNetworkProblem, "网络有问题，请查看设置是否正确！"},
    Entry{StringId::kWaitingLogin, "请稍候。。。\n\n如果是第一次登录，时间可能会更长一些。"},
    Entry{StringId::kNameAlreadyInMailbox, "邮箱中已存在此文件名！"},
    Entry{StringId::kZeroByteUpload, "不支持上传0字节文件!"},
    Entry{StringId::kNameTooLong, "名称超过最大限度 256个字符，请重新输入！"},
    Entry{StringId::kMainWindowTitle, "Harbolinth 邮箱云存储管理系统"},

    Entry{StringId::kSetPasswordTitle, "密码设定"},
    Entry{StringId::kPasswordLabel, "输入密码"},
    Entry{StringId::kPasswordConfirmLabel, "密码确认"},
    Entry{StringId::kPasswordNote, "此密码用于文件加密，文件将以密文上传并存储，请牢记。"},
    // The same words as harbolinth-cli's, from the rule both follow.
    Entry{StringId::kPasswordTooLong, ArchivePasswordRule::kTooLongText},
    Entry{StringId::kPasswordTooShort, ArchivePasswordRule::kTooShortText},
    Entry{StringId::kPasswordsDiffer, ArchivePasswordRule::kDiffersText},
    Entry{StringId::kInputPasswordTitle, "输入密码"},
    Entry{StringId::kInputPasswordLabel, "请输入密码"},

    Entry{StringId::kOverwrite, "覆盖(&Y)"},
    Entry{StringId::kOverwriteAll, "全部覆盖(&A)"},
    Entry{StringId::kSkip, "跳过(&S)"},
    Entry{StringId::kSkipAll, "全部跳过(&K)"},

    Entry{StringId::kRecipientsTitle, "输入邮箱号"},
    Entry{StringId::kRecipientsLabel, "请输入对方邮箱号:(如果有多个,请以;分开)"},
    Entry{StringId::kBadAddress, "邮箱格式有误，请重新输入！"},

    Entry{StringId::kProxyTitle, "代理设置"},
    Entry{StringId::kProxyTypeGroup, "代理类型"},
    Entry{StringId::kProxyNone, "无"},
    Entry{StringId::kProxyHttp, "HTTP"},
    Entry{StringId::kProxySocks4, "SOCK4"},
    Entry{StringId::kProxySocks5, "SOCK5"},
    Entry{StringId::kProxyTelnet, "Telnet"},
    Entry{StringId::kProxyServer, "代理地址"},
    Entry{StringId::kProxyPort, "端口"},
    Entry{StringId::kProxyUser, "用户名"},
    Entry{StringId::kProxyPassword, "密   码"},

    Entry{StringId::kCertificateTitle, "证书确认"},
    Entry{StringId::kCertificateText,
          "邮件服务器的证书未通过验证。请确认这就是您的服务器的证书，再选择信任它。"},
    Entry{StringId::kCertificateServer, "服务器:"},
    Entry{StringId::kCertificateFingerprint, "证书的 SHA-256 指纹:"},
    Entry{StringId::kTrustCertificate, "信任此证书"},

    Entry{StringId::kUserName, "用户名"},
    Entry{StringId::kPassword, "密码"},
    Entry{StringId::kPop3Server, "POP3地址"},
    Entry{StringId::kSmtpServer, "SMTP地址"},
    Entry{StringId::kPort, "端口"},
    Entry{StringId::kBlockSize, "分块大小"},
    Entry{StringId::kBlockSizeUnit, "M"},
    Entry{StringId::kCompressSmallFiles, " 是否压缩小文件"},
    Entry{StringId::kServerNeedsSsl, " 服务器是否要求加密连接(SSL)"},
    Entry{StringId::kForgetUser, "删除"},

    Entry{StringId::kMenuOpen, "打开Harbolinth(&O)"},
    Entry{StringId::kMenuLogout, "注销(&O)"},
    Entry{StringId::kMenuAccount, "账号(&U)"},
    Entry{StringId::kMenuSettings, "设置(&S)"},
    Entry{StringId::kMenuAbout, "关于 ...(&A)"},
    Entry{StringId::kMenuExit, "退出(&X)"},

    Entry{StringId::kUp, "向上"},
    Entry{StringId::kDownload, "下载"},
    Entry{StringId::kUpload, "上传"},
    Entry{StringId::kDelete, "删除"},
    Entry{StringId::kRefresh, "刷新"},
    Entry{StringId::kAccount, "账号"},
    Entry{StringId::kMore, "其他>>"},
    Entry{StringId::kNewFolder, "新建文件夹"},
    Entry{StringId::kMenuDownload, "下载(&D)"},
    Entry{StringId::kMenuUpload, "上传(&U)"},
    Entry{StringId::kMenuEncryptedUpload, "加密上传(&E)"},
    Entry{StringId::kMenuSendToFriends, "发送给好友(&S)"},
    Entry{StringId::kMenuEncryptedSendToFriends, "加密发送给好友(&F)"},
    Entry{StringId::kMenuDelete, "删除(&D)"},
    Entry{StringId::kMenuRemove, "删除(&R)"},
    Entry{StringId::kMenuRename, "重命名(&N)"},
    Entry{StringId::kMenuNewFolder, "新建文件夹(&A)"},
    Entry{StringId::kMenuNewFolderAlt, "新建文件夹(&N)"},
    Entry{StringId::kMenuRefresh, "刷新(&F)"},
    Entry{StringId::kMenuOpenItem, "打开(&O)"},
    Entry{StringId::kMenuBack, "后退(&B)"},
    Entry{StringId::kMenuOtherActions, "其他操作"},

    // Linux takes names of up to 255 bytes of UTF-8 (a Chinese character is 3 of them).
    Entry{StringId::kNameTooLongBytes, "名称超过最大限度 255 个字节（一个汉字占 3 个字节），请重新输入！"},
    Entry{StringId::kCreateFolderFailed, "无法创建文件夹 \"%s\"。"},
    Entry{StringId::kRenameFailed, "无法将 \"%s\" 重命名为 \"%s\"。"},
    Entry{StringId::kOpenNoProgram, "没有与 \"%s\" 关联的程序，无法打开。"},
    Entry{StringId::kOpenRefusedProgram, "\"%s\" 是程序或脚本，为安全起见不会直接运行。"},
    Entry{StringId::kOpenRefusedLink, "链接 \"%s\" 指向的不是网页（http 或 https），不会打开。"},
    Entry{StringId::kSizeBytes, "%s 字节"},
    Entry{StringId::kSizeKilobytes, "%s KB"},

    Entry{StringId::kStart, "开始"},
    Entry{StringId::kPause, "暂停"},
    Entry{StringId::kMenuStart, "开始(&S)"},
    Entry{StringId::kMenuStartAll, "全部开始(&A)"},
    Entry{StringId::kMenuPause, "暂停(&P)"},
    Entry{StringId::kMenuPauseAll, "全部暂停(T)"},
    Entry{StringId::kMenuClear, "清除(&C)"},
    Entry{StringId::kMenuClearCompleted, "清除已完成的任务(&C)"},
    Entry{StringId::kMenuOpenFolder, "打开所在文件夹(&F)"},
    Entry{StringId::kStatusPending, "等待"},
    Entry{StringId::kStatusPaused, "已暂停"},
    Entry{StringId::kStatusNetworkError, "网络错误"},
    Entry{StringId::kStatusError, "出错"},
    Entry{StringId::kStatusRunning, "正在传输"},
    Entry{StringId::kStepPacking, "压缩"},
    Entry{StringId::kStepUnpacking, "解压"},
    Entry{StringId::kTimeLeft, "剩余 %s"},
    Entry{StringId::kTimeTaken, "用时 %s"},
    Entry{StringId::kPasswordDeclined, "没有输入解密密码，文件未下载"},
    Entry{StringId::kArchivePasswordWrong, "解密密码错误，文件未下载"},
    Entry{StringId::kFailureCode, "错误代码 %s"},

    Entry{StringId::kUpdateTitle, "Harbolinth邮箱云存储管理系统 - 自动更新"},
    Entry{StringId::kUpdateAvailable, "发现有新的版本可用，是否立即更新？"},
    Entry{StringId::kUpdateDownloading, "正在下载更新..."},

    Entry{StringId::kMenuBarTitle, "系统(&H)"},
    Entry{StringId::kBannerTitle, "Harbolinth 邮箱云存储"},
    Entry{StringId::kLoginTitle, "账号设置"},
    Entry{StringId::kAllowPlainLogin, " 服务器不支持STARTTLS时允许不加密登录（密码以明文传输）"},
    Entry{StringId::kUnusableAddress, "邮箱地址不能含有“/”，不能是“.”或“..”，也不能太长，请重新输入！"},
    Entry{StringId::kBadPort, "端口应是1到65535之间的数字，请重新输入！"},
    Entry{StringId::kBadBlockSize, "分块大小应是1到4095之间的数字（单位M），请重新输入！"},
    Entry{StringId::kIndexProgress, "正在读取邮件索引 %d/%d"},
    Entry{StringId::kTlsRequired, "邮件服务器不提供加密连接，没有登录！"},
    Entry{StringId::kCertificateUntrusted, "邮件服务器的证书未通过验证！"},
    Entry{StringId::kUnusableAccount, "无法使用此账号的设置，请检查后重试！"},
    Entry{StringId::kAccountInUse, "账号 %s 正在被 %s 使用，请稍后再试！"},
    Entry{StringId::kSwitchWhileTransferring, "还有未完成的传输任务，请等它们完成或删除后再切换账号！"},
    Entry{StringId::kExitWhileTransferring, "还有未完成的传输任务，确定要退出吗？"},
    Entry{StringId::kLeftoverQuestion,
          "邮箱中有 \"%s\" 上次未上传完的部分，是否删除这些部分后重新上传？"},
    Entry{StringId::kDropLeftOut, "以下文件没有上传:\n%s"},
    Entry{StringId::kLeftOutZeroByte, "不支持上传0字节文件"},
    Entry{StringId::kLeftOutNameTaken, "邮箱中已存在此文件名"},
    Entry{StringId::kLeftOutPathTooLong, "路径长度超过260个字符，无法传输"},
    Entry{StringId::kLeftOutMissing, "找不到文件"},
    Entry{StringId::kFromSender, "来自 %s"},
};

// One placeholder at text[start] == '%': its width, whether it pads with zeros, its kind
// ('s', 'd' or '%') and where it ends; kind 0 when it is not one Format knows.
struct Placeholder {
    int width = 0;
    bool zeroPad = false;
    QChar kind;
    // Index just past the placeholder. It stays 0 when kind is null, and FormatText reads it only
    // for a known kind.
    qsizetype end = 0;
};

// Reads from the character after the '%': an optional '0' sets zero padding, decimal digits build
// the width, and one of 's', 'd' or '%' ends it. For "%04d" at start 0 this gives zeroPad, width
// 4, kind 'd', end 4. Any other shape ("%x", "%-5d", a '%' at the very end) leaves kind null and
// end 0, and the caller then copies the '%' as plain text.
Placeholder ReadPlaceholder(const QString& text, qsizetype start) {
    Placeholder placeholder;
    qsizetype at = start + 1;
    if (at < text.size() && text[at] == u'0') {
        placeholder.zeroPad = true;
        ++at;
    }
    // Width digits stop being read once the width reaches 100. For "%1234d" the width goes 1, 12,
    // 123, then the '4' is left unread; it is not a kind letter, so the whole placeholder is taken
    // as plain text.
    while (at < text.size() && text[at].isDigit() && placeholder.width < 100) {
        placeholder.width = placeholder.width * 10 + text[at].digitValue();
        ++at;
    }
    // Only here are kind and end set; a width or zero flag read before a wrong character is
    // dropped with the rest.
    if (at < text.size() && (text[at] == u's' || text[at] == u'd' || text[at] == u'%')) {
        placeholder.kind = text[at];
        placeholder.end = at + 1;
    }
    return placeholder;
}

// Turns one argument into the text for one 's' or 'd' placeholder; '%%' never reaches here.
QString FillPlaceholder(const Placeholder& placeholder, const QVariant* argument) {
    // A placeholder with no argument left becomes empty text.
    if (!argument) return {};
    // Text placeholders take the argument's string form and ignore any width.
    if (placeholder.kind == u's') return argument->toString();
    // Integers go through toLongLong, so an argument QVariant cannot convert reads as 0. The width
    // pads but never cuts: 42 under "%5d" becomes three spaces and "42", while 123456 under "%3d"
    // stays whole.
    const QString digits = QString::number(argument->toLongLong());
    if (!placeholder.zeroPad) return digits.rightJustified(placeholder.width, u' ');
    // Zeros go between the sign and the digits, as printf puts them.
    if (digits.startsWith(u'-')) {
        // For -7 under "%04d", the sign stays first and "7" is padded to 3 places, giving "-007",
        // so the result keeps the full width of 4.
        return u'-' + digits.mid(1).rightJustified(placeholder.width - 1, u'0');
    }
    // 7 under "%02d" gives "07", the form the modified-time text uses for months, days, hours and
    // minutes.
    return digits.rightJustified(placeholder.width, u'0');
}

}  // namespace

// Looks the id up by a straight walk of kEntries and converts the UTF-8 text into a new QString on
// each call. An id with no entry gives an empty QString; if an id were listed twice, the first
// entry would win.
QString StringTable::Text(StringId id) {
    for (const Entry& entry : kEntries) {
        if (entry.id == id) return QString::fromUtf8(entry.text);
    }
    return {};
}

// An id with no entry formats an empty text, so the result is empty whatever the arguments.
QString StringTable::Format(StringId id, std::initializer_list<QVariant> arguments) {
    return FormatText(Text(id), arguments);
}

// Scans the format once, left to right. For example, "%d/%d" with {3, 10} gives "3/10", and "%%"
// writes one '%' without taking an argument.
QString StringTable::FormatText(const QString& format, std::initializer_list<QVariant> arguments) {
    QString result;
    result.reserve(format.size());
    // next walks the arguments once, so placeholders and arguments pair off strictly left to
    // right.
    auto next = arguments.begin();
    for (qsizetype at = 0; at < format.size();) {
        if (format[at] != u'%') {
            result += format[at++];
            continue;
        }
        const Placeholder placeholder = ReadPlaceholder(format, at);
        // Not a placeholder: the '%' is copied and scanning resumes at the very next character, so
        // "50%" or "%x" comes out unchanged.
        if (placeholder.kind.isNull()) {
            result += format[at++];
            continue;
        }
        if (placeholder.kind == u'%') {
            result += u'%';
        } else {
            // Once the arguments run out, next stays at end and every later placeholder gets a
            // null argument, which FillPlaceholder turns into empty text. Leftover arguments are
            // never read.
            result += FillPlaceholder(placeholder, next != arguments.end() ? &*next : nullptr);
            if (next != arguments.end()) ++next;
        }
        // Jumps past the whole placeholder, for example from the '%' of "%04d" to the character
        // after the 'd'.
        at = placeholder.end;
    }
    return result;
}

// Counts up to maxLength characters from the front, treating a valid surrogate pair as one. If
// that reaches the end, the text comes back unchanged; otherwise the counted part is returned plus
// "...". So "abcdef" with 3 gives "abc...", "abc" with 3 gives "abc", and a maxLength of 0 or less
// turns any non-empty text into "...".
QString StringTable::Shortened(const QString& text, int maxLength) {
    // Characters, not UTF-16 units: a name is never cut inside a surrogate pair.
    qsizetype at = 0;
    for (int count = 0; count < maxLength && at < text.size(); ++count) {
        // A high surrogate not followed by a low one counts as one character on its own, so a
        // broken pair still moves the count forward.
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() &&
                          text[at + 1].isLowSurrogate();
        at += pair ? 2 : 1;
    }
    if (at >= text.size()) return text;
    return text.left(at) + QStringLiteral("...");
}

}  // namespace harbolinth
