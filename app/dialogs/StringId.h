#pragma once

namespace harbolinth {

// Keys of the program's string table. Texts that have a number in the resources keep that
// number, so a reader can match a text to the place that shows it; texts without one get a
// number of their own from 20000 up. The texts themselves are all in StringTable.cpp.
enum class StringId : int {
    // Numbered texts.
    kProgressColumn = 130,           // 进度
    kSizeColumn = 131,               // 大小
    kMailboxLocationColumn = 133,    // 邮箱位置
    kLocalLocationColumn = 134,      // 本地位置
    kDesktop = 230,                  // 桌面
    kTypeColumn = 233,               // 类型
    kNameColumn = 234,               // 名称
    kBadNameCharacters = 237,        // 文件名不能包含如下字符: ...
    kCompleted = 244,                // 已完成
    kConfirmDeleteTitle = 248,       // 确认文件删除
    kConfirmDeleteOne = 249,         // 您确认要删除 "%s" 吗？
    kConfirmDeleteMany = 250,        // 您确认要删除这 %d 项 吗？
    kCalculatingSize = 252,          // 正在计算大小
    kModifiedColumn = 264,           // 修改时间
    kFileTypeSuffix = 265,           // " 文件"
    kNewFolderName = 277,            // 新建文件夹
    kNameRequired = 278,             // 必须键入文件名
    kRenameTitle = 279,              // 重命名
    kNewFolderTitle = 280,           // 新建文件夹
    kExtensionChange = 281,          // 如果改变文件扩展名 ...
    kSizeLimitDownload = 282,        // 文件大小超过限额，无法下载 ...
    kSizeLimitUpload = 283,          // 文件大小超过限额，无法上传 ...
    kSizeLimitTitle = 284,           // 文件大小超限
    kFileInUse = 291,                // 文件 "%s" 正在被使用，无法删除
    kFolderInUse = 292,              // 目录 "%s" 正在被使用，无法删除
    kDeleteFileTitle = 293,          // 删除文件
    kDeleteFolderTitle = 294,        // 删除目录
    kMissingInMailbox = 295,         // 邮箱中找不到文件 "%s" ，无法下载。
    kMissingLocally = 296,           // 找不到文件 "%s" ，无法上传。
    kMissingTitle = 297,             // 文件找不到
    kDuplicateDownload = 298,        // 相同的下载任务已经存在。...
    kDuplicateUpload = 299,          // 相同的上传任务已经存在。...
    kDuplicateTitle = 300,           // 重复任务
    kNameClashTitle = 306,           // 文件或目录重名
    kNameClash = 307,                // 目录 "%s" 中已经存在名为 "%s" 的文件或子目录
    kAboutTitle = 308,               // 关于
    kActionColumn = 1291,            // 操作
    kMySpace = 2311,                 // 我的空间
    kFolderType = 2321,              // 文件夹
    kStateColumn = 2391,             // 状态
    kTrayTooltip = 2541,             // Harbolinth系统
    kOverwriteTitle = 2571,          // 文件覆盖确认
    kOverwriteContains = 2581,       // %s文件夹 "%s" 已经包含名为 “%s” 的文件。
    kMailboxWord = 2591,             // 邮箱
    kLocalWord = 2601,               // 本地
    kOverwriteQuestion = 2611,       // 是否将现有文件
    kReplaceWith = 2621,             // 替换为
    kModifiedAt = 2631,              // 修改时间: %04d-%02d-%02d %02d:%02d
    kAboutVersion = 10371,           // V %d.%d.%d.%d
    kProductLine = 10381,            // 邮箱云存储管理系统
    kWelcomeVisit = 10392,           // 欢迎访问:
    kMakerLine = 10401,

    // Texts without a number.
    kPromptTitle = 20000,            // 提示
    kOk,                             // 确定
    kCancel,                         // 取消
    kCancelAccel,                    // 取消(&C)
    kYesAccel,                       // 是(&Y)
    kNoAccel,                        // 否(&N)

    // Message boxes of the main window and the panes.
    kArchiverMissing,
    kLoginFieldsEmpty,
    kWrongPassword,
    kNetworkProblem,
    kWaitingLogin,
    kNameAlreadyInMailbox,
    kZeroByteUpload,
    kNameTooLong,
    kMainWindowTitle,

    // Password dialogs.
    kSetPasswordTitle,               // 密码设定
    kPasswordLabel,                  // 输入密码
    kPasswordConfirmLabel,           // 密码确认
    kPasswordNote,
    kPasswordTooLong,
    kPasswordTooShort,
    kPasswordsDiffer,
    kInputPasswordTitle,             // 输入密码
    kInputPasswordLabel,             // 请输入密码

    // Overwrite dialog buttons.
    kOverwrite,
    kOverwriteAll,
    kSkip,
    kSkipAll,

    // Recipients dialog.
    kRecipientsTitle,
    kRecipientsLabel,
    kBadAddress,

    // Proxy dialog.
    kProxyTitle,
    kProxyTypeGroup,
    kProxyNone,
    kProxyHttp,
    kProxySocks4,
    kProxySocks5,
    kProxyTelnet,
    kProxyServer,
    kProxyPort,
    kProxyUser,
    kProxyPassword,

    // Certificate trust.
    kCertificateTitle,
    kCertificateText,
    kCertificateServer,
    kCertificateFingerprint,
    kTrustCertificate,

    // Login dialog.
    kUserName,
    kPassword,
    kPop3Server,
    kSmtpServer,
    kPort,
    kBlockSize,
    kBlockSizeUnit,
    kCompressSmallFiles,
    kServerNeedsSsl,
    kForgetUser,

    // Tray menu and its commands.
    kMenuOpen,
    kMenuLogout,
    kMenuAccount,
    kMenuSettings,
    kMenuAbout,
    kMenuExit,

    // Pane toolbars and menus.
    kUp,
    kDownload,
    kUpload,
    kDelete,
    kRefresh,
    kAccount,
    kMore,
    kNewFolder,
    kMenuDownload,
    kMenuUpload,
    kMenuEncryptedUpload,
    kMenuSendToFriends,
    kMenuEncryptedSendToFriends,
    kMenuDelete,
    kMenuRemove,
    kMenuRename,
    kMenuNewFolder,
    kMenuNewFolderAlt,
    kMenuRefresh,
    kMenuOpenItem,
    kMenuBack,
    kMenuOtherActions,

    // Local pane.
    kNameTooLongBytes,
    kCreateFolderFailed,
    kRenameFailed,
    kOpenNoProgram,
    kOpenRefusedProgram,
    kOpenRefusedLink,
    kSizeBytes,
    kSizeKilobytes,

    // Transfer list.
    kStart,
    kPause,
    kMenuStart,
    kMenuStartAll,
    kMenuPause,
    kMenuPauseAll,
    kMenuClear,
    kMenuClearCompleted,
    kMenuOpenFolder,
    kStatusPending,
    kStatusPaused,
    kStatusNetworkError,
    kStatusError,
    kStatusRunning,
    kStepPacking,
    kStepUnpacking,
    kTimeLeft,
    kTimeTaken,
    kPasswordDeclined,
    kArchivePasswordWrong,
    kFailureCode,

    // Update prompt.
    kUpdateTitle,
    kUpdateAvailable,
    kUpdateDownloading,

    // Main window and login of the window program.
    kMenuBarTitle,
    kBannerTitle,
    kLoginTitle,
    kAllowPlainLogin,
    kUnusableAddress,
    kBadPort,
    kBadBlockSize,
    kIndexProgress,
    kTlsRequired,
    kCertificateUntrusted,
    kUnusableAccount,
    kAccountInUse,
    kSwitchWhileTransferring,
    kExitWhileTransferring,
    // Transfers of the mailbox pane.
    kLeftoverQuestion,
    kDropLeftOut,
    kLeftOutZeroByte,
    kLeftOutNameTaken,
    kLeftOutPathTooLong,
    kLeftOutMissing,
    kFromSender,
};

}  // namespace harbolinth
