// The program's texts in UTF-8, shared by both windows and the engine.
#pragma once

#include <string_view>

// Every text the user reads, in UTF-8: the window's caption and controls, the log lines of the
// commands and of the worker, and the retry prompt. Both windows and the engine take them from
// here, as the block protocol's words come from BlockProtocol.h.
namespace ProgramTexts {

// The window.
inline constexpr std::string_view Caption = "断点续传[上传]";
inline constexpr std::string_view AddressLabel = "上传地址：";
inline constexpr std::string_view PathLabel = "上传文件：";
inline constexpr std::string_view StartButton = "开始";
inline constexpr std::string_view PauseButton = "暂停";
inline constexpr std::string_view SelectFileButton = "选择文件";
inline constexpr std::string_view CancelButton = "取消";

// The commands' lines: a step that failed, or Pause and Cancel before any upload was started.
inline constexpr std::string_view StartFailed = "启动文件上传错误，无法启动线程";
inline constexpr std::string_view PauseWithoutUpload = "暂停文件上传错误，文件上传已终止";
inline constexpr std::string_view PauseFailed = "暂停文件上传错误，无法暂停线程";
inline constexpr std::string_view CancelWithoutUpload = "取消文件上传成功";
inline constexpr std::string_view CancelFailed = "取消文件上传错误，无法取消线程";

// The worker's lines. A progress line is ProgressBefore, the size text and ProgressAfter.
inline constexpr std::string_view FileMissing = "上传文件错误，文件不存在";
inline constexpr std::string_view FileInUse = "上传文件错误，文件正在使用中";
inline constexpr std::string_view ProgressBefore = "上传文件中...已上传[";
inline constexpr std::string_view ProgressAfter = "]";
inline constexpr std::string_view UploadPaused = "上传文件被暂停";
inline constexpr std::string_view UploadCancelled = "上传文件被终止";
inline constexpr std::string_view UploadSucceeded = "文件上传已成功";
inline constexpr std::string_view UploadFailed = "文件上传未成功";

// The question after a failed attempt, and its two buttons, which the question names.
inline constexpr std::string_view RetryQuestion =
    "上传文件出错，点击“是”重新上传，点击“否”跳转至下一个。";
inline constexpr std::string_view YesButton = "是";
inline constexpr std::string_view NoButton = "否";

}  // namespace ProgramTexts
