#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::screen {

// The show's own folder in the storage root: one slide per photo on the show, "<id>.jpg", kept
// apart from the queue's blobs (those go once the photo is published). Bounded: past the cap the
// slides kept longest ago go first.
inline constexpr const char* kScreenFolderName = "screen_slides";
inline constexpr std::uintmax_t kScreenFolderCapBytes = std::uintmax_t{1} << 30;  // 1 GiB

// A slide's id names one file in the folder: 1 to 128 letters, digits, "-" or "_".
bool isScreenSlideId(std::string_view id);

std::filesystem::path screenSlidePath(const std::filesystem::path& folder, std::string_view id);

// Puts the queue blob `slideFile` (a file directly inside `blobFolder`) into `folder` as the slide
// of `id`: a hard link (the same bytes, no copy, nothing written), a copy where a link cannot be
// made; replaced in one step, its time set to now. Answers {ok, file, bytes, linked} or {ok: false,
// error}. Cheap enough for the main thread when the link is made.
nlohmann::json keepScreenSlide(const std::filesystem::path& folder, const std::filesystem::path& blobFolder,
                               std::string_view id, const std::string& slideFile);

// Removes the oldest slides (by the time they were kept) until the folder's slides take at most
// `capBytes`; the slide of `spare` is never removed. Answers how many went.
int trimScreenFolder(const std::filesystem::path& folder, std::uintmax_t capBytes, std::string_view spare = {});

// Removes the slide of `id`; true when there was one.
bool dropScreenSlide(const std::filesystem::path& folder, std::string_view id);

}  // namespace qv::screen
