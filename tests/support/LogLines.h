// The log lines an upload writes, as the tests expect them.
#pragma once

#include <string>

// The lines an upload writes to its log.
inline const std::string Succeeded = "文件上传已成功";
inline const std::string Failed = "文件上传未成功";
inline const std::string Paused = "上传文件被暂停";
inline const std::string Cancelled = "上传文件被终止";
inline const std::string Missing = "上传文件错误，文件不存在";
inline const std::string InUse = "上传文件错误，文件正在使用中";
// How every progress line begins.
inline const std::string ProgressStart = "上传文件中";

// The progress line for a size written with a point ("100.00KB"), with the user's
// decimal point in its place, as the upload writes it.
std::string ProgressLine(const std::string& sizeWithPoint);
