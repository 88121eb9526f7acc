// Checks of the Win32 platform pieces of the upload engine, run under wine (or on Windows): the
// exclusive file, the registry's MIME database and the text conversions.

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "ExclusiveHandle.h"
#include "RegistryContentTypes.h"
#include "SystemErrorCheck.h"
#include "WideText.h"

namespace {

// Widened before the shift, so that products such as 5 * GiB are computed in 64 bits.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// The setup below names its files in the "\\?\" form itself, so that it never relies on the code
// under test; `path` is absolute with "\" separators.
std::wstring Extended(const std::wstring& path) {
  return L"\\\\?\\" + path;
}

// Empties the folder depth first, because RemoveDirectoryW removes only an empty one. Children are
// named by extending the given path, so they keep its prefix and may be longer than MAX_PATH.
void RemoveTree(const std::wstring& extended) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((extended + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following ".." would climb out of the folder and delete its parent's contents. The
      // `continue` still evaluates the loop condition, so the search moves on.
      if (name == L"." || name == L"..") {
        continue;
      }
      const std::wstring child = extended + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // Closed before the folder is removed, since an open search keeps a handle on it.
    FindClose(search);
  }
  RemoveDirectoryW(extended.c_str());
}

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class TTemporaryFolder {
 public:
  TTemporaryFolder() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    // GetTempPathW returns a path that ends in a backslash, so the name is appended directly. The
    // process id and tick count keep separate runs apart.
    Path = std::wstring(temporary, length) + L"upload-windows-test-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(Extended(Path).c_str(), nullptr);
  }
  ~TTemporaryFolder() { RemoveTree(Extended(Path)); }

  std::wstring operator/(const std::wstring& name) const { return Path + L"\\" + name; }

  std::wstring Path;
};

bool WriteAt(const std::wstring& path, std::int64_t position, const std::string& bytes,
             bool sparse = false) {
  // OPEN_ALWAYS keeps what an existing file holds, so successive calls can fill several places of
  // one file. Nothing is shared, so the call fails while somebody else has the file open.
  const HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD ignored = 0;
  // Lets a file of several GiB be made without storing the gap before the written bytes.
  if (sparse) {
    // Where the file system cannot mark it, the file is still sparse on wine's host side.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  }
  LARGE_INTEGER at;
  at.QuadPart = position;
  DWORD written = 0;
  // A short write counts as a failure too.
  const bool done =
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return done;
}

std::string ReadText(const TExclusiveHandle& file, std::int64_t position, std::size_t length) {
  std::string bytes(length, '\0');
  file.ReadAt(position, bytes);
  return bytes;
}

// What another program does when it opens the file for reading and lets everybody share it.
DWORD OpenSharedByAnotherProgram(const std::wstring& path, HANDLE& handle) {
  // On success the caller owns the handle and must close it; otherwise the error code is returned.
  handle = CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

TEST(WindowsPlatformTest, HeldFileIsInUseForEveryOtherOpener) {
  // Declared first and so destroyed last: handles opened later in the test are closed before the
  // folder is deleted. The other tests rely on the same order.
  const TTemporaryFolder folder;
  const std::wstring path = folder / L"held.bin";
  EXPECT_TRUE(WriteAt(path, 0, "abc"));
  {
    const TExclusiveHandle held(path);
    EXPECT_SYSTEM_ERROR(TExclusiveHandle second(path), IsInUseError);
    // The macro pastes the predicate in front of "(error.code())", so a leading "!" negates its
    // result.
    EXPECT_SYSTEM_ERROR(TExclusiveHandle second(path), !IsNotFoundError);
    HANDLE other = INVALID_HANDLE_VALUE;
    // Sharing everything does not help the second opener; the holder's own refusal to share
    // decides.
    EXPECT_TRUE(OpenSharedByAnotherProgram(path, other) == ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(ReadText(held, 0, 3) == "abc");
  }
  // Released: it opens again; and while somebody else has it open, we are the ones refused.
  { const TExclusiveHandle again(path); }
  HANDLE other = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(OpenSharedByAnotherProgram(path, other) == ERROR_SUCCESS);
  EXPECT_SYSTEM_ERROR(TExclusiveHandle refused(path), IsInUseError);
  CloseHandle(other);
  { const TExclusiveHandle afterwards(path); }
}

TEST(WindowsPlatformTest, MissingFileIsToldApartFromFileInUse) {
  const TTemporaryFolder folder;
  const std::wstring file = folder / L"data.bin";
  EXPECT_TRUE(WriteAt(file, 0, "abc"));
  EXPECT_TRUE(CreateDirectoryW((folder / L"folder").c_str(), nullptr));

  EXPECT_SYSTEM_ERROR(TExclusiveHandle missing(folder / L"missing.bin"), IsNotFoundError);
  EXPECT_SYSTEM_ERROR(TExclusiveHandle missing(folder / L"missing.bin"), !IsInUseError);
  // A missing folder on the way counts as not found, just like a missing file.
  EXPECT_SYSTEM_ERROR(TExclusiveHandle missing(folder / L"no-folder\\data.bin"), IsNotFoundError);
  // An empty path must still throw a std::system_error, but not one that reports a file in use.
  EXPECT_SYSTEM_ERROR(TExclusiveHandle empty(L""), !IsInUseError);

  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_TRUE(IsRegularFile(folder.Path + L"/data.bin"));
  EXPECT_TRUE(!IsRegularFile(folder / L"folder"));
  EXPECT_TRUE(!IsRegularFile(folder / L"missing.bin"));
  EXPECT_TRUE(!IsRegularFile(L""));
  // Read as a C string, this name would end at the null and match the existing data.bin; the whole
  // string has to be considered.
  EXPECT_TRUE(!IsRegularFile(file + std::wstring(1, L'\0') + L"x"));
}

TEST(WindowsPlatformTest, ReadsExactlyTheBytesAtAPosition) {
  const TTemporaryFolder folder;
  const std::wstring path = folder / L"digits.bin";
  EXPECT_TRUE(WriteAt(path, 0, "0123456789"));
  const TExclusiveHandle file(path);
  EXPECT_TRUE(file.Size() == 10);
  EXPECT_TRUE(ReadText(file, 6, 4) == "6789");
  EXPECT_TRUE(ReadText(file, 1, 2) == "12");
  // Reading nothing at the very end is allowed; the failures below come from asking for bytes that
  // are not there.
  EXPECT_TRUE(ReadText(file, 10, 0).empty());
  std::vector<char> block(4);
  // Bytes 7 to 10 are asked for, but the last one is at 9. A partial read is an error, not a
  // shorter result.
  EXPECT_SYSTEM_ERROR(file.ReadAt(7, block), [](const std::error_code& code) {
    return code.value() == ERROR_HANDLE_EOF;  // only 3 bytes are left
  });
  EXPECT_SYSTEM_ERROR(file.ReadAt(10, block), [](const std::error_code& code) { return !!code; });
  EXPECT_SYSTEM_ERROR(file.ReadAt(-1, block), [](const std::error_code& code) { return !!code; });
}

TEST(WindowsPlatformTest, SizeAndReadsBeyondFourGibibytes) {
  const TTemporaryFolder folder;
  const std::wstring path = folder / L"sparse.bin";
  // "ab" straddles the 32-bit boundary; "xyz" ends the file at 5 GiB + 3.
  EXPECT_TRUE(WriteAt(path, 4 * GiB - 1, "ab", true));
  // Extends the same file, leaving a gap after "ab" that reads as zeros.
  EXPECT_TRUE(WriteAt(path, 5 * GiB, "xyz"));
  const TExclusiveHandle file(path);
  EXPECT_TRUE(file.Size() == 5 * GiB + 3);
  // "a" lies at offset 0xFFFFFFFF and "b" at 0x100000000, so a position cut to 32 bits would miss
  // "b".
  EXPECT_TRUE(ReadText(file, 4 * GiB - 1, 2) == "ab");
  EXPECT_TRUE(ReadText(file, 4 * GiB, 1) == "b");
  EXPECT_TRUE(ReadText(file, 5 * GiB, 3) == "xyz");
  // The last zero of the gap and then "x". The explicit length is needed because the literal
  // begins with a null.
  EXPECT_TRUE(ReadText(file, 5 * GiB - 1, 2) == std::string("\0x", 2));
  std::vector<char> block(4);
  EXPECT_SYSTEM_ERROR(file.ReadAt(5 * GiB, block),
                      [](const std::error_code& code) { return !!code; });
}

TEST(WindowsPlatformTest, PathsLongerThanMaxPathOpen) {
  const TTemporaryFolder folder;
  std::wstring deep = folder.Path;
  for (int level = 0; level < 6; ++level) {
    // Each level adds 51 characters, so six add 306, well past MAX_PATH, while each single name
    // stays short enough for the file system.
    deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + level));
    EXPECT_TRUE(CreateDirectoryW(Extended(deep).c_str(), nullptr));
  }
  const std::wstring path = deep + L"\\long.bin";
  EXPECT_TRUE(path.size() > 300);
  EXPECT_TRUE(WriteAt(path, 0, "long"));

  std::wstring forward = path;
  for (wchar_t& character : forward) {
    character = character == L'\\' ? L'/' : character;
  }
  for (const std::wstring& name : {path, forward}) {
    EXPECT_TRUE(IsRegularFile(name));
    const TExclusiveHandle file(name);
    EXPECT_TRUE(file.Size() == 4);
    EXPECT_TRUE(ReadText(file, 0, 4) == "long");
    // Refused on both rounds, also when the file is held under its forward-slash name: both
    // spellings lead to the same file.
    EXPECT_SYSTEM_ERROR(TExclusiveHandle second(path), IsInUseError);
  }
  EXPECT_TRUE(!IsRegularFile(deep));
  EXPECT_SYSTEM_ERROR(TExclusiveHandle missing(deep + L"\\missing.bin"), IsNotFoundError);

  EXPECT_TRUE(OpenablePath(folder / L"short.bin") == folder / L"short.bin");
  EXPECT_TRUE(OpenablePath(path) == L"\\\\?\\" + path);
  // Windows does not convert slashes behind the "\\?\" prefix, so they must be turned into
  // backslashes when it is added.
  EXPECT_TRUE(OpenablePath(forward) == L"\\\\?\\" + path);
  EXPECT_TRUE(OpenablePath(L"\\\\?\\" + path) == L"\\\\?\\" + path);
  // For a network share the two leading backslashes give way to "\\?\UNC\"; merely putting the
  // prefix in front would not name the share.
  const std::wstring share = L"\\\\server\\share\\" + std::wstring(300, L'x');
  EXPECT_TRUE(OpenablePath(share) == L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x'));
}

// The registry's type for `extension` (UTF-8), asked as a worker asks for it.
std::string Registered(const std::string& extension) {
  return TRegistryContentTypes().RegisteredType(extension);
}

TEST(WindowsPlatformTest, RegistryGivesTheSystemsTypes) {
  EXPECT_TRUE(Registered(".mp3") == "audio/mpeg");
  EXPECT_TRUE(Registered(".zip") == "application/x-zip-compressed");
  EXPECT_TRUE(Registered(".ZIP") == "application/x-zip-compressed");
  EXPECT_TRUE(Registered(".nobody-registered-this").empty());
  EXPECT_TRUE(Registered("").empty());
}

// Registers `type` for `extension` in the MIME database under `root`.
bool RegisterType(HKEY root, const std::wstring& database, const std::wstring& type,
                  const std::wstring& extension) {
  HKEY key = nullptr;
  // Creates the key or opens an existing one. Only a backslash separates registry keys, so the
  // slash in a type such as "Audio/X-Upload-User" stays part of one key name.
  if (RegCreateKeyExW(root, (database + L"\\" + type).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and includes the terminating null: ".MP3" takes (4 + 1) * 2 = 10.
  const LSTATUS status =
      RegSetValueExW(key, L"Extension", 0, REG_SZ, reinterpret_cast<const BYTE*>(extension.c_str()),
                     static_cast<DWORD>((extension.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

TEST(WindowsPlatformTest, RegistryGivesTypesRegisteredLater) {
  const std::wstring user = L"Software\\Classes\\MIME\\Database\\Content Type";
  const std::wstring machine = L"MIME\\Database\\Content Type";

  // Types in mixed case, extensions in upper case: the lookup ignores the case of both and
  // answers in lower case.
  EXPECT_TRUE(
      RegisterType(HKEY_CLASSES_ROOT, machine, L"Application/X-Upload-Machine", L".UPMACHINE"));
  EXPECT_TRUE(RegisterType(HKEY_CURRENT_USER, user, L"Application/X-Upload-User", L".UPUSER"));
  EXPECT_TRUE(RegisterType(HKEY_CURRENT_USER, user, L"Audio/X-Upload-User", L".MP3"));

  EXPECT_TRUE(Registered(".upmachine") == "application/x-upload-machine");
  EXPECT_TRUE(Registered(".UpUser") == "application/x-upload-user");
  EXPECT_TRUE(Registered(".mp3") == "audio/x-upload-user");  // the user's own comes first
  EXPECT_TRUE(Registered(".upuse").empty());

  EXPECT_TRUE(
      RegDeleteKeyW(HKEY_CLASSES_ROOT, (machine + L"\\Application/X-Upload-Machine").c_str()) ==
      ERROR_SUCCESS);
  EXPECT_TRUE(RegDeleteKeyW(HKEY_CURRENT_USER, (user + L"\\Application/X-Upload-User").c_str()) ==
              ERROR_SUCCESS);
  EXPECT_TRUE(RegDeleteKeyW(HKEY_CURRENT_USER, (user + L"\\Audio/X-Upload-User").c_str()) ==
              ERROR_SUCCESS);
  EXPECT_TRUE(Registered(".upmachine").empty());
  EXPECT_TRUE(Registered(".upuser").empty());
  EXPECT_TRUE(Registered(".mp3") == "audio/mpeg");
}

TEST(WindowsPlatformTest, TextsConvertBetweenUtf8AndUtf16BothWays) {
  struct TCase {
    const char* Name;
    std::string Utf8;
    std::wstring Wide;
  };
  const TCase cases[] = {
      {.Name = "empty", .Utf8 = "", .Wide = L""},
      {.Name = "ASCII", .Utf8 = "http://127.0.0.1/a", .Wide = L"http://127.0.0.1/a"},
      {.Name = "Chinese", .Utf8 = "\xE4\xB8\x8A\xE4\xBC\xA0", .Wide = L"\u4E0A\u4F20"},
      {.Name = "beyond the BMP", .Utf8 = "\xF0\x9D\x84\x9E", .Wide = L"\xD834\xDD1E"},
      {.Name = "a leading U+FEFF kept", .Utf8 = "\xEF\xBB\xBFx", .Wide = L"\uFEFFx"},
      {.Name = "an inner zero kept",
       .Utf8 = std::string("a\0b", 3),
       .Wide = std::wstring(L"a\0b", 3)},
  };
  for (const TCase& row : cases) {
    EXPECT_TRUE(WideFromUtf8(row.Utf8) == row.Wide) << row.Name;
    EXPECT_TRUE(Utf8FromWide(row.Wide) == row.Utf8) << row.Name;
  }
}

TEST(WindowsPlatformTest, BadTextIsReplacedNotRefused) {
  // A byte that begins no UTF-8 sequence, and a lone surrogate: each becomes U+FFFD, the rest
  // of the text comes through.
  EXPECT_TRUE(WideFromUtf8("a\xFF"
                           "b") == L"a\uFFFDb");
  EXPECT_TRUE(Utf8FromWide(L"a\xD800"
                           L"b") ==
              "a\xEF\xBF\xBD"
              "b");
  EXPECT_TRUE(AnsiFromWide(L"http://127.0.0.1/a") == "http://127.0.0.1/a");
}

}  // namespace
