// The status page: the root's files written as HTML, names escaped, times in words.
#include "StatusPage.h"

#include <algorithm>
#include <ctime>

namespace {

// Works character by character, so the "&" of an entity just added is not escaped again. A single
// quote passes unchanged: the result suits element text and double-quoted attributes, not
// single-quoted ones.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Always UTC, whatever the server's time zone: 0 gives "1970-01-01 00:00:00 UTC". gmtime_r fills
// the caller's struct, so threads share no buffer.
std::string FormatTime(std::int64_t seconds) {
  const std::time_t moment = seconds;
  std::tm parts{};
  gmtime_r(&moment, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// "40 s", "12 min", "5 h 3 min", "8 d 2 h": the larger units whole, the smaller left out.
std::string FormatAge(std::int64_t seconds) {
  // A last activity later than `now`, as after a clock change, shows as "0 s" and not as a
  // negative age.
  seconds = std::max<std::int64_t>(seconds, 0);
  const auto N = [](std::int64_t value) { return std::to_string(value); };
  if (seconds < 60) {
    return N(seconds) + " s";
  }
  if (seconds < 3600) {
    return N(seconds / 60) + " min";
  }
  if (seconds < 86400) {
    // 18200 s is 5 whole hours with 200 s left, which makes "5 h 3 min".
    return N(seconds / 3600) + " h " + N(seconds % 3600 / 60) + " min";
  }
  // 700000 s is 8 whole days with 8800 s left, which makes "8 d 2 h".
  return N(seconds / 86400) + " d " + N(seconds % 86400 / 3600) + " h";
}

}  // namespace

std::string MakeStatusPage(const std::vector<TStoredFile>& files, std::int64_t now) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Uploads</title></head><body>\n"
      "<h1>Uploads</h1>\n";
  if (files.empty()) {
    page += "<p>No files yet.</p>\n";
  } else {
    page +=
        "<table>\n<tr><th>File</th><th>State</th><th>Last activity</th><th>Untouched for</th>"
        "</tr>\n";
    for (const TStoredFile& file : files) {
      std::string state;
      switch (file.State) {
        case TFileState::Complete:
          state = "complete, " + std::to_string(file.Held) + " bytes";
          break;
        case TFileState::Completing:
          state = "completing, " + std::to_string(file.Held) + " bytes";
          break;
        case TFileState::InProgress:
          // A negative Size stands for an unknown one and shows as "?".
          state = "in progress, " + std::to_string(file.Held) + " of " +
                  (file.Size >= 0 ? std::to_string(file.Size) : std::string("?")) + " bytes";
          break;
      }
      // Only a complete file's cell stays empty; one still completing shows its age like any part
      // file.
      const std::string age =
          file.State == TFileState::Complete ? "" : FormatAge(now - file.LastActivity);
      // The name is the only text from outside; the other cells hold numbers and words made here.
      page += "<tr><td>" + EscapeHtml(file.Name) + "</td><td>" + state + "</td><td>" +
              FormatTime(file.LastActivity) + "</td><td>" + age + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  page += "</body></html>\n";
  return page;
}
