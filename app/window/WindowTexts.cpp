/*
 * Hands out every user-facing text of the main window, the login and the waiting dialog as a fixed
 * string literal, so the widgets take their labels and messages from one place. Only
 * IndexProgress, ListingFailure and AccountInUse take arguments, and they fill them into a
 * template or pick a text by code.
 */
#include "app/window/WindowTexts.h"

namespace harbolinth {

QString WindowTexts::MainTitle() { return "Harbolinth 邮箱云存储管理系统"; }
QString WindowTexts::BannerTitle() { return "Harbolinth 邮箱云存储"; }
QString WindowTexts::TrayTip() { return "Harbolinth系统"; }
QString WindowTexts::MessageTitle() { return "提示"; }
// The '&' before a letter marks the keyboard mnemonic that Qt shows underlined in menus and on
// buttons; the letter after it is the key.
QString WindowTexts::MenuBarTitle() { return "系统(&H)"; }
QString WindowTexts::MenuOpen() { return "打开Harbolinth(&O)"; }
QString WindowTexts::MenuLogout() { return "注销(&O)"; }
QString WindowTexts::MenuAccount() { return "账号(&U)"; }
QString WindowTexts::MenuSettings() { return "设置(&S)"; }
QString WindowTexts::MenuAbout() { return "关于 ...(&A)"; }
QString WindowTexts::MenuExit() { return "退出(&X)"; }
QString WindowTexts::Ok() { return "确定"; }
QString WindowTexts::Cancel() { return "取消"; }

QString WindowTexts::WaitingText() { return "请稍候。。。\n\n如果是第一次登录，时间可能会更长一些。"; }
QString WindowTexts::WaitingCancel() { return "取消(&C)"; }
// Fills done and total into the two numbered places in order: done 120 and total 4000 give a text
// ending in 120/4000.
QString WindowTexts::IndexProgress(uint64_t done, uint64_t total) {
    return QString("正在读取邮件索引 %1/%2").arg(done).arg(total);
}

QString WindowTexts::UserTitle() { return "账号设置"; }
QString WindowTexts::UserName() { return "邮箱地址"; }
QString WindowTexts::UserPassword() { return "密码"; }
QString WindowTexts::UserPop3() { return "POP3地址"; }
QString WindowTexts::UserSmtp() { return "SMTP地址"; }
QString WindowTexts::UserPort() { return "端口"; }
QString WindowTexts::UserBlockSize() { return "分块大小"; }
QString WindowTexts::UserBlockUnit() { return "M"; }
QString WindowTexts::UserCompress() { return " 是否压缩小文件"; }
QString WindowTexts::UserSsl() { return " 服务器是否要求加密连接(SSL)"; }
QString WindowTexts::UserPlainLogin() { return " 服务器不支持STARTTLS时允许不加密登录（密码以明文传输）"; }
QString WindowTexts::UserForget() { return "删除"; }

QString WindowTexts::NeedUserAndPassword() { return "请输入用户名和密码！"; }
QString WindowTexts::UnusableAddress() { return "邮箱地址不能含有“/”，也不能是“.”或“..”，请重新输入！"; }
QString WindowTexts::BadPort() { return "端口应是1到65535之间的数字，请重新输入！"; }
QString WindowTexts::BadBlockSize() { return "分块大小应是1到4095之间的数字（单位M），请重新输入！"; }

QString WindowTexts::ArchiverMissing() { return "请确认已经安装了7-Zip（7zz或7z）！"; }
// Each of the four mail failure codes gets its own message; any other code falls to default, and
// {} builds an empty QString.
QString WindowTexts::ListingFailure(HRESULT result) {
    switch (result) {
        case E_MAIL_LOGON_REFUSED: return "用户名或者密码错误，请重试！";
        case E_MAIL_FAILED: return "网络有问题，请查看设置是否正确！";
        case E_MAIL_TLS_REQUIRED: return "邮件服务器不提供加密连接，没有登录！";
        case E_MAIL_CERTIFICATE_UNTRUSTED: return "邮件服务器的证书未通过验证！";
        default: return {};
    }
}
QString WindowTexts::UnusableAccount() { return "无法使用此账号的设置，请检查后重试！"; }
// The address fills %1 and the holder %2, both converted from UTF-8 by fromStdString; the
// two-argument arg fills both in one pass, so a % inside the address is not taken for a
// placeholder.
QString WindowTexts::AccountInUse(const std::string& address, const std::string& holder) {
    return QString("账号 %1 正在被 %2 使用，请稍后再试！")
        .arg(QString::fromStdString(address), QString::fromStdString(holder));
}
// The switch text is a plain statement, while the exit text ends as a question and so fits a
// yes/no prompt.
QString WindowTexts::SwitchWhileTransferring() { return "还有未完成的传输任务，请等它们完成或删除后再切换账号！"; }
QString WindowTexts::ExitWhileTransferring() { return "还有未完成的传输任务，确定要退出吗？"; }

}  // namespace harbolinth
