/*
 * Turns a result code into the user's text followed by the code in hexadecimal, choosing the text
 * with a switch over known codes.
 */
#include "cli/ErrorText.h"

#include <cstdio>

#include "store/local/LocalTransferSettings.h"
#include "transform/ArchiverDriver.h"
#include "transfer/JobManager.h"

namespace harbolinth {

namespace {

// Codes the job manager knows although no drive of this program produces them.
constexpr HRESULT kFileTooLarge = MakeHResult(0x804F0009u);
constexpr HRESULT kMailboxFull = MakeHResult(0x804F0007u);

// Each listed code maps to exactly one text. A code without its own case falls to the default
// text, so every result gets some wording.
const char* Words(HRESULT result) {
    switch (result) {
        case E_MAIL_LOGON_REFUSED: return "用户名或者密码错误，请重试！";
        case E_MAIL_FAILED: return "网络有问题，请查看设置是否正确！";
        case E_MAIL_CERTIFICATE_UNTRUSTED: return "邮件服务器的证书未通过验证";
        case E_MAIL_TLS_REQUIRED: return "邮件服务器不提供加密连接，没有登录";
        case E_SMTP_CONNECT_FAILED: return "无法登录发信服务器";
        case E_MAIL_MESSAGE_REFUSED: return "发信服务器没有接收邮件";
        case E_MAIL_REFRESH_CANCELLED: return "已取消";
        case E_FILE_NOT_FOUND: return "文件不存在";
        case kFileTooLarge: return "文件大小超过限制";
        case E_ACCESSDENIED: return "文件正在被使用，无法访问";
        case kMailboxFull: return "空间不足";
        case E_FILE_EXISTS: return "文件重名";
        case E_ABORT: return "已中止";
        case E_PATH_TOO_LONG: return JobManager::kPathTooLongText;
        case E_MAIL_GONE: return "文件的邮件已不在邮箱中，请重新列出邮箱";
        case kArchiveWrongPassword: return "密码错误";
        case kArchiveDamaged: return "压缩分卷缺失或已损坏";
        case E_CONTENT_MISMATCH: return "文件已损坏：内容与邮件中的校验值不符，没有保存";
        case kArchiverMissing: return "请确认已经安装了 7-Zip（7zz 或 7z）！";
        case kArchiverFailed: return "7-Zip 执行失败";
        case E_UNSAFE_ARCHIVE: return "压缩分卷中含有链接、设备或管道文件，已拒绝";
        case E_ARCHIVE_TOO_LARGE: return "解压后的大小超过限制，已停止并删除";
        case kPasswordPromptMissing:
            return "没有解密密码（请设置环境变量 HARBOLINTH_ARCHIVE_PASSWORD，或在终端上运行）";
        case -1: return "发送失败";
        default: return "操作失败";
    }
}

}  // namespace

std::string ErrorText::Describe(HRESULT result) {
    char code[16];
    // The cast prints a negative HRESULT as its two's-complement bits: -1 becomes 0xFFFFFFFF.
    // Those ten characters plus the terminator fit in the sixteen-byte buffer.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return std::string(Words(result)) + "（" + code + "）";
}

}  // namespace harbolinth
