// Renders an HTML page to a PNG picture with headless Chromium, for `zoza preview -o FILE.png`.
//
// The browser runs as a child process in a fresh profile folder of its own (removed afterwards),
// with networking extras, updates, sync and the GPU off, under a time limit; its process group is
// killed when it passes the limit.
//
// Thread-safety: one render at a time per process (it waits for its child).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace zoza::preview {

struct RenderOptions {
  int width = 1000;  // the browser window, in CSS pixels; the picture has this size
  int height = 1200;
  std::chrono::seconds time_limit{60};
};

// The Chromium program: $ZOZA_CHROMIUM when set, else "chromium", "chromium-browser" or
// "google-chrome" on the PATH. Empty when there is none.
std::filesystem::path FindChromium();
// What to say when FindChromium finds nothing: what is missing and what to install.
std::string MissingChromiumError();

// Writes `html` to a temporary page, renders it and stores the picture as `png` (whole or not at
// all). False with *error saying what went wrong and, when the browser is missing, what to
// install.
bool RenderPng(const std::string& html, const std::filesystem::path& png,
               const RenderOptions& options, std::string* error);

}  // namespace zoza::preview
