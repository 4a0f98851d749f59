// The ways out of the app for the UI: opening an address from a short fixed
// list with the desktop's default handler, showing a folder in the file
// manager, and the desktop's native folder and file choosers. Every start of a program
// here is an argument vector with one absolute or allow-listed argument, and
// every child is reaped by a thread of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmora {

inline constexpr char kUrlRefused[] = "GitHub·벨모라 홈페이지·Claude 앱 대화 주소만 열 수 있어요";
inline constexpr char kFolderMissing[] = "폴더를 찾을 수 없어요";
inline constexpr char kPickFolderTitle[] = "세션을 시작할 폴더";
inline constexpr char kPickFilesTitle[] = "대화에 첨부할 파일";

// Whether the address is on the allow-list (exact bytes, case-sensitive).
bool url_allowed(std::string_view url);

// Starts `xdg-open target` without waiting; the system's text when it cannot
// start. The target must already be checked.
Status start_opener(const std::string& target);

// An allow-listed address to the default handler, else the refusal.
Status open_url(const std::string& url);

// An existing folder (links followed) to the file manager, by its canonical
// absolute path; a file is refused, since opening one may run it.
Status open_in_finder(const std::string& path);

// The dialog title for `title`: its first 80 characters when it holds
// something other than white space, else the default.
std::string pick_folder_title(const std::optional<std::string>& title);

// The folder the user chose in the native chooser (starting in the home
// folder), or none when cancelled or when there is no window to show it on.
// Blocks until the dialog closes; never call it on the window's thread.
std::optional<std::string> pick_folder(const std::optional<std::string>& title);

// The files the user chose in the native chooser (several at once, no
// filter), in its order; empty when cancelled; none when there is no window
// to show it on. Blocks until the dialog closes; never call it on the
// window's thread.
std::optional<std::vector<std::string>> pick_files();

}  // namespace velmora
