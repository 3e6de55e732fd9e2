#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace pelora {

// The marker in the application data directory that says the close notice was shown.
inline constexpr char kCloseNoticeMarker[] = "keeps-running-told";

// The desktop notice shown the first time the window is closed to the tray.
std::string close_notice_title(const std::string& product_name);
std::string close_notice_body();

// Whether closing the window should show the notice now. Not when there is no marker path or the
// marker exists already (the notice was shown before). Otherwise the marker is written first —
// its directory created for the user only, the file holding the single character 1 — and the
// answer is yes even when writing failed, so the notice shows again at the next close.
bool close_notice_due(const std::optional<std::filesystem::path>& marker);

}  // namespace pelora
