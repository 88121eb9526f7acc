// The Qt window's text edge: its QStrings against the engine's UTF-8 and paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

// The Qt window's edge: its texts are QStrings, the engine's and the commands' are UTF-8, paths
// are std::filesystem::path, and the upload address goes to the engine as the system's 8-bit
// bytes. Every text crosses here once.

QString TextFromUtf8(std::string_view text);

// A path typed or chosen, and back. Through UTF-8, so that no text can make the conversion fail.
std::filesystem::path PathFromText(const QString& text);
QString TextFromPath(const std::filesystem::path& path);

// `address` in the system's 8-bit encoding (toLocal8Bit: UTF-8 on Linux), its backslashes turned
// into "/" first, on characters, so that the trail byte of a double-byte character is never
// mistaken for one.
std::string UploadAddressBytes(const QString& address);
