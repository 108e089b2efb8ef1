#pragma once

namespace harbolinth::update_texts {

// The update hint's texts, by their string numbers where they have one.
inline constexpr const char* kCaption = "Harbolinth邮箱云存储管理系统 - 自动更新";  // 2562
inline constexpr const char* kQuestion = "发现有新的版本可用，是否立即更新？";  // 2551
inline constexpr const char* kYes = "是(&Y)";
inline constexpr const char* kNo = "否(&N)";

}  // namespace harbolinth::update_texts
