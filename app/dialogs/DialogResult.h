#pragma once

namespace harbolinth {

// What the dialogs return: the id of the button that closed them, as the callers compare it.
namespace DialogResult {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;  // also the frame's close button and Escape
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
// The overwrite question's buttons.
inline constexpr int kOverwrite = 1;
inline constexpr int kOverwriteAll = 6;
inline constexpr int kSkip = 8;
inline constexpr int kSkipAll = 10351;
}  // namespace DialogResult

}  // namespace harbolinth
